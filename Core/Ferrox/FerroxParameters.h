#pragma once

#include "framework/ParamSpec.h"

namespace vantor::tape
{
/** The host-visible parameters of the "ferrox" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::tape
