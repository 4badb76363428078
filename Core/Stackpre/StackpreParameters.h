#pragma once

#include "framework/ParamIndex.h"

namespace vantor::brickwell
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    input,
    inputGain,
    pad,
    eq,
    phase,
    highGain,
    midFrequency,
    midGain,
    lowFrequency,
    lowGain,
    highPass,
    output,
    headroom,
    micZ,
    count
};

/** The host-visible parameters of the "stackpre" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::brickwell
