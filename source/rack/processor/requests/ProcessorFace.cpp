/*
 * Forwards what the request handlers need to the processor's parts: audio path, host state,
 * automation and links. Most calls pass straight through, so locking and call order stay with the
 * caller. The exceptions add a small rule: format values read as zero until the audio path is
 * prepared, and binding or editing a parameter first catches up on host automation. Handlers work
 * against two racks here, the edit rack, which is always there, and the live rack, which can be
 * null.
 */
#include "rack/processor/requests/ProcessorFace.h"

#include "rack/processor/PluginProcessor.h"

namespace vantor::requests
{
// Hands out the mutex without locking it. Being recursive, it can be locked again by a thread that
// already holds it.
std::recursive_mutex& ProcessorFace::stateLock() { return processor.stateMutex(); }
void ProcessorFace::retireOutgoingRack() { processor.retireOutgoingRack(); }
// Catching up is the job of the links part, not of the automation part that owns the slots.
bool ProcessorFace::catchUpHostAutomation() { return processor.links().catchUp(); }

juce::int64 ProcessorFace::stateRevision() const { return processor.hostState().stateRevisionValue(); }
juce::int64 ProcessorFace::automationRevision() const { return processor.automation().automationRevisionNumber(); }
void ProcessorFace::noteAutomationChanged() { processor.automation().noteAutomationChanged(); }
bool ProcessorFace::isReady() const { return processor.audioPath().isAudioReady(); }
int ProcessorFace::latencySamples() const { return processor.audioPath().reportedLatencySamples(); }
bool ProcessorFace::isPrepared() const { return processor.audioPath().isPrepared(); }
// Reads 0.0 until prepared, so the stored format is not consulted before then.
double ProcessorFace::sampleRate() const { return isPrepared() ? processor.audioPath().format().sampleRate : 0.0; }
// The rate the engines run at: a quality factor of 2 at 48000 Hz gives 96000. It inherits the 0 of
// an unprepared sampleRate.
double ProcessorFace::runRate() const { return processor.audioPath().effectiveQualityFactor() * sampleRate(); }
// The 0 before preparation is neither mono nor stereo. Callers comparing with 1 treat it as not
// mono, and loops over channels do nothing.
int ProcessorFace::mainChannels() const { return isPrepared() ? processor.audioPath().format().mainChannels : 0; }
bool ProcessorFace::globalBypass() const { return processor.rackBypassOn(); }
bool ProcessorFace::forcedBypass() const { return processor.lastBlockForcedBypass(); }
juce::String ProcessorFace::statusText() const { return processor.getStatusText(); }
// Returns the processor's result, so a handler can report and pass the outcome on in one
// expression.
juce::Result ProcessorFace::reportResult (juce::Result result) { return processor.reportResult (result); }
bool ProcessorFace::isOpenRack() const { return processor.isOpenRack(); }
double ProcessorFace::tempo() const { return processor.audioPath().tempo(); }
bool ProcessorFace::tempoFromHost() const { return processor.audioPath().tempoCameFromHost(); }
bool ProcessorFace::transportPlaying() const { return processor.audioPath().isTransportPlaying(); }
ProcessorMeters& ProcessorFace::meters() { return processor.audioPath().meters(); }
// Writes into the caller's object instead of returning one, which lets the meter poll gather all
// buses in a single object.
void ProcessorFace::busPeaks (juce::DynamicObject& reply, const juce::String& busId) { processor.audioPath().meterArrayJson (reply, busId); }

RackRuntime& ProcessorFace::editRack() { return processor.editRackForTesting(); }
// A pointer, unlike editRack, because there may be no live rack; the handlers test it before use.
RackRuntime* ProcessorFace::liveRack() { return processor.audioPath().liveRack(); }
juce::var ProcessorFace::storedEditorDocument() { return processor.hostState().storedEditorDocument(); }
juce::Result ProcessorFace::storeEditorDocument (const juce::var& document) { return processor.hostState().storeEditorDocument (document); }
int ProcessorFace::editorZoom() { return processor.hostState().editorGeometry().zoom; }
juce::var ProcessorFace::nativeRequest() { return processor.createNativeRequest(); }

// The processor reports through its first argument, so this wrapper starts from ok and returns
// whatever was written there. If nothing is written, the request counts as applied.
juce::Result ProcessorFace::applyNativeRequest (const juce::var& request, const juce::var& document)
{
    auto result = juce::Result::ok();
    processor.applyNativeRequest (result, request, document);
    return result;
}

juce::Result ProcessorFace::loadFactoryPreset (const juce::String& id) { return processor.loadFactoryPreset (id); }

juce::String ProcessorFace::linkScope() const { return processor.links().scopeName(); }
int ProcessorFace::linkMembershipCount() const { return processor.links().count(); }
// Returns a reference to the processor's record, not a copy. The index is expected to be below
// linkMembershipCount.
const LinkRecord& ProcessorFace::linkMembership (int index) const { return processor.links().membership (index); }

automation::Registry& ProcessorFace::registry() { return processor.automation().registry(); }
int ProcessorFace::findSlotForParameter (const juce::String& uuid, const juce::String& parameterId)
{
    return processor.automation().findSlotForParameter (uuid, parameterId);
}
juce::Result ProcessorFace::bindParameter (const juce::String& uuid, const juce::String& parameterId)
{
    // Waiting host moves are taken in first, so the binding is made against current values and not
    // older ones.
    processor.links().catchUp();
    return processor.automation().bindParameter (uuid, parameterId);
}
bool ProcessorFace::releaseSlot (int index) { return processor.automation().releaseSlot (index); }
void ProcessorFace::endActiveGesture() { processor.automation().endActiveGesture(); }
int ProcessorFace::activeGesture() const { return processor.automation().activeGesture(); }
void ProcessorFace::beginSlotGesture (int index) { processor.automation().beginSlotGesture (index); }
juce::Result ProcessorFace::applyEditorParameter (const juce::String& uuid, const juce::String& parameterId, float value)
{
    // The same order as in bindParameter: if the catch-up came after the edit, an older host move
    // could land on top of the value the page just set.
    processor.links().catchUp();
    return processor.automation().applyEditorParameter (uuid, parameterId, value);
}
void ProcessorFace::parameterInfoChanged()
{
    // Flags parameter information alone, so the host is not told of a latency or program change.
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
}
juce::var ProcessorFace::automationDocument() { return processor.automationJson(); }
macros::Parameter& ProcessorFace::macro (int index) { return processor.automation().macroParameter (index); }
// Read-only access to the binding tables; the macro parameters themselves are reached through
// macro.
const macros::MacroState& ProcessorFace::macroState() const { return processor.automation().macroBindings(); }
} // namespace vantor::requests
