#pragma once

#include "rack/automation/AutomationDocument.h"
#include "rack/processor/ProcessorNotices.h"
#include "state/HostState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace vantor
{
class AutomationBridge;
class RackRuntime;

/** The host state beside the rack: the last restored host-state tree (whose unread parts are carried
    on), the editor page's document and geometry, and the writing, measuring and restoring of the
    `VantorPluginState` document. Every call takes the processor's state lock.

    A restore is read and checked here, its rack state applied by the processor, and the rest taken
    here again; the store never applies a rack state itself. */
class HostStateStore
{
public:
    /** `editRack`: where the processor keeps its edit rack (replaced whenever a state is applied).
        `automation` writes the Automation element the state stores and reads a stored one. */
    HostStateStore (ProcessorNotices& notices, const std::unique_ptr<RackRuntime>& editRack, AutomationBridge& automation,
                    std::recursive_mutex& stateLock);

    /** The rack bypass, written into the edit rack before it is saved. */
    void setBypassParameter (juce::AudioParameterBool* parameter) noexcept { bypass = parameter; }
    /** Single-module products with a key input store its switch with the state. */
    void setExternalKeyParameter (juce::AudioParameterBool* parameter) noexcept { externalKey = parameter; }

    //==============================================================================
    /** The host-state document for a rack and an editor document, starting from a copy of base (the
        last restored tree), so that what a restored chunk carried and nothing here reads is kept. */
    std::unique_ptr<juce::XmlElement> createHostStateXml (RackRuntime& rack, const juce::var& document,
                                                          const juce::XmlElement* base);
    /** The document the host would be given now; the caller has caught host automation up. */
    std::unique_ptr<juce::XmlElement> currentHostStateXml();
    /** A host-state document read and checked, its rack state not yet applied. */
    struct Restoring
    {
        const juce::XmlElement* preset = nullptr; // within the root read
        juce::var document;
        automation::StoredAutomation automation;
    };
    /** Reads and checks a host-state document; a refusal returns its message. Nothing is changed. */
    juce::Result readHostState (const juce::XmlElement& root, Restoring& restoring) const;
    /** Once the rack state of `root` was applied: its key switch and the editor geometry. */
    void finishRestore (const juce::XmlElement& root, const juce::var& document);
    void noteRestored() noexcept { stateRevision.fetch_add (1); }

    /** Stores the editor page's own document with the host state; refused when it is out of bounds or
        would make the host state larger than 8 MiB. */
    juce::Result storeEditorDocument (const juce::var& document);
    juce::var storedEditorDocument();
    EditorGeometry editorGeometry();
    /** Stored only when the record was read at the current revision and the zoom and size are sane. */
    void setEditorGeometry (const EditorGeometry& newGeometry);
    juce::int64 stateRevisionValue() const noexcept { return stateRevision.load(); }

    //==============================================================================
    // A rack state being applied.

    /** What a rack state takes with it into the host state once applied. */
    struct Pending
    {
        juce::var document;
        std::unique_ptr<juce::XmlElement> base;
        juce::int64 rackStateSize = 0;
    };
    /** Works out the document and base tree a new rack state keeps (no document: the stored one; no
        tree: a copy of the last restored one) and checks the whole against the 8 MiB bound. */
    juce::Result prepareFor (RackRuntime& rack, const std::optional<juce::var>& document,
                             std::unique_ptr<juce::XmlElement> hostStateTree, Pending& pending);
    void commit (Pending pending);
    /** An in-place update takes only the page's document. */
    void takeEditorDocument (const juce::var& document) { editorDocument = document.clone(); }
    /** An in-place update that was measured keeps the size it measured. */
    void takeRackStateSize (juce::int64 size) noexcept { rackStateSize = size; }

private:
    /** The edit rack with the bypass parameter written into it, ready to be saved. */
    RackRuntime& editRackToSave();

    ProcessorNotices& notices;
    const std::unique_ptr<RackRuntime>& editing;
    AutomationBridge& automation;
    std::recursive_mutex& lock;
    juce::AudioParameterBool* bypass = nullptr;
    juce::AudioParameterBool* externalKey = nullptr;

    std::unique_ptr<juce::XmlElement> lastRestoredHostState;
    juce::var editorDocument;
    juce::int64 rackStateSize = 0;
    EditorGeometry geometry;
    std::atomic<juce::int64> stateRevision { 0 };
};
} // namespace vantor
