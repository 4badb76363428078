#pragma once

#include "framework/ParamIndex.h"

namespace vantor::azurelev
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    threshold,
    ratio,
    outputVolume,
    attack,
    release,
    timing,
    linking,
    parallel,
    inputTrim,
    outputTrim,
    sidechainLowCut,
    voicing,
    count
};

/** The host-visible parameters of the "azurelev" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::azurelev
