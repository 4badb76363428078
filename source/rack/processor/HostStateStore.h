#pragma once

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

namespace automation
{
struct StoredAutomation; // bindings, values and macro positions read from a stored host state
}

/** The host state beside the rack: the last restored host-state tree (whose unread parts are carried
    on), the editor page's document and geometry, and the writing, measuring and restoring of the
    `VantorPluginState` document. Every call takes the processor's state lock. */
class HostStateStore
{
public:
    /** What the store reaches around itself; the processor provides it. */
    class Context
    {
    public:
        virtual ~Context() = default;
        /** Failed results become the status text; the result is passed through. */
        virtual juce::Result reportResult (juce::Result result) = 0;
        /** The edit rack with the bypass parameter written into it, ready to be saved. */
        virtual RackRuntime& editRackToSave() = 0;
        /** Applies the rack state of a restored host state, with what it carried beside it. */
        virtual juce::Result applyRestoredState (const juce::XmlElement& preset, const juce::var& document,
                                                 std::unique_ptr<juce::XmlElement> hostStateTree,
                                                 const automation::StoredAutomation* automation) = 0;
    };

    /** `automation` writes the Automation element the state stores and reads a stored one. */
    HostStateStore (Context& context, AutomationBridge& automation, std::recursive_mutex& stateLock);

    /** Single-module products with a key input store its switch with the state. */
    void setExternalKeyParameter (juce::AudioParameterBool* parameter) noexcept { externalKey = parameter; }

    //==============================================================================
    /** The host-state document for a rack and an editor document, starting from a copy of base (the
        last restored tree), so that what a restored chunk carried and nothing here reads is kept. */
    std::unique_ptr<juce::XmlElement> createHostStateXml (RackRuntime& rack, const juce::var& document,
                                                          const juce::XmlElement* base);
    /** The document the host would be given now; the caller has caught host automation up. */
    std::unique_ptr<juce::XmlElement> currentHostStateXml();
    /** Applies a host-state document: a refusal changes nothing and returns its message. */
    juce::Result restoreHostState (const juce::XmlElement& root);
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
    Context& context;
    AutomationBridge& automation;
    std::recursive_mutex& lock;
    juce::AudioParameterBool* externalKey = nullptr;

    std::unique_ptr<juce::XmlElement> lastRestoredHostState;
    juce::var editorDocument;
    juce::int64 rackStateSize = 0;
    EditorGeometry geometry;
    std::atomic<juce::int64> stateRevision { 0 };
};
} // namespace vantor
