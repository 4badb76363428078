#pragma once

#include "framework/ParamSpec.h"

namespace vantor::brickwell
{
/** The host-visible parameters of the "stackpre" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::brickwell
