#pragma once

#include "framework/ParamSpec.h"

namespace vantor::heat
{
/** The host-visible parameters of the "emberly" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::heat
