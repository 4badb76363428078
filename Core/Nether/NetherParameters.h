#pragma once

#include "framework/ParamIndex.h"

namespace vantor::underhall
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    umbrax,
    mix,
    preset,
    timing,
    demonMode,
    lowerPitch,
    upperPitch,
    lowerLevel,
    upperLevel,
    voiceWidth,
    preserveFormants,
    count
};

/** The host-visible parameters of the "nether" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::underhall
