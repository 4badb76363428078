#pragma once

#include "framework/ParamIndex.h"

namespace vantor::opto
{
/** Positions in valveParameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class ValveParam : size_t
{
    peakReduction,
    gain,
    mode,
    hfEmphasis,
    stereoBehavior,
    mix,
    inputTrim,
    outputTrim,
    calibration,
    headroom,
    count
};

/** The host-visible parameters of the "glowlev" module (valve output amplifier), in index order. */
const ParamSpecList& valveParameterLayout();

/** Positions in solidStateParameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class SolidStateParam : size_t
{
    peakReduction,
    gain,
    mode,
    hfContour,
    stereoBehavior,
    inputTrim,
    outputTrim,
    mix,
    count
};

/** The host-visible parameters of the "steadylev" module (solid-state output amplifier), in index order.
    It lacks the valve layout's calibration and headroom, and its mix comes last. */
const ParamSpecList& solidStateParameterLayout();
} // namespace vantor::opto
