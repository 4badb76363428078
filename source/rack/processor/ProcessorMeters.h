#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace vantor
{
/** The 65 ms one-pole mean square, m += (x^2 - m) k per sample, in its closed form over runs of up to
    `span` samples: m' = a^L m + sum of k a^(L-1-i) x_i^2 with a = 1 - k. The same law, so a run costs
    one multiply-add per sample instead of a dependent chain. Built on the message thread. */
struct MeanSquareWeights
{
    static constexpr int span = 64;
    double coefficient = 0.0;          // k; 0 for no rate: peaks only
    // Sample i of a run of L weighs k a^(L-1-i), at [2 (span - L + i)] and the index after it (one per
    // channel of a stereo frame), aligned for paired loads.
    alignas (16) std::array<double, 2 * span> pairedWeight {};
    std::array<double, span + 1> decay {}; // decay[L] = a^L
};

MeanSquareWeights meanSquareWeightsFor (double sampleRate) noexcept;

/** Both channels' peaks and mean squares through one block. */
struct StereoMeterPass
{
    std::array<double, 2> means; // followed from their values before the block
    std::array<float, 2> peaks {}; // largest magnitudes; NaN samples are passed over
};

/** One block of n frames (for mono, the same channel twice) as the audio thread meters it: AVX where
    the processor has it, else the portable SSE2 pass, which gives identical results. */
void followStereo (const float* left, const float* right, int n, const MeanSquareWeights& weights, StereoMeterPass& pass) noexcept;
void followStereoPortable (const float* left, const float* right, int n, const MeanSquareWeights& weights,
                           StereoMeterPass& pass) noexcept;

/** The processor's input and output meters. The audio thread writes them once per block; the
    message thread takes the peaks by exchange and the RMS values through their sample counters. */
struct ProcessorMeters
{
    struct Direction
    {
        std::array<std::atomic<float>, 2> channelPeaks {};
        std::array<std::atomic<float>, 2> meanSquares {}; // valid while the counter is positive
        std::array<std::atomic<juce::int64>, 2> sampleCounters {};
    };

    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f };
    Direction input, output;
    std::atomic<double> inputBlockMeanSquare { -1.0 }; // open rack only; -1 means none

    void reset() noexcept;

    /** Peaks and 65 ms mean squares of the main channels; `blockMeanSquare` only for the open rack. */
    void meterInput (const juce::AudioBuffer<float>& buffer, int mainChannels, const MeanSquareWeights& weights,
                     bool blockMeanSquare) noexcept;
    void meterOutput (const juce::AudioBuffer<float>& buffer, int mainChannels, const MeanSquareWeights& weights) noexcept;

    /** The open rack's last input block RMS, once: null when none was metered since the last take. */
    juce::var takeInputBlockRms() noexcept;

    /** Largest absolute sample of the block over the main channels. */
    static float blockPeak (const juce::AudioBuffer<float>& buffer, int mainChannels) noexcept;
};

/** The RMS read-out: void (null in JSON) when no audio was metered since the last read. */
juce::var meterRmsValue (const std::atomic<float>& meanSquare, std::atomic<juce::int64>& counter);

/** One-pole coefficient of the 65 ms RMS smoothing at a rate; 0 for no rate. */
double meterCoefficientFor (double sampleRate) noexcept;
} // namespace vantor
