#pragma once

#include "framework/ParamSpec.h"

namespace vantor::duosum
{
/** The host-visible parameters of the "duosum" module (engine controls 2..10), in index order. */
const ParamSpecList& parameterSpecs();
} // namespace vantor::duosum
