/*
 * Connects the host's plug-in calls to the audio path, state store, automation bridge and link
 * membership. Preparation and restored host states both end in applyRackState, which turns a
 * preset tree into the running rack. Before the edit rack is snapshotted or saved, catchUp brings
 * in values that so far exist only as host parameters or group values. The audio callback does not
 * take the state lock; it brackets its work with admitBlock and leave instead. State work runs
 * under a recursive lock, because these methods call each other while holding it.
 */
#include "rack/processor/PluginProcessor.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ParamSpec.h"
#include "rack/RackRuntime.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace vantor
{
namespace
{
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

/** A bool parameter snapped to 0 or 1 without telling the host (the host restored it itself). */
void snapWithoutNotifying (juce::AudioParameterBool* parameter)
{
    // Products without a sidechain have no external key parameter, so null is an expected
    // argument.
    if (parameter == nullptr)
        return;
    // getValue and setValue are private in AudioParameterBool but public in its base class, hence
    // the cast. setValue bypasses host notification, unlike setValueNotifyingHost. A restored 0.7
    // becomes 1 and 0.3 becomes 0.
    auto& base = static_cast<juce::AudioProcessorParameter&> (*parameter);
    const float target = base.getValue() >= 0.5f ? 1.0f : 0.0f;
    if (base.getValue() != target)
        base.setValue (target);
}
} // namespace

//==============================================================================
PluginProcessor::PluginProcessor (juce::String type, juce::String name, double aspect, juce::uint32)
    : AudioProcessor ([&] {
          // Reads the argument `type`, not the member typeId: the base class is constructed before
          // any member, and the argument is moved from only afterwards.
          auto buses = BusesProperties()
                           .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                           .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
          // The open rack, whose type is empty, offers a sidechain in every case; a single-module
          // product does so only when its module accepts one. The bus starts disabled until the
          // host enables it.
          if (type.isEmpty() || typeAcceptsSidechain (toView (type)))
              buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);
          return buses;
      }()),
      typeId (std::move (type)),
      productName (std::move (name)),
      panelAspect (aspect),
      audio (typeId.isEmpty()),
      editing (std::make_unique<RackRuntime>()),
      hostStateStore (*this, editing, automationBridge, stateLock),
      automationBridge (*this, *this, editing, audio, stateLock, typeId),
      linkMembership (editing, audio, automationBridge, stateLock)
{
    const bool singleModule = ! isOpenRack();

    // Warm the process-wide index cache once, off the audio thread.
    warmParameterIndexCache();

    // The order of the addParameter calls sets the parameter indices the host sees: bypass, the
    // external key where there is one, the automation slots, then the macros. addParameter takes
    // ownership, so the raw pointers kept here stay valid as long as the processor does.
    bypassParameter = new juce::AudioParameterBool ({ "vantor.bypass", 1 }, singleModule ? "Bypass" : "Rack Bypass", false);
    addParameter (bypassParameter);
    hostStateStore.setBypassParameter (bypassParameter);
    if (singleModule && typeAcceptsSidechain (toView (typeId)))
    {
        externalKeyParameter = new juce::AudioParameterBool ({ "effect.external-key", 1 }, "External Sidechain", false);
        addParameter (externalKeyParameter);
        hostStateStore.setExternalKeyParameter (externalKeyParameter);
    }
    for (int i = 0; i < automationBridge.registry().slotCount(); ++i)
        addParameter (automationBridge.makeSlot (i).release());
    linkMembership.startTimer();

    for (int i = 0; i < macros::macroCount; ++i)
        if (auto forHost = automationBridge.createMacro (i))
            addParameter (forHost.release());

    // A single-module product starts with its module loaded. A scratch model produces the preset,
    // which then takes the ordinary loading route. Parameters are bound only after the load
    // succeeds, by the uuid the module got in the scratch model; front() relies on addModule
    // having succeeded.
    if (singleModule)
    {
        RackModel scratch;
        if (scratch.addModule (toView (typeId)).wasOk())
        {
            auto preset = scratch.toPresetXml();
            preset->setAttribute ("quality", "1x");
            if (loadPreset (*preset).wasOk())
                automationBridge.bindEveryParameter (scratch.moduleRefs().front().uuid);
        }
    }
}

PluginProcessor::~PluginProcessor()
{
    // The timer stops first so that no further pass runs a catch-up or rebuilds memberships while
    // the parts below are being shut down.
    linkMembership.stopTimer();
    automationBridge.endActiveGesture();
    audio.pause();
    audio.withdrawStandIn();
    linkMembership.leaveGroups();
}

// The literal is split after \x93 because a hex escape swallows every hex digit that follows it;
// joined up, the digits of "192" would become part of the escape.
juce::String PluginProcessor::preparationRefusal()
{
    // The range is written with an en dash.
    return juce::String (juce::CharPointer_UTF8 ("Unsupported preparation: matching mono/stereo, 44.1\xe2\x80\x93"
                                                 "192 kHz, positive block capacity."));
}

const juce::String PluginProcessor::getName() const
{
    return isOpenRack() ? juce::String ("Hamper") : productName;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (layout.outputBuses.size() != 1 || layout.inputBuses.size() < 1 || layout.inputBuses.size() > 2)
        return false;
    const auto& main = layout.getMainInputChannelSet();
    // Input and output must match exactly, so mono to mono passes while mono to stereo is refused.
    if (main != layout.getMainOutputChannelSet() || ! isMonoOrStereo (main))
        return false;
    if (layout.inputBuses.size() == 2)
    {
        // The key bus may be disabled, and its width need not match the main bus: a mono key
        // beside a stereo main is accepted.
        const auto& key = layout.inputBuses.getReference (1);
        if (! key.isDisabled() && ! isMonoOrStereo (key))
            return false;
    }
    return true;
}

//==============================================================================
juce::String PluginProcessor::getStatusText() const
{
    // The status has its own mutex, so reading it never waits for a rack change that holds the
    // state lock.
    std::lock_guard guard (statusLock);
    return status;
}

void PluginProcessor::setStatus (const juce::String& text)
{
    std::lock_guard guard (statusLock);
    status = text;
}

juce::Result PluginProcessor::reportResult (juce::Result result)
{
    if (result.failed())
        setStatus (result.getErrorMessage());
    return result;
}

void PluginProcessor::retireOutgoingRack()
{
    std::lock_guard guard (stateLock);
    audio.retireOutgoingRack();
}

bool PluginProcessor::bypassParameterOn() const noexcept
{
    return bypassParameter != nullptr && bypassParameter->get();
}

//==============================================================================
void PluginProcessor::prepareToPlay (double rate, int maximumBlockSize)
{
    std::lock_guard guard (stateLock);
    HostFormat format;
    format.sampleRate = rate;
    format.blockCapacity = maximumBlockSize;
    format.mainChannels = getTotalNumOutputChannels();
    // With no second input bus, or a disabled one, sidechainChannels keeps its default.
    if (getBusCount (true) >= 2)
        if (auto* key = getBus (true, 1); key != nullptr && key->isEnabled())
            format.sidechainChannels = key->getNumberOfChannels();
    audio.beginPreparation (format);

    // The finite check is needed because NaN compares false with both limits and would slip
    // through. Both ends of the range are accepted: 44100 and 192000 pass. A refusal also reports
    // zero latency to the host.
    if (maximumBlockSize <= 0 || ! isBusesLayoutSupported (getBusesLayout()) || ! std::isfinite (rate)
        || rate < 44100.0 || rate > 192000.0)
    {
        reportResult (juce::Result::fail (preparationRefusal()));
        audio.clearReportedLatency();
        setLatencySamples (0);
        return;
    }

    audio.acceptPreparation();
    // Host values set since construction or the last restore reach the edit rack before it is
    // snapshotted; otherwise the rebind after the apply would write the old module values over them.
    linkMembership.catchUp();
    // The host's bypass parameter decides here, so the snapshot below carries its current value
    // into the rebuilt rack.
    editing->setBypassed (bypassParameterOn());
    auto snapshot = editing->toPresetXml();
    if (applyRackState (*snapshot, { ApplySource::rebuild }).failed())
        audio.markUnprepared();
}

void PluginProcessor::releaseResources()
{
    {
        std::lock_guard guard (stateLock);
        audio.release();
    }
    audio.resetMeters();
}

//==============================================================================
void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    processBlockCore (buffer, false);
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    processBlockCore (buffer, true);
}

void PluginProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    // Double precision is reported as unsupported, so this entry renders nothing: it outputs
    // silence and resets the meters.
    if (! buffer.hasBeenCleared())
        buffer.clear();
    midi.clear();
    audio.resetMeters();
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlock (buffer, midi);
}

void PluginProcessor::processBlockCore (juce::AudioBuffer<float>& buffer, bool forcedBypass) noexcept
{
    // Relaxed order is enough, since the flag stands alone and no other data is published through
    // it.
    forcedBypassSeen.store (forcedBypass, std::memory_order_relaxed);
    // A refused block returns without leave(), while an admitted one must reach the leave() at the
    // end. Any early return added in between would break that pairing.
    if (! audio.admitBlock (buffer, forcedBypass || bypassParameterOn()))
        return;

    juce::ScopedNoDenormals noDenormals;

    // Used when the host gives no tempo, or one that is not finite or lies outside 20 to 999. A
    // reported 0 BPM therefore renders at 140 with fromHost false, while the playing flag is still
    // taken from the host.
    double blockTempo = 140.0;
    bool fromHost = false, playing = false;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
        {
            playing = position->getIsPlaying();
            if (const auto bpm = position->getBpm(); bpm && std::isfinite (*bpm) && *bpm >= 20.0 && *bpm <= 999.0)
            {
                blockTempo = *bpm;
                fromHost = true;
            }
        }
    audio.noteTransport (blockTempo, fromHost, playing);

    auto& live = *audio.liveRack();
    // Host automation, macros and link values go into the live rack in this order, all before
    // renderBlock, so the block is rendered with them.
    automationBridge.pushHostAutomation (live);
    automationBridge.applyMacros (live);
    linkMembership.applyRealtime (live);

    // Without the parameter the key counts as on; that covers the open rack as well as products
    // that take no sidechain.
    const bool keyed = externalKeyParameter == nullptr || externalKeyParameter->get();
    audio.renderBlock (buffer, forcedBypass || bypassParameterOn(), keyed, blockTempo);
    audio.leave();
}

//==============================================================================
void PluginProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    std::lock_guard guard (stateLock);
    retireOutgoingRack();
    // Values the host or a link group has set since the last pass must reach the edit rack first,
    // or the saved state would miss them.
    linkMembership.catchUp();
    const auto root = hostStateStore.currentHostStateXml();
    writeHostChunk (*root, destination);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    std::lock_guard guard (stateLock);
    // The size is checked before anything is parsed, and both early refusals leave the racks
    // untouched, changing only the status text.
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
    linkMembership.catchUp();
    const auto current = hostStateStore.currentHostStateXml();

    // Hosts hand back the chunk they were just given (on load, on undo): nothing to rebuild then.
    if (current != nullptr && incoming.root->isEquivalentTo (current.get(), false))
    {
        // The match was made on the stored trees, so the raw parameter values may still lie
        // between 0 and 1 and are snapped here. Attribute order counts in the comparison; a
        // reordered but otherwise equal tree takes the full restore.
        snapWithoutNotifying (bypassParameter);
        snapWithoutNotifying (externalKeyParameter);
        return;
    }

    if (reportResult (restoreHostState (*incoming.root)).wasOk())
        hostStateStore.noteRestored();
}

//==============================================================================
juce::Result PluginProcessor::restoreHostState (const juce::XmlElement& root)
{
    std::lock_guard guard (stateLock);
    HostStateStore::Restoring restoring;
    if (auto read = hostStateStore.readHostState (root, restoring); read.failed())
        return read;
    // The options hold a pointer into `restoring`, which must therefore outlive applyRackState.
    // The document is copied rather than moved because finishRestore needs it again.
    RackStateApply options { ApplySource::hostRestore, restoring.document, std::make_unique<juce::XmlElement> (root),
                             &restoring.automation };
    if (auto applied = applyRackState (*restoring.preset, std::move (options)); applied.failed())
        return applied;
    // Reached only once the rack state is running, so a failed read or apply leaves the store's
    // remaining fields as they were.
    hostStateStore.finishRestore (root, restoring.document);
    return juce::Result::ok();
}

void PluginProcessor::parameterInfoChanged()
{
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));
}

juce::Result PluginProcessor::reapplyEditedState (const juce::XmlElement& tree)
{
    return applyRackState (tree, { ApplySource::editorLoad });
}

} // namespace vantor
