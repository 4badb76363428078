#pragma once

#include "framework/ParamSpec.h"

namespace vantor::voices
{
/** The host-visible parameters of the "throngel" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::voices
