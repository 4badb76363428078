#pragma once

#include "framework/ParamSpec.h"

namespace vantor::buscomp
{
/** The host-visible parameters of the "gluebox" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::buscomp
