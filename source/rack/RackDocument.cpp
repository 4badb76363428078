// The rack document where it meets a rack model: the reader's last steps run on a scratch model.
#include "rack/RackDocument.h"

#include "rack/RackRuntime.h"
#include "rack/links/LinkRegistry.h"

namespace vantor
{
RackDocumentInputs documentInputsOf (const RackModel& model)
{
    RackDocumentInputs inputs;
    inputs.modules = model.moduleRefs();
    inputs.graph = model.routing();
    inputs.fixedLatency = model.uiStateFlag ("fixedLatency");
    inputs.lowLatency = model.uiStateFlag ("lowLatency");
    // A model with no stored tree, or one whose tree lacks the attribute, reports STEREO.
    inputs.channelMode = model.uiStateAttribute ("channelMode", "STEREO");
    inputs.uiStateText = model.uiStateJson();
    return inputs;
}

RackDocumentInputs documentInputsOf (const RackRuntime& rack)
{
    RackDocumentInputs inputs;
    inputs.modules = rack.moduleRefs();
    inputs.graph = rack.graphCopy();
    inputs.fixedLatency = rack.uiStateFlag ("fixedLatency");
    inputs.lowLatency = rack.uiStateFlag ("lowLatency");
    inputs.channelMode = rack.uiStateAttribute ("channelMode", "STEREO");
    inputs.uiStateText = rack.uiStateJson();
    return inputs;
}

juce::Result nativeRequestToPresetXml (const juce::var& request, std::unique_ptr<juce::XmlElement>& result)
{
    // The request's own tree is only an intermediate: the converter checks link scopes through
    // isValidLinkScope, and a failure here returns before any model exists.
    std::unique_ptr<juce::XmlElement> tree;
    if (auto converted = presetTreeFromRackDocument (request, isValidLinkScope, tree); converted.failed())
        return converted;

    // Restoring into a local model applies the preset reader's rules without touching a playing
    // rack.
    RackModel scratch;
    if (auto loaded = scratch.restoreFromXml (*tree); loaded.failed())
        return loaded;
    // Assigned only after both steps have succeeded, which is what keeps result untouched on
    // failure. The XML is written from what the scratch model holds, not copied from the converted
    // tree.
    result = scratch.toPresetXml();
    return juce::Result::ok();
}
} // namespace vantor
