#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <span>
#include <string_view>
#include <vector>

namespace vantor
{
inline constexpr int numTempoDivisions = 18;

/** Names of the beat divisions, "1/64" to "4 bars"; they are the choices of every division parameter. */
extern const std::array<const char*, numTempoDivisions> tempoDivisionNames;
/** Length of each division in quarter-note beats. */
extern const std::array<double, numTempoDivisions> tempoDivisionBeats;

/** The division names as a parameter's choice list. */
juce::StringArray tempoDivisionChoices();

/** Bpm outside 20..999 (or not a number) counts as 140. */
double sanitiseBpm (double bpm) noexcept;

/** Milliseconds of a division at a tempo; the index is clamped to the table. */
double tempoSyncedMs (int divisionIndex, double bpm) noexcept;

/** One notice that an engine had to move a tempo-synced time to its own limits. */
struct TempoTiming
{
    juce::String parameter;
    double wantedMs = 0.0;
    double appliedMs = 0.0;
};

/** Appends a notice only when the applied time differs from the wanted one by more than 0.05 ms. */
void addTempoTiming (std::vector<TempoTiming>& list, const juce::String& parameterId, double wantedMs, double appliedMs);

std::vector<TempoTiming> tempoTimings (std::string_view typeId, std::span<const float> values, double bpm);
std::vector<TempoTiming> coreTempoTimings (std::string_view typeId, std::span<const float> values, double bpm);
} // namespace vantor
