#include "rack/processor/requests/ProcessorFace.h"

#include "rack/PluginProcessor.h"

namespace vantor::requests
{
std::recursive_mutex& ProcessorFace::stateLock() { return processor.stateMutex(); }
void ProcessorFace::retireOutgoingRack() { processor.retireOutgoingRack(); }
bool ProcessorFace::catchUpHostAutomation() { return processor.catchUpHostAutomation(); }

juce::int64 ProcessorFace::stateRevision() const { return processor.stateRevisionValue(); }
juce::int64 ProcessorFace::automationRevision() const { return processor.automationRevisionNumber(); }
void ProcessorFace::noteAutomationChanged() { processor.noteAutomationChanged(); }
bool ProcessorFace::isReady() const { return processor.isAudioReady(); }
int ProcessorFace::latencySamples() const { return processor.reportedLatencySamples(); }
bool ProcessorFace::isPrepared() const { return processor.isPrepared(); }
double ProcessorFace::sampleRate() const { return processor.hostSampleRate(); }
int ProcessorFace::mainChannels() const { return processor.preparedMainChannels(); }
bool ProcessorFace::globalBypass() const { return processor.rackBypassOn(); }
bool ProcessorFace::forcedBypass() const { return processor.lastBlockForcedBypass(); }
juce::String ProcessorFace::statusText() const { return processor.getStatusText(); }
juce::Result ProcessorFace::reportResult (juce::Result result) { return processor.reportResult (result); }
bool ProcessorFace::isOpenRack() const { return processor.isOpenRack(); }
double ProcessorFace::tempo() const { return processor.currentTempo(); }
bool ProcessorFace::tempoFromHost() const { return processor.tempoCameFromHost(); }
bool ProcessorFace::transportPlaying() const { return processor.isTransportPlaying(); }
ProcessorMeters& ProcessorFace::meters() { return processor.processorMeters(); }
void ProcessorFace::busPeaks (juce::DynamicObject& reply, const juce::String& busId) { processor.meterArrayJson (reply, busId); }

RackRuntime& ProcessorFace::editRack() { return processor.editRackForTesting(); }
RackRuntime* ProcessorFace::liveRack() { return processor.liveRackForTesting(); }
juce::var ProcessorFace::storedEditorDocument() { return processor.storedEditorDocument(); }
juce::Result ProcessorFace::storeEditorDocument (const juce::var& document) { return processor.storeEditorDocument (document); }
int ProcessorFace::editorZoom() { return processor.editorGeometry().zoom; }
juce::var ProcessorFace::nativeRequest() { return processor.createNativeRequest(); }

juce::Result ProcessorFace::applyNativeRequest (const juce::var& request, const juce::var& document)
{
    auto result = juce::Result::ok();
    processor.applyNativeRequest (result, request, document);
    return result;
}

juce::String ProcessorFace::linkScope() const { return processor.linkScopeName(); }
int ProcessorFace::linkMembershipCount() const { return processor.linkMembershipCount(); }
const LinkRecord& ProcessorFace::linkMembership (int index) const { return processor.linkMembership (index); }

automation::Registry& ProcessorFace::registry() { return processor.automationRegistry(); }
int ProcessorFace::findSlotForParameter (const juce::String& uuid, const juce::String& parameterId)
{
    return processor.findSlotForParameter (uuid, parameterId);
}
juce::Result ProcessorFace::bindParameter (const juce::String& uuid, const juce::String& parameterId)
{
    return processor.bindParameter (uuid, parameterId);
}
bool ProcessorFace::releaseSlot (int index) { return processor.releaseSlot (index); }
void ProcessorFace::endActiveGesture() { processor.endActiveGesture(); }
int ProcessorFace::activeGesture() const { return processor.activeGesture(); }
void ProcessorFace::beginSlotGesture (int index) { processor.beginSlotGesture (index); }
juce::Result ProcessorFace::applyEditorParameter (const juce::String& uuid, const juce::String& parameterId, float value)
{
    return processor.applyEditorParameter (uuid, parameterId, value);
}
void ProcessorFace::parameterInfoChanged()
{
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
}
juce::var ProcessorFace::automationDocument() { return processor.automationJson(); }
macros::Parameter& ProcessorFace::macro (int index) { return processor.macroParameter (index); }
const macros::MacroState& ProcessorFace::macroState() const { return processor.macroBindings(); }
} // namespace vantor::requests
