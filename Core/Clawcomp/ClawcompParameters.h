#pragma once

#include "framework/ParamSpec.h"

namespace vantor::distress
{
/** The host-visible parameters of the "clawcomp" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::distress
