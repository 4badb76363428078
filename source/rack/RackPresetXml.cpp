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
    model.setBypassed (bypassed.load (std::memory_order_relaxed));
    return model.toPresetXml();
}

RackModel RackRuntime::modelCopy() const
{
    const std::scoped_lock lock (mutex);
    auto copy = model;
    for (size_t i = 0; i < engines.size() && i < (size_t) copy.moduleCount(); ++i)
        if (const auto* slot = engines[i].get())
        {
            std::vector<float> values (slot->count);
            slot->copyPublished (values.data());
            copy.takeValues ((int) i, std::move (values));
            copy.takeBypass ((int) i, slot->bypassed.load (std::memory_order_relaxed));
        }
    copy.setBypassed (bypassed.load (std::memory_order_relaxed));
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

int RackRuntime::duckingLateness() const
{
    const std::scoped_lock lock (mutex);
    return compiled.duckingLateness;
}
} // namespace vantor
