#include "rack/processor/AudioPath.h"

#include "framework/Rounding.h"
#include "rack/RackRuntime.h"

#include <utility>

namespace vantor
{
AudioPath::AudioPath (bool meterInputBlockMeanSquare)
    : meterInputBlocks (meterInputBlockMeanSquare),
      live (std::make_unique<RackRuntime>())
{
}

AudioPath::~AudioPath() = default;

//==============================================================================
void AudioPath::resumeIfReady() noexcept
{
    if (audioReady.load())
        gate.resume();
}

void AudioPath::beginPreparation (const HostFormat& format)
{
    // Both gates close before the format changes, because the audio thread reads its fields as
    // plain data. With audioReady false, resumeIfReady cannot open the main gate until
    // setAudioReady is called.
    pause();
    withdrawStandIn();
    audioReady.store (false);
    current = format;
    current.prepared = false;
    meterWeights = meanSquareWeightsFor (format.sampleRate);
    blockMeters.reset();
}

void AudioPath::acceptPreparation()
{
    current.prepared = true;
    freeOversampler (outgoingStage);
    outgoing.reset();
    crossfadeRemaining.store (0);
    // Sized here because the audio thread may not allocate; renderCrossfade cuts its chunks to
    // this length.
    if (crossfadeScratch.getNumChannels() != 2 || crossfadeScratch.getNumSamples() != current.blockCapacity)
        crossfadeScratch.setSize (2, current.blockCapacity);
}

void AudioPath::release()
{
    pause();
    withdrawStandIn();
    freeOversampler (liveStage);
    freeOversampler (outgoingStage);
    outgoing.reset();
    crossfadeRemaining.store (0);
    audioReady.store (false);
    current.prepared = false;
    tail.store (0.0);
    // An empty rack replaces the old one, so live is never left null.
    live = std::make_unique<RackRuntime>();
}

void AudioPath::retireOutgoingRack()
{
    // The acquire load pairs with the release store at the end of renderCrossfade. By then
    // crossfadeRemaining is 0, and the audio thread checks that before it touches outgoing.
    if (outgoing != nullptr && crossfadeFinished.load (std::memory_order_acquire))
    {
        freeOversampler (outgoingStage);
        outgoing.reset();
        crossfadeFinished.store (false);
    }
}

//==============================================================================
bool AudioPath::canCrossfadeTo (int latency) const noexcept
{
    return audioReady.load() && live != nullptr && crossfadeScratch.getNumSamples() > 0
        && (latency == reportedLatency.load() || transportPlaying.load (std::memory_order_relaxed));
}

void AudioPath::publishStandIn() noexcept
{
    // During the hold the new rack has not been heard yet, so the outgoing one must go on playing.
    // Equality still counts as hold: no sample of the fade has been mixed when exactly the fade
    // length remains.
    const bool inHold = crossfadeRemaining.load() > 0 && crossfadeRemaining.load() >= crossfadeLength;
    standIn = inHold && outgoing != nullptr ? RenderPair { outgoing.get(), outgoingStage.get() }
                                            : RenderPair { live.get(), liveStage.get() };
    pairGate.resume();
}

AudioPath::Retired AudioPath::exchangeLiveRack (PreparedRack next, bool crossfade)
{
    // Only pointer exchanges while the gate is paused; the old objects die after the resume.
    jassert (gate.isPaused());
    Retired retired;
    retired.live = std::exchange (live, std::move (next.rack));
    requestedQualityValue = next.requestedQuality;
    effectiveQualityValue = next.effectiveQuality;
    retired.stage = std::exchange (liveStage, std::move (next.stage));
    retired.outgoing = std::move (outgoing);
    retired.outgoingStage = std::move (outgoingStage);
    const int remainingBefore = crossfadeRemaining.exchange (0);
    crossfadeFinished.store (false);

    if (crossfade && retired.stage != nullptr)
    {
        // Uses the previous crossfadeLength, so it must run before that is overwritten below. If a
        // second exchange comes during a hold, the rack being heard stays outgoing and the unheard
        // live rack is retired. Once the fade has begun, the live rack becomes the outgoing one
        // and the older one is retired.
        const bool keep = remainingBefore > 0 && remainingBefore >= crossfadeLength && retired.outgoing != nullptr;
        outgoing = keep ? std::move (retired.outgoing) : std::move (retired.live);
        outgoingStage = keep ? std::move (retired.outgoingStage) : std::move (retired.stage);
        crossfadeLength = juce::jmax (1, (int) roundHalfAway (0.03 * current.sampleRate));
        // The added latencies form the hold, in which the new rack's delayed output can arrive. At
        // 48 kHz the fade is 1440 samples, so a latency of 256 with no oversampler latency gives
        // 1696.
        crossfadeRemaining.store (crossfadeLength + next.oversamplerLatency + next.latency);
    }
    return retired;
}

void AudioPath::publishLatency (int latency, bool playable)
{
    blockMeters.reset();
    reportedLatency.store (latency);
    tail.store (playable ? live->getTailSeconds() : 0.0);
}

void AudioPath::meterArrayJson (juce::DynamicObject& reply, const juce::String& busId)
{
    juce::Array<juce::var> peaks;
    if (current.prepared && live != nullptr)
    {
        const auto [left, right] = live->takeBusPeaks (busId);
        peaks.add (left);
        if (current.mainChannels > 1)
            peaks.add (right);
    }
    reply.setProperty (juce::Identifier (busId), peaks);
}

//==============================================================================
void AudioPath::silence (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
    blockMeters.reset();
}

bool AudioPath::admitBlock (juce::AudioBuffer<float>& buffer, bool rackBypass) noexcept
{
    if (const auto entry = gate.tryEnter(); entry != AudioGate::Entry::entered)
    {
        // Paused: the published render pair plays when there is one.
        if (entry == AudioGate::Entry::paused && renderPaused (buffer, rackBypass))
            return false;
        // Not played: a paused gate may have opened meanwhile, so it is tried once more.
        if (entry == AudioGate::Entry::occupied || gate.tryEnter() != AudioGate::Entry::entered)
        {
            silence (buffer);
            return false;
        }
    }

    if (pairGate.isOccupied() || ! audioReady.load (std::memory_order_acquire)
        || buffer.getNumChannels() != current.mainChannels + current.sidechainChannels)
    {
        silence (buffer);
        // The caller leaves the gate only after a true result, so a refused block has to leave it
        // here.
        gate.leave();
        return false;
    }
    return true;
}

void AudioPath::noteTransport (double bpm, bool bpmFromHost, bool playing) noexcept
{
    blockTempo.store (bpm, std::memory_order_relaxed);
    tempoFromHost.store (bpmFromHost, std::memory_order_relaxed);
    transportPlaying.store (playing, std::memory_order_relaxed);
}

void AudioPath::renderBlock (juce::AudioBuffer<float>& buffer, bool rackBypass, bool keyed, double bpm) noexcept
{
    const int mainChannels = current.mainChannels, sidechainChannels = current.sidechainChannels;
    live->setBypassed (rackBypass);
    live->setTempo (bpm);
    // The counter is tested first: once it is 0, the message thread may free the outgoing rack at
    // any time.
    if (crossfadeRemaining.load (std::memory_order_relaxed) > 0 && outgoing != nullptr)
        outgoing->setTempo (bpm);

    const float* keys[2] {};
    int keyCount = 0;
    if (sidechainChannels > 0 && keyed)
    {
        keyCount = juce::jmin (2, sidechainChannels);
        for (int c = 0; c < keyCount; ++c)
            keys[c] = buffer.getReadPointer (mainChannels + c);
    }

    // Rendering overwrites the buffer, so the input is metered first.
    blockMeters.meterInput (buffer, mainChannels, meterWeights, meterInputBlocks);
    // Read before rendering, which may bring the counter to 0; a block holding the end of the fade
    // still counts as crossfading.
    const bool crossfading = crossfadeRemaining.load (std::memory_order_relaxed) > 0;

    if (! renderCrossfade (buffer, buffer.getNumSamples(), keyCount > 0 ? keys : nullptr, keyCount, rackBypass))
        silence (buffer);
    else
    {
        blockMeters.meterOutput (buffer, mainChannels, meterWeights);
        blockMeters.inputPeak.store (live->getInputPeak(), std::memory_order_relaxed);
        // The live rack's own peak knows nothing of the outgoing rack, so during a crossfade the
        // peak is taken from the mixed buffer.
        blockMeters.outputPeak.store (crossfading ? ProcessorMeters::blockPeak (buffer, mainChannels) : live->getOutputPeak(),
                                      std::memory_order_relaxed);
    }
}

bool AudioPath::renderCrossfade (juce::AudioBuffer<float>& buffer, int numSamples, const float* const* keys,
                                 int numKeys, bool rackBypass) noexcept
{
    int n = crossfadeRemaining.load (std::memory_order_relaxed);
    const bool runningAtEntry = n > 0;
    if (n > 0 && outgoing != nullptr)
        outgoing->setBypassed (rackBypass);
    else
        n = 0;

    const int capacity = juce::jmax (1, crossfadeScratch.getNumSamples());
    const int channels = juce::jmin (current.mainChannels, 2);
    const int fade = juce::jmax (1, crossfadeLength);

    // A host block may exceed the scratch buffer: 1200 samples with a capacity of 512 run as 512,
    // 512 and 176.
    for (int start = 0; start < numSamples; start += capacity)
    {
        const int length = juce::jmin (capacity, numSamples - start);
        float* liveChunk[2] {};
        float* old[2] {};
        const float* chunkKeys[2] {};
        for (int c = 0; c < channels; ++c)
        {
            liveChunk[c] = buffer.getWritePointer (c, start);
            old[c] = crossfadeScratch.getWritePointer (c);
        }
        for (int c = 0; c < numKeys; ++c)
            chunkKeys[c] = keys[c] + start;

        // The live stage renders in place, so the outgoing rack needs its copy of the input
        // beforehand.
        if (n > 0)
            for (int c = 0; c < channels; ++c)
                std::copy (liveChunk[c], liveChunk[c] + length, old[c]);

        // This early return leaves crossfadeRemaining as it was at entry, and renderBlock silences
        // the whole buffer.
        if (! liveStage->render (*live, liveChunk, channels, length, numKeys > 0 ? chunkKeys : nullptr, numKeys))
            return false;
        if (n <= 0)
            continue;

        if (! outgoingStage->render (*outgoing, old, channels, length, numKeys > 0 ? chunkKeys : nullptr, numKeys))
        {
            n = 0; // the new rack is heard alone
            continue;
        }

        // Whatever n exceeds the fade by is hold. With n = 1696, a fade of 1440 and a chunk of
        // 512, 256 samples come from the old rack alone and the next 256 are mixed, leaving n =
        // 1184.
        const int hold = juce::jmin (juce::jmax (0, n - fade), length);
        for (int c = 0; c < channels; ++c)
            std::copy (old[c], old[c] + hold, liveChunk[c]);
        n -= hold;
        for (int i = hold; i < length && n > 0; ++i)
        {
            // Runs from 1 / fade at the first mixed sample to exactly 1 at the last, where n is 1,
            // so the new rack takes over without a step.
            const float w = (float) (fade - n + 1) / (float) fade;
            for (int c = 0; c < channels; ++c)
                liveChunk[c][i] = (liveChunk[c][i] - old[c][i]) * w + old[c][i];
            --n;
        }
    }

    // Also reached when the outgoing rack refused or was missing, so the crossfade still ends and
    // the rack can be retired. The finished flag goes last, since it permits the message thread to
    // free that rack.
    if (runningAtEntry)
    {
        crossfadeRemaining.store (n, std::memory_order_relaxed);
        if (n == 0)
            crossfadeFinished.store (true, std::memory_order_release);
    }
    tail.store (live->getTailSeconds(), std::memory_order_relaxed);
    return true;
}

// Plays one rack alone, without mixing, and leaves the crossfade counters untouched. False sends
// admitBlock back to try the main gate once more.
bool AudioPath::renderPaused (juce::AudioBuffer<float>& buffer, bool rackBypass) noexcept
{
    if (pairGate.tryEnter() != AudioGate::Entry::entered)
        return false;

    const int mainChannels = current.mainChannels, sidechainChannels = current.sidechainChannels;
    const auto* pair = &standIn;
    // Checked again after entering: if the exchange has ended meanwhile, the block belongs to the
    // live rack through the main gate.
    if (! gate.isPaused() || buffer.getNumChannels() != mainChannels + sidechainChannels)
    {
        pairGate.leave();
        return false;
    }

    juce::ScopedNoDenormals noDenormals;
    blockMeters.meterInput (buffer, mainChannels, meterWeights, meterInputBlocks);
    pair->rack->setBypassed (rackBypass);

    const float* keys[2] {};
    const int keyCount = juce::jmin (2, sidechainChannels);
    const int channels = juce::jmin (mainChannels, 2);
    const int capacity = juce::jmax (1, current.blockCapacity);
    for (int start = 0; start < buffer.getNumSamples(); start += capacity)
    {
        const int length = juce::jmin (capacity, buffer.getNumSamples() - start);
        float* chunk[2] {};
        for (int c = 0; c < channels; ++c)
            chunk[c] = buffer.getWritePointer (c, start);
        for (int c = 0; c < keyCount; ++c)
            keys[c] = buffer.getReadPointer (mainChannels + c, start);
        if (! pair->stage->render (*pair->rack, chunk, channels, length, keyCount > 0 ? keys : nullptr, keyCount))
        {
            pairGate.leave();
            return false;
        }
    }

    blockMeters.meterOutput (buffer, mainChannels, meterWeights);
    blockMeters.inputPeak.store (pair->rack->getInputPeak(), std::memory_order_relaxed);
    blockMeters.outputPeak.store (pair->rack->getOutputPeak(), std::memory_order_relaxed);
    pairGate.leave();
    return true;
}
} // namespace vantor
