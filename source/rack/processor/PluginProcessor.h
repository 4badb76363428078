#pragma once

#include "rack/processor/AudioPath.h"
#include "rack/processor/AutomationBridge.h"
#include "rack/processor/HostStateStore.h"
#include "rack/processor/LinkMembership.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantor
{
/** Who asks for a rack state; it decides how the state takes over. */
enum class ApplySource
{
    rebuild,     // the running state built again (preparation): at once, host values untouched
    hostRestore, // a restored host state: at once, the bypass parameter set without telling the host
    editorLoad   // an editor-side load: in place when only values changed, else crossfaded where the
                 // latency allows; the host hears of every change
};

struct RackStateApply
{
    ApplySource source = ApplySource::rebuild;
    /** The page's document taken with the state; none: the stored one stays. */
    std::optional<juce::var> editorDocument {};
    /** The host-state tree the rack state came in; none: a copy of the last restored one. */
    std::unique_ptr<juce::XmlElement> hostStateTree {};
    /** Bindings, values and macro positions read from a stored host state. */
    const automation::StoredAutomation* automation = nullptr;
};

/** The plug-in: one per instance, the same class in every product. The product constants decide
    whether it is the open rack (empty type id) or a single-module product. It is the face of its
    parts: the audio path, the host-state store, the automation bridge and the link membership. */
class PluginProcessor final : public juce::AudioProcessor,
                              private ProcessorNotices,
                              private AutomationBridge::StateDoor
{
public:
    PluginProcessor (juce::String typeId, juce::String productName, double panelAspect, juce::uint32 pluginCode);
    ~PluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return audio.tailSeconds(); }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    bool supportsDoublePrecisionProcessing() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Current Rack"; }
    void changeProgramName (int, const juce::String&) override {}

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The one door by which a rack state becomes the running rack. A failure leaves everything
        running as it was; its message becomes the status text. */
    juce::Result applyRackState (const juce::XmlElement& preset, RackStateApply options = {});
    /** An editor-side load of a preset (factory presets, imports): a locked reverb mix survives. */
    juce::Result loadPreset (const juce::XmlElement& preset);
    /** Loads a shipped preset by its id as an editor-side load. */
    juce::Result loadFactoryPreset (const juce::String& id);
    /** A preset file the user picked (native, or foreign by its extension), loaded as an editor-side
        load after its companion IRs have been brought into the IR library. */
    void importPresetFile (juce::Result& result, const juce::File& file);
    /** Failed results set the status text; the result is passed through. */
    juce::Result reportResult (juce::Result result) override;
    juce::String getStatusText() const;
    /** Frees the outgoing rack once its crossfade has ended. */
    void retireOutgoingRack();

    juce::String moduleTypeId() const { return typeId; }
    bool isOpenRack() const noexcept { return typeId.isEmpty(); }
    std::recursive_mutex& stateMutex() noexcept { return stateLock; }

    //==============================================================================
    // Host requests from the editor page (message thread)

    /** One request in, one reply out; the state lock is held throughout. */
    juce::var handleHostRequest (const juce::var& request);
    /** {"ok": false, "message", "ready", "latencySamples", "stateRevision"}. */
    juce::var hostErrorReply (const juce::String& message);
    /** The edit rack as the page's rack document; void when a module has no integrated engine. */
    juce::var createNativeRequest();
    /** The page's "apply": the document read strictly, checked against the bus layout, then applied
        as an editor-side load with the page's own document (void: the stored one stays). */
    void applyNativeRequest (juce::Result& result, const juce::var& request, const juce::var& document);
    /** The automation document with the edit rack's rack document (takes the state lock). */
    juce::var automationJson();
    /** The last block came through the host's bypassed-processing entry. */
    bool lastBlockForcedBypass() const noexcept { return forcedBypassSeen.load (std::memory_order_relaxed); }
    bool rackBypassOn() const noexcept { return bypassParameterOn(); }

    AudioPath& audioPath() noexcept { return audio; }
    HostStateStore& hostState() noexcept { return hostStateStore; }
    AutomationBridge& automation() noexcept { return automationBridge; }
    LinkMembership& links() noexcept { return linkMembership; }
    RackRuntime& editRackForTesting() noexcept { return *editing; }

    /** Texts of the status line. */
    static constexpr const char* initialStatus = "Empty development rack; host preparation pending.";
    static juce::String preparationRefusal();

private:
    struct RackBuild;

    void processBlockCore (juce::AudioBuffer<float>& buffer, bool forcedBypass) noexcept;
    bool bypassParameterOn() const noexcept;
    void setStatus (const juce::String& text);

    // The steps of applyRackState.
    juce::Result readRackState (const juce::XmlElement& preset, RackRuntime& edit) const;
    void adoptLiveUpdate (const juce::XmlElement& preset, const std::optional<juce::var>& document);
    juce::Result buildLiveRack (const juce::XmlElement& preset, const juce::XmlElement& tree,
                                const std::vector<graph::ModuleRef>& modules, RackBuild& build);
    juce::Result fixedLatencyOf (const juce::XmlElement& tree, const RackBuild& build, int& latency) const;
    void commitRackState (const juce::XmlElement& preset, std::unique_ptr<RackRuntime> edit, RackBuild& build,
                          HostStateStore::Pending pending, const RackStateApply& options,
                          const std::vector<automation::KeptBinding>& keptBindings);
    juce::String readyStatus (const RackBuild& build, const std::vector<graph::ModuleRef>& modules);

    /** A host-state document: read and checked by the store, its rack state applied, the rest taken
        by the store. A refusal changes nothing and returns its message. */
    juce::Result restoreHostState (const juce::XmlElement& root);

    // What the parts tell the processor and ask of it.
    void parameterInfoChanged() override;
    juce::Result reapplyEditedState (const juce::XmlElement& tree) override;

    const juce::String typeId, productName;
    const double panelAspect;
    std::recursive_mutex stateLock;
    juce::AudioParameterBool* bypassParameter = nullptr;
    juce::AudioParameterBool* externalKeyParameter = nullptr;
    juce::String status { initialStatus };
    mutable std::mutex statusLock;
    std::atomic<bool> forcedBypassSeen { false }; // written by the audio thread, read by requests

    AudioPath audio;
    // The edit rack: the model the editor edits and the host state saves. The parts read it through
    // this pointer, which each applied state replaces.
    std::unique_ptr<RackRuntime> editing;
    HostStateStore hostStateStore;
    AutomationBridge automationBridge;
    LinkMembership linkMembership;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace vantor
