// Where the editor page's requests enter the processor; the dispatcher and the ops live in
// rack/processor/requests.
#include "rack/PluginProcessor.h"

#include "rack/RackDocument.h"
#include "rack/RackRuntime.h"
#include "rack/processor/requests/HostRequests.h"

namespace vantor
{
juce::var PluginProcessor::handleHostRequest (const juce::var& request)
{
    return requests::dispatch (*this, request);
}

juce::var PluginProcessor::hostErrorReply (const juce::String& message)
{
    return requests::errorReply (*this, message);
}

juce::var PluginProcessor::createNativeRequest()
{
    std::lock_guard guard (stateLock);
    // Brings outstanding host moves into the edit rack before it is read, so the document shows
    // them.
    catchUpHostAutomation();
    auto inputs = documentInputsOf (*editRack);
    inputs.requestedQuality = requestedQualityValue;
    // The channel mode is filled in only once the processor is prepared; before that the field
    // keeps its default.
    if (prepared)
        inputs.channelMode = channelModeText (mainChannels);
    inputs.bypass = bypassParameterOn();
    inputs.linkScope = linkScope;
    return writeRackDocument (inputs);
}

void PluginProcessor::applyNativeRequest (juce::Result& result, const juce::var& request, const juce::var& document)
{
    std::lock_guard guard (stateLock);
    std::unique_ptr<juce::XmlElement> tree;
    // Conversion and channel check both come before the rack is touched, so a request refused by
    // either leaves it unchanged.
    if (result = nativeRequestToPresetXml (request, tree); result.failed())
    {
        reportResult (result);
        return;
    }
    // Before preparation 0 is passed in place of a channel count.
    if (result = checkRequestChannelMode (request, prepared ? mainChannels : 0); result.failed())
    {
        reportResult (result);
        return;
    }
    result = applyRackState (*tree, document, ! document.isVoid(), true, nullptr, nullptr);
}

// The gesture stays open until endActiveGesture. While it does, applyEditorSlotValue sends values
// for this slot without a begin and end of its own.
void PluginProcessor::beginSlotGesture (int index)
{
    std::lock_guard guard (stateLock);
    if (auto* slot = registry.slot (index))
    {
        slot->beginChangeGesture();
        activeGestureSlot = index;
    }
}
} // namespace vantor
