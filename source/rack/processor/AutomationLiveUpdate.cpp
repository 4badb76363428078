// A playing rack takes a new state without a rebuild when only values changed: parameter vectors,
// module bypass flags and, in a graph with sends, bus levels. Everything is checked against the live
// rack first, so a refusal leaves both racks as they were.
#include "rack/processor/AutomationBridge.h"

#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "rack/RackRuntime.h"
#include "rack/automation/AutomationDebugLog.h"
#include "rack/processor/AudioPath.h"
#include "state/PresetXml.h"

namespace vantor
{
juce::Result AutomationBridge::checkLiveUpdate (const juce::XmlElement& nextTree)
{
    std::lock_guard guard (lock);
    if (! audio.isPrepared() || ! audio.isAudioReady() || audio.liveRack() == nullptr)
        return juce::Result::fail ("No prepared graph is playing");

    const auto current = editRack().toPresetXml();
    if (current == nullptr || ! structureOf (*current)->isEquivalentTo (structureOf (nextTree).get(), false))
        return juce::Result::fail ("The structure changed");
    return juce::Result::ok();
}

juce::Result AutomationBridge::applyLiveUpdate (RackRuntime& next, const juce::XmlElement& nextTree)
{
    std::lock_guard guard (lock);
    const auto structureChanged = [] { return juce::Result::fail ("The structure changed"); };
    if (auto possible = checkLiveUpdate (nextTree); possible.failed())
        return possible;

    // The caller caught host automation and the links up once this passed; a catch-up may rebuild
    // the racks, so they are looked up only after it.
    catchUpHostAutomation();
    auto& liveRack = *audio.liveRack();
    auto& editRack = *editing;
    const auto before = editRack.moduleRefs();
    const auto after = next.moduleRefs();
    if (before.size() != after.size())
        return structureChanged();

    // A mono bus cannot play everything a module may be set to (equaliser bands placed off stereo): the
    // live rack gets those values switched off by the type's own rule.
    auto liveValues = [&] (size_t i) {
        auto values = after[i].values;
        const auto* traits = findTraits (toView (after[i].typeId));
        if (traits != nullptr && traits->monoBusRule != nullptr && audio.format().mainChannels == 1)
            traits->monoBusRule (values, {}, false);
        return values;
    };

    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].values != after[i].values)
            if (auto checked = liveRack.setModuleParameters (before[i].uuid, liveValues (i), true); checked.failed())
                return checked;

    for (size_t i = 0; i < before.size(); ++i)
    {
        const auto& old = before[i];
        const auto& now = after[i];
        if (old.values != now.values)
        {
            if (auto live = liveRack.setModuleParameters (old.uuid, liveValues (i), false); live.failed())
                return live;
            if (auto edited = editRack.setModuleParameters (old.uuid, now.values, false); edited.failed())
                return edited;

            const auto specs = paramSpecs (toView (now.typeId));
            for (size_t j = 0; j < now.values.size() && j < specs.size(); ++j)
                if (j >= old.values.size() || old.values[j] != now.values[j])
                    if (const int slot = findSlotForParameter (old.uuid, specs[j].id); slot >= 0)
                        followSlotToValue (slot, specs[j].id, now.values[j]);
        }
        if (old.bypass != now.bypass)
        {
            liveRack.setModuleBypass (old.uuid, now.bypass);
            editRack.setModuleBypass (old.uuid, now.bypass);
        }
    }

    const auto oldGraph = editRack.graphCopy();
    const auto newGraph = next.graphCopy();
    for (size_t j = 0; j < newGraph.buses.size() && j < oldGraph.buses.size(); ++j)
        if (newGraph.buses[j].gainDb != oldGraph.buses[j].gainDb)
        {
            liveRack.setBusGain ((int) j, newGraph.buses[j].gainDb);
            editRack.setBusLevelDb (newGraph.buses[j].id, newGraph.buses[j].gainDb);
        }
    return juce::Result::ok();
}

void AutomationBridge::followSlotToValue (int index, const juce::String& parameterId, float value)
{
    auto* slot = slots.slot (index);
    const auto before = automation::Slot::stampOf (slot->valueWord());
    {
        automation::restoreChangeSource internal (automation::ChangeSource::internal);
        slot->setValueNotifyingHost (value);
    }
    // The live rack has the value already: the block path need not push it back. A host value that
    // slipped in meanwhile keeps its stamp unseen and is pushed.
    if (const auto stamp = automation::Slot::stampOf (slot->valueWord()); stamp == before + 1u)
        slotStampsAudio[(size_t) index].store (stamp, std::memory_order_relaxed);
    logAutomation ("editor lane " + juce::String (index) + " " + parameterId + " = " + automation::sixDecimals (value));
}
} // namespace vantor
