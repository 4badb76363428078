#pragma once

#include "framework/ParamSpec.h"

namespace vantor::tune
{
/** The host-visible parameters of the "tonara" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::tune
