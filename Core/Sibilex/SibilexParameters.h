#pragma once

#include "framework/ParamSpec.h"

namespace vantor::deesser
{
/** The host-visible parameters of the "sibilex" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::deesser
