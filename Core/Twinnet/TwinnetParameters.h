#pragma once

#include "framework/ParamSpec.h"

namespace vantor::doubler
{
/** The host-visible parameters of the "twinnet" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::doubler
