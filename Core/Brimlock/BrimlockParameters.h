#pragma once

#include "framework/ParamIndex.h"

namespace vantor::limiter
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    threshold,
    outCeiling,
    release,
    autoRelease,
    truePeak,
    lookahead,
    stereoLink,
    gainLink,
    count
};

/** The host-visible parameters of the "brimlock" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::limiter
