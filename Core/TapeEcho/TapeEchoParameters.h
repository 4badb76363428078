#pragma once

#include "framework/ParamIndex.h"

namespace vantor::tapeecho
{
/** Positions in threeHeadParameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class ThreeHeadParam : size_t
{
    headSelect,
    delay,
    feedback,
    echoLevel,
    reverbLevel,
    input,
    echoPan,
    reverbPan,
    bass,
    treble,
    tapeAge,
    inputSend,
    wetSolo,
    output,
    springPredelay,
    sync,
    syncDivision,
    springPredelaySync,
    springDivision,
    mix,
    count
};

/** The host-visible parameters of the "headrow" module (three heads), in index order. */
const ParamSpecList& threeHeadParameterLayout();

/** Positions in multiHeadParameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class MultiHeadParam : size_t
{
    mode,
    repeatRate,
    intensity,
    echoVolume,
    reverbVolume,
    bass,
    treble,
    inputVolume,
    tapeMovement,
    springTone,
    output,
    springPredelay,
    sync,
    syncDivision,
    springPredelaySync,
    springDivision,
    count
};

/** The host-visible parameters of the "bandecho" module (multi-head), in index order. */
const ParamSpecList& multiHeadParameterLayout();
} // namespace vantor::tapeecho
