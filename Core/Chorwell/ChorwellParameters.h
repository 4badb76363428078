#pragma once

#include "framework/ParamSpec.h"

namespace vantor::harmony
{
/** The host-visible parameters of the "chorwell" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::harmony
