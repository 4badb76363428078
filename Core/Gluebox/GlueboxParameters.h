#pragma once

#include "framework/ParamIndex.h"

namespace vantor::buscomp
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    threshold,
    makeup,
    attack,
    release,
    ratio,
    sidechainHp,
    mix,
    in,
    count
};

/** The host-visible parameters of the "gluebox" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::buscomp
