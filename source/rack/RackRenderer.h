#pragma once

#include "framework/ModuleQueries.h"
#include "rack/AudioGate.h"
#include "rack/EngineSlot.h"
#include "rack/RackMeters.h"
#include "rack/RackModel.h"
#include "rack/graph/CompiledGraph.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace vantor
{
/** What renders a rack model: an engine slot per module, the compiled graph, the delay and bus
    buffers, the audio gate, the meters and the real-time setters. Built from a model by `prepare`;
    it keeps no model of its own, only what the audio side reads.

    Its message-thread calls come from one thread at a time (the owner serialises them); the audio
    thread renders without any lock, admitted only by the gate. Slots, the compiled graph and the
    buffers change only after `pause` has shut the gate. */
class RackRenderer
{
public:
    static constexpr int blockSize = 64;
    static constexpr int maxBuses = 16;
    static constexpr int latencyGuard = 262144; // 0x40000 samples over all engines

    /** Answers of the real-time setters. */
    static constexpr int applied = 0;
    static constexpr int busyRetry = 1;
    static constexpr int refused = 2;

    RackRenderer();
    ~RackRenderer();

    RackRenderer (const RackRenderer&) = delete;
    RackRenderer& operator= (const RackRenderer&) = delete;

    //==============================================================================
    // Message thread.

    /** Whether a rack can run at this rate and channel count; the refusal's text otherwise. */
    static juce::Result checkFormat (double sampleRate, int numChannels);

    /** Builds an engine slot per module of the model at the run rate (block size 64) and compiles its
        graph; any earlier slots are dropped first. A refusal leaves the renderer unprepared and paused. */
    juce::Result prepare (const RackModel& model, double sampleRate, int numChannels);

    /** Pauses the audio gate (waiting until the audio side is outside); it stays paused until the
        next successful prepare. */
    void pause();
    /** Destroys the slots (the gate paused) and leaves the renderer unprepared. */
    void drop();

    /** Copies every slot's published values and bypass flag into the model's modules. */
    void readBack (RackModel& model) const;

    /** The slot of module `index`, or none (unprepared, or a module without an engine). */
    EngineSlot* slot (int index) const noexcept;

    // Edits of a playing module, checked by the model first. Each refuses a change of the module's
    // latency and otherwise publishes to the slot through its sequence counter.
    juce::Result publishParameters (int index, std::span<const float> values, bool checkOnly);
    /** `candidate` receives the module's played values with the one changed. */
    juce::Result publishParameter (int index, int parameterIndex, float value, std::vector<float>& candidate);
    void setModuleBypass (int index, bool bypass) noexcept;

    /** Rebuilds module `index`'s engine beside the running one for a resource reload request and
        exchanges it when its latency is unchanged; other requests go to the engine. */
    juce::var moduleRequest (int index, const graph::ModuleRef& module, const juce::var& request,
                             std::span<const std::pair<int, float>> overrides);

    int latencySamples() const noexcept { return latency; }
    int duckingLateness() const noexcept { return compiled.duckingLateness; }
    void updateTail();
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    /** Takes effect at the next prepare. */
    void setLowLatency (bool shouldUseLowLatency) noexcept { lowLatency = shouldUseLowLatency; }
    bool isLowLatency() const noexcept { return lowLatency; }

    /** On by default: modules whose traits allow it are skipped through silence once at rest (for
        comparisons of both ways). Set before audio runs. */
    void setSilenceSkipping (bool on) noexcept { skipSilence = on; }
    /** Module chunks skipped so far (relaxed; for tests and measurements). */
    std::int64_t skippedModuleChunks() const noexcept { return skippedChunks.load (std::memory_order_relaxed); }
    /** Module chunks of bypassed modules played from their delay alone (relaxed; tests, measurements). */
    std::int64_t heldModuleChunks() const noexcept { return heldChunks.load (std::memory_order_relaxed); }

    // Meters and analysis by module and bus index; each taken value restarts from 0.
    std::pair<float, float> takeBusPeaks (int busIndex);
    float busMeter (int busIndex) const;
    ModuleMeterSnapshot moduleMeters (int index);
    juce::var moduleStatus (int index, bool restart);
    /** The latest 4096 input and output frames of module `index`, or none. */
    bool captureScope (int index, std::vector<StereoFrame>& input, std::vector<StereoFrame>& output) const;

    //==============================================================================
    // Audio thread: no lock, no allocation, no wait.

    /** Renders a block in place at the run rate, in chunks of at most 64. False: refused (busy or
        paused, wrong channel count, a null buffer, or an engine refused a chunk). Key channels may be
        null or 0. */
    bool process (float* const* channels, int numChannels, int numSamples,
                  const float* const* keyChannels, int numKeyChannels);

    /** applied (also when unchanged), busyRetry (retry next block) or refused (nothing stored). */
    int setParameterRealtime (int moduleIndex, int parameterIndex, float value);

    /** Audible level of bus 0..15, clamped to -60..+6 dB (0 at -60); the model is not touched. */
    void setBusGain (int busIndex, float db) noexcept;

    //==============================================================================
    // Single values that cross threads (relaxed: each is read once per block or chunk).
    void setBypassed (bool shouldBypass) noexcept { bypassed.store (shouldBypass, std::memory_order_relaxed); }
    bool isBypassed() const noexcept { return bypassed.load (std::memory_order_relaxed); }
    void setTempo (double bpm) noexcept { tempoBpm.store (bpm, std::memory_order_relaxed); }
    double getTempo() const noexcept { return tempoBpm.load (std::memory_order_relaxed); }
    void setKeyFollowsHost (bool follows) noexcept { keyFollowsHost.store (follows, std::memory_order_relaxed); }
    bool getKeyFollowsHost() const noexcept { return keyFollowsHost.load (std::memory_order_relaxed); }
    float getInputPeak() const noexcept { return inputPeak.load (std::memory_order_relaxed); }
    float getOutputPeak() const noexcept { return outputPeak.load (std::memory_order_relaxed); }
    double getTailSeconds() const noexcept { return tailSeconds.load (std::memory_order_relaxed); }

private:
    using Chunk = std::array<std::array<float, blockSize>, 2>;
    using SmoothedGain = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    bool enterAudio() noexcept { return gate.tryEnter() == AudioGate::Entry::entered; }
    void leaveAudio() noexcept { gate.leave(); }
    double sumOfEngineTails() const noexcept;
    /** prepare's stages after the slots: the graph compiled from the model, then the buffers and meters. */
    juce::Result buildSlots (const RackModel& model, std::vector<int>& latencies);
    void resetBuffersAndMeters (const graph::Graph& routing);

    // process's stages, in the order it runs them: once per block, then per chunk of at most 64.
    void beginBlock() noexcept;
    bool processChunk (float* const* chunk, int n, const float* const* keys, int numKeys, int offset,
                       float& blockInputPeak, float& blockOutputPeak) noexcept;
    void takeDryInput (float* const* chunk, int n, bool dryHeard, float& blockInputPeak) noexcept;
    bool processSerialChain (float* const* chunk, int n, bool dryHeard) noexcept;
    void mixOutputStage (float* const* chunk, int n) noexcept;
    void crossfadeBypass (float* const* chunk, int n, bool dryHeard, float& blockOutputPeak) noexcept;
    bool holdsChain() const noexcept;
    void countBypassWarmup (int n) noexcept;

    bool processGraph (float* const* chunk, int numChannels, int n, const float* const* keys, int numKeys, int offset) noexcept;
    // processGraph's stages, in the order it runs them.
    void writeGainedInput (const float* const* chunk, int numChannelsIn, int n) noexcept;
    void writeExternalKey (const float* const* keys, int numKeys, int offset, bool keyPresent, int numChannelsIn, int n) noexcept;
    bool processBus (int busIndex, int numChannelsIn, int n, bool keyPresent) noexcept;
    bool processBusModule (int moduleIndex, float* const* bus, int numChannelsIn, int n, bool keyPresent) noexcept;
    void duckBus (int busIndex, int numChannelsIn, int n) noexcept;
    void applyBusLevel (int busIndex, int numChannelsIn, int n) noexcept;
    void readOutput (float* const* chunk, int numChannelsIn, int n) noexcept;
    /** `sanitiseOutput`: the module's output is the rack's (a serial rack's last module with nothing
        after it): its measuring pass also sets non-finite samples to 0 and notes the chunk's peaks. */
    bool processModule (int index, float* const* channels, int numChannels, int n, bool sanitiseOutput = false) noexcept;
    void accumulateBusPeaks (int busIndex, const float* const* channels, int numChannels, int n) noexcept;

    /** One module's chunk as processModule's stages share it. */
    struct ModuleChunk
    {
        EngineSlot& slot;
        float* const* channels;
        int numChannels = 0, n = 0;
        const float* second = nullptr; // the right channel, or the left again for mono
        int write = 0;                 // the wave rings' write position for this chunk
        double inputEnergy = 0.0;
        bool moduleBypassed = false, silentIn = false, unchanged = false;
        std::uint64_t version = 0;
    };
    // processModule's stages, in the order it runs them.
    ModuleChunk beginModuleChunk (EngineSlot& slot, float* const* channels, int numChannels, int n) noexcept;
    bool restsThroughChunk (const ModuleChunk& run) const noexcept;
    void skipModuleChunk (const ModuleChunk& run) noexcept;
    double measureModuleOutput (const ModuleChunk& run, bool sanitiseOutput) noexcept;
    /** Before the engine would run: follows the module's bypass hold; true when the chunk was played
        from the held module's delay. */
    bool playsHeldChunk (const ModuleChunk& run, bool sanitiseOutput) noexcept;

    std::atomic<bool> keyFollowsHost { false };
    std::vector<std::unique_ptr<EngineSlot>> engines;
    AudioGate gate { AudioGate::State::paused };
    std::atomic<bool> bypassed { false };
    std::atomic<double> tempoBpm { 140.0 };
    bool lowLatency = false;
    bool tempoSent = false;
    WriterFlag writer; // one publisher of the engine slots' values at a time
    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f };
    bool prepared = false;
    double sampleRate = 0.0;
    bool skipSilence = true;
    std::atomic<std::int64_t> skippedChunks { 0 };
    std::atomic<std::int64_t> heldChunks { 0 };
    // The peaks of the chunk as the last module that ran left it (serial racks): the bus meter takes
    // them instead of measuring the same samples again.
    std::array<float, 2> chunkPeaks {};
    bool chunkPeaksKnown = false;
    // The same for the chunk's energies per channel, which the next module takes as its input energy
    // (serial racks; the input pass measures them for the first), and the peaks of the chunk once
    // sanitised when the last module's pass sanitised it.
    std::array<double, 2> chunkEnergies {};
    bool chunkEnergiesKnown = false;
    std::array<float, 2> chunkSanitisedPeaks {};
    bool chunkSanitised = false;
    std::atomic<double> tailSeconds { 0.0 };
    int numChannels = 0;
    int latency = 0;
    int dryWrite = 0;
    std::array<std::vector<float>, 2> dryRings;
    graph::CompiledGraph compiled;
    bool graphHasBuses = false; // copied at prepare, so the audio side never reads the model
    std::array<std::atomic<float>, maxBuses> busGains {};
    std::array<SmoothedGain, maxBuses> busGainSmoothers;
    std::vector<Chunk> busBuffers;
    Chunk gainedInput {}, outputSum {}, externalKey {}, externalKeyRackLayout {}, moduleKey {}, dry {};
    std::array<std::atomic<float>, maxBuses> duckingReduction {};
    std::array<std::array<std::atomic<float>, 2>, maxBuses> busPeaks {};
    SmoothedGain bypassSmoother;
    // Rack bypass: once its crossfade has ended nothing of the chain is heard, so the chain is held (not
    // run) unless a module must run on. Coming back, it first runs for the rack's latency under full
    // bypass, so that its delays hold the current input again before its output fades in.
    bool chainMayHold = false; // no module runs while bypassed (set by prepare)
    bool chainHeld = false;
    /** The longest chain tail that a bypass may stop: past it, stale sound would come back on return. */
    static constexpr double heldChainLongestTailSeconds = 0.5;
    int bypassWarmup = 0; // samples still to run under full bypass before the fade back
};
} // namespace vantor
