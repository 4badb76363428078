#pragma once

#include "framework/ParamIndex.h"

namespace vantor::fet
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    input,
    output,
    attack,
    release,
    ratio,
    model,
    sidechainHpf,
    mix,
    headroom,
    count
};

/** The host-visible parameters of the "snapcomp" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::fet
