#pragma once

#include "framework/ParamIndex.h"

namespace vantor::harmony
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    key,
    scale,
    interval,
    voice,
    level,
    mix,
    keyLink,
    voice1Gain,
    voice1Pan,
    voice1Timing,
    voice1Formant,
    voice1Enable,
    voice1Mute,
    voice2Interval,
    voice2Gain,
    voice2Pan,
    voice2Timing,
    voice2Formant,
    voice2Enable,
    voice2Mute,
    voice3Interval,
    voice3Gain,
    voice3Pan,
    voice3Timing,
    voice3Formant,
    voice3Enable,
    voice3Mute,
    voice4Interval,
    voice4Gain,
    voice4Pan,
    voice4Timing,
    voice4Formant,
    voice4Enable,
    voice4Mute,
    voice1Direction,
    voice2Direction,
    voice3Direction,
    voice4Direction,
    keySet,
    linkedNotes,
    count
};

/** The host-visible parameters of the "chorwell" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::harmony
