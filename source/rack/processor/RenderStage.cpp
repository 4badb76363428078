/*
 * Processes one block in place: raises it to the oversampled rate when an oversampler is present,
 * runs the rack, lowers it again and delays the result. Samples raised for the rack live in the
 * oversampler's own buffer, so the rack and the pad edit them there before the way down reads them
 * back. Both delays are rings whose indices persist between blocks, so blocks have to be rendered
 * in stream order. The free functions build and replace the parts of a stage and pick a factor the
 * sample rate allows.
 */
#include "rack/processor/RenderStage.h"

#include "rack/RackRuntime.h"

#include <utility>

namespace vantor
{
bool RenderStage::render (RackRuntime& rack, float* const* channels, int numChannels, int numSamples,
                          const float* const* keyChannels, int numKeyChannels) noexcept
{
    if (mainOversampler == nullptr)
    {
        // The key count is forced to 0 when the pointer is null, so the rack is never given a
        // count without channels.
        if (! rack.process (channels, numChannels, numSamples, keyChannels, keyChannels != nullptr ? numKeyChannels : 0))
            return false;
        // Fixed latency holds at 1x too: the host was told the longer latency.
        delayToFixedLatency (channels, numChannels, numSamples);
        return true;
    }

    juce::dsp::AudioBlock<float> hostBlock (channels, (size_t) numChannels, (size_t) numSamples);
    auto raised = mainOversampler->processSamplesUp (hostBlock);

    const float* raisedKeys[2] {};
    int raisedKeyCount = 0;
    if (keyChannels != nullptr && numKeyChannels > 0 && sidechainOversampler != nullptr)
    {
        juce::dsp::AudioBlock<const float> keyBlock (keyChannels, (size_t) numKeyChannels, (size_t) numSamples);
        auto raisedKey = sidechainOversampler->processSamplesUp (keyBlock);
        raisedKeyCount = juce::jmin (2, (int) raisedKey.getNumChannels());
        for (int c = 0; c < raisedKeyCount; ++c)
            raisedKeys[c] = raisedKey.getChannelPointer ((size_t) c);
    }

    float* raisedChannels[2] {};
    const int channelCount = juce::jmin (2, (int) raised.getNumChannels());
    for (int c = 0; c < channelCount; ++c)
        raisedChannels[c] = raised.getChannelPointer ((size_t) c);
    const int raisedLength = (int) raised.getNumSamples();

    // A refusal here leaves before the way down, so the host channels still hold their input and
    // neither ring advances.
    if (! rack.process (raisedChannels, channelCount, raisedLength, raisedKeyCount > 0 ? raisedKeys : nullptr, raisedKeyCount))
        return false;

    // Swapping with the ring delays each channel by padLength raised samples. All channels use one
    // slot per sample, so the index moves on only after the inner loop.
    if (padLength > 0)
        for (int i = 0; i < raisedLength; ++i)
        {
            for (int c = 0; c < channelCount; ++c)
                std::swap (raisedChannels[c][i], padRing[(size_t) c][(size_t) padIndex]);
            padIndex = (padIndex + 1) % padLength;
        }

    mainOversampler->processSamplesDown (hostBlock);
    delayToFixedLatency (channels, numChannels, numSamples);
    return true;
}

void RenderStage::delayToFixedLatency (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Ring delay by swapping: each slot gives back what was stored delayLength samples ago. With
    // length 3 and a cleared buffer, 1 2 3 4 5 comes out as 0 0 0 1 2.
    const int delayLength = fixedLatencyDelay.getNumSamples();
    if (delayLength <= 0)
        return;
    const int delayChannels = juce::jmin (numChannels, fixedLatencyDelay.getNumChannels());
    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < delayChannels; ++c)
            std::swap (channels[c][i], fixedLatencyDelay.getWritePointer (c)[delayIndex]);
        if (++delayIndex >= delayLength)
            delayIndex = 0;
    }
}

std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int numChannels, int factor, int blockCapacity)
{
    using Filter = juce::dsp::Oversampling<float>;
    // Each stage doubles the rate, so a factor of 4 or more gives two stages and 4x in total.
    auto oversampler = std::make_unique<Filter> ((size_t) juce::jmax (1, numChannels));
    oversampler->setUsingIntegerLatency (true);
    oversampler->addOversamplingStage (Filter::filterHalfBandFIREquiripple, 0.05f, -90.0f, 0.06f, -75.0f);
    if (factor >= 4)
        oversampler->addOversamplingStage (Filter::filterHalfBandFIREquiripple, 0.13f, -115.0f, 0.195f, -115.0f);
    // Sizes the internal buffers here, so blocks passed to render must not exceed blockCapacity.
    oversampler->initProcessing ((size_t) juce::jmax (1, blockCapacity));
    return oversampler;
}

void freeOversampler (std::unique_ptr<RenderStage>& stage, std::unique_ptr<RenderStage> replacement)
{
    // The pointer already holds the replacement when the old stage is destroyed.
    auto old = std::exchange (stage, std::move (replacement));
    old.reset();
}

int effectiveQuality (int requestedFactor, double sampleRate) noexcept
{
    if (requestedFactor < 2)
        return 1;
    int factor = requestedFactor;
    // Exactly 192000 passes. A request for 4 at 96000 halves once to 2; at 192000 it halves twice
    // to 1.
    while (factor >= 2 && (double) factor * sampleRate > 192000.0)
        factor /= 2;
    return factor < 2 ? 1 : factor;
}
} // namespace vantor
