#pragma once

#include "framework/ParamIndex.h"

namespace vantor::irverb
{
/** Positions in parameterSpecs(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    mix,
    reverseBalance,
    predelayMs,
    toneHz,
    width,
    predelaySync,
    predelayDivision,
    wraith,
    wraithPitch,
    wraithTime,
    wraithDrift,
    wraithTone,
    wraithVerb,
    wraithWidth,
    duck,
    count
};

/** The host-visible parameters of the "wraith" module, in index order. */
const ParamSpecList& parameterSpecs();
} // namespace vantor::irverb
