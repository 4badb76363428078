#pragma once

#include "framework/ParamSpec.h"

namespace vantor::wobbler
{
/** The host-visible parameters of the "wobbler" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::wobbler
