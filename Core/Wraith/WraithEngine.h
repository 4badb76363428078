#pragma once

#include "Core/Wraith/WraithKernels.h"
#include "Shared/LinearRamp.h"
#include "Shared/PartitionedConvolver.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vantor::irverb
{
/** How the IR becomes its two kernels. */
struct TransformSettings
{
    double riseSeconds = 0.5; // 0: the whole IR length
    double space = 1.0;
    bool riseSync = false;
    double riseBeats = 1.0;
    double tempoBpm = 120.0; // not finite or not above 0: 120 at prepare
    bool stretch = false;    // phase-vocoder stretch; else varispeed
    bool anticipate = false; // PRE-VERB: the dry and forward paths wait for the rise
};

/** What the controls ask of the running reverb; setRuntime corrects anything out of range. */
struct RuntimeParameters
{
    float mix = 0.3f;
    float reverseBalance = 0.7f; // 1: rise only
    float predelayMs = 0.0f;
    float toneHz = 5500.0f; // 0: tone filter off
    float width = 1.0f;
    float wraith = 0.0f; // layer amount
    int wraithPitch = -12; // semitones
    float wraithTime = 30.0f;  // ms
    float wraithDrift = 12.0f; // cents
    float wraithTone = 4500.0f; // Hz
    float wraithVerb = 0.6f;    // share of the layer sent into the convolutions
    float duck = 0.0f;
    float wraithWidth = 1.0f;
    bool bypassed = false;
};

RuntimeParameters sanitised (const RuntimeParameters& p) noexcept;

/** What the last successful prepare built, for the "display" query. */
struct Overview
{
    OverviewPoints forward {};
    OverviewPoints reverse {}; // of the kernel as convolved (already reversed)
    juce::String assetId, sha256;
    double irSampleRate = 0.0, runRate = 0.0;
    int irFrames = 0, forwardFrames = 0, reverseFrames = 0;
    double forwardGain = 1.0, reverseGain = 1.0;
    double riseSeconds = 0.0, space = 1.0;
    bool tempoFallback = false;
    int latency = 0;
    int headSize = 256;
    bool stretch = false, anticipate = false;
};

/** Second-order Butterworth low-pass (b0, b1, b2, a1, a2); cutoff exactly 0 passes everything. */
std::array<double, 5> designLowPass (double sampleRate, double cutoff) noexcept;

/** Everything the audio thread runs, sized at prepare. */
class Runtime
{
public:
    Runtime (double sampleRate, int maxBlock, int numChannels, int anticipationDelay, int reverseFrames);

    /** Builds the convolution of the two kernels (4 channels each: LL, LR, RL, RR); false when it
        cannot be built or would add latency. */
    bool loadKernels (juce::AudioBuffer<float>& forward, juce::AudioBuffer<float>& reverse);

    void applyParameters (const RuntimeParameters& p, bool snap) noexcept;
    void reset() noexcept;
    std::pair<float, float> renderWraithLayer (float x) noexcept;
    void processChunk (float* const* channels, int offset, int n) noexcept;
    /** Nothing the input held remains and nothing glides or runs on its own: silence in gives silence
        out and leaves the state as it is. */
    bool atRest() const noexcept;

    int channels() const noexcept { return numChannels; }
    int blockCapacity() const noexcept { return capacity; }
    int anticipation() const noexcept { return delay; }
    /** Bytes of the kernels' spectra, histories, rings and buffers built by the constructor and prepare. */
    std::size_t memoryBytes() const noexcept;

private:
    struct Biquad
    {
        std::array<double, 5> c { 1.0, 0.0, 0.0, 0.0, 0.0 };
        double s1 = 0.0, s2 = 0.0;
        double process (double x) noexcept
        {
            const double y = c[0] * x + s1;
            s1 = c[1] * x - c[3] * y + s2;
            s2 = c[2] * x - c[4] * y;
            return y;
        }
    };

    // The stages of a chunk; a mono chunk has no right channel (null).
    bool restsThroughSilence (float* left, float* right, int n) noexcept;
    void takeInputs (const float* left, const float* right, int n, std::uint32_t& heardAnticipated) noexcept;
    std::pair<int, int> anticipationSlots (int i) const noexcept; // write and read positions
    std::pair<float, float> wetAt (int i, std::uint32_t& heardAnticipated) noexcept;
    std::array<double, 2> predelayed (float wetL, float wetR, std::uint32_t& heardPredelay) noexcept;
    void applyTone (std::array<double, 2>& wet) noexcept;
    void mixOut (int i, const std::array<double, 2>& wet, float* left, float* right) noexcept;
    void endChunk (int n, std::uint32_t heardAnticipated, std::uint32_t heardPredelay) noexcept;

    double fs;
    int capacity, numChannels, delay, reverseLength;

    // Sends L and R in; forward L, forward R, reverse L, reverse R out.
    dsp::PartitionedConvolver convolver;
    juce::AudioBuffer<float> sends, convolved;
    juce::AudioBuffer<float> dry, layerDirect;

    juce::AudioBuffer<float> anticipationRing; // dry L/R, layer-direct L/R, forward wet L/R
    int anticipationWrite = 0;

    juce::AudioBuffer<float> predelayRing;
    int predelayWrite = 0;
    std::int64_t anticipationQuiet = 0, predelayQuiet = 0; // samples since a ring was last written anything but 0

    std::vector<float> layerRing;
    int layerWrite = 0;
    Biquad layerHighPass, layerLowPass;
    std::array<double, 2> voicePhase { 0.0, 0.25 };
    double lfoPhase = 0.0;

    // Tone filter: coefficients glide linearly, states per channel.
    std::array<double, 5> tone { 1.0, 0.0, 0.0, 0.0, 0.0 }, toneTarget { 1.0, 0.0, 0.0, 0.0, 0.0 }, toneStep {};
    int toneRemaining = 0;
    std::array<std::array<double, 2>, 2> toneState {};

    dsp::LinearRamp duckRamp, mixRamp, balanceRamp, widthRamp, predelayRamp, bypassRamp, amountRamp, verbRamp,
        layerWidthRamp, layerTimeRamp;
    float duckEnvelope = 0.0f;
    float duckAttack, duckRelease;
    RuntimeParameters parameters;
};

/** The IR convolution reverb: one four-path IR turned into a forward ("SPACE") and a time-reversed
    ("RISE") kernel at the run rate, a zero-latency convolution of both sends through both kernels
    (four paths each), a pitch-shifted layer, predelay,
    tone, width, duck and mix. Loading, transform and prepare run on the message thread. */
class Engine
{
public:
    Engine();
    ~Engine();

    /** Reads the WAV once into memory, checks its digest against expectedSha256 (when given) and decodes
        those same bytes; a refusal keeps the IR loaded before. */
    juce::Result loadImpulse (const juce::File& wav, const juce::String& assetId, const juce::String& expectedSha256);
    juce::Result installImpulse (const juce::AudioBuffer<float>& ir, double sampleRate, const juce::String& assetId,
                                 const juce::String& sha256);
    juce::Result setTransform (const TransformSettings& t);
    /** Real-time safe: sanitises, stores, and glides a running runtime to the new values. */
    void setRuntime (const RuntimeParameters& p) noexcept;
    /** Builds the kernels and a new runtime; replaces the running one only on success. */
    juce::Result prepare (double sampleRate, int maxBlockSize, int numChannels);

    bool process (float* const* channels, int numChannels, int numSamples) noexcept;
    int latencySamples() const noexcept;
    double tailSeconds() const noexcept;
    /** Decayed state settles to exactly 0 (Shared/Rest.h); at rest silence passes unchanged. */
    bool atRest() const noexcept;

    const Overview& overview() const noexcept { return view; }
    const TransformSettings& transform() const noexcept { return settings; }
    const RuntimeParameters& runtimeParameters() const noexcept { return parameters; }
    bool isPrepared() const noexcept { return runtime != nullptr; }
    /** What the prepared runtime holds (0 without one), for benchmarks. */
    std::size_t runtimeBytes() const noexcept { return runtime != nullptr ? runtime->memoryBytes() : 0; }

private:
    juce::AudioBuffer<float> impulse { 4, 0 };
    double impulseRate = 0.0;
    juce::String impulseAsset, impulseSha256;
    TransformSettings settings;
    RuntimeParameters parameters;
    Overview view;
    std::unique_ptr<Runtime> runtime;
};
} // namespace vantor::irverb
