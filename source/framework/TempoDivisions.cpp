/*
 * Turns tempo-synced note lengths into milliseconds and gathers notices about times an engine had
 * to change. Names and beat lengths are parallel tables read by one index, so an entry must keep
 * the same position in both. The notices come from a function looked up by module type.
 */
#include "framework/TempoDivisions.h"

#include "framework/ModuleTraits.h"

#include <algorithm>
#include <cmath>

namespace vantor
{
const std::array<const char*, numTempoDivisions> tempoDivisionNames {
    "1/64", "1/32 T", "1/32", "1/16 T", "1/16", "1/16 D", "1/8 T", "1/8", "1/8 D",
    "1/4 T", "1/4", "1/4 D", "1/2 T", "1/2", "1/2 D", "1 bar", "2 bars", "4 bars"
};

// A T entry is two thirds of the plain length, a D entry one and a half times it, and a bar counts
// as four beats.
const std::array<double, numTempoDivisions> tempoDivisionBeats {
    1.0 / 16.0, 1.0 / 12.0, 1.0 / 8.0, 1.0 / 6.0, 1.0 / 4.0, 3.0 / 8.0, 1.0 / 3.0, 1.0 / 2.0, 3.0 / 4.0,
    2.0 / 3.0, 1.0, 3.0 / 2.0, 4.0 / 3.0, 2.0, 3.0, 4.0, 8.0, 16.0
};

juce::StringArray tempoDivisionChoices()
{
    juce::StringArray names;
    for (const auto* name : tempoDivisionNames)
        names.add (name);
    return names;
}

double sanitiseBpm (double bpm) noexcept
{
    // The lower bound also keeps the division in tempoSyncedMs away from zero.
    return (std::isfinite (bpm) && bpm >= 20.0 && bpm <= 999.0) ? bpm : 140.0;
}

double tempoSyncedMs (int divisionIndex, double bpm) noexcept
{
    const auto index = std::clamp (divisionIndex, 0, numTempoDivisions - 1);
    // Index 8 (1/8 D) at 120 bpm gives 60000 / 120 * 0.75 = 375 ms.
    return 60000.0 / sanitiseBpm (bpm) * tempoDivisionBeats[(size_t) index];
}

void addTempoTiming (std::vector<TempoTiming>& list, const juce::String& parameterId, double wantedMs, double appliedMs)
{
    if (std::abs (appliedMs - wantedMs) > 0.05)
        list.push_back ({ parameterId, wantedMs, appliedMs });
}

std::vector<TempoTiming> tempoTimings (std::string_view typeId, std::span<const float> values, double bpm)
{
    return coreTempoTimings (typeId, values, bpm);
}

std::vector<TempoTiming> coreTempoTimings (std::string_view typeId, std::span<const float> values, double bpm)
{
    // Each engine computes its notices from its own settings mapper and synced-time rules.
    const auto* traits = findTraits (typeId);
    // An unknown type, or one without a timing function, yields an empty list.
    if (traits == nullptr || traits->tempoTimings == nullptr)
        return {};
    return traits->tempoTimings (values, bpm);
}
} // namespace vantor
