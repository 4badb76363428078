#pragma once

#include "framework/ParamSpec.h"

namespace vantor::edgecut
{
/** The host-visible parameters of the "edgecut" module, in index order. */
const ParamSpecList& parameterSpecs();
} // namespace vantor::edgecut
