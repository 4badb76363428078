#pragma once

#include "framework/ParamSpec.h"

namespace vantor::air
{
/** The host-visible parameters of the "lofter" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::air
