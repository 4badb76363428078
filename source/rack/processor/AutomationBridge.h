#pragma once

#include "rack/automation/AutomationDocument.h"
#include "rack/automation/AutomationSlots.h"
#include "rack/graph/Graph.h"
#include "rack/macros/MacroParameter.h"
#include "rack/macros/MacroState.h"
#include "rack/processor/ProcessorNotices.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vantor
{
class AudioPath;
class RackRuntime;

/** Host automation and macros between the host and the racks: the slots and their bindings, the
    macros and their tables, the message thread's catch-up into the edit rack, editor edits, the
    debug log, and the slots following a playing rack that took a new state in place.

    Message-thread calls take the processor's state lock. The audio thread's halves
    (`pushHostAutomation`, `applyMacros`) read only atomics and fixed tables. */
class AutomationBridge
{
public:
    /** What the bridge asks of the processor beyond its notices: to apply an edited rack state as an
        editor-side load (host values that move a module's latency need the rebuild). */
    class StateDoor
    {
    public:
        virtual ~StateDoor() = default;
        virtual juce::Result reapplyEditedState (const juce::XmlElement& tree) = 0;
    };

    /** `editRack`: where the processor keeps its edit rack (replaced whenever a state is applied).
        `typeId` empty: the open rack; else the single module whose parameters the slots carry. */
    AutomationBridge (ProcessorNotices& notices, StateDoor& door, const std::unique_ptr<RackRuntime>& editRack,
                      AudioPath& audioPath, std::recursive_mutex& stateLock, juce::String typeId);

    AutomationBridge (const AutomationBridge&) = delete;
    AutomationBridge& operator= (const AutomationBridge&) = delete;

    //==============================================================================
    // Set-up (constructor of the processor).

    /** The host parameter of slot `index`; the host owns it. */
    std::unique_ptr<automation::Slot> makeSlot (int index);
    /** Creates macro `index`: a single module's stays here (null is returned), the open rack's is
        returned for the host to own. */
    std::unique_ptr<macros::Parameter> createMacro (int index);

    //==============================================================================
    // Slots (message thread, under the state lock).

    /** Binds a module parameter of the edit rack to a slot (the one it already has, else the first
        free one). Failures also become the status text. */
    juce::Result bindParameter (const juce::String& uuid, const juce::String& parameterId, int* slotOut = nullptr);
    /** Binds every parameter of the single module that can be automated. */
    void bindEveryParameter (const juce::String& uuid);
    /** The slot bound to a module parameter of the edit rack, or -1. */
    int findSlotForParameter (const juce::String& uuid, const juce::String& parameterId);
    /** Frees a slot; false when it was free already. */
    bool releaseSlot (int index);
    /** Works every binding out again against the edit rack after the rack changed. `stored` holds the
        bindings and value words taken before the change (editor-side loads). */
    void rebindSlots (bool notifyHost, const std::vector<automation::KeptBinding>& stored);
    /** Carries host automation, macro moves and the debug lanes into the edit rack (the link sync,
        which follows it, is the link membership's). */
    bool catchUpHostAutomation();
    /** An edit from the editor: live rack, edit rack, and the bound slot follows. */
    juce::Result applyEditorParameter (const juce::String& uuid, const juce::String& parameterId, float value);
    void applyEditorSlotValue (int index, float value);
    void endActiveGesture();
    int activeGesture() const noexcept { return activeGestureSlot; }
    /** Begins a change gesture on a slot's host parameter and remembers it as the active gesture. */
    void beginSlotGesture (int index);
    /** One line of the automation debug log, when the log is on. */
    void logAutomation (const juce::String& text);

    std::unique_ptr<juce::XmlElement> writeAutomationXml();
    /** Reads a stored `Automation` element (or none) into `parsed`; nothing is changed. */
    juce::Result readAutomationXml (const juce::XmlElement* element, automation::StoredAutomation& parsed) const;
    /** The automation document for a rack document of the edit rack (void when it has none). */
    juce::var automationJson (const juce::var& rackDocument, juce::int64 stateRevision);

    //==============================================================================
    // A rack state being applied.

    /** The bindings an editor-side load keeps (with their value words); a stored automation record
        or a host-state tree ends the active gesture instead. */
    std::vector<automation::KeptBinding> keepBindingsForRebind (bool editorLoad, bool automationGiven, bool baseTreeGiven);
    /** Takes a stored automation record (when given), binds a single module's slots, rebinds and
        reads the macros. True when the host's parameter info changed. */
    bool restoreAutomation (const automation::StoredAutomation* data, bool notifyHost,
                            const std::vector<automation::KeptBinding>& kept, const juce::XmlElement& preset);
    /** Takes the macros of a rack state's UiState; true when a macro name changed. */
    bool readMacroState (const juce::XmlElement& rackState, bool notifyHost,
                         const std::array<float, macros::macroCount>* storedPositions);
    bool catchUpMacros();
    /** Whether a playing rack could take this normalised tree in place: prepared, ready, and the
        structure of the edit rack's. */
    juce::Result checkLiveUpdate (const juce::XmlElement& nextTree);
    /** A playing rack takes a new state of the same structure in place (the racks' own update:
        values, module bypass flags and, with sends, bus levels), and each slot bound to a moved value
        follows it. `next` holds the new state, `nextTree` its normalised tree. */
    juce::Result applyLiveUpdate (RackRuntime& next, const juce::XmlElement& nextTree);
    void noteAutomationChanged() noexcept { automationRevision.fetch_add (1); }

    //==============================================================================
    // Audio thread: no lock, no allocation.
    void pushHostAutomation (RackRuntime& liveRack) noexcept;
    void applyMacros (RackRuntime& liveRack) noexcept;

    //==============================================================================
    automation::Registry& registry() noexcept { return slots; }
    macros::Parameter& macroParameter (int index) noexcept { return *macroParameters[(size_t) index]; }
    const macros::MacroState& macroBindings() const noexcept { return macroState; }
    juce::int64 automationRevisionNumber() const noexcept { return automationRevision.load(); }
    juce::File automationDebugLogFile() const { return debugLog; }

private:
    /** What a rebind found over all slots. */
    struct RebindPass
    {
        bool conflict = false, statusChanged = false;
    };
    // rebindSlots' stages for one slot; each answers the change stamp both sides take as seen.
    std::uint32_t rebindSlot (int index, const std::vector<graph::ModuleRef>& modules, bool notifyHost,
                              const std::vector<automation::KeptBinding>& stored, RebindPass& pass);
    /** A binding kept over an editor-side load: the slot takes the module's value unless the host
        wrote the slot meanwhile, whose value then wins. */
    std::uint32_t takeKeptValue (automation::Slot& slot, const automation::KeptBinding& kept, float value, RebindPass& pass);
    std::uint32_t moveSlotToModuleValue (automation::Slot& slot, float value, bool notifyHost);
    void followSlotToValue (int slot, const juce::String& parameterId, float value);
    void flushLaneEvents();

    /** A host value whose module would change its latency: it waits for one rebuild of the rack, with its
        module (two modules may share a parameter id, and two such values may arrive in one pass). */
    struct LatencyValue
    {
        juce::String uuid, parameterId;
        float value;
    };
    /** The edit rack rebuilt once with the waiting values in its state; true when that took. */
    bool reapplyWithLatencyValues (const std::vector<LatencyValue>& values);

    RackRuntime& editRack() const { return *editing; }

    ProcessorNotices& notices;
    StateDoor& door;
    const std::unique_ptr<RackRuntime>& editing;
    AudioPath& audio;
    std::recursive_mutex& lock;
    const juce::String typeId;

    automation::Registry slots;
    std::array<std::atomic<std::uint32_t>, automation::maxSlots> slotStampsAudio {};
    std::int32_t slotCounterSeenAudio = 0;
    std::array<std::uint32_t, automation::maxSlots> slotStampsMessage {};
    std::atomic<juce::int64> automationRevision { 0 };
    int activeGestureSlot = -1;

    juce::File debugLog;
    std::uint32_t laneFlushIndex = 0;

    std::array<std::unique_ptr<macros::Parameter>, macros::macroCount> ownedMacros;
    std::array<macros::Parameter*, macros::macroCount> macroParameters {};
    macros::MacroState macroState;
};
} // namespace vantor
