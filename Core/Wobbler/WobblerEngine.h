#pragma once

#include "Core/Wobbler/WobblerParameters.h"
#include "Shared/DisplayTrace.h"
#include "Shared/EngineFrameBase.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::wobbler
{

/** Chorus and vibrato on one sine-swept delay line around 5 ms, fed by the mono sum. "DRY/WET" routing
    keeps the dry sum on the left and a blend towards the wet on the right; "MIX" puts one mix on both
    sides; vibrato hears only the swept line. The input pad lowers what is written into the line and
    undoes it on the read, so it shows on the input level display but not in the output. */
class Engine : public dsp::EngineFrameBase<Engine, Settings>
{
public:

    /** allowOversampling is ignored: the line runs at the host rate. Allocates. */
    bool prepare (double newSampleRate, int newNumChannels, bool allowOversampling);
    bool process (float* const* channels, int channelCount, int numSamples);

    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();

    int latencySamples() const noexcept { return 0; }

    /** "display": the LFO trace and the padded input's peak since the previous query. Message thread. */
    juce::var handleRequest (const juce::var& query);

    double lfoRateHz() const noexcept { return lfoRate; }

    /** Silent in gives silent out once the ring has emptied and nothing glides. */
    bool atRest() const noexcept;
    /** The LFO runs freely: a stretch the rack skips moves it (and its trace) as running it would. */
    void advanceModulation (int numSamples) noexcept;

private:
    dsp::DisplayTrace display;
    std::vector<float> ring;
    dsp::LinearRamp depthRamp, modeRamp, padRamp, routingRamp, blendRamp; // depth in samples
    uint64_t writePosition = 0;
    double lfoRate = 1.0; // Hz
    double lfoPhase = 0.0;
    std::int64_t silentSamples = 0; // input exactly silent for so long, up to the last block

    float blockPaddedPeak = 0.0f;
    std::atomic<float> lastBlockPaddedPeak { 0.0f };
    std::atomic<float> heldPaddedPeak { 0.0f }; // raised per block, taken by the query
};
} // namespace vantor::wobbler
