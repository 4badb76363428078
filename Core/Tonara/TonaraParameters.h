#pragma once

#include "framework/ParamIndex.h"

namespace vantor::tune
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    key,
    scale,
    hardNatural,
    keyLink,
    noteOverride,
    lean,
    amount,
    voiceTuning,
    mode,
    customNotes,
    count
};

/** The host-visible parameters of the "tonara" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::tune
