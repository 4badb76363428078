// A playing rack taking a new state in place, as the automation slots see it: the racks take the
// values (RackLiveUpdate), and each slot bound to a moved value follows it.
#include "rack/processor/AutomationBridge.h"

#include "rack/RackLiveUpdate.h"
#include "rack/automation/AutomationDebugLog.h"
#include "rack/processor/AudioPath.h"

namespace vantor
{
juce::Result AutomationBridge::checkLiveUpdate (const juce::XmlElement& nextTree)
{
    std::lock_guard guard (lock);
    if (! audio.isPrepared() || ! audio.isAudioReady() || audio.liveRack() == nullptr)
        return juce::Result::fail ("No prepared graph is playing");
    return checkSameStructure (editRack(), nextTree);
}

juce::Result AutomationBridge::applyLiveUpdate (RackRuntime& next, const juce::XmlElement& nextTree)
{
    std::lock_guard guard (lock);
    if (auto possible = checkLiveUpdate (nextTree); possible.failed())
        return possible;

    // The caller caught host automation and the links up once this passed; a catch-up may rebuild
    // the racks, so they are looked up only after it.
    catchUpHostAutomation();
    std::vector<MovedValue> moved;
    const auto updated = updateInPlace (*audio.liveRack(), *editing, next, audio.format().mainChannels == 1, moved);
    for (const auto& value : moved)
        if (const int slot = findSlotForParameter (value.uuid, value.parameterId); slot >= 0)
            followSlotToValue (slot, value.parameterId, value.value);
    return updated;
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
