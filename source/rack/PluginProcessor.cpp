/*
 * Runs a rack of modules as a JUCE audio processor, rendering blocks while new state can be
 * swapped in. State changes go through applyRackState, which builds a second rack aside, pauses
 * the audio path, exchanges pointers and resumes. The busy word arbitrates: bit 0 marks a block
 * being rendered, bit 1 a pause held by the state side. During a pause processBlockCore can still
 * render through publishedPair, and after it renderCrossfade blends from the outgoing rack to the
 * live one. Blocks are silent until prepareToPlay has succeeded and audioReady is set.
 */
#include "rack/PluginProcessor.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ParamSpec.h"
#include "framework/Rounding.h"
#include "rack/PlaceholderEditor.h"
#include "rack/RackRuntime.h"
#include "state/JsonBounds.h"

#include <cmath>
#include <thread>

namespace vantor
{
namespace
{
std::atomic<juce::uint32> instanceCounter { 0 };

juce::int64 makeInstanceId()
{
    // The low 16 bits count, so two processors differ even when the random source repeats.
    const auto counted = (juce::int64) (instanceCounter.fetch_add (1) + 1) & 0xffff;
    const auto random = juce::Random::getSystemRandom().nextInt64();
    // The mask clears the low 16 bits of the random number and the counter fills them: the first
    // processor gets 1 there, the second 2. The count repeats after 65536 processors, and from
    // then on the random part has to tell them apart.
    return (random & ~(juce::int64) 0xffff) | counted;
}

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

/** The JSON text of a preset's UiState child, empty when it has none. */
juce::String uiStateText (const juce::XmlElement& preset)
{
    juce::String text;
    // One element can hold several text nodes, so they are joined in order. Just the first UiState
    // child is looked at.
    if (const auto* ui = preset.getChildByName ("UiState"))
        for (const auto* child : ui->getChildIterator())
            if (child->isTextElement())
                text += child->getText();
    return text;
}

// A missing attribute reads as an empty string and so counts as false, as does any word outside
// this list. Case and surrounding spaces do not matter.
bool readsTrue (const juce::XmlElement& element, const char* attribute)
{
    const auto text = element.getStringAttribute (attribute).trim().toLowerCase();
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

/** Number of Lancet EQ bands, and where a band's on switch and placement sit in its value vector. */
constexpr int lancetBands = 24;
constexpr int lancetValuesPerBand = 7;
} // namespace

// Switches off the enabled bands whose placement step is not 0 and returns how many it changed.
// With a previous vector it touches only bands that were already on at the same placement, so a
// band just enabled or just moved keeps its new setting.
int disableOffStereoBands (std::span<float> values, std::span<const float> previous, bool hasPrevious)
{
    int switchedOff = 0;
    for (int band = 0; band < lancetBands; ++band)
    {
        // Band 3, counted from 0, has its switch at index 7 * 3 = 21 and its placement at 23.
        // Indexes grow with the band, so the first one past the end of the vector ends the loop.
        const size_t on = (size_t) (lancetValuesPerBand * band), placement = on + 2;
        if (placement >= values.size())
            break;
        const bool bandOn = values[on] > 0.5f;
        // Placement is compared as a whole step, not as a raw float: 0.26 gives 1.04 and rounds to
        // step 1, the same as 0.25. Small differences between two stored values therefore do not
        // count as a move.
        const long place = roundHalfAway (4.0 * values[placement]);
        if (! bandOn || place == 0)
            continue;
        if (hasPrevious)
        {
            // A previous vector too short to hold this band counts as a band that was not on, so
            // the band is left alone.
            if (placement >= previous.size() || previous[on] <= 0.5f
                || roundHalfAway (4.0 * previous[placement]) != place)
                continue;
        }
        values[on] = 0.0f;
        ++switchedOff;
    }
    return switchedOff;
}

namespace
{
/** A copy of the preset with its Lancet EQ bands that cannot play on a mono bus switched off, or
    none when nothing changes. */
std::unique_ptr<juce::XmlElement> applyMonoBandRule (const juce::XmlElement& preset,
                                                      const std::vector<graph::ModuleRef>* previousModules, int& count)
{
    // The count is cleared first, so that a preset which fails to load reports 0 along with the
    // null result. The caller then goes on with its own tree.
    count = 0;
    RackRuntime probe;
    if (probe.restoreFromXml (preset).failed())
        return nullptr;
    for (const auto& module : probe.moduleRefs())
    {
        if (module.typeId != "lancet")
            continue;
        const std::vector<float>* previous = nullptr;
        if (previousModules != nullptr)
        {
            // Modules are paired by uuid and type. When a previous list is given, a module without
            // a partner in it is skipped; when none is given, the rule applies to each lancet
            // module in the preset.
            for (const auto& old : *previousModules)
                if (old.uuid == module.uuid && old.typeId == module.typeId)
                    previous = &old.values;
            if (previous == nullptr)
                continue;
        }
        auto values = module.values;
        const int n = disableOffStereoBands (values, previous != nullptr ? std::span<const float> (*previous)
                                                                         : std::span<const float>(),
                                             previous != nullptr);
        // The count grows only after the probe rack has accepted the new values, so the copy is
        // written out just when it really differs.
        if (n > 0 && probe.setModuleParameters (module.uuid, values, false).wasOk())
            count += n;
    }
    return count > 0 ? probe.toPresetXml() : nullptr;
}

/** A locked reverb mix survives preset changes: the copy carries the running mix and the lock. */
std::unique_ptr<juce::XmlElement> keepLockedWetMix (const juce::XmlElement& preset,
                                                    const std::vector<graph::ModuleRef>& modules)
{
    // The two indexes are looked up on the first call and kept for the life of the process. A
    // negative index means the parameter was not found, and then the preset is used as it is.
    static const int mixIndex = paramIndex ("glimmer", "mix");
    static const int lockIndex = paramIndex ("glimmer", "wet-lock");
    if (mixIndex < 0 || lockIndex < 0)
        return nullptr;

    std::unique_ptr<juce::XmlElement> copy;
    const auto* presetModules = preset.getChildByName ("Modules");
    if (presetModules == nullptr)
        return nullptr;

    // The loop walks the original preset but has to edit the copy, whose nodes are different
    // objects. The position among the Module children is what links the two.
    int childIndex = 0;
    for (auto* module : presetModules->getChildWithTagNameIterator ("Module"))
    {
        const int index = childIndex++;
        if (module->getStringAttribute ("typeId") != "glimmer")
            continue;
        // The lock is read from the running module, not from the preset: the same uuid and type
        // must be running with a lock value of at least 0.5. The size check guards both reads
        // against a short value vector.
        for (const auto& running : modules)
        {
            if (running.typeId != "glimmer" || running.uuid != module->getStringAttribute ("uuid")
                || (size_t) juce::jmax (mixIndex, lockIndex) >= running.values.size()
                || running.values[(size_t) lockIndex] < 0.5f)
                continue;
            // The copy is made at the first locked module found, so a null result tells loadPreset
            // that nothing was locked.
            if (copy == nullptr)
                copy = std::make_unique<juce::XmlElement> (preset);
            // The same Module child of the copy, counted among Module children only.
            auto* target = copy->getChildByName ("Modules")->getChildByName ("Module");
            for (int i = 0; target != nullptr && i < index; ++i)
                target = target->getNextElementWithTagName ("Module");
            if (target == nullptr)
                continue;
            auto* parameters = target->getChildByName ("Parameters");
            if (parameters == nullptr)
                parameters = target->createNewChildElement ("Parameters");
            // If an id occurs more than once, the last entry is changed and the earlier ones stay.
            // If it does not occur, a new entry is added at the end.
            auto writeValue = [parameters] (const juce::String& id, float value) {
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
            writeValue ("mix", running.values[(size_t) mixIndex]);
            writeValue ("wet-lock", 1.0f);
        }
    }
    return copy;
}
} // namespace

//==============================================================================
PluginProcessor::PluginProcessor (juce::String type, juce::String name, double aspect, juce::uint32)
    : AudioProcessor ([&] {
          // This runs before the members are initialised, so it has to read the type argument,
          // which is moved into typeId only afterwards. An empty type gets a sidechain bus too,
          // and that bus starts disabled.
          auto buses = BusesProperties()
                           .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                           .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
          if (type.isEmpty() || typeAcceptsSidechain (toView (type)))
              buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);
          return buses;
      }()),
      typeId (std::move (type)),
      productName (std::move (name)),
      panelAspect (aspect)
{
    editRack = std::make_unique<RackRuntime>();
    liveRack = std::make_unique<RackRuntime>();
    const bool singleModule = ! isOpenRack();
    const auto& specs = paramSpecs (toView (typeId));
    // A single-module effect gets one slot for each parameter spec, capped at maxSlots, while an
    // open rack gets the full maxSlots. The loop below relies on this when it indexes specs by
    // slot number.
    registry.clear (singleModule ? juce::jmin ((int) specs.size(), automation::maxSlots) : automation::maxSlots, singleModule);
    instance = makeInstanceId();

    // Warm the process-wide index cache once, off the audio thread.
    (void) paramIndex ("lancet", "band.1.frequency");
    initialiseAutomation();

    // JUCE numbers parameters in the order they are added: bypass, then the external key where
    // there is one, then the slots, then an open rack's macros. Moving one of these calls changes
    // the indexes a host sees.
    bypassParameter = new juce::AudioParameterBool ({ "vantor.bypass", 1 }, singleModule ? "Bypass" : "Rack Bypass", false);
    addParameter (bypassParameter);
    if (singleModule && typeAcceptsSidechain (toView (typeId)))
    {
        externalKeyParameter = new juce::AudioParameterBool ({ "effect.external-key", 1 }, "External Sidechain", false);
        addParameter (externalKeyParameter);
    }
    for (int i = 0; i < registry.slotCount(); ++i)
        addParameter (registry.makeSlot (i, singleModule ? &specs[(size_t) i] : nullptr).release());
    startLinkTimer();

    for (int i = 0; i < macros::macroCount; ++i)
    {
        // macroParameters holds plain pointers in both cases. In a single-module effect
        // ownedMacros keeps the objects alive and the host does not see them; in an open rack
        // addParameter takes over ownership.
        auto macro = std::make_unique<macros::Parameter> (i);
        macroParameters[(size_t) i] = macro.get();
        if (singleModule)
            ownedMacros[(size_t) i] = std::move (macro);
        else
            addParameter (macro.release());
    }

    if (singleModule)
    {
        // A scratch rack with the one module supplies the starting preset, so the effect begins
        // through the same loadPreset path as later changes. Quality is written explicitly because
        // applyRackState would otherwise choose 2x for most types.
        RackRuntime scratch;
        if (scratch.addModule (toView (typeId)).wasOk())
        {
            auto preset = scratch.toPresetXml();
            preset->setAttribute ("quality", "1x");
            if (loadPreset (*preset).wasOk())
                bindEveryParameter (scratch.moduleRefs().front().uuid);
        }
    }
}

PluginProcessor::~PluginProcessor()
{
    // The order matters: the timer goes first, then pauseAudio stops ordinary blocks and waits for
    // a running one, then withdrawPublishedPair does the same for a paused render. After that no
    // render path is using the racks that are about to be destroyed.
    linkTimer.reset();
    endActiveGesture();
    pauseAudio();
    withdrawPublishedPair();
    leaveLinkGroups();
}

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
    return new PlaceholderEditor (*this);
}

// Main input and output must match and be mono or stereo. The optional second input may be
// disabled, and its width is independent of the main one, so a mono main bus with a stereo
// sidechain is accepted.
bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (layout.outputBuses.size() != 1 || layout.inputBuses.size() < 1 || layout.inputBuses.size() > 2)
        return false;
    const auto& main = layout.getMainInputChannelSet();
    if (main != layout.getMainOutputChannelSet() || ! isMonoOrStereo (main))
        return false;
    if (layout.inputBuses.size() == 2)
    {
        const auto& key = layout.inputBuses.getReference (1);
        if (! key.isDisabled() && ! isMonoOrStereo (key))
            return false;
    }
    return true;
}

juce::String PluginProcessor::getStatusText() const
{
    std::lock_guard guard (statusLock);
    return status;
}

// Hands the result back unchanged, so a caller can report and return in one statement. A success
// leaves the earlier status text in place.
juce::Result PluginProcessor::reportResult (juce::Result result)
{
    if (result.failed())
    {
        std::lock_guard guard (statusLock);
        status = result.getErrorMessage();
    }
    return result;
}

//==============================================================================
void PluginProcessor::pauseAudio() noexcept
{
    // With bit 1 set, a new block cannot claim busy, because that needs the value 0; the loop then
    // waits for the current block to clear bit 0. The pause is a flag and not a count, so pausing
    // twice still needs just one release. It waits, so it must not be called from inside a block.
    busy.fetch_or (2, std::memory_order_acq_rel);
    while ((busy.load (std::memory_order_acquire) & 1) != 0)
        std::this_thread::yield();
}

void PluginProcessor::withdrawPublishedPair() noexcept
{
    // The pointer is cleared before the wait. A paused render that starts later then finds null,
    // and the loop covers one that had already picked the pair up. With the steps swapped, a
    // render could begin between them.
    publishedPair.exchange (nullptr, std::memory_order_acq_rel);
    while (pausedRenderBusy.load (std::memory_order_acquire))
        std::this_thread::yield();
}

void PluginProcessor::retireOutgoingRack()
{
    std::lock_guard guard (stateLock);
    // renderCrossfade only raises crossfadeFinished when its count reaches 0, which leaves the
    // freeing of the old rack to this call, outside the render path. The lock keeps applyRackState
    // from replacing the outgoing rack meanwhile.
    if (outgoingRack != nullptr && crossfadeFinished.load (std::memory_order_acquire))
    {
        freeOversampler (outgoingStage);
        outgoingRack.reset();
        crossfadeFinished.store (false);
    }
}

//==============================================================================
void PluginProcessor::prepareToPlay (double rate, int maximumBlockSize)
{
    std::lock_guard guard (stateLock);
    // The render paths read the channel counts, block capacity and meter coefficient as plain
    // fields without a lock, so both paths are stopped before one of these is written.
    pauseAudio();
    withdrawPublishedPair();

    audioReady.store (false);
    prepared = false;
    sampleRate = rate;
    meterCoefficient = meterCoefficientFor (rate);
    blockCapacity = maximumBlockSize;
    mainChannels = getTotalNumOutputChannels();
    sidechainChannels = 0;
    if (getBusCount (true) >= 2)
        if (auto* key = getBus (true, 1); key != nullptr && key->isEnabled())
            sidechainChannels = key->getNumberOfChannels();
    meters.reset();

    // A refused preparation returns with the pause still held and audioReady false. Blocks then
    // come out silent until a later preparation succeeds.
    if (maximumBlockSize <= 0 || ! isBusesLayoutSupported (getBusesLayout()) || ! std::isfinite (rate)
        || rate < 44100.0 || rate > 192000.0)
    {
        reportResult (juce::Result::fail (preparationRefusal()));
        reportedLatency.store (0);
        setLatencySamples (0);
        return;
    }

    prepared = true;
    // An outgoing rack left from an earlier preparation was set up for the former rate and block
    // size, so its fade is dropped instead of continued.
    freeOversampler (outgoingStage);
    outgoingRack.reset();
    crossfadeRemaining.store (0);
    if (crossfadeScratch.getNumChannels() != 2 || crossfadeScratch.getNumSamples() != maximumBlockSize)
        crossfadeScratch.setSize (2, maximumBlockSize);

    editRack->setBypassed (bypassParameterOn());
    auto snapshot = editRack->toPresetXml();
    // Live updates are not allowed here, which forces a full rebuild at the new rate, rules out a
    // crossfade and leaves the bypass parameter as it is.
    const auto applied = applyRackState (*snapshot, {}, false, false, nullptr, nullptr);
    if (applied.failed())
        prepared = false;
}

void PluginProcessor::releaseResources()
{
    {
        std::lock_guard guard (stateLock);
        pauseAudio();
        withdrawPublishedPair();
        freeOversampler (liveStage);
        freeOversampler (outgoingStage);
        outgoingRack.reset();
        crossfadeRemaining.store (0);
        audioReady.store (false);
        prepared = false;
        tailSeconds.store (0.0);
        // An empty rack takes the place of the old one, so liveRack is not left null. The edit
        // rack keeps the modules, and the next prepareToPlay rebuilds the live rack from it.
        liveRack = std::make_unique<RackRuntime>();
    }
    meters.reset();
}

//==============================================================================
bool PluginProcessor::bypassParameterOn() const noexcept
{
    return bypassParameter != nullptr && bypassParameter->get();
}

void PluginProcessor::silence (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
    meters.reset();
}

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

// Double-precision blocks are answered with silence and reset meters; rendering takes place in the
// float overloads.
void PluginProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    if (! buffer.hasBeenCleared())
        buffer.clear();
    midi.clear();
    meters.reset();
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlock (buffer, midi);
}

void PluginProcessor::processBlockCore (juce::AudioBuffer<float>& buffer, bool forcedBypassFlag) noexcept
{
    forcedBypass.store (forcedBypassFlag, std::memory_order_relaxed);

    int expected = 0;
    if (! busy.compare_exchange_strong (expected, 1, std::memory_order_acq_rel))
    {
        // A failed exchange leaves the value it found in expected. The value 2 means paused with
        // no block inside, so the published pair may be played; 1 or 3 means another block is
        // still rendering, and this one is silenced.
        if (expected == 2)
        {
            if (renderPaused (buffer, forcedBypassFlag))
                return;
            // The pause may have ended while renderPaused was declining, so the ordinary claim is
            // tried once more before the block is given up.
            expected = 0;
            if (! busy.compare_exchange_strong (expected, 1, std::memory_order_acq_rel))
            {
                silence (buffer);
                return;
            }
        }
        else
        {
            silence (buffer);
            return;
        }
    }

    // applyRackState releases busy before it withdraws the published pair, so a paused render can
    // still be running here. Its rack may be the one this block would fade out from, and two
    // renders must not share it.
    if (pausedRenderBusy.load (std::memory_order_acquire) || ! audioReady.load (std::memory_order_acquire)
        || buffer.getNumChannels() != mainChannels + sidechainChannels)
    {
        silence (buffer);
        busy.fetch_sub (1, std::memory_order_acq_rel);
        return;
    }

    juce::ScopedNoDenormals noDenormals;

    // 140 BPM stands in when there is no play head or its tempo is missing or outside 20 to 999.
    // The chosen tempo is also stored, because applyRackState passes it to a newly built rack.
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
    tempo.store (blockTempo, std::memory_order_relaxed);
    tempoFromHost.store (fromHost, std::memory_order_relaxed);
    transportPlaying.store (playing, std::memory_order_relaxed);

    // Host automation, macros and linked values are applied before rendering, so this block is
    // already computed with them.
    pushHostAutomation();
    applyMacros();
    applyLinkedValuesRealtime();

    const bool rackBypass = forcedBypassFlag || bypassParameterOn();
    liveRack->setBypassed (rackBypass);
    liveRack->setTempo (blockTempo);
    if (crossfadeRemaining.load (std::memory_order_relaxed) > 0 && outgoingRack != nullptr)
        outgoingRack->setTempo (blockTempo);

    const float* keys[2] {};
    int keyCount = 0;
    // Without an external key parameter a connected sidechain is used directly; with one, the
    // parameter must be on as well. Key channels follow the main ones in the buffer, so with a
    // stereo main bus they are channels 2 and 3.
    if (sidechainChannels > 0 && (externalKeyParameter == nullptr || externalKeyParameter->get()))
    {
        keyCount = juce::jmin (2, sidechainChannels);
        for (int c = 0; c < keyCount; ++c)
            keys[c] = buffer.getReadPointer (mainChannels + c);
    }

    meters.meterInput (buffer, mainChannels, meterCoefficient, isOpenRack());
    // This is read before rendering because the fade may run out inside this block. The block
    // still contains a blend in that case, so its peak has to be measured from the buffer and not
    // taken from the live rack.
    const bool crossfading = crossfadeRemaining.load (std::memory_order_relaxed) > 0;

    if (! renderCrossfade (buffer, buffer.getNumSamples(), keyCount > 0 ? keys : nullptr, keyCount, rackBypass))
        silence (buffer);
    else
    {
        meters.meterOutput (buffer, mainChannels, meterCoefficient);
        meters.inputPeak.store (liveRack->getInputPeak(), std::memory_order_relaxed);
        meters.outputPeak.store (crossfading ? ProcessorMeters::blockPeak (buffer, mainChannels) : liveRack->getOutputPeak(),
                                 std::memory_order_relaxed);
    }
    // Subtracting 1 clears only bit 0. If pauseAudio came in during the block, busy goes from 3 to
    // 2 and the pause stands; storing 0 here would cancel it.
    busy.fetch_sub (1, std::memory_order_acq_rel);
}

void PluginProcessor::pushHostAutomation() noexcept
{
    // The counter is read before the slots are scanned. A change that arrives during the scan
    // moves it past the value stored at the end, so the next block scans again.
    const auto counter = registry.changeCounter();
    if (counter == slotCounterSeenAudio)
        return;
    bool retry = false;
    for (int i = 0; i < registry.slotCount(); ++i)
    {
        auto* slot = registry.slot (i);
        if (slot == nullptr)
            continue;
        // Value and stamp come from one word read once, so they belong together. The stamp tells
        // whether this slot has changed since the audio thread last handled it.
        const auto word = slot->valueWord();
        const auto stamp = automation::Slot::stampOf (word);
        if (stamp == slotStampsAudio[(size_t) i].load (std::memory_order_relaxed))
            continue;
        const auto target = registry.liveTarget (i);
        if ((target & automation::Registry::liveTargetFlag) != 0)
        {
            const float value = automation::quantise (automation::Slot::valueOf (word), automation::Registry::targetSteps (target));
            if (liveRack->setParameterRealtime (automation::Registry::targetModule (target),
                                                automation::Registry::targetParameter (target), value)
                == RackRuntime::busyRetry)
            {
                // The rack could not take the value now, so neither the stamp nor the counter is
                // marked as seen and the next block tries again. A slot without a live target does
                // have its stamp stored, which drops that change.
                retry = true;
                continue;
            }
        }
        slotStampsAudio[(size_t) i].store (stamp, std::memory_order_relaxed);
    }
    if (! retry)
        slotCounterSeenAudio = counter;
}

// Renders the live rack in place and, while a fade runs, the outgoing rack into a scratch buffer.
// The count n falls by one for each frame: above the fade length the old output is heard alone,
// below it the two are blended linearly. False is returned only when the live stage fails.
bool PluginProcessor::renderCrossfade (juce::AudioBuffer<float>& buffer, int numSamples, const float* const* keys,
                                       int numKeys, bool rackBypass) noexcept
{
    int n = crossfadeRemaining.load (std::memory_order_relaxed);
    const bool runningAtEntry = n > 0;
    // Without an outgoing rack the fade ends at once. Because runningAtEntry was taken before
    // this, the cleared count and the finished flag are still stored below.
    if (n > 0 && outgoingRack != nullptr)
        outgoingRack->setBypassed (rackBypass);
    else
        n = 0;

    const int capacity = juce::jmax (1, crossfadeScratch.getNumSamples());
    const int channels = juce::jmin (mainChannels, 2);
    const int fade = juce::jmax (1, crossfadeLength);

    // The scratch buffer sets the largest chunk, so a longer block is split: 1200 frames at a
    // capacity of 512 run as 512, 512 and 176. The fade count carries on across the chunks.
    for (int start = 0; start < numSamples; start += capacity)
    {
        const int length = juce::jmin (capacity, numSamples - start);
        float* live[2] {};
        float* old[2] {};
        const float* chunkKeys[2] {};
        for (int c = 0; c < channels; ++c)
        {
            live[c] = buffer.getWritePointer (c, start);
            old[c] = crossfadeScratch.getWritePointer (c);
        }
        for (int c = 0; c < numKeys; ++c)
            chunkKeys[c] = keys[c] + start;

        // The live stage overwrites its buffer, so the dry input has to be copied for the old rack
        // before that render.
        if (n > 0)
            for (int c = 0; c < channels; ++c)
                std::copy (live[c], live[c] + length, old[c]);

        if (! liveStage->render (*liveRack, live, channels, length, numKeys > 0 ? chunkKeys : nullptr, numKeys))
            return false;
        if (n <= 0)
            continue;

        if (! outgoingStage->render (*outgoingRack, old, channels, length, numKeys > 0 ? chunkKeys : nullptr, numKeys))
        {
            n = 0; // the new rack is heard alone
            continue;
        }

        // With n = 1504, a fade of 1440 and a chunk of 512, the first 64 frames come from the old
        // rack alone. That brings n to 1440, and blending begins at frame 64 of the chunk.
        const int hold = juce::jmin (juce::jmax (0, n - fade), length);
        for (int c = 0; c < channels; ++c)
            std::copy (old[c], old[c] + hold, live[c]);
        n -= hold;
        for (int i = hold; i < length && n > 0; ++i)
        {
            // The weight of the new rack starts at 1 / fade, when n equals fade, and reaches
            // exactly 1 when n is 1. The last blended frame is thus purely the new rack, and the
            // switch that follows makes no step.
            const float w = (float) (fade - n + 1) / (float) fade;
            for (int c = 0; c < channels; ++c)
                live[c][i] = (live[c][i] - old[c][i]) * w + old[c][i];
            --n;
        }
    }

    // The release store pairs with the acquire load in retireOutgoingRack, which frees the old
    // rack later.
    if (runningAtEntry)
    {
        crossfadeRemaining.store (n, std::memory_order_relaxed);
        if (n == 0)
            crossfadeFinished.store (true, std::memory_order_release);
    }
    tailSeconds.store (liveRack->getTailSeconds(), std::memory_order_relaxed);
    return true;
}

// Renders a block from the published pair while the state side holds the pause. Automation,
// macros, links and tempo are not touched here, so the rack keeps the values it last had. False
// tells processBlockCore to retry the ordinary path or fall silent.
bool PluginProcessor::renderPaused (juce::AudioBuffer<float>& buffer, bool forcedBypassFlag) noexcept
{
    bool expected = false;
    // The flag is raised before the pair is loaded, because withdrawPublishedPair clears the
    // pointer and then waits on this flag. Each way out has to lower it again, or that wait would
    // not end.
    if (! pausedRenderBusy.compare_exchange_strong (expected, true, std::memory_order_acq_rel))
        return false;

    auto* pair = publishedPair.load (std::memory_order_acquire);
    // Anything but 2 means the pause is over or an ordinary block is inside, and then the pair
    // must be left alone.
    if (pair == nullptr || busy.load (std::memory_order_acquire) != 2
        || buffer.getNumChannels() != mainChannels + sidechainChannels)
    {
        pausedRenderBusy.store (false, std::memory_order_release);
        return false;
    }

    juce::ScopedNoDenormals noDenormals;
    meters.meterInput (buffer, mainChannels, meterCoefficient, isOpenRack());
    pair->rack->setBypassed (forcedBypassFlag || bypassParameterOn());

    const float* keys[2] {};
    const int keyCount = juce::jmin (2, sidechainChannels);
    const int channels = juce::jmin (mainChannels, 2);
    const int capacity = juce::jmax (1, blockCapacity);
    for (int start = 0; start < buffer.getNumSamples(); start += capacity)
    {
        const int length = juce::jmin (capacity, buffer.getNumSamples() - start);
        float* chunk[2] {};
        for (int c = 0; c < channels; ++c)
            chunk[c] = buffer.getWritePointer (c, start);
        for (int c = 0; c < keyCount; ++c)
            keys[c] = buffer.getReadPointer (mainChannels + c, start);
        if (! pair->stage->render (*pair->rack, chunk, channels, length, keyCount > 0 ? keys : nullptr, keyCount))
        {
            pausedRenderBusy.store (false, std::memory_order_release);
            return false;
        }
    }

    meters.meterOutput (buffer, mainChannels, meterCoefficient);
    meters.inputPeak.store (pair->rack->getInputPeak(), std::memory_order_relaxed);
    meters.outputPeak.store (pair->rack->getOutputPeak(), std::memory_order_relaxed);
    pausedRenderBusy.store (false, std::memory_order_release);
    return true;
}

//==============================================================================
juce::Result PluginProcessor::loadPreset (const juce::XmlElement& preset)
{
    // The lock is held from reading the running modules until the new state is in, so the locked
    // mix cannot come from a rack that has since been replaced. applyRackState locks stateLock
    // again, so the mutex has to allow the same thread to enter twice.
    std::lock_guard guard (stateLock);
    auto copy = keepLockedWetMix (preset, editRack->moduleRefs());
    return applyRackState (copy != nullptr ? *copy : preset, {}, false, true, nullptr, nullptr);
}

// Checks and builds first, then swaps. Each failure returns before pauseAudio is called here, so a
// rejected preset does not replace the running racks; after that point no step returns an error.
// When only values differ, the live path updates the playing racks and returns early.
juce::Result PluginProcessor::applyRackState (const juce::XmlElement& preset, const juce::var& document, bool hasDocument,
                                              bool liveUpdateAllowed, std::unique_ptr<juce::XmlElement> baseTree,
                                              const automation::StoredAutomation* automationData)
{
    std::lock_guard guard (stateLock);
    if (hasDocument && ! document.isVoid())
        if (auto bounded = checkJsonBounds (document); bounded.failed())
            return reportResult (bounded);

    auto scratch = std::make_unique<RackRuntime>();
    if (auto loaded = scratch->restoreFromXml (preset); loaded.failed())
        return reportResult (loaded);

    const auto scratchModules = scratch->moduleRefs();
    if (! isOpenRack() && (scratchModules.size() != 1 || scratchModules.front().typeId != typeId))
        return reportResult (juce::Result::fail ("This effect requires its own single-module state."));

    // The racks are built from this rewritten tree. Quality, lowLatency, fixedLatency, bypass and
    // linkScope are still read from the preset as it was given.
    auto normalised = scratch->toPresetXml();

    // The in-place path stores the page's document and the new UiState too, so it answers to the
    // same bound as a rebuild, measured before anything changes; the rebuild reuses the measure.
    const auto documentToKeep = hasDocument ? document : editorDocument;
    juce::int64 stateSize = 0;
    bool measured = false;
    // Stored automation or a new base tree needs the full rebuild, so either one rules out the
    // in-place path even when live updates are allowed.
    const bool livePath = liveUpdateAllowed && automationData == nullptr && baseTree == nullptr;
    if (livePath && (hasDocument || uiStateText (preset) != editRack->uiStateJson()))
    {
        if (auto checked = measureHostState (*scratch, documentToKeep, lastRestoredHostState.get(), stateSize); checked.failed())
            return reportResult (checked);
        measured = true;
    }

    // Only values changed: the playing racks take them in place.
    if (livePath && applyLiveUpdate (*scratch, *normalised).wasOk())
    {
        adoptLiveUpdate (readsTrue (preset, "bypass"), preset.getChildByName ("UiState"), document, hasDocument);
        if (measured)
            rackStateSize = stateSize;
        return juce::Result::ok();
    }
    const auto keptBindings = keepBindingsForRebind (liveUpdateAllowed, automationData != nullptr, baseTree != nullptr);

    // Mono buses cannot play Lancet EQ bands placed Left, Right, Mid or Side.
    int monoBandsOff = 0;
    std::unique_ptr<juce::XmlElement> monoCopy;
    if (prepared && mainChannels == 1)
    {
        // The previous values are consulted only for a live change, which lets a band the user has
        // just switched on stay on. A restored state has all its off-centre bands switched off.
        // Only the live rack is built from this copy, so the edit rack keeps the bands as they
        // were set.
        const auto previous = editRack->moduleRefs();
        const bool usePrevious = liveUpdateAllowed && automationData == nullptr;
        monoCopy = applyMonoBandRule (*normalised, usePrevious ? &previous : nullptr, monoBandsOff);
    }
    const juce::XmlElement& tree = monoCopy != nullptr ? *monoCopy : *normalised;

    auto rack = std::make_unique<RackRuntime>();
    std::unique_ptr<juce::XmlElement> keyedTree;
    if (externalKeyParameter != nullptr && sidechainChannels >= 1)
    {
        // The external key is written into a separate copy that only the live rack loads. The edit
        // rack, and with it the state that is saved, keeps the module's own key setting.
        keyedTree = std::make_unique<juce::XmlElement> (tree);
        keyedTree->setAttribute ("schemaVersion", 2);
        if (auto* modulesElement = keyedTree->getChildByName ("Modules"))
            if (auto* first = modulesElement->getChildByName ("Module"))
                first->setAttribute ("key", "external");
        rack->setKeyFollowsHost (true);
    }
    if (auto loaded = rack->restoreFromXml (keyedTree != nullptr ? *keyedTree : tree); loaded.failed())
        return reportResult (loaded);
    rack->setTempo (tempo.load (std::memory_order_relaxed));

    int unavailable = 0;
    // Modules without an engine do not make the preset fail. The state is kept, but the rack is
    // not prepared and audioReady stays false, so the output is silent.
    for (const auto& module : scratchModules)
        if (! hasIntegratedEngine (toView (module.typeId)))
            ++unavailable;

    // A missing attribute means 2x, or 1x for an empty rack and for shuntcomp. An attribute that
    // is present must be one of the three accepted texts, so an empty one is an error.
    juce::String quality = preset.getStringAttribute ("quality");
    if (! preset.hasAttribute ("quality"))
        quality = (scratchModules.empty() || typeId == "shuntcomp") ? "1x" : "2x";
    if (quality != "1x" && quality != "2x" && quality != "4x")
        return reportResult (juce::Result::fail ("Rack quality is 1x, 2x or 4x."));
    // getIntValue reads the leading digits, so 4x gives 4. The factor in use is 1 until the
    // processor is prepared, and effectiveQuality may then allow less than was requested; both
    // numbers are kept for the status text.
    const int requested = quality.getIntValue();
    const int factor = (prepared && ! scratchModules.empty()) ? effectiveQuality (requested, sampleRate) : 1;
    const bool lowLatency = readsTrue (preset, "lowLatency");
    rack->setLowLatency (lowLatency);

    int latency = 0, pad = 0, oversamplerLatency = 0;
    std::unique_ptr<juce::dsp::Oversampling<float>> mainOversampler, keyOversampler;
    if (prepared && unavailable == 0)
    {
        if (auto ready = rack->prepare (sampleRate * factor, mainChannels); ready.failed())
            return reportResult (ready);
        latency = rack->latencySamples();
        if (factor > 1)
        {
            mainOversampler = makeOversampler (mainChannels, factor, blockCapacity);
            if (sidechainChannels > 0)
                keyOversampler = makeOversampler (sidechainChannels, factor, blockCapacity);
            // The pad brings the rack's latency up to a whole number of host samples. A latency of
            // 101 at factor 4 gives (4 - 1) % 4 = 3, and 104 / 4 = 26 host samples, plus those of
            // the oversampler. The outer remainder makes the pad 0 when the latency already
            // divides evenly.
            pad = (factor - latency % factor) % factor;
            oversamplerLatency = (int) roundHalfAway (mainOversampler->getLatencyInSamples());
            latency = (latency + pad) / factor + oversamplerLatency;
        }
    }

    const int ownLatency = latency;
    // With fixedLatency the reported figure is the largest among the qualities that can run at
    // this rate, so changing quality does not move it. Throwaway racks are prepared to learn the
    // others; the current factor is skipped because its latency is already counted.
    if (prepared && unavailable == 0 && ! scratchModules.empty() && readsTrue (preset, "fixedLatency"))
    {
        for (const int probeFactor : { 1, 2, 4 })
        {
            if (probeFactor == factor || effectiveQuality (probeFactor, sampleRate) != probeFactor)
                continue;
            RackRuntime probe;
            probe.setLowLatency (lowLatency);
            if (auto loaded = probe.restoreFromXml (tree); loaded.failed())
                return reportResult (loaded);
            if (auto ready = probe.prepare (sampleRate * probeFactor, mainChannels); ready.failed())
                return reportResult (ready);
            // Rounds up to whole host samples, giving the same figure the pad gives above: (101 +
            // 3) / 4 = 26.
            int probeLatency = (probe.latencySamples() + probeFactor - 1) / probeFactor;
            if (probeFactor > 1)
                probeLatency += (int) roundHalfAway (makeOversampler (mainChannels, probeFactor, blockCapacity)->getLatencyInSamples());
            latency = juce::jmax (latency, probeLatency);
        }
    }

    // A base tree passed in wins, otherwise the last restored host state is copied. The copy
    // leaves the stored tree intact in case a later check fails.
    std::unique_ptr<juce::XmlElement> base = baseTree != nullptr ? std::move (baseTree)
                                           : lastRestoredHostState != nullptr ? std::make_unique<juce::XmlElement> (*lastRestoredHostState)
                                                                              : nullptr;
    if (! measured)
        if (auto checked = measureHostState (*scratch, documentToKeep, base.get(), stateSize); checked.failed())
            return reportResult (checked);

    // A fade needs a running, prepared rack on both sides. If the latency would change, it is used
    // only while the transport plays; otherwise the switch is direct.
    const bool crossfade = liveUpdateAllowed && prepared && unavailable == 0 && audioReady.load() && liveRack != nullptr
                        && crossfadeScratch.getNumSamples() > 0 && (latency == reportedLatency.load() || transportPlaying.load (std::memory_order_relaxed));

    auto stage = std::make_unique<RenderStage>();
    stage->mainOversampler = std::move (mainOversampler);
    stage->sidechainOversampler = std::move (keyOversampler);
    stage->padLength = pad;
    // The delay makes up the difference to the reported latency: an own latency of 64 under a
    // reported 100 gets 36 samples.
    if (latency > ownLatency)
    {
        stage->fixedLatencyDelay.setSize (mainChannels, latency - ownLatency);
        stage->fixedLatencyDelay.clear();
    }

    // While the remaining count is at or above the fade length, the listener still hears only the
    // outgoing rack. That rack, not the live one, is then what a block during the pause should
    // play.
    const bool inHold = crossfadeRemaining.load() > 0 && crossfadeRemaining.load() >= crossfadeLength;
    if (crossfade)
    {
        // The pair holds plain pointers. The objects behind them are moved into members or into
        // locals of this call below, and they outlive the pair because it is withdrawn before the
        // call returns.
        pairStorage = inHold && outgoingRack != nullptr ? RenderPair { outgoingRack.get(), outgoingStage.get() }
                                                        : RenderPair { liveRack.get(), liveStage.get() };
        publishedPair.exchange (&pairStorage, std::memory_order_acq_rel);
    }

    pauseAudio();

    // Only pointer exchanges while the audio path is paused; the old objects die after the resume.
    auto previousLive = std::exchange (liveRack, std::move (rack));
    auto previousEdit = std::exchange (editRack, std::move (scratch));
    requestedQualityValue = requested;
    effectiveQualityValue = factor;
    rackStateSize = stateSize;
    auto previousStage = std::exchange (liveStage, std::move (stage));
    auto previousOutgoing = std::move (outgoingRack);
    auto previousOutgoingStage = std::move (outgoingStage);
    // The count is taken again now that ordinary blocks are stopped, since it may have run down
    // after inHold was computed. The decision on which rack to keep rests on this value.
    const int remainingBefore = crossfadeRemaining.exchange (0);
    crossfadeFinished.store (false);

    if (crossfade && previousStage != nullptr)
    {
        // If blending had not begun, the old outgoing rack stays the one to fade from, so quick
        // successive changes do not jump to a rack nobody has heard yet. Otherwise the rack that
        // was live until now fades out.
        const bool keep = remainingBefore > 0 && remainingBefore >= crossfadeLength && previousOutgoing != nullptr;
        outgoingRack = keep ? std::move (previousOutgoing) : std::move (previousLive);
        outgoingStage = keep ? std::move (previousOutgoingStage) : std::move (previousStage);
        crossfadeLength = juce::jmax (1, (int) roundHalfAway (0.03 * sampleRate));
        // The fade lasts 30 ms, 1440 frames at 48 kHz. The latencies are added in front of it as a
        // hold, which gives the new rack time to deliver its first delayed output: a latency of 64
        // without oversampling makes 1504.
        crossfadeRemaining.store (crossfadeLength + oversamplerLatency + latency);
    }

    editorDocument = documentToKeep;
    lastRestoredHostState = std::move (base);

    const bool presetBypass = readsTrue (preset, "bypass");
    // A live load tells the host about the new bypass value, while a restored state that brings a
    // document sets it without notifying. A rebuild from prepareToPlay does neither.
    if (liveUpdateAllowed)
        bypassParameter->setValueNotifyingHost (presetBypass ? 1.0f : 0.0f);
    else if (hasDocument)
        static_cast<juce::AudioProcessorParameter*> (bypassParameter)->setValue (presetBypass ? 1.0f : 0.0f);

    // This follows the exchange of the racks, so automation is restored against the new edit and
    // live racks. The bindings it may keep were gathered before the old ones were replaced.
    const bool automationChanged = restoreAutomation (automationData, liveUpdateAllowed, keptBindings, preset);

    // A missing or unknown scope becomes an empty string, and the links are published again with
    // it.
    const auto scope = preset.getStringAttribute ("linkScope");
    linkScope = isValidLinkScope (scope) ? scope : juce::String();
    publishLinks();
    if (automationChanged)
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true));

    automationRevision.fetch_add (1);
    meters.reset();
    reportedLatency.store (latency);
    tailSeconds.store (prepared && unavailable == 0 ? liveRack->getTailSeconds() : 0.0);
    setLatencySamples (latency);
    audioReady.store (prepared && unavailable == 0);

    juce::String text;
    if (unavailable > 0)
        text = juce::String (unavailable) + " unavailable module(s) preserved. Audio is silent until the missing engines are resolved.";
    else if (prepared)
    {
        const auto editGraph = editRack->graphCopy();
        const auto bindings = graph::bindingsOf (scratchModules);
        bool anyExternal = false;
        for (const auto& module : scratchModules)
            anyExternal = anyExternal || module.externalKey;
        text = statusText ((int) scratchModules.size(), editGraph.isDefault (bindings), (int) editGraph.buses.size(),
                           (int) editGraph.routes.size(), anyExternal);
    }
    else
        text = "State accepted; host preparation pending.";
    if (monoBandsOff > 0)
        text << " Lancet EQ: " << monoBandsOff
             << " band(s) placed Left, Right, Mid or Side are not applied on this mono bus; they play again on a stereo bus.";
    {
        std::lock_guard statusGuard (statusLock);
        status = text;
    }

    // Storing 0 ends the pause; bit 0 cannot be set at this point because no block can claim busy
    // during it. The release makes the fields written above visible to the next block. When the
    // audio is not ready the pause stays, and blocks remain silent.
    if (audioReady.load())
        busy.store (0, std::memory_order_release);
    // The pair is withdrawn after the resume, so blocks have a rack to play throughout the swap.
    // It must also come before the return, where the replaced racks and stages are destroyed.
    if (crossfade)
        withdrawPublishedPair();
    return juce::Result::ok();
}

// Reads the quality values, the slot bindings and the live rack, so applyRackState has to call it
// after it has exchanged the racks and restored the automation.
juce::String PluginProcessor::statusText (int moduleCount, bool defaultGraph, int busCount, int sendCount,
                                          bool anyExternalKey) const
{
    juce::String text;
    if (defaultGraph)
        text << "Native serial audio ready: " << moduleCount << " module(s)";
    else
        text << "Native graph audio ready: " << moduleCount << " module(s) on " << busCount << " bus(es), " << sendCount
             << " send(s), merges aligned";
    text << ", rack quality " << effectiveQualityValue << "x";
    // The second figure appears when the factor in use differs from the one asked for, for example
    // 4x requested and 2x running.
    if (effectiveQualityValue != requestedQualityValue)
        text << " (" << requestedQualityValue << "x requested; the engines run up to 192 kHz)";
    text << ". Host automation: " << registry.boundCount() << " of " << registry.slotCount() << " slots bound, block rate.";
    if (anyExternalKey)
    {
        if (sidechainChannels < 1)
            text << " External key: the host sidechain is not connected, so keyed modules hear silence.";
        else
            text << " External key: " << sidechainChannels << " channel(s).";
    }
    if (liveRack != nullptr)
        if (const int lateness = liveRack->duckingLateness(); lateness >= 1)
            text << " A ducking detector arrives " << lateness << " samples after its ducking point.";
    text << " Partial engine capabilities remain under development.";
    return text;
}
} // namespace vantor
