#pragma once

#include "framework/ParamSpec.h"

namespace vantor::fet
{
/** The host-visible parameters of the "snapcomp" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::fet
