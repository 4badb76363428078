// How a rack state becomes the running rack: it is read and checked into a new edit rack, taken in
// place when only values changed, else built and prepared as a new live rack beside the running one,
// measured with the host state, and then committed in one short pause of the audio path.
#include "rack/processor/PluginProcessor.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "framework/Rounding.h"
#include "rack/RackRuntime.h"
#include "state/FactoryPresets.h"
#include "state/ImpulseLibrary.h"
#include "state/PresetImport.h"
#include "state/JsonBounds.h"

namespace vantor
{
namespace
{
/** The JSON text of a preset's UiState child, empty when it has none. */
juce::String uiStateText (const juce::XmlElement& preset)
{
    juce::String text;
    // The text may be split over several text nodes, so they are joined in order.
    if (const auto* ui = preset.getChildByName ("UiState"))
        for (const auto* child : ui->getChildIterator())
            if (child->isTextElement())
                text += child->getText();
    return text;
}

bool readsTrue (const juce::XmlElement& element, const char* attribute)
{
    // A missing attribute gives an empty text and so reads as false; case and outer spaces do not
    // matter.
    const auto text = element.getStringAttribute (attribute).trim().toLowerCase();
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

/** A copy of the preset with what its modules cannot play on a mono bus switched off (each type's own
    rule: equaliser bands placed off stereo), or none when nothing changes. */
std::unique_ptr<juce::XmlElement> applyMonoBandRule (const juce::XmlElement& preset,
                                                      const std::vector<graph::ModuleRef>* previousModules, int& count)
{
    count = 0;
    // The rule works on a probe model, so the given preset is not changed. A preset the probe
    // cannot read gives null and a count of 0, and the caller goes on with the tree it has.
    RackModel probe;
    if (probe.restoreFromXml (preset).failed())
        return nullptr;
    const auto modules = probe.moduleRefs(); // a copy: the loop edits the probe
    for (const auto& module : modules)
    {
        const auto* traits = findTraits (toView (module.typeId));
        if (traits == nullptr || traits->monoBusRule == nullptr)
            continue;
        const std::vector<float>* previous = nullptr;
        // With a list of previous modules, one that is new or has changed its type is skipped.
        // Without a list, the rule runs on each module whose type has one and gets an empty span.
        if (previousModules != nullptr)
        {
            for (const auto& old : *previousModules)
                if (old.uuid == module.uuid && old.typeId == module.typeId)
                    previous = &old.values;
            if (previous == nullptr)
                continue;
        }
        auto values = module.values;
        const int n = traits->monoBusRule (values, previous != nullptr ? std::span<const float> (*previous)
                                                                       : std::span<const float>(),
                                           previous != nullptr);
        // Changes are counted only if the probe accepted the new values, so the count matches what
        // the returned tree contains.
        if (n > 0 && probe.setModuleParameters (module.uuid, values, false).wasOk())
            count += n;
    }
    return count > 0 ? probe.toPresetXml() : nullptr;
}

/** A locked wet mix survives preset changes: the copy carries the running mix and the lock of every
    module whose type has such a pair. */
std::unique_ptr<juce::XmlElement> keepLockedWetMix (const juce::XmlElement& preset,
                                                    const std::vector<graph::ModuleRef>& modules)
{
    // The copy is made at the first locked module found, so null tells the caller to use the
    // preset as it is.
    std::unique_ptr<juce::XmlElement> copy;
    const auto* presetModules = preset.getChildByName ("Modules");
    if (presetModules == nullptr)
        return nullptr;

    int childIndex = 0;
    for (auto* module : presetModules->getChildWithTagNameIterator ("Module"))
    {
        // The index is raised before any continue, so it remains the position among the Module
        // children even when earlier ones are skipped.
        const int index = childIndex++;
        const auto type = module->getStringAttribute ("typeId");
        const auto* traits = findTraits (toView (type));
        if (traits == nullptr || traits->lockedMix.mix == nullptr || traits->lockedMix.lock == nullptr)
            continue;
        const int mixIndex = paramIndex (toView (type), traits->lockedMix.mix);
        const int lockIndex = paramIndex (toView (type), traits->lockedMix.lock);
        if (mixIndex < 0 || lockIndex < 0)
            continue;
        for (const auto& running : modules)
        {
            // The size test comes before the lock value is read, since a running module may hold
            // fewer values than the highest index. A lock below 0.5 counts as off.
            if (running.typeId != type || running.uuid != module->getStringAttribute ("uuid")
                || (size_t) juce::jmax (mixIndex, lockIndex) >= running.values.size()
                || running.values[(size_t) lockIndex] < 0.5f)
                continue;
            if (copy == nullptr)
                copy = std::make_unique<juce::XmlElement> (preset);
            // The same Module child of the copy, counted among Module children only.
            auto* target = copy->getChildByName ("Modules")->getChildByName ("Module");
            // The module with index 2 is reached from the first one in two steps.
            for (int i = 0; target != nullptr && i < index; ++i)
                target = target->getNextElementWithTagName ("Module");
            if (target == nullptr)
                continue;
            auto* parameters = target->getChildByName ("Parameters");
            if (parameters == nullptr)
                parameters = target->createNewChildElement ("Parameters");
            auto writeValue = [parameters] (const juce::String& id, float value) {
                // If an id occurs more than once, the last entry is changed; if it does not occur,
                // a new one is added.
                juce::XmlElement* last = nullptr;
                for (auto* parameter : parameters->getChildWithTagNameIterator ("Parameter"))
                    if (parameter->getStringAttribute ("id") == id)
                        last = parameter;
                if (last == nullptr)
                {
                    last = parameters->createNewChildElement ("Parameter");
                    last->setAttribute ("id", id);
                }
                last->setAttribute ("value", (double) value);
            };
            // The mix is carried over as it runs, while the lock is written as a full 1 even if
            // the running value was 0.7.
            writeValue (traits->lockedMix.mix, running.values[(size_t) mixIndex]);
            writeValue (traits->lockedMix.lock, 1.0f);
        }
    }
    return copy;
}
} // namespace

/** A rack state on its way in: the live rack built and prepared beside the running one. */
struct PluginProcessor::RackBuild
{
    PreparedRack prepared;
    int unavailable = 0;  // modules without an engine: the rack stays silent
    int monoBandsOff = 0; // equaliser bands a mono bus cannot play
    bool lowLatency = false;
    int ownLatency = 0;   // before any fixed-latency padding
};

//==============================================================================
juce::Result PluginProcessor::loadPreset (const juce::XmlElement& preset)
{
    // Holding the lock from reading the running modules to applying the preset keeps the locked
    // mix from changing in between. applyRackState takes the same lock again.
    std::lock_guard guard (stateLock);
    auto copy = keepLockedWetMix (preset, editing->moduleRefs());
    return applyRackState (copy != nullptr ? *copy : preset, { ApplySource::editorLoad });
}

juce::Result PluginProcessor::loadFactoryPreset (const juce::String& id)
{
    std::unique_ptr<juce::XmlElement> root;
    // Unknown and damaged presets answer the request only; the running state and its status stay.
    if (auto read = readFactoryPreset (id, root); read.failed())
        return read;
    return loadPreset (*root);
}

void PluginProcessor::importPresetFile (juce::Result& result, const juce::File& file)
{
    ImportedPreset imported;
    // The IRs still missing are not reported here: their modules name them when they refuse to play.
    if (result = readPresetForImport (file, irLibraryFolder(), imported); result.failed())
        return;
    // Only a file that was read completely gets this far; loadPreset then applies the locked-mix
    // rule to it as to any other preset.
    result = loadPreset (*imported.tree);
}

juce::Result PluginProcessor::applyRackState (const juce::XmlElement& preset, RackStateApply options)
{
    std::lock_guard guard (stateLock);
    const bool editorLoad = options.source == ApplySource::editorLoad;
    // The document's bounds are checked first because the check needs no rack.
    if (options.editorDocument.has_value() && ! options.editorDocument->isVoid())
        if (auto bounded = checkJsonBounds (*options.editorDocument); bounded.failed())
            return reportResult (bounded);

    // The state is read into a rack of its own, so a refusal leaves the running edit rack in
    // place.
    auto edit = std::make_unique<RackRuntime>();
    if (auto read = readRackState (preset, *edit); read.failed())
        return reportResult (read);
    const auto modules = edit->moduleRefs();
    // The tree as the new rack writes it is what gets compared and built, so differences in how
    // the preset was written do not count.
    auto normalised = edit->toPresetXml();

    // The in-place path stores the page's document and the new UiState too, so it answers to the
    // same bound as a rebuild, measured before anything changes; a rebuild then reuses the measure.
    const bool inPlacePossible = editorLoad && options.automation == nullptr && options.hostStateTree == nullptr;
    std::optional<HostStateStore::Pending> measured;
    // Without a new document and with unchanged UiState the in-place path has no new text to
    // store, so nothing is measured for it.
    if (inPlacePossible && (options.editorDocument.has_value() || uiStateText (preset) != editing->uiStateJson()))
    {
        HostStateStore::Pending pending;
        if (auto checked = hostStateStore.prepareFor (*edit, options.editorDocument, nullptr, pending); checked.failed())
            return reportResult (checked);
        measured = std::move (pending);
    }

    // Only values changed: the playing racks take them in place, once host automation and the links
    // have been caught up.
    if (inPlacePossible && automationBridge.checkLiveUpdate (*normalised).wasOk())
        linkMembership.catchUp();
    // The check above only decides whether the links are worth catching up. This call makes its
    // own decision on the state after that, and if it refuses, the full rebuild below takes over.
    if (inPlacePossible && automationBridge.applyLiveUpdate (*edit, *normalised).wasOk())
    {
        adoptLiveUpdate (preset, options.editorDocument);
        // Only the measured rack size is kept here; the rest of the pending state belongs to a
        // rebuild and is dropped.
        if (measured.has_value())
            hostStateStore.takeRackStateSize (measured->rackStateSize);
        return juce::Result::ok();
    }
    const auto keptBindings = automationBridge.keepBindingsForRebind (editorLoad, options.automation != nullptr,
                                                                      options.hostStateTree != nullptr);

    // Mono buses cannot play Lancet EQ bands placed Left, Right, Mid or Side.
    RackBuild build;
    // The live rack alone is built from this copy. The edit rack keeps the bands as they were
    // loaded, so they are still there when the bus is stereo again.
    std::unique_ptr<juce::XmlElement> monoCopy;
    if (audio.isPrepared() && audio.format().mainChannels == 1)
    {
        const auto previous = editing->moduleRefs();
        // An editor load without automation is compared with the modules now in the edit rack;
        // other loads are judged on their own values.
        const bool usePrevious = editorLoad && options.automation == nullptr;
        monoCopy = applyMonoBandRule (*normalised, usePrevious ? &previous : nullptr, build.monoBandsOff);
    }

    if (auto built = buildLiveRack (preset, monoCopy != nullptr ? *monoCopy : *normalised, modules, build); built.failed())
        return reportResult (built);

    HostStateStore::Pending pending;
    // A rebuild that was already measured reuses the result. Otherwise prepareFor takes the host
    // tree out of options, which must not be read for it afterwards.
    if (measured.has_value())
        pending = std::move (*measured);
    else if (auto checked = hostStateStore.prepareFor (*edit, options.editorDocument, std::move (options.hostStateTree), pending);
             checked.failed())
        return reportResult (checked);

    // The commit returns nothing and cannot refuse, so each check that can fail has to stand
    // before it.
    commitRackState (preset, std::move (edit), build, std::move (pending), options, keptBindings);
    return juce::Result::ok();
}

//==============================================================================
juce::Result PluginProcessor::readRackState (const juce::XmlElement& preset, RackRuntime& edit) const
{
    if (auto loaded = edit.restoreFromXml (preset); loaded.failed())
        return loaded;
    const auto modules = edit.moduleRefs();
    // An open rack takes any set of modules; a single effect accepts exactly one module, and it
    // must be of its own type.
    if (! isOpenRack() && (modules.size() != 1 || modules.front().typeId != typeId))
        return juce::Result::fail ("This effect requires its own single-module state.");
    return juce::Result::ok();
}

void PluginProcessor::adoptLiveUpdate (const juce::XmlElement& preset, const std::optional<juce::var>& document)
{
    const bool bypass = readsTrue (preset, "bypass");
    if (document.has_value())
        hostStateStore.takeEditorDocument (*document);
    // The parameter is set first and the edit rack then takes its bypass from the parameter, so
    // the two agree afterwards.
    bypassParameter->setValueNotifyingHost (bypass ? 1.0f : 0.0f);
    editing->setBypassed (bypassParameterOn());
    editing->setUiState (preset.getChildByName ("UiState"));
    // The links are looked at last, when the edit rack already holds the new values, bypass and
    // UiState.
    linkMembership.republishIfSignatureChanged();
}

juce::Result PluginProcessor::buildLiveRack (const juce::XmlElement& preset, const juce::XmlElement& tree,
                                             const std::vector<graph::ModuleRef>& modules, RackBuild& build)
{
    const auto& format = audio.format();
    auto rack = std::make_unique<RackRuntime>();
    std::unique_ptr<juce::XmlElement> keyedTree;
    // With a key parameter and a connected sidechain, the first module is marked as externally
    // keyed. This is done in a copy, so the caller's tree and the edit rack do not carry the mark.
    if (externalKeyParameter != nullptr && format.sidechainChannels >= 1)
    {
        keyedTree = std::make_unique<juce::XmlElement> (tree);
        keyedTree->setAttribute ("schemaVersion", 2);
        if (auto* modulesElement = keyedTree->getChildByName ("Modules"))
            if (auto* first = modulesElement->getChildByName ("Module"))
                first->setAttribute ("key", "external");
        rack->setKeyFollowsHost (true);
    }
    if (auto loaded = rack->restoreFromXml (keyedTree != nullptr ? *keyedTree : tree); loaded.failed())
        return loaded;
    rack->setTempo (audio.tempo());

    // A module without an engine does not make the load fail. It is counted, which makes the rack
    // unplayable while its state is kept.
    for (const auto& module : modules)
        if (! hasIntegratedEngine (toView (module.typeId)))
            ++build.unavailable;

    juce::String quality = preset.getStringAttribute ("quality");
    // Only a missing attribute gets a default: 1x for an empty rack or a product that asks for it,
    // otherwise 2x. An attribute that is present but empty is refused by the check below.
    if (! preset.hasAttribute ("quality"))
    {
        const auto* product = findTraits (toView (typeId));
        quality = (modules.empty() || (product != nullptr && product->defaultQuality == "1x")) ? "1x" : "2x";
    }
    if (quality != "1x" && quality != "2x" && quality != "4x")
        return juce::Result::fail ("Rack quality is 1x, 2x or 4x.");
    auto& next = build.prepared;
    // getIntValue reads the leading digits, so "4x" becomes 4.
    next.requestedQuality = quality.getIntValue();
    // The requested factor is kept beside the one actually used, which readyStatus compares. An
    // unprepared format or an empty rack runs at 1.
    const int factor = (format.prepared && ! modules.empty()) ? effectiveQuality (next.requestedQuality, format.sampleRate) : 1;
    next.effectiveQuality = factor;
    next.playable = format.prepared && build.unavailable == 0;
    build.lowLatency = readsTrue (preset, "lowLatency");
    rack->setLowLatency (build.lowLatency);

    int latency = 0, pad = 0;
    std::unique_ptr<juce::dsp::Oversampling<float>> mainOversampler, keyOversampler;
    // A rack that cannot play is not prepared, so it gets no oversamplers and its latency stays 0.
    if (next.playable)
    {
        if (auto ready = rack->prepare (format.sampleRate * factor, format.mainChannels); ready.failed())
            return ready;
        // The rack counts its latency at the raised rate, so with a factor above 1 it still has to
        // be converted to host samples.
        latency = rack->latencySamples();
        if (factor > 1)
        {
            mainOversampler = makeOversampler (format.mainChannels, factor, format.blockCapacity);
            if (format.sidechainChannels > 0)
                keyOversampler = makeOversampler (format.sidechainChannels, factor, format.blockCapacity);
            // The padding makes the latency divisible by the factor. At factor 4 a latency of 10
            // gets 2 more samples and becomes 12 / 4 = 3 host samples; a latency of 12 gets none,
            // because the outer modulo turns 4 into 0. The oversampler's own latency is added
            // after that.
            pad = (factor - latency % factor) % factor;
            next.oversamplerLatency = (int) roundHalfAway (mainOversampler->getLatencyInSamples());
            latency = (latency + pad) / factor + next.oversamplerLatency;
        }
    }

    // Kept before fixedLatencyOf may raise the latency, since the difference becomes the length of
    // the delay. An own latency of 40 with a longest of 64 needs 24 samples.
    build.ownLatency = latency;
    if (next.playable && ! modules.empty() && readsTrue (preset, "fixedLatency"))
        if (auto fixed = fixedLatencyOf (tree, build, latency); fixed.failed())
            return fixed;
    next.latency = latency;

    auto stage = std::make_unique<RenderStage>();
    stage->mainOversampler = std::move (mainOversampler);
    stage->sidechainOversampler = std::move (keyOversampler);
    stage->padLength = pad;
    if (latency > build.ownLatency)
    {
        stage->fixedLatencyDelay.setSize (format.mainChannels, latency - build.ownLatency);
        stage->fixedLatencyDelay.clear();
    }
    // Rack and stage are handed over only here, so a failure on the way leaves the build without
    // either.
    next.rack = std::move (rack);
    next.stage = std::move (stage);
    return juce::Result::ok();
}

juce::Result PluginProcessor::fixedLatencyOf (const juce::XmlElement& tree, const RackBuild& build, int& latency) const
{
    // Fixed latency: the longest latency the rack would have at any quality this rate allows.
    const auto& format = audio.format();
    for (const int probeFactor : { 1, 2, 4 })
    {
        // The factor in use is skipped because its latency is already in hand, and so is a factor
        // that this sample rate would not actually be given.
        if (probeFactor == build.prepared.effectiveQuality || effectiveQuality (probeFactor, format.sampleRate) != probeFactor)
            continue;
        // Each remaining factor needs a whole rack loaded and prepared, as its latency is known
        // only after prepare.
        RackRuntime probe;
        probe.setLowLatency (build.lowLatency);
        if (auto loaded = probe.restoreFromXml (tree); loaded.failed())
            return loaded;
        if (auto ready = probe.prepare (format.sampleRate * probeFactor, format.mainChannels); ready.failed())
            return ready;
        // Rounding up matches the padding in buildLiveRack: 10 samples at factor 4 give (10 + 3) /
        // 4 = 3.
        int probeLatency = (probe.latencySamples() + probeFactor - 1) / probeFactor;
        if (probeFactor > 1)
            probeLatency += (int) roundHalfAway (makeOversampler (format.mainChannels, probeFactor, format.blockCapacity)->getLatencyInSamples());
        // The latency can only grow here, so the delay worked out from it is not negative.
        latency = juce::jmax (latency, probeLatency);
    }
    return juce::Result::ok();
}

//==============================================================================
void PluginProcessor::commitRackState (const juce::XmlElement& preset, std::unique_ptr<RackRuntime> edit, RackBuild& build,
                                       HostStateStore::Pending pending, const RackStateApply& options,
                                       const std::vector<automation::KeptBinding>& keptBindings)
{
    const bool editorLoad = options.source == ApplySource::editorLoad;
    // Both values are copied out because build.prepared is moved into the audio path below.
    const int latency = build.prepared.latency;
    const bool playable = build.prepared.playable;
    // A crossfade needs an editor load, a playable new rack and the audio path's consent for the
    // new latency; a host restore switches without one.
    const bool crossfade = editorLoad && playable && audio.canCrossfadeTo (latency);
    const auto modules = edit->moduleRefs();
    if (crossfade)
        audio.publishStandIn();

    // From here to resumeIfReady the audio path is paused, so work that can be done beforehand
    // belongs above this line.
    audio.pause();
    // What is put out of play dies at the end, after the resume.
    const auto retired = audio.exchangeLiveRack (std::move (build.prepared), crossfade);
    const auto previousEdit = std::exchange (editing, std::move (edit));
    hostStateStore.commit (std::move (pending));

    const bool presetBypass = readsTrue (preset, "bypass");
    // An editor load tells the host about the new bypass, while a host restore sets it silently
    // because the host itself brought the state. Any other source leaves the parameter alone.
    if (editorLoad)
        bypassParameter->setValueNotifyingHost (presetBypass ? 1.0f : 0.0f);
    else if (options.source == ApplySource::hostRestore)
        static_cast<juce::AudioProcessorParameter*> (bypassParameter)->setValue (presetBypass ? 1.0f : 0.0f);

    const bool automationChanged = automationBridge.restoreAutomation (options.automation, editorLoad, keptBindings, preset);
    // The scope is set before publishing, so the links are published under the new preset's scope.
    // A missing attribute gives an empty scope.
    linkMembership.setScope (preset.getStringAttribute ("linkScope"));
    linkMembership.publish();
    if (automationChanged)
        parameterInfoChanged();
    automationBridge.noteAutomationChanged();

    // The audio path and the host are given the same latency while the audio is still paused.
    audio.publishLatency (latency, playable);
    setLatencySamples (latency);
    audio.setAudioReady (playable);
    // The status is built after the exchange and the automation restore, because it reads the edit
    // rack, the quality factors and the bound slots of the new state.
    setStatus (readyStatus (build, modules));

    audio.resumeIfReady();
    if (crossfade)
        audio.withdrawStandIn();
}

juce::String PluginProcessor::readyStatus (const RackBuild& build, const std::vector<graph::ModuleRef>& modules)
{
    juce::String text;
    // Missing engines take precedence over the normal text, since the rack is silent then.
    if (build.unavailable > 0)
        text = juce::String (build.unavailable) + " unavailable module(s) preserved. Audio is silent until the missing engines are resolved.";
    else if (audio.isPrepared())
    {
        // The graph comes from the edit rack and the modules from the caller, so both must
        // describe the same rack. commitRackState meets this by swapping the edit rack first.
        const auto editGraph = editing->graphCopy();
        const auto bindings = graph::bindingsOf (modules);
        bool anyExternal = false;
        for (const auto& module : modules)
            anyExternal = anyExternal || module.externalKey;

        if (editGraph.isDefault (bindings))
            text << "Native serial audio ready: " << (int) modules.size() << " module(s)";
        else
            text << "Native graph audio ready: " << (int) modules.size() << " module(s) on " << (int) editGraph.buses.size()
                 << " bus(es), " << (int) editGraph.routes.size() << " send(s), merges aligned";
        text << ", rack quality " << audio.effectiveQualityFactor() << "x";
        // The requested factor is mentioned only when it differs: asking for 4x and getting 2x
        // prints "2x" followed by "4x requested".
        if (audio.effectiveQualityFactor() != audio.requestedQualityFactor())
            text << " (" << audio.requestedQualityFactor() << "x requested; the engines run up to 192 kHz)";
        auto& slots = automationBridge.registry();
        text << ". Host automation: " << slots.boundCount() << " of " << slots.slotCount() << " slots bound, block rate.";
        if (anyExternal)
        {
            const int keyChannels = audio.format().sidechainChannels;
            if (keyChannels < 1)
                text << " External key: the host sidechain is not connected, so keyed modules hear silence.";
            else
                text << " External key: " << keyChannels << " channel(s).";
        }
        // There may be no live rack, and a lateness below one sample is not mentioned.
        if (auto* live = audio.liveRack())
            if (const int lateness = live->duckingLateness(); lateness >= 1)
                text << " A ducking detector arrives " << lateness << " samples after its ducking point.";
        text << " Partial engine capabilities remain under development.";
    }
    else
        text = "State accepted; host preparation pending.";
    // This is added to whichever of the three texts was chosen, so switched-off bands are also
    // named when engines are missing.
    if (build.monoBandsOff > 0)
        text << " Lancet EQ: " << build.monoBandsOff
             << " band(s) placed Left, Right, Mid or Side are not applied on this mono bus; they play again on a stereo bus.";
    return text;
}
} // namespace vantor
