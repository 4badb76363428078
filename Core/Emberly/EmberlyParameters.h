#pragma once

#include "framework/ParamIndex.h"

namespace vantor::heat
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    style,
    drive,
    tone,
    mix,
    output,
    lowCut,
    highCut,
    asymmetry,
    bias,
    levelCompensation,
    count
};

/** The host-visible parameters of the "emberly" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::heat
