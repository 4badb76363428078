#pragma once

#include "framework/ParamIndex.h"

namespace vantor::wobbler
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    mode,
    chorusIntensity,
    vibratoRate,
    vibratoDepth,
    stereoRouting,
    mix,
    inputLevel,
    dryWetBlend,
    count
};

/** The host-visible parameters of the "wobbler" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::wobbler
