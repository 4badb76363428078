// A rack's own XML form, through its model: reading checks everything before the rack is touched,
// writing first pulls the engines' live values back into the model.
#include "rack/RackRuntime.h"

namespace vantor
{
std::unique_ptr<juce::XmlElement> RackRuntime::toPresetXml()
{
    const std::scoped_lock lock (mutex);
    quiesce();
    syncModelFromEngines();
    model.setBypassed (renderer.isBypassed());
    return model.toPresetXml();
}

RackModel RackRuntime::modelCopy() const
{
    const std::scoped_lock lock (mutex);
    auto copy = model;
    renderer.readBack (copy);
    copy.setBypassed (renderer.isBypassed());
    return copy;
}

juce::Result RackRuntime::restoreFromXml (const juce::XmlElement& preset)
{
    const std::scoped_lock lock (mutex);
    RackModel next;
    if (auto read = next.restoreFromXml (preset); read.failed())
        return read;
    replaceModel (std::move (next));
    return juce::Result::ok();
}

juce::Result RackRuntime::loadPresetFile (const juce::File& file)
{
    const std::scoped_lock lock (mutex);
    RackModel next;
    if (auto loaded = next.loadPresetFile (file); loaded.failed())
        return loaded;
    replaceModel (std::move (next));
    return juce::Result::ok();
}
} // namespace vantor
