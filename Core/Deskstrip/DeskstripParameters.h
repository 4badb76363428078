#pragma once

#include "framework/ParamIndex.h"

namespace vantor::deskstrip
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    input,
    revision,
    filterIn,
    highPass,
    lowPass,
    eqIn,
    hfGain,
    hfFrequency,
    hfBell,
    hmfGain,
    hmfFrequency,
    hmfQ,
    lmfGain,
    lmfFrequency,
    lmfQ,
    lfGain,
    lfFrequency,
    lfBell,
    compEnable,
    compThreshold,
    compRatio,
    compRelease,
    fastAttack,
    gateEnable,
    gateThreshold,
    gateRange,
    gateRelease,
    gateMode,
    routing,
    sidechainFilters,
    output,
    count
};

/** The host-visible parameters of the "deskstrip" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::deskstrip
