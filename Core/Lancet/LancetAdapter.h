#pragma once

#include "framework/ModuleEngine.h"
#include "Core/Lancet/LancetAnalyser.h"
#include "Core/Lancet/LancetEngine.h"
#include "Core/Lancet/LancetRequests.h"

#include <array>
#include <vector>

namespace vantor
{
/** The equaliser as a rack module: turns the rack's values into configurations, decides per block whether
    a change is taken in place, by a crossfade to the second engine or kept pending (a latency change waits
    for the next preparation), feeds the analyser and answers the module's queries. */
class LancetEngineAdapter final : public ModuleEngine
{
public:
    LancetEngineAdapter();

    juce::Result prepare (double sampleRate, int maxBlockSize, int numChannels, std::span<const float> values, bool bypassed) override;
    bool process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed) override;
    int latencySamples() const override { return pair.active().latencySamples(); }
    ModuleMeters meters() const override { return lastMeters; }
    double tailSeconds() const override { return pair.active().latencySamples() / 44100.0 + 0.25; }
    void setSidechain (const float* const* keyChannels, int numChannels, bool active) override;
    bool acceptsSidechain() const override { return true; }
    juce::var handleRequest (const juce::var& query, std::span<const float> values) override;

    /** What the adapter holds of the last values it saw. */
    bool hasPendingChange() const noexcept { return hasPending; }
    const eq::EnginePair& engines() const noexcept { return pair; }
    eq::Analyser& spectrumAnalyser() noexcept { return analyser; }

private:
    void takeChange (std::span<const float> values, bool bypassed, const eq::Config& config) noexcept;
    void recordApplied (std::span<const float> values, bool bypassed) noexcept;
    void recordPending (std::span<const float> values, bool bypassed) noexcept;

    eq::EnginePair pair;
    eq::Analyser analyser;
    eq::LancetRequests requests;
    std::vector<float> appliedValues, pendingValues;
    eq::ConfigCache converted;       // the configuration of the last values seen (in range)
    eq::BandSet changedSinceApplied = 0; // the bands whose record may differ from the applied values' ones
    bool appliedBypass = false, pendingBypass = false, hasPending = false;
    std::array<const float*, 2> keyPointers {};
    int keyChannels = 0;
    bool keyToAnalyser = false;
    int preparedChannels = 0;
    double sampleRate = 48000.0;
    ModuleMeters lastMeters {};
};

} // namespace vantor
