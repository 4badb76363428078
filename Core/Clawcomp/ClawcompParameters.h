#pragma once

#include "framework/ParamIndex.h"

namespace vantor::distress
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    input,
    attack,
    release,
    output,
    ratio,
    distortion,
    audioHp,
    detectorHp,
    detectorHf,
    link,
    mix,
    headroom,
    count
};

/** The host-visible parameters of the "clawcomp" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::distress
