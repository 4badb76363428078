#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

namespace vantor
{
class RackRuntime;

/** What runs around one rack at the host rate: oversampling up and down, the alignment pad that
    makes the rack's latency a whole number of host samples, and the delay that pads a quality up to
    the fixed latency. Built on the message thread, used only by the audio thread afterwards. */
struct RenderStage
{
    std::unique_ptr<juce::dsp::Oversampling<float>> mainOversampler;      // null at 1x
    std::unique_ptr<juce::dsp::Oversampling<float>> sidechainOversampler; // null at 1x or without a key
    int padLength = 0;                                                    // 0..3 raised-rate samples
    int padIndex = 0;
    juce::AudioBuffer<float> fixedLatencyDelay; // main channels x D; D = 0 without fixed latency
    int delayIndex = 0;
    std::array<std::array<float, 4>, 2> padRing {};

    /** Renders `numSamples` host-rate samples in place through the rack. False: the rack refused. */
    bool render (RackRuntime& rack, float* const* channels, int numChannels, int numSamples,
                 const float* const* keyChannels, int numKeyChannels) noexcept;

private:
    void delayToFixedLatency (float* const* channels, int numChannels, int numSamples) noexcept;
};

/** The oversampler of a render stage: equiripple half-band stages with integer latency. */
std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int numChannels, int factor, int blockCapacity);

/** Replaces a render-stage pointer, freeing the old stage. */
void freeOversampler (std::unique_ptr<RenderStage>& stage, std::unique_ptr<RenderStage> replacement = nullptr);

/** The factor the engines can run at: halved until factor x rate is at most 192 kHz; below 2 is 1. */
int effectiveQuality (int requestedFactor, double sampleRate) noexcept;
} // namespace vantor
