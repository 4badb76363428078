// A playing rack takes a new state without a rebuild when only values changed: parameter vectors,
// module bypass flags and, in a graph with sends, bus levels. The live rack is checked first, so a
// refusal leaves both racks as they were.
#include "rack/RackLiveUpdate.h"

#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "state/PresetXml.h"

namespace vantor
{
namespace
{
juce::Result structureChanged()
{
    return juce::Result::fail ("The structure changed");
}
} // namespace

juce::Result checkSameStructure (RackRuntime& edit, const juce::XmlElement& nextTree)
{
    const auto current = edit.toPresetXml();
    if (current == nullptr || ! structureOf (*current)->isEquivalentTo (structureOf (nextTree).get(), false))
        return structureChanged();
    return juce::Result::ok();
}

juce::Result updateInPlace (RackRuntime& live, RackRuntime& edit, const RackRuntime& next, bool monoBus,
                            std::vector<MovedValue>& moved)
{
    const auto before = edit.moduleRefs();
    const auto after = next.moduleRefs();
    if (before.size() != after.size())
        return structureChanged();

    // A mono bus cannot play everything a module may be set to (equaliser bands placed off stereo).
    auto liveValues = [&] (size_t i) {
        auto values = after[i].values;
        const auto* traits = findTraits (toView (after[i].typeId));
        if (traits != nullptr && traits->monoBusRule != nullptr && monoBus)
            traits->monoBusRule (values, {}, false);
        return values;
    };

    for (size_t i = 0; i < before.size(); ++i)
        if (before[i].values != after[i].values)
            if (auto checked = live.setModuleParameters (before[i].uuid, liveValues (i), true); checked.failed())
                return checked;

    for (size_t i = 0; i < before.size(); ++i)
    {
        const auto& old = before[i];
        const auto& now = after[i];
        if (old.values != now.values)
        {
            if (auto played = live.setModuleParameters (old.uuid, liveValues (i), false); played.failed())
                return played;
            if (auto edited = edit.setModuleParameters (old.uuid, now.values, false); edited.failed())
                return edited;

            const auto specs = paramSpecs (toView (now.typeId));
            for (size_t j = 0; j < now.values.size() && j < specs.size(); ++j)
                if (j >= old.values.size() || old.values[j] != now.values[j])
                    moved.push_back ({ old.uuid, specs[j].id, now.values[j] });
        }
        if (old.bypass != now.bypass)
        {
            live.setModuleBypass (old.uuid, now.bypass);
            edit.setModuleBypass (old.uuid, now.bypass);
        }
    }

    const auto oldGraph = edit.graphCopy();
    const auto newGraph = next.graphCopy();
    for (size_t j = 0; j < newGraph.buses.size() && j < oldGraph.buses.size(); ++j)
        if (newGraph.buses[j].gainDb != oldGraph.buses[j].gainDb)
        {
            live.setBusGain ((int) j, newGraph.buses[j].gainDb);
            edit.setBusLevelDb (newGraph.buses[j].id, newGraph.buses[j].gainDb);
        }
    return juce::Result::ok();
}
} // namespace vantor
