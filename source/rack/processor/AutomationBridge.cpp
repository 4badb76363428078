// Host automation slots and macros: binding and release, the rebind after a rack change, the
// message-thread catch-up, editor edits with their hold window, the debug log, the stored Automation
// element and the macro tables (the in-place update of a playing rack is in AutomationLiveUpdate.cpp).
// The audio-thread halves are pushHostAutomation and applyMacros; both read only atomics and fixed tables.
#include "rack/processor/AutomationBridge.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "rack/RackRuntime.h"
#include "rack/processor/AudioPath.h"
#include "rack/automation/AutomationDebugLog.h"
#include "state/PresetXml.h"

namespace vantor
{
namespace
{
using automation::Slot;

// Gives 0 for a type the catalogue doesn't know, so callers need no null check of their own.
int catalogueSchema (const juce::String& typeId)
{
    const auto* info = findModule (toView (typeId));
    return info != nullptr ? info->parameterSchema : 0;
}

/** Bindings follow the last module of a uuid. */
int lastModuleIndex (const std::vector<graph::ModuleRef>& modules, const juce::String& uuid)
{
    // Walks from the back, so the first hit is the last module with that uuid. An empty list
    // starts at 0, steps to -1 and never enters the loop.
    for (int i = (int) modules.size(); --i >= 0;)
        if (modules[(size_t) i].uuid == uuid)
            return i;
    return -1;
}

/** A binding against the edit rack's modules: bound (with the module's index and the parameter's),
    or why not. */
std::uint8_t bindingStatus (const automation::Binding& binding, const std::vector<graph::ModuleRef>& modules,
                            int& moduleIndex, int& parameter)
{
    // The order of the tests matters: the index has to be known good before the module is read,
    // and the type has to match before the schema of binding.typeId says anything about this
    // module. On an early return parameter is left as the caller set it, so it may be used only
    // with statusBound.
    moduleIndex = lastModuleIndex (modules, binding.moduleUuid);
    if (moduleIndex < 0 || ! hasIntegratedEngine (toView (modules[(size_t) moduleIndex].typeId)))
        return automation::statusMissingModule;
    if (modules[(size_t) moduleIndex].typeId != binding.typeId)
        return automation::statusTypeChanged;
    if (catalogueSchema (binding.typeId) != binding.parameterSchema)
        return automation::statusSchemaChanged;
    parameter = automation::parameterIndex (toView (binding.typeId), toView (binding.parameterId));
    // The catalogue may know a parameter that this module's value list doesn't reach, so the index
    // is also checked against the list that callers will read with it.
    if (parameter < 0 || (size_t) parameter >= modules[(size_t) moduleIndex].values.size())
        return automation::statusUnknownParameter;
    return automation::statusBound;
}

/** The binding kept for this slot and control (the last one when several are), or none. */
const automation::KeptBinding* findKept (const std::vector<automation::KeptBinding>& stored, int slot,
                                         const automation::Binding& binding)
{
    // There is no break on a match, which is what makes the last one win. The pointer refers into
    // stored and is valid only while that vector lives unchanged.
    const automation::KeptBinding* kept = nullptr;
    for (const auto& candidate : stored)
        if (candidate.slot == slot && candidate.binding.sameControl (binding))
            kept = &candidate;
    return kept;
}

/** Sets the value of a Parameter of the Module with the uuid in a VantorPreset tree. */
void setTreeValue (juce::XmlElement& tree, const juce::String& uuid, const juce::String& parameterId, float value)
{
    // A tree without a Modules element is left as it is. Otherwise each Module with the uuid gets
    // the value, since the loop doesn't stop at the first match. A parameter id that isn't present
    // is skipped; no element is created for it.
    auto* modules = tree.getChildByName ("Modules");
    if (modules == nullptr)
        return;
    for (auto* module : modules->getChildWithTagNameIterator ("Module"))
    {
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
AutomationBridge::AutomationBridge (ProcessorNotices& processorNotices, StateDoor& stateDoor,
                                    const std::unique_ptr<RackRuntime>& editRack, AudioPath& audioPath,
                                    std::recursive_mutex& stateLock, juce::String moduleType)
    : notices (processorNotices), door (stateDoor), editing (editRack), audio (audioPath), lock (stateLock),
      typeId (std::move (moduleType))
{
    const bool singleModule = typeId.isNotEmpty();
    const auto& specs = paramSpecs (toView (typeId));
    // With a module type given, slot i stands for parameter i of that type, so there are as many
    // slots as parameters, up to maxSlots. Without one, all maxSlots slots start out free for
    // bindParameter to hand out.
    slots.clear (singleModule ? juce::jmin ((int) specs.size(), automation::maxSlots) : automation::maxSlots, singleModule);

    const auto folder = automation::debugFolder();
    // The marker file is looked for only here, so creating or deleting it later has no effect on a
    // bridge that already exists. A default-constructed debugLog is how the rest of the code
    // recognises that logging is off.
    if (folder.getChildFile ("automation-debug.on").existsAsFile())
    {
        debugLog = folder.getChildFile ("automation-debug.log");
        slots.setDebugLog (true);
    }
}

std::unique_ptr<automation::Slot> AutomationBridge::makeSlot (int index)
{
    // For a single-module product the index goes straight into the parameter list. It must
    // therefore be below the slot count set in the constructor, which never exceeds the number of
    // specs.
    const auto& specs = paramSpecs (toView (typeId));
    return slots.makeSlot (index, typeId.isNotEmpty() ? &specs[(size_t) index] : nullptr);
}

std::unique_ptr<macros::Parameter> AutomationBridge::createMacro (int index)
{
    // The raw pointer in macroParameters is set in both cases and is what the other methods use.
    // In a rack the caller receives ownership and must keep the macro alive as long as the bridge
    // uses it. In a single-module product the bridge owns it through ownedMacros, and the null
    // result leaves the caller nothing to register.
    auto macro = std::make_unique<macros::Parameter> (index);
    macroParameters[(size_t) index] = macro.get();
    if (typeId.isEmpty())
        return macro;
    ownedMacros[(size_t) index] = std::move (macro);
    return nullptr;
}

void AutomationBridge::logAutomation (const juce::String& text)
{
    if (debugLog != juce::File())
        automation::appendDebugText (debugLog, automation::debugLine (slots.now(), text));
}

void AutomationBridge::flushLaneEvents()
{
    if (debugLog == juce::File())
        return;
    // The write index is read once, so events arriving during the loop wait for the next flush.
    // The unsigned difference stays right when the index wraps. With laneFlushIndex at 100 and
    // write at 400, the gap of 300 exceeds 256, so reading starts at 144 and events 100 to 143 are
    // skipped.
    const auto write = slots.laneWriteIndex();
    // The ring keeps the last 256 events; older ones are gone.
    auto position = write - laneFlushIndex > (std::uint32_t) automation::laneRingSize ? write - (std::uint32_t) automation::laneRingSize
                                                                                      : laneFlushIndex;
    juce::String lines;
    // Compares with != and not <, because after a wrap the start position can be numerically
    // greater than write.
    for (; position != write; ++position)
    {
        const auto event = slots.laneEvent (position);
        lines << automation::debugLine (automation::Registry::laneClock (event), automation::laneText (event));
    }
    laneFlushIndex = write;
    automation::appendDebugText (debugLog, lines);
}

//==============================================================================
juce::Result AutomationBridge::bindParameter (const juce::String& uuid, const juce::String& parameterId, int* slotOut)
{
    // The mutex has to be recursive: catchUpHostAutomation takes it again on this thread. Catching
    // up first means the module values read below already include the host's latest moves, so the
    // new slot doesn't start from an older value.
    std::lock_guard guard (lock);
    catchUpHostAutomation();

    const auto modules = editRack().moduleRefs();
    const int moduleIndex = lastModuleIndex (modules, uuid);
    if (moduleIndex < 0)
        return notices.reportResult (juce::Result::fail ("Module UUID not found."));
    const auto& module = modules[(size_t) moduleIndex];
    const auto type = toView (module.typeId);
    if (! hasIntegratedEngine (type))
        return notices.reportResult (juce::Result::fail ("Unavailable module: its preserved data cannot be automated."));
    const int parameter = automation::parameterIndex (type, toView (parameterId));
    if (parameter < 0 || (size_t) parameter >= module.values.size())
        return notices.reportResult (juce::Result::fail ("Unknown parameter ID for " + module.typeId + "."));

    const int schema = catalogueSchema (module.typeId);
    // Binding the same control twice is not an error: the caller gets the slot it already has, and
    // neither the revision nor the host's parameter info is touched.
    if (const int existing = slots.findBinding (uuid, module.typeId, parameterId, schema); existing >= 0)
    {
        if (slotOut != nullptr)
            *slotOut = existing;
        return juce::Result::ok();
    }

    for (int j = 0; j < slots.slotCount(); ++j)
    {
        if (slots.binding (j).status != automation::statusFree)
            continue;
        // The binding says by uuid and id what the slot controls. The live target holds the same
        // as plain indices, which is the form pushHostAutomation works with, so both have to be
        // set together.
        slots.setBinding (j, { uuid, module.typeId, parameterId, schema }, automation::statusBound);
        slots.setLiveTarget (j, moduleIndex, parameter, paramSpecs (type)[(size_t) parameter].steps);
        auto* slot = slots.slot (j);
        {
            // Brings the slot to the module's present value and tells the host, so binding doesn't
            // make the parameter jump. The internal source marks the write as not coming from the
            // host.
            automation::restoreChangeSource internal (automation::ChangeSource::internal);
            slot->setValueNotifyingHost (module.values[(size_t) parameter]);
        }
        // Marks the bridge's own write as seen, so the next catch-up doesn't take it for a host
        // move.
        slotStampsMessage[(size_t) j] = Slot::stampOf (slot->valueWord());
        notices.parameterInfoChanged();
        automationRevision.fetch_add (1);
        if (slotOut != nullptr)
            *slotOut = j;
        return juce::Result::ok();
    }
    return notices.reportResult (juce::Result::fail ("All " + juce::String (slots.slotCount())
                                             + " host automation slots are in use. Release unused or inactive slots first."));
}

void AutomationBridge::bindEveryParameter (const juce::String& uuid)
{
    // Parameters that cannot be automated keep their (inactive) slot; binding them would only put a
    // refusal into the status line of a freshly made product.
    for (const auto& spec : paramSpecs (toView (typeId)))
        if (automation::parameterIndex (toView (typeId), toView (spec.id)) >= 0)
            bindParameter (uuid, spec.id);
}

int AutomationBridge::findSlotForParameter (const juce::String& uuid, const juce::String& parameterId)
{
    std::lock_guard guard (lock);
    const auto modules = editRack().moduleRefs();
    for (const auto& module : modules)
        if (module.uuid == uuid)
        {
            const auto* info = findModule (toView (module.typeId));
            // Searches with the schema the catalogue has now, the same one bindParameter stores
            // with a new binding. A type missing from the catalogue gives -1, as does an unknown
            // uuid.
            return info != nullptr ? slots.findBinding (uuid, module.typeId, parameterId, info->parameterSchema) : -1;
        }
    return -1;
}

bool AutomationBridge::releaseSlot (int index)
{
    std::lock_guard guard (lock);
    if (slots.slot (index) == nullptr || slots.binding (index).status == automation::statusFree)
        return false;
    // The live target goes first, so the audio side stops writing to the parameter before the
    // binding is emptied. Releasing a slot that is already free returns false and changes nothing.
    slots.clearLiveTarget (index);
    slots.setBinding (index, {}, automation::statusFree);
    return true;
}

void AutomationBridge::endActiveGesture()
{
    std::lock_guard guard (lock);
    // With no gesture open the index is -1, and the code relies on the lookup giving null for it.
    // That makes a second call harmless, and the host gets one end for each begin.
    if (auto* slot = slots.slot (activeGestureSlot))
        slot->endChangeGesture();
    activeGestureSlot = -1;
}

void AutomationBridge::beginSlotGesture (int index)
{
    std::lock_guard guard (lock);
    if (auto* slot = slots.slot (index))
    {
        slot->beginChangeGesture();
        // Remembering the slot lets applyEditorSlotValue send the values of a drag without a begin
        // and end around each of them. The gesture stays open until endActiveGesture.
        activeGestureSlot = index;
    }
}

//==============================================================================
void AutomationBridge::rebindSlots (bool notifyHost, const std::vector<automation::KeptBinding>& stored)
{
    // Needs the edit rack to hold the new state already, because bindings are resolved against its
    // modules and slots take their values from it.
    std::lock_guard guard (lock);
    const auto modules = editRack().moduleRefs();
    RebindPass pass;
    for (int e = 0; e < slots.slotCount(); ++e)
    {
        const auto seen = rebindSlot (e, modules, notifyHost, stored, pass);
        // Each slot's stamp goes to both sides, since the racks already hold the values. Any host
        // write after that stamp was read carries a different one and is picked up by the next
        // pass.
        slotStampsAudio[(size_t) e].store (seen, std::memory_order_relaxed);
        slotStampsMessage[(size_t) e] = seen;
    }

    // Unseen stamps alone aren't enough: pushHostAutomation returns at once when the change
    // counter hasn't moved. Setting the seen counter one behind, say 11 while the counter is 12,
    // forces it to look through the slots again.
    if (pass.conflict)
        slotCounterSeenAudio = slots.changeCounter() - 1;
    if (pass.statusChanged)
        notices.parameterInfoChanged();
}

std::uint32_t AutomationBridge::rebindSlot (int index, const std::vector<graph::ModuleRef>& modules, bool notifyHost,
                                            const std::vector<automation::KeptBinding>& stored, RebindPass& pass)
{
    auto* slot = slots.slot (index);
    const auto binding = slots.binding (index);
    // Taken before anything else is examined. If the host writes while the slot is being resolved,
    // the returned stamp is the older one and the write still counts as new.
    const std::uint32_t seen = Slot::stampOf (slot->valueWord());
    if (binding.status == automation::statusFree)
    {
        slots.clearLiveTarget (index);
        return seen;
    }

    int m = -1, parameter = -1;
    const auto status = bindingStatus (binding, modules, m, parameter);
    // setStatus stands left of the || so that it runs for each slot. The other way round, the
    // first change would short-circuit the calls for the slots after it.
    pass.statusChanged = slots.setStatus (index, status) || pass.statusChanged;
    if (status != automation::statusBound)
    {
        // A slot that lost its parameter can't go on with a drag, so the host is sent the end of
        // the gesture before the target is cleared.
        if (activeGestureSlot == index)
            endActiveGesture();
        slots.clearLiveTarget (index);
        return seen;
    }

    const auto& module = modules[(size_t) m];
    slots.setLiveTarget (index, m, parameter, paramSpecs (toView (module.typeId))[(size_t) parameter].steps);
    const float u = module.values[(size_t) parameter];
    // A kept slot goes through takeKeptValue, which can tell whether the host wrote during the
    // load. Other slots are simply moved to the module's value, and only if they differ, so an
    // unchanged slot causes no notification.
    if (const auto* kept = findKept (stored, index, binding))
        return takeKeptValue (*slot, *kept, u, pass);
    if (slot->getValue() != u)
        return moveSlotToModuleValue (*slot, u, notifyHost);
    return seen;
}

std::uint32_t AutomationBridge::takeKeptValue (automation::Slot& slot, const automation::KeptBinding& kept, float u,
                                               RebindPass& pass)
{
    bool hostWroteMeanwhile = false;
    // The loaded state changed this value, so the slot has to follow, unless the host has written
    // since the word was kept. An ordinary set would overwrite such a write; the exchange goes
    // through only if the slot still holds the kept word. With stamp 7 and value 0.2 kept and a
    // module value of 0.6, the slot becomes stamp 8 with 0.6, or the exchange fails and the host's
    // value stays.
    if (Slot::valueOf (kept.word) != u)
    {
        if (slot.replaceWord (kept.word, Slot::makeWord (Slot::stampOf (kept.word) + 1u, u)))
        {
            // replaceWord only swaps the stored word, so the change counter and the listeners have
            // to be told separately here. The gesture pair frames the change for the host as one
            // complete edit.
            slots.noteChange();
            slot.beginChangeGesture();
            slot.sendValueChangedMessageToListeners (u);
            slot.endChangeGesture();
        }
        else
            hostWroteMeanwhile = true;
    }
    else if (slot.valueWord() != kept.word)
        hostWroteMeanwhile = true;

    if (! hostWroteMeanwhile)
        return Slot::stampOf (slot.valueWord());
    // The host value wins: leave its stamp unseen, so the next block carries it into the new live
    // rack and the next catch-up into the edit rack.
    pass.conflict = true;
    return Slot::stampOf (kept.word);
}

std::uint32_t AutomationBridge::moveSlotToModuleValue (automation::Slot& slot, float u, bool notifyHost)
{
    // The source stays internal for the whole write, notified or not. The stamp is read after the
    // write, so the caller records the new value as seen and neither pass applies it a second
    // time.
    automation::restoreChangeSource internal (automation::ChangeSource::internal);
    if (notifyHost)
    {
        slot.beginChangeGesture();
        slot.setValueNotifyingHost (u);
        slot.endChangeGesture();
    }
    else
        slot.setValue (u);
    return Slot::stampOf (slot.valueWord());
}

// Has to run before the rack is replaced: the kept words are the snapshot takeKeptValue compares
// with to notice host writes made in between. When the incoming state brings its own automation
// nothing is kept, because restoreAutomation replaces the bindings anyway.
std::vector<automation::KeptBinding> AutomationBridge::keepBindingsForRebind (bool editorLoad, bool automationGiven,
                                                                               bool baseTreeGiven)
{
    std::vector<automation::KeptBinding> kept;
    if (automationGiven)
    {
        endActiveGesture();
        return kept;
    }
    if (editorLoad)
        for (int i = 0; i < slots.slotCount(); ++i)
            if (slots.binding (i).status != automation::statusFree)
                kept.push_back ({ i, slots.binding (i), slots.slot (i)->valueWord() });
    if (baseTreeGiven)
        endActiveGesture();
    return kept;
}

bool AutomationBridge::restoreAutomation (const automation::StoredAutomation* data, bool notifyHost,
                                          const std::vector<automation::KeptBinding>& kept, const juce::XmlElement& preset)
{
    if (data != nullptr)
    {
        // All slots are emptied first, so a slot the stored data doesn't mention ends up free and
        // doesn't keep its former binding. With no data given, the present bindings stay.
        for (int i = 0; i < slots.slotCount(); ++i)
            if (slots.binding (i).status != automation::statusFree)
                slots.setBinding (i, {}, automation::statusFree);
        automation::restoreChangeSource internal (automation::ChangeSource::internal);
        for (size_t k = 0; k < data->bindings.size(); ++k)
        {
            const auto& stored = data->bindings[k];
            if (slots.slot (stored.slot) == nullptr)
                continue;
            // The status is provisional. It must not be statusFree, because rebindSlot passes over
            // free slots; the rebindSlots call below then works out the real one. Entry k of
            // values belongs to entry k of bindings.
            slots.setBinding (stored.slot, { stored.uuid, stored.typeId, stored.parameter, stored.parameterSchema },
                                 automation::statusMissingModule);
            slots.slot (stored.slot)->setValue (data->values[k]);
        }
    }

    bool slotChanged = false;
    if (! typeId.isEmpty())
    {
        const auto modules = editRack().moduleRefs();
        if (const auto* info = findModule (toView (typeId)); info != nullptr && modules.size() == 1)
        {
            const auto specs = paramSpecs (toView (typeId));
            // A single-module product always ties slot i to parameter i of its one module,
            // whatever the stored data said, since the module's uuid may have changed with the
            // state. setBinding stands before the || so that each slot is written even after one
            // has reported a change.
            for (int i = 0; i < slots.slotCount() && (size_t) i < specs.size(); ++i)
                slotChanged = slots.setBinding (i, { modules.front().uuid, typeId, specs[(size_t) i].id, info->parameterSchema },
                                                   automation::statusBound)
                           || slotChanged;
        }
    }

    // Comes after all bindings are in place, as it gives them their status, live target and value.
    rebindSlots (notifyHost, kept);
    const bool macroNamesChanged = readMacroState (preset, notifyHost,
                                                   data != nullptr && data->macroPositionsGiven ? &data->macroPositions : nullptr);
    return data != nullptr || macroNamesChanged || slotChanged;
}

//==============================================================================
bool AutomationBridge::catchUpHostAutomation()
{
    // Carries host and macro moves into the edit rack. A slot is handled only if its stamp differs
    // from the one last seen here, so calling this often costs little when nothing moved.
    std::lock_guard guard (lock);
    flushLaneEvents();

    // Values whose module would change its latency wait for one rebuild of the rack.
    std::vector<LatencyValue> pending;
    std::vector<graph::ModuleRef> modules;
    bool modulesTaken = false, changed = false;

    for (int i = 0; i < slots.slotCount(); ++i)
    {
        const auto& binding = slots.binding (i);
        auto* slot = slots.slot (i);
        if (binding.status != automation::statusBound || slot == nullptr)
            continue;
        // Stamp and value are taken from a single read of the word, so they belong together even
        // if the host writes again right after. Such a later write has a new stamp and is handled
        // next time.
        const auto word = slot->valueWord();
        if (Slot::stampOf (word) == slotStampsMessage[(size_t) i])
            continue;
        // Recorded before the value is applied, so a value that is refused or skipped below isn't
        // tried again on each call.
        slotStampsMessage[(size_t) i] = Slot::stampOf (word);

        const auto* spec = slots.slotSpec (i);
        const float v = automation::quantise (Slot::valueOf (word), spec != nullptr ? spec->steps : 0);
        const auto type = toView (binding.typeId);

        if (hasParameterDependentLatency (type))
        {
            // The module list is fetched at most once per call, and only when a slot that moved
            // belongs to a type whose latency depends on its parameters.
            if (! modulesTaken)
            {
                modules = editRack().moduleRefs();
                modulesTaken = true;
            }
            const int m = lastModuleIndex (modules, binding.moduleUuid);
            const int p = paramIndex (type, toView (binding.parameterId));
            if (m >= 0 && p >= 0 && (size_t) p < modules[(size_t) m].values.size())
            {
                auto candidate = modules[(size_t) m].values;
                candidate[(size_t) p] = v;
                if (! sameLatency (type, modules[(size_t) m].values, candidate))
                {
                    // For types with this trait a host value that would alter the latency is not
                    // written to the edit rack. The stamp is already recorded, so it isn't looked
                    // at again until the slot moves once more.
                    if (const auto* traits = findTraits (type); traits != nullptr && traits->automationSkipsLatencyChanges)
                        continue;
                    if (audio.isAudioReady())
                    {
                        pending.push_back ({ binding.moduleUuid, binding.parameterId, v });
                        // The working copy takes the waiting value, so a later slot of the same
                        // module is compared with the latency the module is going to have, not the
                        // one it has now.
                        modules[(size_t) m].values = std::move (candidate);
                        continue;
                    }
                }
            }
        }

        if (editRack().setModuleParameter (binding.moduleUuid, binding.parameterId, v).wasOk())
        {
            logAutomation ("taken lane " + juce::String (i) + " " + binding.typeId + " " + binding.parameterId + " = "
                           + automation::sixDecimals (v));
            changed = true;
            // Keeps the working copy in step with the edit rack; otherwise the next latency
            // comparison for this module would use an outdated value.
            if (modulesTaken)
                if (const int m = lastModuleIndex (modules, binding.moduleUuid); m >= 0)
                    if (const int p = paramIndex (type, toView (binding.parameterId)); p >= 0 && (size_t) p < modules[(size_t) m].values.size())
                        modules[(size_t) m].values[(size_t) p] = v;
        }
    }

    // The macros first: the rebuild takes its state from the edit rack, and marks every macro as taken.
    changed = catchUpMacros() || changed;
    if (! pending.empty() && reapplyWithLatencyValues (pending))
        changed = true;
    if (changed)
        automationRevision.fetch_add (1);
    return changed;
}

bool AutomationBridge::reapplyWithLatencyValues (const std::vector<LatencyValue>& values)
{
    // The tree is taken from the edit rack after the direct values were set, so it contains them
    // too. All waiting values go into this one tree, so several latency changes cost a single
    // reapply.
    auto tree = editRack().toPresetXml();
    for (const auto& value : values)
        setTreeValue (*tree, value.uuid, value.parameterId, value.value);
    return door.reapplyEditedState (*tree).wasOk();
}

juce::Result AutomationBridge::applyEditorParameter (const juce::String& uuid, const juce::String& parameterId, float value)
{
    std::lock_guard guard (lock);
    // Host values still waiting are older than this edit. Taken later, they would overwrite it in
    // the edit rack.
    catchUpHostAutomation();
    // The live rack is asked first, and only when audio is prepared. If it refuses, the method
    // stops before the edit rack and the slot have been changed.
    if (audio.isPrepared())
        if (auto live = audio.liveRack()->setModuleParameter (uuid, parameterId, value); live.failed())
            return notices.reportResult (live);
    if (auto edited = editRack().setModuleParameter (uuid, parameterId, value); edited.failed())
        return notices.reportResult (edited);
    if (const int slot = findSlotForParameter (uuid, parameterId); slot >= 0)
    {
        applyEditorSlotValue (slot, value);
        // The edit rack already has the value, so the slot's new stamp is marked as seen and the
        // next catch-up doesn't apply it again.
        slotStampsMessage[(size_t) slot] = Slot::stampOf (slots.slot (slot)->valueWord());
    }
    return juce::Result::ok();
}

void AutomationBridge::applyEditorSlotValue (int index, float value)
{
    std::lock_guard guard (lock);
    auto* slot = slots.slot (index);
    // An equal value sends nothing, so the host doesn't record edits that change nothing.
    if (slot == nullptr || slot->getValue() == value)
        return;
    automation::restoreChangeSource editor (automation::ChangeSource::editor);
    // Inside a gesture opened by beginSlotGesture only the value is sent, because JUCE expects
    // begin and end calls to be paired and not nested. A single edit gets its own pair.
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
std::unique_ptr<juce::XmlElement> AutomationBridge::writeAutomationXml()
{
    std::lock_guard guard (lock);
    // A macro that hasn't been created yet is stored at the middle position, 0.5.
    std::array<float, macros::macroCount> values { 0.5f, 0.5f, 0.5f, 0.5f };
    for (int m = 0; m < macros::macroCount; ++m)
        if (const auto* macro = macroParameters[(size_t) m])
            values[(size_t) m] = macro->getValue();
    return automation::writeAutomationElement (slots, values);
}

juce::Result AutomationBridge::readAutomationXml (const juce::XmlElement* element, automation::StoredAutomation& parsed) const
{
    // Only fills parsed and changes no slot; restoreAutomation puts the result into effect.
    return automation::readAutomationElement (element, slots.slotCount(), parsed);
}

juce::var AutomationBridge::automationJson (const juce::var& rackDocument, juce::int64 stateRevision)
{
    std::lock_guard guard (lock);
    return automation::automationDocument (slots, macroState.tables,
                                           { stateRevision, automationRevision.load(), rackDocument });
}

//==============================================================================
bool AutomationBridge::readMacroState (const juce::XmlElement& rackState, bool notifyHost,
                                      const std::array<float, macros::macroCount>* storedPositions)
{
    std::lock_guard guard (lock);
    juce::StringArray busIds;
    for (const auto& bus : editRack().graphCopy().buses)
        busIds.add (bus.id);
    const auto modules = editRack().moduleRefs();
    // Targets are resolved against the modules and buses of the edit rack, so that rack must
    // already hold the state the macros belong to.
    auto parsed = macros::parseMacroState (presetUiState (rackState), modules, busIds);
    macroState.dropped = parsed.dropped;

    bool nameChanged = false;
    for (int m = 0; m < macros::macroCount; ++m)
    {
        auto* macro = macroParameters[(size_t) m];
        auto& table = macroState.tables[(size_t) m];
        const auto& name = parsed.names[(size_t) m];
        const bool sameName = name == macro->macroName();
        // Has to be worked out before the old table is overwritten just below.
        const bool unchanged = sameName && table.sameBindings (parsed.tables[(size_t) m]);
        nameChanged = nameChanged || ! sameName;

        table = std::move (parsed.tables[(size_t) m]);
        macro->setMacroName (name);

        // Stored positions win. Without them, a macro whose name and bindings are unchanged stays
        // where it is, and any other takes the position from the state. With the macro at 0.8 and
        // 0.3 in the state, it stays at 0.8 if nothing else changed and goes to 0.3 if a binding
        // did.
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

void AutomationBridge::applyMacros (RackRuntime& liveRack) noexcept
{
    for (int m = 0; m < macros::macroCount; ++m)
    {
        const auto* macro = macroParameters[(size_t) m];
        // The counter is read before the value and is the one recorded at the end. A move that
        // lands in between makes the counter differ at the next block, so the macro is applied
        // again.
        const auto counter = macro->changeCounter();
        if (counter == macroState.audioCounters[(size_t) m])
            continue;
        const auto& table = macroState.tables[(size_t) m];
        const float x = macro->getValue();
        bool retry = false;
        for (int i = 0; i < table.count; ++i)
        {
            const auto& binding = table.bindings[(size_t) i];
            // Bus targets have no retry: only a module parameter can answer busyRetry.
            if (binding.isBusTarget())
                liveRack.setBusGain (binding.busIndex, macros::busTargetDb (binding, x));
            else if (liveRack.setParameterRealtime (binding.moduleIndex, binding.parameterIndex,
                                                     macros::moduleTargetValue (binding, x))
                     == RackRuntime::busyRetry)
                retry = true;
        }
        // If one target was busy, the counter stays unseen and the next block applies the whole
        // table again. Targets that already took the value just get it once more, computed from
        // the macro's position at that time.
        if (! retry)
            macroState.audioCounters[(size_t) m] = counter;
    }
}

bool AutomationBridge::catchUpMacros()
{
    std::lock_guard guard (lock);
    bool changed = false;
    for (int m = 0; m < macros::macroCount; ++m)
    {
        const auto* macro = macroParameters[(size_t) m];
        const auto counter = macro->changeCounter();
        if (counter == macroState.messageCounters[(size_t) m])
            continue;
        // Marked as seen whatever the targets answer, so unlike applyMacros this pass doesn't
        // retry.
        macroState.messageCounters[(size_t) m] = counter;
        const auto& table = macroState.tables[(size_t) m];
        const float x = macro->getValue();
        // bindings and targets run in parallel: the first holds the value mapping, the second the
        // ids the edit rack is addressed by. The second bound guards against a targets list
        // shorter than count.
        for (int i = 0; i < table.count && (size_t) i < table.targets.size(); ++i)
        {
            const auto& binding = table.bindings[(size_t) i];
            const auto& target = table.targets[(size_t) i];
            // The setter stands before the || so that it still runs once changed is true;
            // otherwise only targets up to the first success would be written.
            if (binding.isBusTarget())
                changed = editRack().setBusLevelDb (target.id, macros::busTargetDb (binding, x)) || changed;
            else
                changed = editRack().setModuleParameter (target.id, target.parameter, macros::moduleTargetValue (binding, x)).wasOk()
                       || changed;
        }
    }
    return changed;
}

//==============================================================================
void AutomationBridge::pushHostAutomation (RackRuntime& liveRack) noexcept
{
    // One comparison ends the pass when no slot has changed. The counter is read before the slots,
    // so a write during the loop leaves it different and brings the next block back here.
    const auto counter = slots.changeCounter();
    if (counter == slotCounterSeenAudio)
        return;
    bool retry = false;
    for (int i = 0; i < slots.slotCount(); ++i)
    {
        auto* slot = slots.slot (i);
        if (slot == nullptr)
            continue;
        const auto word = slot->valueWord();
        const auto stamp = automation::Slot::stampOf (word);
        if (stamp == slotStampsAudio[(size_t) i].load (std::memory_order_relaxed))
            continue;
        // The target is one packed word with module, parameter and steps, so a single read gives a
        // matching set. Without the flag nothing is written, but the stamp is still recorded
        // below, so that move isn't replayed once the slot gets a target.
        const auto target = slots.liveTarget (i);
        if ((target & automation::Registry::liveTargetFlag) != 0)
        {
            const float value = automation::quantise (automation::Slot::valueOf (word), automation::Registry::targetSteps (target));
            if (liveRack.setParameterRealtime (automation::Registry::targetModule (target),
                                                automation::Registry::targetParameter (target), value)
                == RackRuntime::busyRetry)
            {
                // The stamp stays unseen, so only this slot is tried again. If slots 3 and 5 moved
                // and 5 is busy, 3 is recorded now, and the next block skips it and writes 5 with
                // whatever value it has by then.
                retry = true;
                continue;
            }
        }
        slotStampsAudio[(size_t) i].store (stamp, std::memory_order_relaxed);
    }
    // Recording the counter while a slot is still waiting would let the early return above hold
    // its value back until some other change came along.
    if (! retry)
        slotCounterSeenAudio = counter;
}
} // namespace vantor
