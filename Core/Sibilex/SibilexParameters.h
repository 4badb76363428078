#pragma once

#include "framework/ParamIndex.h"

namespace vantor::deesser
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    sensitivity,
    smoothing,
    tonal,
    sibilance,
    tonalSolo,
    sibilanceSolo,
    mix,
    output,
    bandMode,
    frequency,
    detectorLow,
    detectorHigh,
    detectorAttack,
    detectorRelease,
    detectorAudition,
    count
};

/** The host-visible parameters of the "sibilex" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::deesser
