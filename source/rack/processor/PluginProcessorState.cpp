// The host chunk: what getStateInformation stores and how setStateInformation brings it back. Every
// refusal leaves the rack, the stored tree, the editor document, bindings and parameters as they were.
#include "rack/processor/PluginProcessor.h"

#include "rack/RackRuntime.h"
#include "state/HostState.h"
#include "state/JsonBounds.h"

namespace vantor
{
namespace
{
/** Below this sum of document and rack state the combined bound cannot be reached, so a stored
    document is only measured in full above it. */
constexpr juce::int64 documentRoomWithoutMeasuring = 7340032;

/** A bool parameter snapped to 0 or 1 without telling the host (the host restored it itself). */
void snapWithoutNotifying (juce::AudioParameterBool* parameter)
{
    if (parameter == nullptr)
        return;
    // AudioParameterBool keeps getValue and setValue private, so they are reached through the base
    // class. A restored 0.7 becomes 1 and 0.3 becomes 0.
    auto& base = static_cast<juce::AudioProcessorParameter&> (*parameter);
    const float target = base.getValue() >= 0.5f ? 1.0f : 0.0f;
    if (base.getValue() != target)
        base.setValue (target);
}
} // namespace

std::unique_ptr<juce::XmlElement> PluginProcessor::createHostStateXml (RackRuntime& rack, const juce::var& document,
                                                                       const juce::XmlElement* base)
{
    // Starting from a copy of the base carries through attributes and children that this method
    // does not write itself. The caller owns the returned tree, and the base is not changed.
    std::lock_guard guard (stateLock);
    auto root = base != nullptr ? std::make_unique<juce::XmlElement> (*base)
                                : std::make_unique<juce::XmlElement> ("VantorPluginState");
    root->setAttribute ("schemaVersion", 1);
    root->setAttribute ("engine", "Vantor");
    if (externalKeyParameter != nullptr)
        root->setAttribute ("externalKey", externalKeyParameter->get() ? 1 : 0);
    // Below a zoom of 1 no geometry is written, so geometry attributes copied from the base stay
    // as they were.
    if (geometry.zoom >= 1)
    {
        root->setAttribute ("editorZoom", geometry.zoom);
        root->setAttribute ("editorWidth", geometry.width);
        root->setAttribute ("editorHeight", geometry.height);
    }

    // A copied base brings its own preset child; adding the new one without deleting it would
    // leave two.
    if (auto* previous = childWithTag (*root, "VantorPreset"))
        root->removeChildElement (previous, true);
    root->addChildElement (rack.toPresetXml().release());

    if (automationState.write)
    {
        // The loop clears any repeated Automation children too. When the hook returns null the
        // state ends up without automation, whereas without a hook the copied children stay.
        while (auto* previous = childWithTag (*root, "Automation"))
            root->removeChildElement (previous, true);
        if (auto automation = automationState.write())
            root->addChildElement (automation.release());
    }

    writeEditorState (*root, document);
    return root;
}

juce::Result PluginProcessor::measureHostState (RackRuntime& rack, const juce::var& document,
                                                const juce::XmlElement* base, juce::int64& size)
{
    // Measured as the indented text, which is never smaller than the one-line chunk written later.
    const auto state = createHostStateXml (rack, document, base);
    const auto bytes = (juce::int64) state->toString().getNumBytesAsUTF8();
    if (bytes > maxHostStateBytes)
        return juce::Result::fail ("Combined host state exceeds 8 MiB.");
    // Taking off the escaped document leaves the size of everything else, to which another
    // document's length can be added. 5,000,000 bytes with a 1,200,000 byte document give
    // 3,800,000.
    size = bytes - (document.isVoid() ? 0 : escapedXmlLength (oneLineJson (document)));
    return juce::Result::ok();
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    std::lock_guard guard (stateLock);
    retireOutgoingRack();
    if (automationState.catchUp)
        automationState.catchUp();
    // The tree is written from the edit rack, so the host's bypass value has to reach that rack
    // first.
    editRack->setBypassed (bypassParameterOn());
    const auto root = createHostStateXml (*editRack, editorDocument, lastRestoredHostState.get());
    writeHostChunk (*root, destination);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    std::lock_guard guard (stateLock);
    // The size is checked before the cast to size_t below, where a negative value would turn into
    // a huge length.
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > maxHostStateBytes)
    {
        reportResult (juce::Result::fail ("Missing or oversized host state; previous state preserved."));
        return;
    }
    const auto incoming = readHostChunk (data, (size_t) sizeInBytes);
    if (incoming.root == nullptr)
    {
        reportResult (juce::Result::fail ("Invalid native host state; previous state preserved."));
        return;
    }

    retireOutgoingRack();
    if (automationState.catchUp)
        automationState.catchUp();
    editRack->setBypassed (bypassParameterOn());
    // Built by the same steps as in getStateInformation, so the comparison is against the chunk
    // that would be stored at this moment.
    const auto current = createHostStateXml (*editRack, editorDocument, lastRestoredHostState.get());

    // Hosts hand back the chunk they were just given (on load, on undo): nothing to rebuild then.
    if (current != nullptr && incoming.root->isEquivalentTo (current.get(), false))
    {
        snapWithoutNotifying (bypassParameter);
        snapWithoutNotifying (externalKeyParameter);
        return;
    }

    // The revision moves only after a successful restore; a refused or equivalent chunk leaves it
    // alone.
    if (reportResult (restoreHostState (*incoming.root)).wasOk())
        stateRevision.fetch_add (1);
}

juce::Result PluginProcessor::restoreHostState (const juce::XmlElement& root)
{
    std::lock_guard guard (stateLock);
    HostStateParts parts;
    // The parts, the automation and the editor document are all read before the rack is applied,
    // so a damaged part is refused while the running state is still untouched. The external key
    // and the geometry follow only after success.
    if (auto found = findHostStateParts (root, parts); found.failed())
        return found;

    // This pointer keeps the automation data alive through applyRackState, which is handed just
    // the raw address.
    std::shared_ptr<const automation::StoredAutomation> automationData;
    if (automationState.read)
        if (auto read = automationState.read (parts.automation, automationData); read.failed())
            return read;

    juce::var document;
    if (parts.editorState != nullptr)
        if (auto read = readEditorState (*parts.editorState, document); read.failed())
            return read;

    const auto applied = applyRackState (*parts.preset, document, true, false, std::make_unique<juce::XmlElement> (root),
                                         automationData.get());
    if (applied.failed())
        return applied;

    // setValue changes the parameter without notifying the host. A missing attribute reads as
    // false and switches the key off.
    if (externalKeyParameter != nullptr)
        static_cast<juce::AudioProcessorParameter*> (externalKeyParameter)
            ->setValue (root.getBoolAttribute ("externalKey") ? 1.0f : 0.0f);

    const auto restored = restoredEditorGeometry (root, document);
    // Raising the revision makes setEditorGeometry ignore an editor that still holds the old one:
    // after 4 becomes 5, a size sent with revision 4 is dropped.
    geometry = { restored.zoom, restored.width, restored.height, geometry.revision + 1 };
    return applied;
}

juce::Result PluginProcessor::storeEditorDocument (const juce::var& document)
{
    std::lock_guard guard (stateLock);
    if (auto bounded = checkJsonBounds (document); bounded.failed())
        return reportResult (bounded);

    editRack->setBypassed (bypassParameterOn());
    const auto documentSize = escapedXmlLength (oneLineJson (document));
    // The quick sum spares building the whole tree: 2,000,000 plus 3,000,000 stays under the limit
    // and is accepted at once. A rack size of zero or less gives no usable sum, so the full text
    // is measured.
    if (rackStateSize <= 0 || documentSize + rackStateSize > documentRoomWithoutMeasuring)
    {
        const auto state = createHostStateXml (*editRack, document, lastRestoredHostState.get());
        if ((juce::int64) state->toString().getNumBytesAsUTF8() > maxHostStateBytes)
            return reportResult (juce::Result::fail ("Combined host state exceeds 8 MiB."));
    }
    // A var shares its objects by reference, so the deep copy keeps later changes by the caller
    // out of the stored document. storedEditorDocument clones for the same reason on the way out.
    editorDocument = document.clone();
    return juce::Result::ok();
}

juce::var PluginProcessor::storedEditorDocument()
{
    std::lock_guard guard (stateLock);
    return editorDocument.clone();
}

EditorGeometry PluginProcessor::editorGeometry()
{
    std::lock_guard guard (stateLock);
    return geometry;
}

void PluginProcessor::setEditorGeometry (const EditorGeometry& newGeometry)
{
    std::lock_guard guard (stateLock);
    // The revision must match, the zoom must lie from 70 to 200 inclusive and both sides must be
    // positive; otherwise the whole geometry is dropped without a message.
    if (newGeometry.revision != geometry.revision || newGeometry.zoom < 70 || newGeometry.zoom > 200
        || newGeometry.width <= 0 || newGeometry.height <= 0)
        return;
    geometry.zoom = newGeometry.zoom;
    geometry.width = newGeometry.width;
    geometry.height = newGeometry.height;
}
} // namespace vantor
