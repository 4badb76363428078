#pragma once

#include "framework/ParamSpec.h"

namespace vantor::limiter
{
/** The host-visible parameters of the "brimlock" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::limiter
