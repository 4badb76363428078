#pragma once

#include "rack/AudioGate.h"
#include "rack/processor/ProcessorMeters.h"
#include "rack/processor/RenderStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

namespace vantor
{
class RackRuntime;

/** The bus format the host prepared the processor for. */
struct HostFormat
{
    bool prepared = false;
    double sampleRate = 0.0;
    int mainChannels = 0, sidechainChannels = 0, blockCapacity = 0;
};

/** A rack built beside the running one, with what plays around it, ready to become the live rack. */
struct PreparedRack
{
    std::unique_ptr<RackRuntime> rack;
    std::unique_ptr<RenderStage> stage;
    int requestedQuality = 1, effectiveQuality = 1;
    int latency = 0;            // what the host is told, host samples
    int oversamplerLatency = 0; // host samples
    bool playable = false;      // prepared, and every module has its engine
};

/** What the host's audio thread plays: the live rack, during a crossfade the outgoing rack, their
    render stages, the render pair published while the gate is paused, and the block's meters.

    The message thread replaces racks only with the audio gate paused (`pause`, `exchangeLiveRack`,
    `resumeIfReady`). For a crossfade it first publishes the rack the audio side may keep playing
    meanwhile, and withdraws it after the resume; racks put out of play die after that. */
class AudioPath
{
public:
    /** `meterInputBlocks`: the input meter also keeps each block's mean square (the open rack). */
    explicit AudioPath (bool meterInputBlocks);
    ~AudioPath();

    AudioPath (const AudioPath&) = delete;
    AudioPath& operator= (const AudioPath&) = delete;

    //==============================================================================
    // Message thread, under the processor's state lock.
    void pause() noexcept { gate.pause(); }
    /** Opens the gate only when the live rack can play; a path that is not ready stays silent. */
    void resumeIfReady() noexcept;
    bool isPaused() const noexcept { return gate.isPaused(); }

    /** Pauses, withdraws the published pair and takes the new format, still unprepared. */
    void beginPreparation (const HostFormat& format);
    /** The format was accepted: any outgoing rack ends and the crossfade buffer fits the block. */
    void acceptPreparation();
    void markUnprepared() noexcept { current.prepared = false; }
    void clearReportedLatency() noexcept { reportedLatency.store (0); }
    void release();

    /** Frees a finished outgoing rack. */
    void retireOutgoingRack();

    /** True when a rack of this latency can take over by a crossfade from the one playing. */
    bool canCrossfadeTo (int latency) const noexcept;
    /** Publishes what plays while the gate is paused for the exchange: the held outgoing rack during
        a hold, else the live rack. */
    void publishStandIn() noexcept;
    void withdrawStandIn() noexcept { pairGate.pause(); }

    /** Racks and stages put out of play by an exchange; they must outlive `resumeIfReady` and
        `withdrawStandIn`. */
    struct Retired
    {
        std::unique_ptr<RackRuntime> live, outgoing;
        std::unique_ptr<RenderStage> stage, outgoingStage;
    };
    /** With the gate paused: the prepared rack becomes the live one. With a crossfade, the old rack
        (or one still held from a hold that had not ended) plays on as the outgoing rack. */
    Retired exchangeLiveRack (PreparedRack next, bool crossfade);
    /** The latency and tail of the new live rack, published before the host hears of the latency. */
    void publishLatency (int latency, bool playable);
    void setAudioReady (bool ready) noexcept { audioReady.store (ready); }

    //==============================================================================
    // Read-outs.
    const HostFormat& format() const noexcept { return current; }
    bool isPrepared() const noexcept { return current.prepared; }
    bool isAudioReady() const noexcept { return audioReady.load(); }
    int reportedLatencySamples() const noexcept { return reportedLatency.load(); }
    double tailSeconds() const noexcept { return tail.load(); }
    int effectiveQualityFactor() const noexcept { return effectiveQualityValue; }
    int requestedQualityFactor() const noexcept { return requestedQualityValue; }
    double tempo() const noexcept { return blockTempo.load (std::memory_order_relaxed); }
    bool tempoCameFromHost() const noexcept { return tempoFromHost.load (std::memory_order_relaxed); }
    bool isTransportPlaying() const noexcept { return transportPlaying.load (std::memory_order_relaxed); }
    RackRuntime* liveRack() noexcept { return live.get(); }
    bool hasOutgoingRack() const noexcept { return outgoing != nullptr; }
    int crossfadeRemainingSamples() const noexcept { return crossfadeRemaining.load(); }
    int crossfadeLengthSamples() const noexcept { return crossfadeLength; }
    ProcessorMeters& meters() noexcept { return blockMeters; }
    const ProcessorMeters& meters() const noexcept { return blockMeters; }
    void resetMeters() noexcept { blockMeters.reset(); }

    /** Sets on the reply a property named by the bus id: the live rack's bus peaks since the last
        read, one number per main channel; empty when not prepared. */
    void meterArrayJson (juce::DynamicObject& reply, const juce::String& busId);

    //==============================================================================
    // Audio thread: no lock, no allocation, no wait.

    /** Lets a block in (true: render, then `leave`). Otherwise the block is played here: through the
        published pair while the gate is paused, else as silence. */
    bool admitBlock (juce::AudioBuffer<float>& buffer, bool rackBypass) noexcept;
    void leave() noexcept { gate.leave(); }

    void noteTransport (double bpm, bool bpmFromHost, bool playing) noexcept;
    /** Renders the live rack (and the crossfade) in place and meters the block; silence when the
        rack refuses. `keyed`: the sidechain channels feed the external key. */
    void renderBlock (juce::AudioBuffer<float>& buffer, bool rackBypass, bool keyed, double bpm) noexcept;
    void silence (juce::AudioBuffer<float>& buffer) noexcept;

private:
    struct RenderPair
    {
        RackRuntime* rack = nullptr;
        RenderStage* stage = nullptr;
    };

    bool renderPaused (juce::AudioBuffer<float>& buffer, bool rackBypass) noexcept;
    bool renderCrossfade (juce::AudioBuffer<float>& buffer, int numSamples, const float* const* keys, int numKeys,
                          bool rackBypass) noexcept;

    const bool meterInputBlocks;
    AudioGate gate { AudioGate::State::paused };
    std::atomic<bool> audioReady { false };
    HostFormat current;
    MeanSquareWeights meterWeights;
    ProcessorMeters blockMeters;

    std::unique_ptr<RackRuntime> live, outgoing;
    std::unique_ptr<RenderStage> liveStage, outgoingStage;
    int effectiveQualityValue = 1, requestedQualityValue = 1;
    std::atomic<int> reportedLatency { 0 };
    std::atomic<double> tail { 0.0 };

    juce::AudioBuffer<float> crossfadeScratch;
    std::atomic<int> crossfadeRemaining { 0 };
    std::atomic<bool> crossfadeFinished { false };
    int crossfadeLength = 0;

    // What plays while the gate is paused for a crossfade's exchange: published by resuming its
    // own gate, withdrawn by pausing it.
    RenderPair standIn;
    AudioGate pairGate { AudioGate::State::paused };

    // Written by the audio thread each block, read by the message thread when a state is applied.
    std::atomic<double> blockTempo { 140.0 };
    std::atomic<bool> tempoFromHost { false };
    std::atomic<bool> transportPlaying { false };
};
} // namespace vantor
