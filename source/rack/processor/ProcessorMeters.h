#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace vantor
{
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
    void meterInput (const juce::AudioBuffer<float>& buffer, int mainChannels, double coefficient,
                     bool blockMeanSquare) noexcept;
    void meterOutput (const juce::AudioBuffer<float>& buffer, int mainChannels, double coefficient) noexcept;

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
