// The rack: its model applied to its renderer, under the rack's mutex. Edits are in RackModelEdits.cpp,
// preset XML in RackPresetXml.cpp, meters and analysis in RackAnalysis.cpp; the renderer itself in
// RackRenderer.cpp and RackRendering.cpp.
#include "rack/RackRuntime.h"

namespace vantor
{
RackRuntime::RackRuntime() = default;

RackRuntime::~RackRuntime()
{
    quiesce();
}

void RackRuntime::quiesce()
{
    const std::scoped_lock lock (mutex);
    renderer.pause();
}

void RackRuntime::syncModelFromEngines()
{
    const std::scoped_lock lock (mutex);
    renderer.readBack (model);
}

void RackRuntime::updateTail()
{
    const std::scoped_lock lock (mutex);
    renderer.updateTail();
}

std::vector<graph::ModuleRef> RackRuntime::moduleRefs() const
{
    const std::scoped_lock lock (mutex);
    return model.moduleRefs();
}

graph::Graph RackRuntime::graphCopy() const
{
    const std::scoped_lock lock (mutex);
    return model.routing();
}

int RackRuntime::latencySamples() const
{
    const std::scoped_lock lock (mutex);
    return renderer.latencySamples();
}

int RackRuntime::moduleIndex (const juce::String& uuid) const
{
    const std::scoped_lock lock (mutex);
    return model.moduleIndex (uuid);
}

int RackRuntime::moduleCount() const
{
    const std::scoped_lock lock (mutex);
    return model.moduleCount();
}

void RackRuntime::setLowLatency (bool shouldUseLowLatency)
{
    const std::scoped_lock lock (mutex);
    renderer.setLowLatency (shouldUseLowLatency);
}

bool RackRuntime::isLowLatency() const
{
    const std::scoped_lock lock (mutex);
    return renderer.isLowLatency();
}

bool RackRuntime::isPrepared() const
{
    const std::scoped_lock lock (mutex);
    return renderer.isPrepared();
}

double RackRuntime::getSampleRate() const
{
    const std::scoped_lock lock (mutex);
    return renderer.getSampleRate();
}

int RackRuntime::getNumChannels() const
{
    const std::scoped_lock lock (mutex);
    return renderer.getNumChannels();
}

int RackRuntime::duckingLateness() const
{
    const std::scoped_lock lock (mutex);
    return renderer.duckingLateness();
}

juce::Result RackRuntime::prepare (double newSampleRate, int newNumChannels)
{
    const std::scoped_lock lock (mutex);
    if (auto format = RackRenderer::checkFormat (newSampleRate, newNumChannels); format.failed())
        return format;

    // The values the engines play now are the model's before the slots go.
    renderer.pause();
    renderer.readBack (model);
    return renderer.prepare (model, newSampleRate, newNumChannels);
}
} // namespace vantor
