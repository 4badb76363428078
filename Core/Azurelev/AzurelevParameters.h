#pragma once

#include "framework/ParamSpec.h"

namespace vantor::azurelev
{
/** The host-visible parameters of the "azurelev" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::azurelev
