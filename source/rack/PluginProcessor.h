#pragma once

#include "rack/ProcessorMeters.h"
#include "rack/RenderStage.h"
#include "rack/automation/AutomationDocument.h"
#include "rack/automation/AutomationSlots.h"
#include "rack/links/LinkRegistry.h"
#include "rack/macros/MacroParameter.h"
#include "rack/macros/MacroState.h"
#include "state/HostState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vantor
{
class RackRuntime;

namespace automation
{
struct StoredAutomation; // bindings, values and macro positions read from a stored host state
}

/** The plug-in: one per instance, the same class in every product. The product constants decide
    whether it is the open rack (empty type id) or a single-module product. */
class PluginProcessor final : public juce::AudioProcessor
{
public:
    PluginProcessor (juce::String typeId, juce::String productName, double panelAspect, juce::uint32 pluginCode);
    ~PluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return tailSeconds.load(); }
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
    juce::Result applyRackState (const juce::XmlElement& preset, const juce::var& document, bool hasDocument,
                                 bool liveUpdateAllowed, std::unique_ptr<juce::XmlElement> baseTree,
                                 const automation::StoredAutomation* automationData);

    /** An editor-side load of a preset (factory presets, imports): a locked reverb mix survives. */
    juce::Result loadPreset (const juce::XmlElement& preset);

    /** Failed results set the status text; the result is passed through. */
    juce::Result reportResult (juce::Result result);

    /** The ready message of a successful apply on a prepared processor. */
    juce::String statusText (int moduleCount, bool defaultGraph, int busCount, int sendCount, bool anyExternalKey) const;

    void pauseAudio() noexcept;
    void retireOutgoingRack();
    void resetMeters() noexcept { meters.reset(); }

    /** Sets on the reply a property named by the bus id: the live rack's bus peaks since the last
        read, one number per main channel; empty when not prepared. */
    void meterArrayJson (juce::DynamicObject& reply, const juce::String& busId);

    //==============================================================================
    // Host state
    /** The host-state document for a rack and an editor document, starting from a copy of base (the
        last restored tree), so that what a restored chunk carried and nothing here reads is kept. */
    std::unique_ptr<juce::XmlElement> createHostStateXml (RackRuntime& rack, const juce::var& document,
                                                          const juce::XmlElement* base);
    /** Applies a host-state document: a refusal changes nothing and returns its message. */
    juce::Result restoreHostState (const juce::XmlElement& root);
    /** Stores the editor page's own document with the host state; refused when it is out of bounds or
        would make the host state larger than 8 MiB. */
    juce::Result storeEditorDocument (const juce::var& document);
    juce::var storedEditorDocument();
    EditorGeometry editorGeometry();
    /** Stored only when the record was read at the current revision and the zoom and size are sane. */
    void setEditorGeometry (const EditorGeometry& newGeometry);
    juce::int64 stateRevisionValue() const noexcept { return stateRevision.load(); }

    //==============================================================================
    // Read-outs (message thread unless noted).
    juce::String getStatusText() const;
    juce::String moduleTypeId() const { return typeId; }
    bool isOpenRack() const noexcept { return typeId.isEmpty(); }
    bool isPrepared() const noexcept { return prepared; }
    bool isAudioReady() const noexcept { return audioReady.load(); }
    int reportedLatencySamples() const noexcept { return reportedLatency.load(); }
    int effectiveQualityFactor() const noexcept { return effectiveQualityValue; }
    int requestedQualityFactor() const noexcept { return requestedQualityValue; }
    juce::int64 instanceId() const noexcept { return instance; }
    juce::String linkScopeName() const { return linkScope; }
    const ProcessorMeters& processorMeters() const noexcept { return meters; }
    ProcessorMeters& processorMeters() noexcept { return meters; }
    automation::Registry& automationRegistry() noexcept { return registry; }
    RackRuntime& editRackForTesting() noexcept { return *editRack; }
    RackRuntime* liveRackForTesting() noexcept { return liveRack.get(); }
    bool hasOutgoingRack() const noexcept { return outgoingRack != nullptr; }
    int crossfadeRemainingSamples() const noexcept { return crossfadeRemaining.load(); }
    int crossfadeLengthSamples() const noexcept { return crossfadeLength; }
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

    // Read-outs the requests report.
    double hostSampleRate() const noexcept { return prepared ? sampleRate : 0.0; }
    int preparedMainChannels() const noexcept { return prepared ? mainChannels : 0; }
    bool lastBlockForcedBypass() const noexcept { return forcedBypass.load (std::memory_order_relaxed); }
    double currentTempo() const noexcept { return tempo.load (std::memory_order_relaxed); }
    bool tempoCameFromHost() const noexcept { return tempoFromHost.load (std::memory_order_relaxed); }
    bool isTransportPlaying() const noexcept { return transportPlaying.load (std::memory_order_relaxed); }
    bool rackBypassOn() const noexcept { return bypassParameterOn(); }
    int activeGesture() const noexcept { return activeGestureSlot; }
    /** Begins a change gesture on a slot's host parameter and remembers it as the active gesture. */
    void beginSlotGesture (int index);
    void noteAutomationChanged() noexcept { automationRevision.fetch_add (1); }

    //==============================================================================
    // Host automation and macros (message thread, under the state lock, unless noted)

    /** Binds a module parameter of the edit rack to a slot (the one it already has, else the first
        free one). Failures also become the status text. */
    juce::Result bindParameter (const juce::String& uuid, const juce::String& parameterId, int* slotOut = nullptr);
    /** The slot bound to a module parameter of the edit rack, or -1. */
    int findSlotForParameter (const juce::String& uuid, const juce::String& parameterId);
    /** Frees a slot; false when it was free already. */
    bool releaseSlot (int index);
    /** Works every binding out again against the edit rack after the rack changed. `stored` holds the
        bindings and value words taken before the change (editor-side loads). */
    void rebindSlots (bool notifyHost, const std::vector<automation::KeptBinding>& stored);
    /** Carries host automation, macro moves and the debug lanes into the edit rack. */
    bool catchUpHostAutomation();
    /** An edit from the editor: live rack, edit rack, and the bound slot follows. */
    juce::Result applyEditorParameter (const juce::String& uuid, const juce::String& parameterId, float value);
    void applyEditorSlotValue (int index, float value);
    void endActiveGesture();
    /** One line of the automation debug log, when the log is on. */
    void logAutomation (const juce::String& text);

    std::unique_ptr<juce::XmlElement> writeAutomationXml();
    /** Reads a stored `Automation` element (or none) into `parsed`; the processor is not changed. */
    juce::Result readAutomationXml (const juce::XmlElement* element, automation::StoredAutomation& parsed) const;
    /** The automation document, with the edit rack's rack document (takes the state lock). */
    juce::var automationJson();

    /** Takes the macros of a rack state's UiState; true when a macro name changed. */
    bool readMacroState (const juce::XmlElement& rackState, bool notifyHost,
                         const std::array<float, macros::macroCount>* storedPositions);
    bool catchUpMacros();

    /** A playing rack takes a new state of the same structure in place: values, module bypass flags
        and (with sends) bus levels. `next` holds the new state, `nextTree` its normalised tree. */
    juce::Result applyLiveUpdate (RackRuntime& next, const juce::XmlElement& nextTree);

    macros::Parameter& macroParameter (int index) noexcept { return *macroParameters[(size_t) index]; }
    const macros::MacroState& macroBindings() const noexcept { return macroState; }
    juce::int64 automationRevisionNumber() const noexcept { return automationRevision.load(); }
    juce::File automationDebugLogFile() const { return automationDebugLog; }

    /** Texts of the status line. */
    static constexpr const char* initialStatus = "Empty development rack; host preparation pending.";
    static juce::String preparationRefusal();

private:
    struct RenderPair
    {
        RackRuntime* rack = nullptr;
        RenderStage* stage = nullptr;
    };

    void processBlockCore (juce::AudioBuffer<float>& buffer, bool forcedBypassFlag) noexcept;
    bool renderPaused (juce::AudioBuffer<float>& buffer, bool forcedBypassFlag) noexcept;
    bool renderCrossfade (juce::AudioBuffer<float>& buffer, int numSamples, const float* const* keys, int numKeys,
                          bool rackBypass) noexcept;
    void silence (juce::AudioBuffer<float>& buffer) noexcept;
    void pushHostAutomation() noexcept;
    bool bypassParameterOn() const noexcept;
    void withdrawPublishedPair() noexcept;

    // Host automation and macros
    void initialiseAutomation();
    void bindEveryParameter (const juce::String& uuid);
    std::vector<automation::KeptBinding> keepBindingsForRebind (bool liveUpdateAllowed, bool automationGiven, bool baseTreeGiven);
    bool restoreAutomation (const automation::StoredAutomation* data, bool liveUpdateAllowed,
                            const std::vector<automation::KeptBinding>& kept, const juce::XmlElement& preset);
    void adoptLiveUpdate (bool bypass, const juce::XmlElement* uiState, const juce::var& document, bool hasDocument);
    void followSlotToValue (int slot, const juce::String& parameterId, float value);
    void flushLaneEvents();
    void applyMacros() noexcept;

    //==============================================================================
    // Host state
    /** Writes the whole host state for a new rack state and checks it against the 8 MiB bound; size is
        what the rack state takes without the editor document. */
    juce::Result measureHostState (RackRuntime& rack, const juce::var& document, const juce::XmlElement* base,
                                   juce::int64& size);

    /** Where the automation code joins the host state; it fills these when it sets itself up. Left
        empty, nothing is caught up, no Automation element is read and a stored one is carried as it
        was read. */
    struct AutomationStateHooks
    {
        /** Carries host values into the edit rack before a state is written or compared. */
        std::function<void()> catchUp;
        /** The Automation element to store (null: keep what the base tree holds). */
        std::function<std::unique_ptr<juce::XmlElement>()> write;
        /** Reads a stored Automation element (null when absent) without changing anything; on success
            parsed is set to the record applyRackState applies. */
        std::function<juce::Result (const juce::XmlElement* element,
                                    std::shared_ptr<const automation::StoredAutomation>& parsed)> read;
    };
    AutomationStateHooks automationState;
    EditorGeometry geometry;

    //==============================================================================
    const juce::String typeId, productName;
    const double panelAspect;

    std::recursive_mutex stateLock;
    std::unique_ptr<RackRuntime> editRack, liveRack, outgoingRack;
    juce::AudioBuffer<float> crossfadeScratch;
    std::atomic<int> crossfadeRemaining { 0 };
    std::atomic<bool> crossfadeFinished { false };
    int crossfadeLength = 0;
    std::unique_ptr<juce::XmlElement> lastRestoredHostState;
    juce::var editorDocument;
    juce::int64 rackStateSize = 0;

    juce::AudioParameterBool* externalKeyParameter = nullptr;
    juce::AudioParameterBool* bypassParameter = nullptr;
    automation::Registry registry;
    std::array<std::atomic<std::uint32_t>, automation::maxSlots> slotStampsAudio {};
    std::int32_t slotCounterSeenAudio = 0;
    std::atomic<juce::int64> automationRevision { 0 };

    // Written by the audio thread each block, read by the message thread when a state is applied.
    std::atomic<double> tempo { 140.0 };
    std::atomic<bool> tempoFromHost { false };
    std::atomic<bool> transportPlaying { false };
    std::atomic<int> busy { 2 };
    std::atomic<bool> audioReady { false };
    std::atomic<bool> forcedBypass { false }; // written by the audio thread, read by requests
    std::atomic<int> reportedLatency { 0 };
    std::atomic<juce::int64> stateRevision { 0 };
    ProcessorMeters meters;
    double meterCoefficient = 0.0;
    std::atomic<double> tailSeconds { 0.0 };
    bool prepared = false;
    double sampleRate = 0.0;
    int mainChannels = 0, sidechainChannels = 0;
    juce::String status { initialStatus };
    mutable std::mutex statusLock;

    std::array<std::unique_ptr<macros::Parameter>, macros::macroCount> ownedMacros;
    std::array<macros::Parameter*, macros::macroCount> macroParameters {};

    int blockCapacity = 0;
    int effectiveQualityValue = 1, requestedQualityValue = 1;
    std::unique_ptr<RenderStage> liveStage, outgoingStage;
    RenderPair pairStorage;
    std::atomic<RenderPair*> publishedPair { nullptr };
    std::atomic<bool> pausedRenderBusy { false };

    juce::int64 instance = 0;
    juce::String linkScope;

    // Host automation and macros
    juce::File automationDebugLog;
    std::uint32_t laneFlushIndex = 0;
    std::array<std::uint32_t, automation::maxSlots> slotStampsMessage {};
    int activeGestureSlot = -1;
    macros::MacroState macroState;

    //==============================================================================
    // Instance links
public:
    static constexpr int maxLinkMemberships = 64;

    /** Every 100 ms on the message thread: `runLinkTimerPass`. */
    class LinkTimer final : public juce::Timer
    {
    public:
        explicit LinkTimer (PluginProcessor& owner) : processor (&owner) {}
        void timerCallback() override;

    private:
        PluginProcessor* processor;
    };

    /** Rebuilds the memberships from the edit rack (message thread, audio path paused by the caller). */
    void publishLinks();
    /** Carries group values into the edit rack and this processor's changes out to the group
        (message thread, under the state lock); true when anything changed. */
    bool syncLinks();
    /** Takes over group values written by other processors into the live rack (audio thread, once a block). */
    void applyLinkedValuesRealtime() noexcept;
    /** The link scope and every module's group, group-enable and key-link values: when it changes,
        the memberships must be rebuilt. */
    juce::String linkSignature (const std::vector<graph::ModuleRef>& modules) const;
    /** What the link timer does: the sync, and a rebuild of the memberships (audio paused) when the
        signature changed on a prepared processor. Without a message manager no timer runs it. */
    void runLinkTimerPass();
    /** After the running racks were updated in place: rebuilds the memberships, pausing the audio
        path for it, only when the link signature of the edit rack changed (state lock held). */
    void republishLinksIfSignatureChanged();

    int linkMembershipCount() const noexcept { return linkMembershipTotal; }
    const LinkRecord& linkMembership (int index) const noexcept { return linkMemberships[(size_t) index]; }
    juce::String storedLinkSignature() const { return linkSignatureText; }
    bool isLinkRepublishPending() const noexcept { return linkRepublishPending; }
    bool hasLinkTimer() const noexcept { return linkTimer != nullptr; }

private:
    void startLinkTimer();
    void republishLinksPaused();
    void leaveLinkGroups() noexcept;
    void applyLinkedValues (RackRuntime& rack, const LinkRecord& membership, const LinkValues& values);
    void setKeySet (RackRuntime& rack, const LinkRecord& membership);

    std::array<LinkRecord, maxLinkMemberships> linkMemberships;
    int linkMembershipTotal = 0;
    juce::String linkSignatureText;
    bool linkRepublishPending = false;
    std::unique_ptr<LinkTimer> linkTimer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};

/** Bands 1..24 of a Lancet EQ value vector that are on with a placement other than Stereo are
    switched off (only where `previous` had the same band on at the same placement, when given).
    Returns how many. */
int disableOffStereoBands (std::span<float> values, std::span<const float> previous, bool hasPrevious);
} // namespace vantor
