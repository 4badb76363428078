// A rack's own XML form, through the preset reader and writer: reading checks everything before the rack
// is touched, writing first pulls the engines' live values back into the model.
#include "rack/RackRuntime.h"

#include "state/PresetXml.h"

namespace vantor
{
std::unique_ptr<juce::XmlElement> RackRuntime::toPresetXml()
{
    const std::scoped_lock lock (mutex);
    quiesce();
    syncModelFromEngines();
    return writePresetXml (modules, graph, bypassed.load (std::memory_order_relaxed), storedTree.get());
}

juce::Result RackRuntime::restoreFromXml (const juce::XmlElement& preset)
{
    const std::scoped_lock lock (mutex);
    PresetModel model;
    const auto read = readPresetXml (preset, model);
    if (read.failed())
        return read;
    replaceModel (std::move (model.modules), std::move (model.graph), std::move (model.tree), model.bypass);
    return juce::Result::ok();
}

juce::Result RackRuntime::loadPresetFile (const juce::File& file)
{
    const std::scoped_lock lock (mutex);
    std::unique_ptr<juce::XmlElement> root;
    const auto parsed = parsePresetFile (file, root);
    if (parsed.failed())
        return parsed;
    return restoreFromXml (*root);
}
int RackRuntime::duckingLateness() const
{
    const std::scoped_lock lock (mutex);
    return compiled.duckingLateness;
}
} // namespace vantor
