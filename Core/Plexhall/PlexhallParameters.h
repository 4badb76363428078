#pragma once

#include "framework/ParamSpec.h"

namespace vantor::plexhall
{
/** The host-visible parameters of the "plexhall" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::plexhall
