#pragma once

#include "framework/ParamSpec.h"

namespace vantor::sumbus
{
/** The host-visible parameters of the "sumline" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::sumbus

namespace vantor::stripchan
{
/** The host-visible parameters of the "stripwell" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::stripchan
