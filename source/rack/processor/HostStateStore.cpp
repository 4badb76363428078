// The host state beside the rack. Every refusal leaves the rack, the stored tree, the editor document,
// bindings and parameters as they were.
#include "rack/processor/HostStateStore.h"

#include "rack/RackRuntime.h"
#include "rack/processor/AutomationBridge.h"
#include "state/HostState.h"
#include "state/JsonBounds.h"

namespace vantor
{
namespace
{
/** Below this sum of document and rack state the combined bound cannot be reached, so a stored
    document is only measured in full above it. */
constexpr juce::int64 documentRoomWithoutMeasuring = 7340032;
} // namespace

// The store keeps a reference to the processor's owning pointer, not to the rack, so each
// `*editing` reaches whichever rack is in place after a state replaced the earlier one.
HostStateStore::HostStateStore (ProcessorNotices& processorNotices, const std::unique_ptr<RackRuntime>& editRack,
                                AutomationBridge& automationBridge, std::recursive_mutex& stateLock)
    : notices (processorNotices), editing (editRack), automation (automationBridge), lock (stateLock)
{
}

// Takes no lock itself, so callers must already hold it. Without a bypass parameter the rack is
// saved as not bypassed.
RackRuntime& HostStateStore::editRackToSave()
{
    editing->setBypassed (bypass != nullptr && bypass->get());
    return *editing;
}

std::unique_ptr<juce::XmlElement> HostStateStore::createHostStateXml (RackRuntime& rack, const juce::var& document,
                                                                      const juce::XmlElement* base)
{
    std::lock_guard guard (lock);
    // Works on a copy, so `base` (often the last restored tree itself) stays as it was.
    auto root = base != nullptr ? std::make_unique<juce::XmlElement> (*base)
                                : std::make_unique<juce::XmlElement> ("VantorPluginState");
    root->setAttribute ("schemaVersion", 1);
    root->setAttribute ("engine", "Vantor");
    // Without a key parameter, an `externalKey` attribute copied from the base is carried on as it
    // stands.
    if (externalKey != nullptr)
        root->setAttribute ("externalKey", externalKey->get() ? 1 : 0);
    if (geometry.zoom >= 1)
    {
        root->setAttribute ("editorZoom", geometry.zoom);
        root->setAttribute ("editorWidth", geometry.width);
        root->setAttribute ("editorHeight", geometry.height);
    }

    if (auto* previous = childWithTag (*root, "VantorPreset"))
        root->removeChildElement (previous, true);
    root->addChildElement (rack.toPresetXml().release());

    // Old elements go even when the bridge then returns nothing; otherwise the base's outdated
    // bindings would be saved again.
    while (auto* previous = childWithTag (*root, "Automation"))
        root->removeChildElement (previous, true);
    if (auto element = automation.writeAutomationXml())
        root->addChildElement (element.release());

    writeEditorState (*root, document);
    return root;
}

std::unique_ptr<juce::XmlElement> HostStateStore::currentHostStateXml()
{
    std::lock_guard guard (lock);
    // The bypass has to reach the rack before `toPresetXml` writes it out. The nested call locks
    // again, which the recursive mutex allows.
    auto& rack = editRackToSave();
    return createHostStateXml (rack, editorDocument, lastRestoredHostState.get());
}

// Fills only `pending`; the members change in `commit`, so a refused state costs nothing stored.
// No document means the stored one, whereas a void document that was passed in replaces it.
juce::Result HostStateStore::prepareFor (RackRuntime& rack, const std::optional<juce::var>& document,
                                         std::unique_ptr<juce::XmlElement> hostStateTree, Pending& pending)
{
    std::lock_guard guard (lock);
    pending.document = document.has_value() ? *document : editorDocument;
    pending.base = hostStateTree != nullptr           ? std::move (hostStateTree)
                 : lastRestoredHostState != nullptr ? std::make_unique<juce::XmlElement> (*lastRestoredHostState)
                                                    : nullptr;

    // Measured as the indented text, which is never smaller than the one-line chunk written later.
    const auto state = createHostStateXml (rack, pending.document, pending.base.get());
    const auto bytes = (juce::int64) state->toString().getNumBytesAsUTF8();
    if (bytes > maxHostStateBytes)
        return juce::Result::fail ("Combined host state exceeds 8 MiB.");
    // Keeps the size without the document, so `storeEditorDocument` can add a new document's size
    // to it. A state of 5000000 bytes with a 1200000-byte document leaves 3800000.
    pending.rackStateSize = bytes - (pending.document.isVoid() ? 0 : escapedXmlLength (oneLineJson (pending.document)));
    return juce::Result::ok();
}

// Checks nothing itself: it relies on `prepareFor` having accepted this same `pending`.
void HostStateStore::commit (Pending pending)
{
    std::lock_guard guard (lock);
    rackStateSize = pending.rackStateSize;
    editorDocument = pending.document;
    lastRestoredHostState = std::move (pending.base);
}

// Stops at the first refusal, which can leave `restoring` partly filled. On success its `preset`
// points into `root`, so `root` must outlive it.
juce::Result HostStateStore::readHostState (const juce::XmlElement& root, Restoring& restoring) const
{
    std::lock_guard guard (lock);
    HostStateParts parts;
    if (auto found = findHostStateParts (root, parts); found.failed())
        return found;
    if (auto read = automation.readAutomationXml (parts.automation, restoring.automation); read.failed())
        return read;
    if (parts.editorState != nullptr)
        if (auto read = readEditorState (*parts.editorState, restoring.document); read.failed())
            return read;
    restoring.preset = parts.preset;
    return juce::Result::ok();
}

void HostStateStore::finishRestore (const juce::XmlElement& root, const juce::var& document)
{
    std::lock_guard guard (lock);
    // Goes through the base class because `AudioParameterBool` keeps `setValue` private; this call
    // does not notify the host. A missing attribute reads as off.
    if (externalKey != nullptr)
        static_cast<juce::AudioProcessorParameter*> (externalKey)->setValue (root.getBoolAttribute ("externalKey") ? 1.0f : 0.0f);

    const auto restored = restoredEditorGeometry (root, document);
    // The raised revision makes `setEditorGeometry` drop records read before the restore: after 4
    // becomes 5, a late record with 4 is ignored.
    geometry = { restored.zoom, restored.width, restored.height, geometry.revision + 1 };
}

juce::Result HostStateStore::storeEditorDocument (const juce::var& document)
{
    std::lock_guard guard (lock);
    if (auto bounded = checkJsonBounds (document); bounded.failed())
        return notices.reportResult (bounded);

    auto& rack = editRackToSave();
    const auto documentSize = escapedXmlLength (oneLineJson (document));
    // A size of zero or less means nothing was measured yet, so the full check runs. With 5000000
    // stored, a 2000000-byte document skips it, while 2500000 gives 7500000 and is measured.
    if (rackStateSize <= 0 || documentSize + rackStateSize > documentRoomWithoutMeasuring)
    {
        const auto state = createHostStateXml (rack, document, lastRestoredHostState.get());
        if ((juce::int64) state->toString().getNumBytesAsUTF8() > maxHostStateBytes)
            return notices.reportResult (juce::Result::fail ("Combined host state exceeds 8 MiB."));
    }
    // A deep copy, so later changes to the caller's object cannot alter the stored, checked
    // document.
    editorDocument = document.clone();
    return juce::Result::ok();
}

juce::var HostStateStore::storedEditorDocument()
{
    std::lock_guard guard (lock);
    return editorDocument.clone();
}

EditorGeometry HostStateStore::editorGeometry()
{
    std::lock_guard guard (lock);
    return geometry;
}

// Unfit records are dropped silently; zooms of 70 and 200 are both accepted. The revision stays
// the same, so the editor can keep sending records with it until the next restore.
void HostStateStore::setEditorGeometry (const EditorGeometry& newGeometry)
{
    std::lock_guard guard (lock);
    if (newGeometry.revision != geometry.revision || newGeometry.zoom < 70 || newGeometry.zoom > 200
        || newGeometry.width <= 0 || newGeometry.height <= 0)
        return;
    geometry.zoom = newGeometry.zoom;
    geometry.width = newGeometry.width;
    geometry.height = newGeometry.height;
}
} // namespace vantor
