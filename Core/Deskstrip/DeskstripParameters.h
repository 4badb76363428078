#pragma once

#include "framework/ParamSpec.h"

namespace vantor::deskstrip
{
/** The host-visible parameters of the "deskstrip" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::deskstrip
