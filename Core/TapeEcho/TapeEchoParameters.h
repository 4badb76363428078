#pragma once

#include "framework/ParamSpec.h"

namespace vantor::tapeecho
{
/** The host-visible parameters of the "headrow" module (three heads), in index order. */
const ParamSpecList& threeHeadParameterLayout();

/** The host-visible parameters of the "bandecho" module (multi-head), in index order. */
const ParamSpecList& multiHeadParameterLayout();
} // namespace vantor::tapeecho
