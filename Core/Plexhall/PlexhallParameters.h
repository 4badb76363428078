#pragma once

#include "framework/ParamIndex.h"

namespace vantor::plexhall
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    program,
    decay,
    preDelay,
    bass,
    trebleDecay,
    mix,
    crossover,
    diffusion,
    size,
    modulation,
    sync,
    syncDivision,
    syncTarget,
    wetLowCut,
    wetHighCut,
    count
};

/** The host-visible parameters of the "plexhall" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::plexhall
