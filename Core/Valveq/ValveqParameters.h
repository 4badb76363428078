#pragma once

#include "framework/ParamSpec.h"

namespace vantor::valveq
{
/** The host-visible parameters of the "valveq" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::valveq
