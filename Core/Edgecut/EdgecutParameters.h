#pragma once

#include "framework/ParamIndex.h"

namespace vantor::edgecut
{
/** Positions in parameterSpecs(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    drive,
    ceiling,
    shape,
    output,
    count
};

/** The host-visible parameters of the "edgecut" module, in index order. */
const ParamSpecList& parameterSpecs();
} // namespace vantor::edgecut
