#pragma once

#include "framework/ParamSpec.h"

namespace vantor::opto
{
/** The host-visible parameters of the "glowlev" module (valve output amplifier), in index order. */
const ParamSpecList& valveParameterLayout();

/** The host-visible parameters of the "steadylev" module (solid-state output amplifier), in index order.
    It lacks the valve layout's calibration and headroom, and its mix comes last. */
const ParamSpecList& solidStateParameterLayout();
} // namespace vantor::opto
