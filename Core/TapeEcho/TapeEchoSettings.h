#pragma once

#include "Core/TapeEcho/TapeEchoParameters.h"
#include "Shared/TapeEcho.h"
#include "framework/TempoDivisions.h"

#include <span>
#include <vector>

namespace vantor::tapeecho
{
/** The "bandecho" mapper: the multi-head layout, with a fixed tape wear, centred pans and no dry mute. */
Settings multiHeadSettingsFromParameters (std::span<const float> normalised, bool bypassed);
/** The "headrow" mapper: the three-head layout, its tape-age choice setting both wear and movement. */
Settings threeHeadSettingsFromParameters (std::span<const float> normalised, bool bypassed);

/** The synced times each layout has to clamp (empty unless the vector fits the layout). */
std::vector<TempoTiming> multiHeadTempoTimings (std::span<const float> normalised, double bpm);
std::vector<TempoTiming> threeHeadTempoTimings (std::span<const float> normalised, double bpm);

/** The notices for mapped settings: the echo when it is synced in a mode with heads, the spring predelay
    when it is synced in a mode with the spring. */
std::vector<TempoTiming> tempoTimingsOf (const Settings& s, double bpm);
} // namespace vantor::tapeecho
