// Where the editor page's requests enter the processor; the dispatcher and the ops live in
// rack/processor/requests.
#include "rack/processor/PluginProcessor.h"

#include "rack/RackDocument.h"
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
    // The mutex has to be recursive, because automationJson already holds it when it calls this.
    // The links are caught up before the edit rack's document inputs are read.
    std::lock_guard guard (stateLock);
    linkMembership.catchUp();
    auto inputs = documentInputsOf (*editing);
    inputs.requestedQuality = audio.requestedQualityFactor();
    if (audio.isPrepared())
        inputs.channelMode = channelModeText (audio.format().mainChannels);
    inputs.bypass = bypassParameterOn();
    inputs.linkScope = linkMembership.scopeName();
    return writeRackDocument (inputs);
}

void PluginProcessor::applyNativeRequest (juce::Result& result, const juce::var& request, const juce::var& document)
{
    std::lock_guard guard (stateLock);
    std::unique_ptr<juce::XmlElement> tree;
    // The result is the reply and the test at once; a refusal here is reported before anything is
    // applied.
    if (result = nativeRequestToPresetXml (request, tree); result.failed())
    {
        reportResult (result);
        return;
    }
    // Zero channels stands for a format that has not been prepared yet.
    if (result = checkRequestChannelMode (request, audio.isPrepared() ? audio.format().mainChannels : 0); result.failed())
    {
        reportResult (result);
        return;
    }
    RackStateApply options { ApplySource::editorLoad };
    // A void document leaves the option empty, so an in-place update keeps the editor document
    // already stored.
    if (! document.isVoid())
        options.editorDocument = document;
    // applyRackState reports its own refusals, so the result is not reported a second time here.
    result = applyRackState (*tree, std::move (options));
}

juce::var PluginProcessor::automationJson()
{
    std::lock_guard guard (stateLock);
    // The document first: its catch-up may move the revisions reported beside it.
    const auto rackDocument = createNativeRequest();
    return automationBridge.automationJson (rackDocument, hostStateStore.stateRevisionValue());
}
} // namespace vantor
