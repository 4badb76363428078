#pragma once

#include "Core/Twinnet/TwinnetParameters.h"
#include "Shared/EngineFrameBase.h"
#include "Shared/StereoLanes.h"
#include "Shared/Svf.h"
#include "Shared/Xorshift32.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::doubler
{

/** Two-voice double tracker: each voice is a two-tap rotating delay-line pitch shifter on the input's own
    history, wandering slowly by a random drift, panned and normalised by its pan energy, then shaped by a
    4th-order low and high cut and mixed onto the dry. The shifter window, the voice delays and the
    drift all scale with "amount", so the detune heard does too. */
class Engine : public dsp::EngineFrameBase<Engine, Settings>
{
public:
    static constexpr int numVoices = 2;


    /** allowOversampling is ignored. Allocates. */
    bool prepare (double newSampleRate, int newNumChannels, bool allowOversampling);
    bool process (float* const* channels, int channelCount, int numSamples);

    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();

    int latencySamples() const noexcept { return 0; }

    /** Silent in gives silent out once the ring has emptied and the cut filters have settled. */
    bool atRest() const noexcept;
    /** The drifts and shifters run freely: a stretch the rack skips moves them as running it would. */
    void advanceModulation (int numSamples) noexcept;

    /** "display": {"levels": each voice's peak contribution over the last block}. Message thread. */
    juce::var handleRequest (const juce::var& query) const;

private:
    struct Voice
    {
        dsp::RandomDrift drift;
        double shifterPosition = 0.0; // samples, 0 .. window
        double shifterSlope = 0.0;    // per sample
        dsp::LinearRamp gain, pan, delay; // delay in samples
        float levelCandidate = 0.0f;
    };

    /** What every sample of a block reads alike. */
    struct BlockConstants
    {
        bool stereo;
        size_t length;
        double longest, driftStep, driftScale;
    };
    // process's stages, always inlined into its loop.
    /** Sample n of each channel, sanitised, into the ring and the input peak. */
    std::array<float, 2> takeInput (float* const* channels, int n) noexcept;
    /** One voice's two shifter taps at its drifted delay (all scaled by the amount a), each read from the
        ring and windowed. */
    dsp::DoubleLanes voiceTaps (Voice& voice, double glide, float a, const BlockConstants& block) noexcept;
    /** The wet sum normalised by its pan energy, through the high and low cuts as far as each is on. */
    dsp::FloatLanes cutWet (const std::array<float, 2>& wet, const std::array<float, 2>& energy) noexcept;
    /** The wet y mixed onto the dry by m, bypassed by b, into the output peak and sample n. */
    void writeOutput (float* const* channels, int n, const std::array<float, 2>& dry, const dsp::FloatLanes& y, float m, float b);

    std::array<std::atomic<float>, numVoices> displayedLevels {};
    std::vector<float> ring; // the input history, left and right side by side in each slot
    size_t ringLength = 1;  // slots
    std::array<Voice, numVoices> voices;
    std::array<dsp::SvfOf<dsp::FloatLanes>, 2> lowCuts, highCuts; // [section], left and right in lanes 0 and 1
    dsp::LinearRamp amountRamp, widthRamp, lowCutOn, highCutOn;
    uint64_t writePosition = 0;
    double window = 1920.0; // shifter window: 40 ms
    double driftRate = 0.5, driftDepth = 0.1;
    std::int64_t silentSamples = 0; // input exactly silent for so long, up to the last block
};
} // namespace vantor::doubler
