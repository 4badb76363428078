#pragma once

#include "framework/ModuleQueries.h"
#include "rack/AudioGate.h"
#include "rack/EngineSlot.h"
#include "rack/RackMeters.h"
#include "rack/RackModel.h"
#include "rack/graph/CompiledGraph.h"
#include "rack/graph/Graph.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor
{
/** One rack: its model (a RackModel: modules, routing graph, stored preset tree, bypass) and, once
    prepared, what renders it (an engine slot per module, the compiled graph, delay and bus buffers,
    meters, tempo, low latency).

    The message thread edits the model under the rack's recursive mutex; the audio thread renders
    without any lock, admitted only by the rack's audio gate. The message thread changes slots, the
    compiled graph and buffers only after `quiesce` has paused the gate. */
class RackRuntime
{
public:
    static constexpr int blockSize = 64;
    static constexpr int maxModules = RackModel::maxModules;
    static constexpr int maxBuses = 16;
    static constexpr int latencyGuard = 262144; // 0x40000 samples over all engines

    /** Answers of the real-time setters. */
    static constexpr int applied = 0;
    static constexpr int busyRetry = 1;
    static constexpr int refused = 2;

    RackRuntime();
    ~RackRuntime();

    RackRuntime (const RackRuntime&) = delete;
    RackRuntime& operator= (const RackRuntime&) = delete;

    //==============================================================================
    // Message thread, each under the rack's mutex.

    /** Builds an engine slot per module at the run rate (block size 64) and compiles the graph. A
        refusal leaves the rack unprepared and paused with its model unchanged. */
    /** On by default: modules whose traits allow it are skipped through silence once at rest (for
        comparisons of both ways). Set before audio runs. */
    void setSilenceSkipping (bool on) noexcept { skipSilence = on; }
    /** Module chunks skipped so far (relaxed; for tests and measurements). */
    std::int64_t skippedModuleChunks() const noexcept { return skippedChunks.load (std::memory_order_relaxed); }

    juce::Result prepare (double sampleRate, int numChannels);

    /** Pauses the audio gate (waiting until the audio side is outside); it stays paused until the
        next successful prepare. */
    void quiesce();

    /** Copies every slot's published values and bypass flag back into the module list. Call with the
        rack quiesced. */
    void syncModelFromEngines();

    /** A copy of the model, with the live values and bypass flags the slots play. */
    RackModel modelCopy() const;
    std::vector<graph::ModuleRef> moduleRefs() const;
    graph::Graph graphCopy() const;
    int latencySamples() const;
    int moduleIndex (const juce::String& uuid) const;
    int moduleCount() const;
    void updateTail();

    // Model edits.
    juce::Result addModule (std::string_view typeId, juce::String* uuidOut = nullptr);
    juce::Result setModuleBypass (const juce::String& uuid, bool bypass);
    juce::Result setModuleParameters (const juce::String& uuid, std::span<const float> values, bool checkOnly);
    juce::Result setModuleParameter (const juce::String& uuid, const juce::String& parameterId, float value);
    bool setBusLevelDb (const juce::String& busId, float db);

    void setUiState (const juce::XmlElement* uiState);
    juce::String uiStateAttribute (const juce::String& name, const juce::String& defaultText) const;
    bool uiStateFlag (const juce::String& name) const;
    juce::String uiStateJson() const;

    /** The rack as a VantorPreset element; pauses the audio side (the pause stays) so that the live
        parameter values can be copied back into the model first. For racks no render needs. */
    std::unique_ptr<juce::XmlElement> toPresetXml();

    /** Samples by which the latest ducking key arrives after its ducking point (0 when on time). */
    int duckingLateness() const;

    /** All or nothing: a preset that fails any check leaves the rack as it was. For racks no render
        needs (edit, scratch, not yet live): a successful restore pauses the rack and unprepares it. */
    juce::Result restoreFromXml (const juce::XmlElement& preset);

    /** A preset file (1 byte to 4 MiB, no declarations), then restoreFromXml. */
    juce::Result loadPresetFile (const juce::File& file);

    /** The commit of a checked preset: pauses the audio side, drops the engine slots, replaces the
        module list, the graph and the stored tree, sets the bypass flag and leaves the rack
        unprepared. The caller has validated everything. */
    void replaceModel (std::vector<graph::ModuleRef> newModules, graph::Graph newGraph,
                       std::unique_ptr<juce::XmlElement> newStoredTree, bool rackBypassed);
    void replaceModel (RackModel newModel);

    /** A deep copy of the preset tree the rack last loaded, or none. */
    std::unique_ptr<juce::XmlElement> storedTreeCopy() const;

    // Meters and analysis; each taken value restarts from 0.
    std::pair<float, float> takeBusPeaks (const juce::String& busId);
    float busMeter (const juce::String& busId) const;
    ModuleMeterSnapshot moduleMeters (const juce::String& uuid);
    juce::var moduleStatus (const juce::String& uuid, bool restart);
    juce::var moduleRequest (const juce::String& uuid, const juce::var& request,
                             std::span<const std::pair<int, float>> overrides);
    juce::var moduleScope (const juce::String& uuid, double rate);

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

    /** Message thread; takes effect at the next prepare. */
    void setLowLatency (bool shouldUseLowLatency);
    bool isLowLatency() const;
    bool isPrepared() const;
    double getSampleRate() const;
    int getNumChannels() const;

private:
    using Chunk = std::array<std::array<float, blockSize>, 2>;
    using SmoothedGain = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    bool enterAudio() noexcept { return gate.tryEnter() == AudioGate::Entry::entered; }
    void leaveAudio() noexcept { gate.leave(); }
    void acquireWriterFlagYielding() noexcept { writer.acquireYielding(); }
    void releaseWriterFlag() noexcept { writer.release(); }
    void dropSlots();
    /** The slot of the module with this uuid, or none (unprepared, or a module without an engine). */
    EngineSlot* slotOf (const juce::String& uuid) const noexcept;
    double sumOfEngineTails() const noexcept;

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
    void takeEngineMeters (EngineSlot& slot, const ModuleMeters& meters, bool moduleBypassed) noexcept;
    void accumulateBusPeaks (int busIndex, const float* const* channels, int numChannels, int n) noexcept;

    std::atomic<bool> keyFollowsHost { false };
    RackModel model; // its bypass flag is written from `bypassed` whenever the model is read out
    std::vector<std::unique_ptr<EngineSlot>> engines;
    AudioGate gate { AudioGate::State::paused };
    std::atomic<bool> bypassed { false };
    std::atomic<double> tempoBpm { 140.0 };
    bool lowLatency = false;
    bool tempoSent = false;
    WriterFlag writer; // one publisher of the engine slots' values at a time
    mutable std::recursive_mutex mutex;
    std::atomic<float> inputPeak { 0.0f }, outputPeak { 0.0f };
    bool prepared = false;
    double sampleRate = 0.0;
    bool skipSilence = true;
    std::atomic<std::int64_t> skippedChunks { 0 };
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
    int bypassWarmup = 0; // samples still to run under full bypass before the fade back
};
} // namespace vantor
