#pragma once

#include "framework/ParamSpec.h"

namespace vantor::irverb
{
/** The host-visible parameters of the "wraith" module, in index order. */
const ParamSpecList& parameterSpecs();
} // namespace vantor::irverb
