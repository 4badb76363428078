#pragma once

#include "framework/ParamIndex.h"

namespace vantor::air
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    midAir,
    highAir,
    link,
    trim,
    count
};

/** The host-visible parameters of the "lofter" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::air
