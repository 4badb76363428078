#pragma once

#include "framework/ParamSpec.h"

namespace vantor::underhall
{
/** The host-visible parameters of the "nether" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::underhall
