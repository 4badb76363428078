// Host automation slots and macros on the processor: binding and release, the rebind after a rack
// change, the message-thread catch-up, editor edits with their hold window, the debug log, the stored
// Automation element and the macro tables. The audio-thread halves are pushHostAutomation (block path)
// and applyMacros (below); both read only atomics and fixed tables.
#include "rack/PluginProcessor.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ParamSpec.h"
#include "rack/RackRuntime.h"
#include "rack/automation/AutomationDebugLog.h"
#include "state/PresetXml.h"

namespace vantor
{
namespace
{
using automation::Slot;

// A type the catalogue doesn't know yields 0 instead of an error, so callers can compare schema
// numbers without a null check of their own.
int catalogueSchema (const juce::String& typeId)
{
    const auto* info = findModule (toView (typeId));
    return info != nullptr ? info->parameterSchema : 0;
}

/** Bindings follow the last module of a uuid. */
int lastModuleIndex (const std::vector<graph::ModuleRef>& modules, const juce::String& uuid)
{
    // Searching from the back makes the last duplicate win: with the same uuid at positions 1 and
    // 3 the result is 3. An empty list never enters the loop and falls through to -1.
    for (int i = (int) modules.size(); --i >= 0;)
        if (modules[(size_t) i].uuid == uuid)
            return i;
    return -1;
}

// Says only that parameter information changed. Values reach the host separately, through the
// slots' own notifications.
juce::AudioProcessorListener::ChangeDetails parameterInfoChanged()
{
    return juce::AudioProcessorListener::ChangeDetails().withParameterInfoChanged (true);
}

/** Sets the value of a Parameter of the Module with the uuid in a VantorPreset tree. */
void setTreeValue (juce::XmlElement& tree, const juce::String& uuid, const juce::String& parameterId, float value)
{
    // A tree without a Modules element is left as it is, with no error to the caller.
    auto* modules = tree.getChildByName ("Modules");
    if (modules == nullptr)
        return;
    for (auto* module : modules->getChildWithTagNameIterator ("Module"))
    {
        // The loop does not stop at the first match, so with a duplicated uuid the last module,
        // the one the bindings follow, is written too.
        if (module->getStringAttribute ("uuid") != uuid)
            continue;
        if (auto* parameters = module->getChildByName ("Parameters"))
            for (auto* parameter : parameters->getChildWithTagNameIterator ("Parameter"))
                if (parameter->getStringAttribute ("id") == parameterId)
                    parameter->setAttribute ("value", (double) value);
    }
}
} // namespace

//==============================================================================
void PluginProcessor::initialiseAutomation()
{
    // The marker file is looked up when this runs. Without it automationDebugLog stays an empty
    // File, which logAutomation and flushLaneEvents use as their off switch.
    const auto folder = automation::debugFolder();
    if (folder.getChildFile ("automation-debug.on").existsAsFile())
    {
        automationDebugLog = folder.getChildFile ("automation-debug.log");
        registry.setDebugLog (true);
    }

    // The host state stores the bindings and macro positions and brings them back through these.
    automationState.catchUp = [this] { catchUpHostAutomation(); };
    automationState.write = [this] { return writeAutomationXml(); };
    // The element is parsed into a fresh object that is handed over only on success, so a failed
    // read leaves the caller's pointer as it was. These callbacks capture this and must not be
    // called after the processor is gone.
    automationState.read = [this] (const juce::XmlElement* element, std::shared_ptr<const automation::StoredAutomation>& parsed) {
        auto read = std::make_shared<automation::StoredAutomation>();
        const auto result = readAutomationXml (element, *read);
        if (result.wasOk())
            parsed = std::move (read);
        return result;
    };
}

void PluginProcessor::logAutomation (const juce::String& text)
{
    // The test comes after the caller has built the text, so the string is paid for even with the
    // log off.
    if (automationDebugLog != juce::File())
        automation::appendDebugText (automationDebugLog, automation::debugLine (registry.now(), text));
}

// Copies the lane events recorded since the last flush into the debug file, as one append per
// call.
void PluginProcessor::flushLaneEvents()
{
    if (automationDebugLog == juce::File())
        return;
    // The write index is read once, so events that arrive during the copy wait for the next flush.
    // With a write index of 300 and a last flush at 10, the distance of 290 exceeds the ring's
    // 256, so reading starts at 44 and events 10 to 43 are lost.
    const auto write = registry.laneWriteIndex();
    // The ring keeps the last 256 events; older ones are gone.
    auto position = write - laneFlushIndex > (std::uint32_t) automation::laneRingSize ? write - (std::uint32_t) automation::laneRingSize
                                                                                      : laneFlushIndex;
    juce::String lines;
    // Testing for inequality rather than less-than also ends the loop when the unsigned index has
    // wrapped round to a small number.
    for (; position != write; ++position)
    {
        const auto event = registry.laneEvent (position);
        lines << automation::debugLine (automation::Registry::laneClock (event), automation::laneText (event));
    }
    laneFlushIndex = write;
    automation::appendDebugText (automationDebugLog, lines);
}

//==============================================================================
juce::Result PluginProcessor::bindParameter (const juce::String& uuid, const juce::String& parameterId, int* slotOut)
{
    // The lock is held across the whole bind, and catchUpHostAutomation takes stateLock again on
    // the same thread, so it has to be a recursive lock.
    std::lock_guard guard (stateLock);
    // Outstanding host, macro and link changes reach the edit rack first. Otherwise the value
    // copied into the new slot below could already be outdated.
    catchUpHostAutomation();

    const auto modules = editRack->moduleRefs();
    const int moduleIndex = lastModuleIndex (modules, uuid);
    if (moduleIndex < 0)
        return reportResult (juce::Result::fail ("Module UUID not found."));
    const auto& module = modules[(size_t) moduleIndex];
    const auto type = toView (module.typeId);
    if (! hasIntegratedEngine (type))
        return reportResult (juce::Result::fail ("Unavailable module: its preserved data cannot be automated."));
    // The index is checked against the module's own value list as well, because that list is
    // indexed with it further down.
    const int parameter = automation::parameterIndex (type, toView (parameterId));
    if (parameter < 0 || (size_t) parameter >= module.values.size())
        return reportResult (juce::Result::fail ("Unknown parameter ID for " + module.typeId + "."));

    // The schema number becomes part of the binding. rebindSlots compares it with the catalogue
    // later and deactivates the slot when the two differ.
    const int schema = catalogueSchema (module.typeId);
    // Binding the same control twice returns the slot it already has, without writing its value or
    // telling the host again.
    if (const int existing = registry.findBinding (uuid, module.typeId, parameterId, schema); existing >= 0)
    {
        if (slotOut != nullptr)
            *slotOut = existing;
        return juce::Result::ok();
    }

    // The lowest free slot is taken. Slots whose binding is inactive, for instance because the
    // module is missing, still count as used until they are released.
    for (int j = 0; j < registry.slotCount(); ++j)
    {
        if (registry.binding (j).status != automation::statusFree)
            continue;
        registry.setBinding (j, { uuid, module.typeId, parameterId, schema }, automation::statusBound);
        registry.setLiveTarget (j, moduleIndex, parameter, paramSpecs (type)[(size_t) parameter].steps);
        auto* slot = registry.slot (j);
        {
            // The inner scope limits the internal marking to this one write, so the new slot's
            // first value is not taken for a host or editor move.
            automation::restoreChangeSource internal (automation::ChangeSource::internal);
            slot->setValueNotifyingHost (module.values[(size_t) parameter]);
        }
        // Recording the stamp of our own write keeps the next catchUpHostAutomation from treating
        // it as a host change and applying it to the edit rack again.
        slotStampsMessage[(size_t) j] = Slot::stampOf (slot->valueWord());
        updateHostDisplay (parameterInfoChanged());
        automationRevision.fetch_add (1);
        if (slotOut != nullptr)
            *slotOut = j;
        return juce::Result::ok();
    }
    return reportResult (juce::Result::fail ("All " + juce::String (registry.slotCount())
                                             + " host automation slots are in use. Release unused or inactive slots first."));
}

// Uses the processor's own type, so the uuid must belong to a module of that type. Results are
// ignored: a parameter that fails to bind does not stop the ones after it.
void PluginProcessor::bindEveryParameter (const juce::String& uuid)
{
    // Parameters that cannot be automated keep their (inactive) slot; binding them would only put a
    // refusal into the status line of a freshly made product.
    for (const auto& spec : paramSpecs (toView (typeId)))
        if (automation::parameterIndex (toView (typeId), toView (spec.id)) >= 0)
            bindParameter (uuid, spec.id);
}

// The registry is keyed by type and schema besides uuid and parameter, so the module is looked up
// in the edit rack first to supply them. An unknown uuid, a type outside the catalogue and an
// unbound parameter all give a negative result.
int PluginProcessor::findSlotForParameter (const juce::String& uuid, const juce::String& parameterId)
{
    std::lock_guard guard (stateLock);
    const auto modules = editRack->moduleRefs();
    for (const auto& module : modules)
        if (module.uuid == uuid)
        {
            const auto* info = findModule (toView (module.typeId));
            return info != nullptr ? registry.findBinding (uuid, module.typeId, parameterId, info->parameterSchema) : -1;
        }
    return -1;
}

bool PluginProcessor::releaseSlot (int index)
{
    std::lock_guard guard (stateLock);
    // An index outside the registry and a slot that is already free both return false, so true
    // means that a binding was really removed.
    if (registry.slot (index) == nullptr || registry.binding (index).status == automation::statusFree)
        return false;
    // The live target goes before the binding, so the slot stops pointing into the live rack
    // before it is marked free. The slot's value itself is not reset.
    registry.clearLiveTarget (index);
    registry.setBinding (index, {}, automation::statusFree);
    return true;
}

void PluginProcessor::endActiveGesture()
{
    std::lock_guard guard (stateLock);
    // With no gesture open the index is -1 and there is no slot to end. Resetting it below means a
    // second call does not send the host another gesture end.
    if (auto* slot = registry.slot (activeGestureSlot))
        slot->endChangeGesture();
    activeGestureSlot = -1;
}

//==============================================================================
void PluginProcessor::rebindSlots (bool notifyHost, const std::vector<automation::KeptBinding>& stored)
{
    // Resolves each binding against the modules now in the edit rack, then settles which value
    // wins, the slot's or the rack's. The edit rack must therefore already hold its new content
    // when this is called.
    std::lock_guard guard (stateLock);
    const auto modules = editRack->moduleRefs();
    bool conflict = false, statusChanged = false;

    for (int e = 0; e < registry.slotCount(); ++e)
    {
        auto* slot = registry.slot (e);
        const auto binding = registry.binding (e);
        // seen is the stamp both the audio and the message side will be told they have handled.
        // The branches below change it when this function writes the slot, or when a host write
        // must stay outstanding.
        std::uint32_t seen = Slot::stampOf (slot->valueWord());

        if (binding.status == automation::statusFree)
        {
            registry.clearLiveTarget (e);
        }
        else
        {
            // Module positions may have changed with the rack, so the index is looked up afresh
            // from the uuid instead of being carried over.
            const int m = lastModuleIndex (modules, binding.moduleUuid);
            int parameter = -1;
            std::uint8_t status = automation::statusBound;
            // The order matters. The missing-module test must come first because the later tests
            // index modules with m, and parameter is assigned only in the last condition, so it is
            // valid only when the status stays bound.
            if (m < 0 || ! hasIntegratedEngine (toView (modules[(size_t) m].typeId)))
                status = automation::statusMissingModule;
            else if (modules[(size_t) m].typeId != binding.typeId)
                status = automation::statusTypeChanged;
            else if (catalogueSchema (binding.typeId) != binding.parameterSchema)
                status = automation::statusSchemaChanged;
            else if (parameter = automation::parameterIndex (toView (binding.typeId), toView (binding.parameterId));
                     parameter < 0 || (size_t) parameter >= modules[(size_t) m].values.size())
                status = automation::statusUnknownParameter;
            // setStatus stands on the left of the or so that it runs for each slot. The other way
            // round, the first change would short-circuit it for the slots that follow.
            statusChanged = registry.setStatus (e, status) || statusChanged;

            if (status == automation::statusBound)
            {
                const auto& module = modules[(size_t) m];
                // Set even when the status did not change, since the same module may now sit at
                // another index.
                registry.setLiveTarget (e, m, parameter, paramSpecs (toView (module.typeId))[(size_t) parameter].steps);
                const float u = module.values[(size_t) parameter];

                // A kept entry counts only if the slot still controls the same parameter. A slot
                // bound to something else in the meantime is treated as having no kept word.
                const automation::KeptBinding* kept = nullptr;
                for (const auto& candidate : stored)
                    if (candidate.slot == e && candidate.binding.sameControl (binding))
                        kept = &candidate;

                if (kept != nullptr)
                {
                    bool hostWroteMeanwhile = false;
                    // The rack holds a value other than the one the slot had when the bindings
                    // were kept, so the slot has to follow, provided the host has not moved it
                    // since.
                    if (Slot::valueOf (kept->word) != u)
                    {
                        // The exchange succeeds only while the slot still holds the kept word.
                        // With a kept stamp of 7 and value 0.3, and a rack value of 0.5, the slot
                        // becomes stamp 8 with 0.5. If the host has written in between, the word
                        // differs, nothing is overwritten and the host's value stands.
                        if (slot->replaceWord (kept->word, Slot::makeWord (Slot::stampOf (kept->word) + 1u, u)))
                        {
                            // Exchanging the word directly goes round the slot's usual setter, so
                            // the change note and the gesture with its value message are issued by
                            // hand.
                            registry.noteChange();
                            slot->beginChangeGesture();
                            slot->sendValueChangedMessageToListeners (u);
                            slot->endChangeGesture();
                        }
                        else
                            hostWroteMeanwhile = true;
                    }
                    else if (slot->valueWord() != kept->word)
                        hostWroteMeanwhile = true;

                    // Read again because a successful exchange has advanced the stamp. Keeping the
                    // earlier one would make this function's own write look like a host move.
                    seen = Slot::stampOf (slot->valueWord());
                    if (hostWroteMeanwhile)
                    {
                        // The host value wins: leave its stamp unseen, so the next block carries it
                        // into the new live rack and the next catch-up into the edit rack.
                        conflict = true;
                        // For example, with a kept stamp of 7 and a host write at 8, storing 7
                        // makes the next comparison find 8 and take the value.
                        seen = Slot::stampOf (kept->word);
                    }
                }
                else if (slot->getValue() != u)
                {
                    // Without a kept word the rack's value wins outright. The write is marked
                    // internal, and it is wrapped in a gesture only when the host is to be
                    // notified.
                    automation::restoreChangeSource internal (automation::ChangeSource::internal);
                    if (notifyHost)
                    {
                        slot->beginChangeGesture();
                        slot->setValueNotifyingHost (u);
                        slot->endChangeGesture();
                    }
                    else
                        slot->setValue (u);
                    seen = Slot::stampOf (slot->valueWord());
                }
            }
            else
            {
                // A drag in progress on a slot that lost its parameter is closed here, so the host
                // is not left with an open gesture.
                if (activeGestureSlot == e)
                    endActiveGesture();
                registry.clearLiveTarget (e);
            }
        }

        // Both sides get the same stamp, so a slot is outstanding either for both racks or for
        // neither.
        slotStampsAudio[(size_t) e].store (seen, std::memory_order_relaxed);
        slotStampsMessage[(size_t) e] = seen;
    }

    // Set one behind the current count, so the next block finds a difference and looks at the
    // slots even if no further write arrives. With a count of 41 it is set to 40.
    if (conflict)
        slotCounterSeenAudio = registry.changeCounter() - 1;
    if (statusChanged)
        updateHostDisplay (parameterInfoChanged());
}

// Must run before the rack is replaced. The words taken here are what rebindSlots later expects to
// find in the slots, and any difference then means that the host wrote during the rebuild.
std::vector<automation::KeptBinding> PluginProcessor::keepBindingsForRebind (bool liveUpdateAllowed, bool automationGiven,
                                                                              bool baseTreeGiven)
{
    std::vector<automation::KeptBinding> kept;
    if (automationGiven)
    {
        // The state brings its own bindings, so none of the present ones are worth keeping and an
        // open drag loses its slot.
        endActiveGesture();
        return kept;
    }
    // When no live update is allowed the list stays empty, and rebindSlots then lets the rack's
    // values win.
    if (liveUpdateAllowed)
        for (int i = 0; i < registry.slotCount(); ++i)
            if (registry.binding (i).status != automation::statusFree)
                kept.push_back ({ i, registry.binding (i), registry.slot (i)->valueWord() });
    if (baseTreeGiven)
        endActiveGesture();
    return kept;
}

bool PluginProcessor::restoreAutomation (const automation::StoredAutomation* data, bool liveUpdateAllowed,
                                         const std::vector<automation::KeptBinding>& kept, const juce::XmlElement& preset)
{
    // Null means that the state carries no automation data. The present bindings then stay and are
    // only resolved again by rebindSlots.
    if (data != nullptr)
    {
        // All slots are freed first, so those the stored data does not mention end up free instead
        // of keeping their old binding.
        for (int i = 0; i < registry.slotCount(); ++i)
            if (registry.binding (i).status != automation::statusFree)
                registry.setBinding (i, {}, automation::statusFree);
        automation::restoreChangeSource internal (automation::ChangeSource::internal);
        // bindings and values run in parallel: entry k of one belongs to entry k of the other.
        for (size_t k = 0; k < data->bindings.size(); ++k)
        {
            const auto& stored = data->bindings[k];
            if (registry.slot (stored.slot) == nullptr)
                continue;
            // Missing module is only a starting status. rebindSlots resolves the binding below and
            // raises it to bound when the module, type, schema and parameter all match.
            registry.setBinding (stored.slot, { stored.uuid, stored.typeId, stored.parameter, stored.parameterSchema },
                                 automation::statusMissingModule);
            // This value lasts for bindings that stay inactive. For one that resolves and has no
            // kept word, rebindSlots replaces it with the rack's value.
            registry.slot (stored.slot)->setValue (data->values[k]);
        }
    }

    bool slotChanged = false;
    // Outside the open rack the layout is fixed: slot i belongs to parameter i of the only module.
    // This overrides whatever the stored data put into those slots.
    if (! isOpenRack())
    {
        const auto modules = editRack->moduleRefs();
        if (const auto* info = findModule (toView (typeId)); info != nullptr && modules.size() == 1)
        {
            const auto specs = paramSpecs (toView (typeId));
            // The loop stops at the shorter of the two lists, so parameters beyond the number of
            // slots get no binding.
            for (int i = 0; i < registry.slotCount() && (size_t) i < specs.size(); ++i)
                slotChanged = registry.setBinding (i, { modules.front().uuid, typeId, specs[(size_t) i].id, info->parameterSchema },
                                                   automation::statusBound)
                           || slotChanged;
        }
    }

    // Comes after all binding changes, because it turns them into live targets and settles the
    // values.
    rebindSlots (liveUpdateAllowed, kept);
    const bool macroNamesChanged = readMacroState (preset, liveUpdateAllowed,
                                                   data != nullptr && data->macroPositionsGiven ? &data->macroPositions : nullptr);
    // Status changes found by rebindSlots are not part of this result; it informs the host of
    // those itself.
    return data != nullptr || macroNamesChanged || slotChanged;
}

//==============================================================================
bool PluginProcessor::catchUpHostAutomation()
{
    // A host write changes only the slot's word. This pass compares each bound slot's stamp with
    // the last one seen and carries the new values into the edit rack, then does the same for
    // macros and links.
    std::lock_guard guard (stateLock);
    // Flushed first, so the lane events recorded so far stand in the log ahead of the "taken"
    // lines this pass adds.
    flushLaneEvents();

    // Values whose module would change its latency wait for one rebuild of the rack. Each keeps its
    // module: two modules may share a parameter id, and two such values may arrive in one pass.
    struct Pending
    {
        juce::String uuid, parameterId;
        float value;
    };
    std::vector<Pending> pending;
    std::vector<graph::ModuleRef> modules;
    bool modulesTaken = false, changed = false;

    for (int i = 0; i < registry.slotCount(); ++i)
    {
        const auto& binding = registry.binding (i);
        auto* slot = registry.slot (i);
        if (binding.status != automation::statusBound || slot == nullptr)
            continue;
        // Stamp and value come from this single read, so they belong to the same write even if the
        // host writes again right after.
        const auto word = slot->valueWord();
        if (Slot::stampOf (word) == slotStampsMessage[(size_t) i])
            continue;
        // Marked as seen before the value is applied, so a value the rack refuses is not tried
        // again on each pass.
        slotStampsMessage[(size_t) i] = Slot::stampOf (word);

        const auto* spec = registry.slotSpec (i);
        const float v = automation::quantise (Slot::valueOf (word), spec != nullptr ? spec->steps : 0);
        const auto type = toView (binding.typeId);

        if (hasParameterDependentLatency (type))
        {
            // The module list is fetched at most once per pass, and only when a changed slot
            // belongs to a type whose latency depends on its parameters.
            if (! modulesTaken)
            {
                modules = editRack->moduleRefs();
                modulesTaken = true;
            }
            const int m = lastModuleIndex (modules, binding.moduleUuid);
            const int p = paramIndex (type, toView (binding.parameterId));
            if (m >= 0 && p >= 0 && (size_t) p < modules[(size_t) m].values.size())
            {
                // The value is tried on a copy, so the latency before and after can be compared
                // without touching the rack.
                auto candidate = modules[(size_t) m].values;
                candidate[(size_t) p] = v;
                if (! sameLatency (type, modules[(size_t) m].values, candidate))
                {
                    // For these two types a value that would change the latency is dropped: its
                    // stamp is already marked as seen and the edit rack keeps the old value.
                    if (type == "lancet" || type == "tonara")
                        continue;
                    // Before audio is ready no rebuild is collected, and the value is written
                    // straight to the edit rack below.
                    if (audioReady.load())
                    {
                        pending.push_back ({ binding.moduleUuid, binding.parameterId, v });
                        // The local copy takes the value at once, so a second latency value for
                        // the same module in this pass is judged on top of the first.
                        modules[(size_t) m].values = std::move (candidate);
                        continue;
                    }
                }
            }
        }

        if (editRack->setModuleParameter (binding.moduleUuid, binding.parameterId, v).wasOk())
        {
            logAutomation ("taken lane " + juce::String (i) + " " + binding.typeId + " " + binding.parameterId + " = "
                           + automation::sixDecimals (v));
            changed = true;
            // Keeps the local copy level with the edit rack. If it has not been fetched yet, the
            // later fetch will include this value anyway.
            if (modulesTaken)
                if (const int m = lastModuleIndex (modules, binding.moduleUuid); m >= 0)
                    if (const int p = paramIndex (type, toView (binding.parameterId)); p >= 0 && (size_t) p < modules[(size_t) m].values.size())
                        modules[(size_t) m].values[(size_t) p] = v;
        }
    }

    if (! pending.empty())
    {
        // Taken after the loop, so the tree already contains the values written directly, and all
        // collected ones go in with a single rebuild.
        auto tree = editRack->toPresetXml();
        for (const auto& value : pending)
            setTreeValue (*tree, value.uuid, value.parameterId, value.value);
        if (applyRackState (*tree, {}, false, true, nullptr, nullptr).wasOk())
            changed = true;
    }

    // Macros follow the slots, so where both moved the same parameter, the macro's value is the
    // one that stays. Each call stands left of the or so that it runs even when something has
    // changed already.
    changed = catchUpMacros() || changed;
    changed = syncLinks() || changed;
    if (changed)
        automationRevision.fetch_add (1);
    return changed;
}

juce::Result PluginProcessor::applyEditorParameter (const juce::String& uuid, const juce::String& parameterId, float value)
{
    std::lock_guard guard (stateLock);
    // Host moves still outstanding are taken first. Taken afterwards, they would overwrite the
    // value the user has just set.
    catchUpHostAutomation();
    // The live rack goes first. If it refuses the value, the function returns before the edit rack
    // and the slot are touched, so they do not run ahead of what is heard.
    if (prepared)
        if (auto live = liveRack->setModuleParameter (uuid, parameterId, value); live.failed())
            return reportResult (live);
    if (auto edited = editRack->setModuleParameter (uuid, parameterId, value); edited.failed())
        return reportResult (edited);
    if (const int slot = findSlotForParameter (uuid, parameterId); slot >= 0)
    {
        applyEditorSlotValue (slot, value);
        // The editor's value is already in the edit rack, so the slot's new stamp is marked as
        // seen and the next catch-up skips it.
        slotStampsMessage[(size_t) slot] = Slot::stampOf (registry.slot (slot)->valueWord());
    }
    return juce::Result::ok();
}

void PluginProcessor::applyEditorSlotValue (int index, float value)
{
    std::lock_guard guard (stateLock);
    auto* slot = registry.slot (index);
    // An unchanged value is not sent, which spares the host an empty gesture.
    if (slot == nullptr || slot->getValue() == value)
        return;
    automation::restoreChangeSource editor (automation::ChangeSource::editor);
    // During a drag beginSlotGesture has already opened the gesture, and a second begin and end
    // inside it would close it too early. A single edit brings its own pair.
    if (index == activeGestureSlot)
        slot->setValueNotifyingHost (value);
    else
    {
        slot->beginChangeGesture();
        slot->setValueNotifyingHost (value);
        slot->endChangeGesture();
    }
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PluginProcessor::writeAutomationXml()
{
    std::lock_guard guard (stateLock);
    // A macro without a parameter object is stored at the middle position, 0.5.
    std::array<float, macros::macroCount> values { 0.5f, 0.5f, 0.5f, 0.5f };
    for (int m = 0; m < macros::macroCount; ++m)
        if (const auto* macro = macroParameters[(size_t) m])
            values[(size_t) m] = macro->getValue();
    return automation::writeAutomationElement (registry, values);
}

juce::Result PluginProcessor::readAutomationXml (const juce::XmlElement* element, automation::StoredAutomation& parsed) const
{
    return automation::readAutomationElement (element, registry.slotCount(), parsed);
}

juce::var PluginProcessor::automationJson()
{
    // Held across the document and both revision reads. createNativeRequest locks again on the
    // same thread.
    std::lock_guard guard (stateLock);
    // The document first: its catch-up may move the revisions reported beside it.
    const auto rackDocument = createNativeRequest();
    return automation::automationDocument (registry, macroState.tables,
                                           { stateRevision.load(), automationRevision.load(), rackDocument });
}

//==============================================================================
bool PluginProcessor::readMacroState (const juce::XmlElement& rackState, bool notifyHost,
                                      const std::array<float, macros::macroCount>* storedPositions)
{
    std::lock_guard guard (stateLock);
    juce::StringArray busIds;
    for (const auto& bus : editRack->graphCopy().buses)
        busIds.add (bus.id);
    const auto modules = editRack->moduleRefs();
    // Parsing needs the modules and bus ids of the edit rack, so the rack must be in place before
    // its macro tables are read.
    auto parsed = macros::parseMacroState (presetUiState (rackState), modules, busIds);
    macroState.dropped = parsed.dropped;

    bool nameChanged = false;
    for (int m = 0; m < macros::macroCount; ++m)
    {
        auto* macro = macroParameters[(size_t) m];
        auto& table = macroState.tables[(size_t) m];
        const auto& name = parsed.names[(size_t) m];
        const bool sameName = name == macro->macroName();
        // Compared before the move below, which replaces the old table and empties the parsed one.
        const bool unchanged = sameName && table.sameBindings (parsed.tables[(size_t) m]);
        nameChanged = nameChanged || ! sameName;

        table = std::move (parsed.tables[(size_t) m]);
        macro->setMacroName (name);

        // Stored positions take precedence, then the present position if name and bindings are the
        // same, then the one in the state. A macro standing at 0.8 with an unchanged table thus
        // stays at 0.8 even if the state says 0.5.
        const float position = storedPositions != nullptr ? (*storedPositions)[(size_t) m]
                             : unchanged                  ? macro->getValue()
                                                          : parsed.positions[(size_t) m];
        if (macro->getValue() != position)
        {
            // Macros of a single-module product never reach the host: nobody to notify.
            if (notifyHost && macro->getParameterIndex() >= 0)
            {
                macro->beginChangeGesture();
                macro->setValueNotifyingHost (position);
                macro->endChangeGesture();
            }
            else
                macro->setValue (position);
        }
        // Both racks already hold the state's values: neither pass re-applies this macro.
        macroState.audioCounters[(size_t) m] = macro->changeCounter();
        macroState.messageCounters[(size_t) m] = macro->changeCounter();
    }
    return nameChanged;
}

void PluginProcessor::applyMacros() noexcept
{
    for (int m = 0; m < macros::macroCount; ++m)
    {
        const auto* macro = macroParameters[(size_t) m];
        // The counter is read before the position. A move between the two reads leaves a newer
        // counter behind, so the next block applies the macro once more instead of missing it.
        const auto counter = macro->changeCounter();
        if (counter == macroState.audioCounters[(size_t) m])
            continue;
        const auto& table = macroState.tables[(size_t) m];
        const float x = macro->getValue();
        bool retry = false;
        for (int i = 0; i < table.count; ++i)
        {
            const auto& binding = table.bindings[(size_t) i];
            if (binding.isBusTarget())
                liveRack->setBusGain (binding.busIndex, macros::busTargetDb (binding, x));
            else if (liveRack->setParameterRealtime (binding.moduleIndex, binding.parameterIndex,
                                                     macros::moduleTargetValue (binding, x))
                     == RackRuntime::busyRetry)
                retry = true;
        }
        // If any target was busy the counter stays unseen, and the next block goes through the
        // whole table again, including the targets that had already accepted their value.
        if (! retry)
            macroState.audioCounters[(size_t) m] = counter;
    }
}

// The edit rack's counterpart of applyMacros. It addresses targets by id rather than by index and
// keeps its own counters, so each side takes a macro move independently.
bool PluginProcessor::catchUpMacros()
{
    std::lock_guard guard (stateLock);
    bool changed = false;
    for (int m = 0; m < macros::macroCount; ++m)
    {
        const auto* macro = macroParameters[(size_t) m];
        const auto counter = macro->changeCounter();
        if (counter == macroState.messageCounters[(size_t) m])
            continue;
        // Marked as seen up front: a target that refuses the value is not retried until the macro
        // moves again.
        macroState.messageCounters[(size_t) m] = counter;
        const auto& table = macroState.tables[(size_t) m];
        const float x = macro->getValue();
        // Bindings and targets are separate lists read at the same index, so the loop stops at the
        // end of the shorter one.
        for (int i = 0; i < table.count && (size_t) i < table.targets.size(); ++i)
        {
            const auto& binding = table.bindings[(size_t) i];
            const auto& target = table.targets[(size_t) i];
            if (binding.isBusTarget())
                changed = editRack->setBusLevelDb (target.id, macros::busTargetDb (binding, x)) || changed;
            else
                changed = editRack->setModuleParameter (target.id, target.parameter, macros::moduleTargetValue (binding, x)).wasOk()
                       || changed;
        }
    }
    return changed;
}
} // namespace vantor
