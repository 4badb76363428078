#pragma once

#include "framework/ParamIndex.h"

namespace vantor::doubler
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    amount,
    detune,
    delay,
    width,
    mix,
    modRate,
    modDepth,
    lowCut,
    highCut,
    voice1Timing,
    voice1Detune,
    voice1Gain,
    voice1Pan,
    voice2Timing,
    voice2Detune,
    voice2Gain,
    voice2Pan,
    count
};

/** The host-visible parameters of the "twinnet" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::doubler
