#pragma once

#include "rack/RackModel.h"
#include "rack/RackRenderer.h"
#include "rack/graph/Graph.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor
{
/** One rack: a model (modules, routing graph, stored preset tree, bypass) applied to its renderer
    (engine slots, compiled graph, buffers, meters), addressed by module uuid and bus id.

    The message thread edits under the rack's recursive mutex: the model checks and takes each edit,
    and a prepared renderer hears of it through its slots. The audio thread renders without any lock,
    admitted only by the renderer's gate, which `quiesce` pauses. */
class RackRuntime
{
public:
    static constexpr int blockSize = RackRenderer::blockSize;
    static constexpr int maxModules = RackModel::maxModules;
    static constexpr int maxBuses = RackRenderer::maxBuses;
    static constexpr int latencyGuard = RackRenderer::latencyGuard;

    /** Answers of the real-time setters. */
    static constexpr int applied = RackRenderer::applied;
    static constexpr int busyRetry = RackRenderer::busyRetry;
    static constexpr int refused = RackRenderer::refused;

    RackRuntime();
    ~RackRuntime();

    RackRuntime (const RackRuntime&) = delete;
    RackRuntime& operator= (const RackRuntime&) = delete;

    //==============================================================================
    // Message thread, each under the rack's mutex.

    /** On by default: modules whose traits allow it are skipped through silence once at rest (for
        comparisons of both ways). Set before audio runs. */
    void setSilenceSkipping (bool on) noexcept { renderer.setSilenceSkipping (on); }
    /** Module chunks skipped so far (relaxed; for tests and measurements). */
    std::int64_t skippedModuleChunks() const noexcept { return renderer.skippedModuleChunks(); }
    std::int64_t heldModuleChunks() const noexcept { return renderer.heldModuleChunks(); }

    /** Builds an engine slot per module at the run rate (block size 64) and compiles the graph. A
        refusal leaves the rack unprepared and paused with its model unchanged. */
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
                  const float* const* keyChannels, int numKeyChannels)
    {
        return renderer.process (channels, numChannels, numSamples, keyChannels, numKeyChannels);
    }

    /** applied (also when unchanged), busyRetry (retry next block) or refused (nothing stored). */
    int setParameterRealtime (int moduleIndex, int parameterIndex, float value)
    {
        return renderer.setParameterRealtime (moduleIndex, parameterIndex, value);
    }

    /** Audible level of bus 0..15, clamped to -60..+6 dB (0 at -60); the model is not touched. */
    void setBusGain (int busIndex, float db) noexcept { renderer.setBusGain (busIndex, db); }

    //==============================================================================
    // Single values that cross threads (relaxed: each is read once per block or chunk).
    void setBypassed (bool shouldBypass) noexcept { renderer.setBypassed (shouldBypass); }
    bool isBypassed() const noexcept { return renderer.isBypassed(); }
    void setTempo (double bpm) noexcept { renderer.setTempo (bpm); }
    double getTempo() const noexcept { return renderer.getTempo(); }
    void setKeyFollowsHost (bool follows) noexcept { renderer.setKeyFollowsHost (follows); }
    bool getKeyFollowsHost() const noexcept { return renderer.getKeyFollowsHost(); }
    float getInputPeak() const noexcept { return renderer.getInputPeak(); }
    float getOutputPeak() const noexcept { return renderer.getOutputPeak(); }
    double getTailSeconds() const noexcept { return renderer.getTailSeconds(); }

    /** Message thread; takes effect at the next prepare. */
    void setLowLatency (bool shouldUseLowLatency);
    bool isLowLatency() const;
    bool isPrepared() const;
    double getSampleRate() const;
    int getNumChannels() const;

private:
    /** The slot of the module with this uuid, or none (unprepared, or a module without an engine). */
    EngineSlot* slotOf (const juce::String& uuid) const noexcept;

    RackModel model;       // its bypass flag is the renderer's whenever the model is read out
    RackRenderer renderer; // built from the model by prepare
    mutable std::recursive_mutex mutex;
};
} // namespace vantor
