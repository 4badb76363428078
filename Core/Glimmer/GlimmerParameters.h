#pragma once

#include "framework/ParamSpec.h"

namespace vantor::glimmer
{
/** The host-visible parameters of the "glimmer" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::glimmer
