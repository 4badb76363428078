#pragma once

#include "framework/ParamIndex.h"

namespace vantor::voices
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    voiceCount,
    spread,
    detune,
    timing,
    mix,
    humanization,
    voice1Enable,
    voice1Pitch,
    voice1Formant,
    voice1Timing,
    voice1Level,
    voice1Pan,
    voice2Enable,
    voice2Pitch,
    voice2Formant,
    voice2Timing,
    voice2Level,
    voice2Pan,
    voice3Enable,
    voice3Pitch,
    voice3Formant,
    voice3Timing,
    voice3Level,
    voice3Pan,
    voice4Enable,
    voice4Pitch,
    voice4Formant,
    voice4Timing,
    voice4Level,
    voice4Pan,
    count
};

/** The host-visible parameters of the "throngel" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::voices
