#pragma once

#include "framework/ParamIndex.h"

namespace vantor::glimmer
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    start,
    end,
    size,
    mix,
    width,
    freeze,
    reverse,
    sparkle,
    modulation,
    shimmerFrequency,
    shimmerMultiplier,
    dampingLow,
    dampingHigh,
    sidesFilter,
    tone,
    gateThreshold,
    gateRelease,
    ducker,
    duckerMode,
    sync,
    startDivision,
    endDivision,
    syncTarget,
    resolution,
    shimmer,
    smoothing,
    transients,
    wetLock,
    count
};

/** The host-visible parameters of the "glimmer" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::glimmer
