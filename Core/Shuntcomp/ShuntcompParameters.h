#pragma once

#include "framework/ParamSpec.h"

namespace vantor::shuntcomp
{
/** The host-visible parameters of the "shuntcomp" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::shuntcomp
