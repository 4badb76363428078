#pragma once

#include "rack/processor/ProcessorMeters.h"
#include "rack/automation/AutomationSlots.h"
#include "rack/links/LinkRegistry.h"
#include "rack/macros/MacroParameter.h"
#include "rack/macros/MacroState.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace vantor
{
class PluginProcessor;
class RackRuntime;

namespace requests
{
/** Everything the ops read and change in the processor, in one place: the ops know the processor
    only through this. Message thread, under the state lock. */
class ProcessorFace
{
public:
    explicit ProcessorFace (PluginProcessor& owner) : processor (owner) {}

    std::recursive_mutex& stateLock();
    void retireOutgoingRack();
    bool catchUpHostAutomation();

    // Revisions, readiness and the reported state.
    juce::int64 stateRevision() const;
    juce::int64 automationRevision() const;
    void noteAutomationChanged();
    bool isReady() const;
    int latencySamples() const;
    bool isPrepared() const;
    double sampleRate() const;   // 0 unless prepared
    double runRate() const;      // the rack's rate: the effective quality factor times the host rate
    int mainChannels() const;    // 0 unless prepared
    bool globalBypass() const;
    bool forcedBypass() const;
    juce::String statusText() const;
    juce::Result reportResult (juce::Result result);
    bool isOpenRack() const;
    double tempo() const;
    bool tempoFromHost() const;
    bool transportPlaying() const;
    ProcessorMeters& meters();
    /** The live rack's bus peaks since the last read as a reply member named by the bus id. */
    void busPeaks (juce::DynamicObject& reply, const juce::String& busId);

    // Racks and documents.
    RackRuntime& editRack();
    RackRuntime* liveRack();
    juce::var storedEditorDocument();
    juce::Result storeEditorDocument (const juce::var& document);
    int editorZoom();
    juce::var nativeRequest();
    juce::Result applyNativeRequest (const juce::var& request, const juce::var& document);
    juce::Result loadFactoryPreset (const juce::String& id);
    juce::String linkScope() const;
    int linkMembershipCount() const;
    const LinkRecord& linkMembership (int index) const;

    // Host automation and macros.
    automation::Registry& registry();
    int findSlotForParameter (const juce::String& uuid, const juce::String& parameterId);
    juce::Result bindParameter (const juce::String& uuid, const juce::String& parameterId);
    bool releaseSlot (int index);
    void endActiveGesture();
    int activeGesture() const;
    void beginSlotGesture (int index);
    juce::Result applyEditorParameter (const juce::String& uuid, const juce::String& parameterId, float value);
    void parameterInfoChanged();
    juce::var automationDocument();
    macros::Parameter& macro (int index);
    const macros::MacroState& macroState() const;

private:
    PluginProcessor& processor;
};
} // namespace requests
} // namespace vantor
