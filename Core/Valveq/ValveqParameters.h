#pragma once

#include "framework/ParamIndex.h"

namespace vantor::valveq
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    lowBoost,
    lowAtten,
    lowFrequency,
    highBoost,
    bandwidth,
    highFrequency,
    highAtten,
    attenFrequency,
    eqIn,
    inputTrim,
    outputTrim,
    headroom,
    count
};

/** The host-visible parameters of the "valveq" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::valveq
