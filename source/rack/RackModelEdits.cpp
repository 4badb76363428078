// Message-thread edits of a rack. Each runs under the rack's mutex: the model checks and takes the edit,
// and a prepared renderer hears of it only through its slots' sequence counters; only addModule and
// replaceModel pause it.
#include "rack/RackRuntime.h"

#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

namespace vantor
{
// Applies control edits to the model and, where the module has an engine slot, to the renderer as
// well. The model turns a uuid into an index, and that same index finds the slot, so both must
// keep their modules in the same order. Without a slot the model alone decides and stores; with
// one, the renderer publishes first and the model takes the values afterwards, so a refusal leaves
// the two in agreement. slotOf takes no lock itself: its caller must already hold the mutex.
EngineSlot* RackRuntime::slotOf (const juce::String& uuid) const noexcept
{
    return renderer.slot (model.moduleIndex (uuid));
}

juce::Result RackRuntime::addModule (std::string_view typeId, juce::String* uuidOut)
{
    const std::scoped_lock lock (mutex);
    if (auto addable = model.checkAddable (typeId); addable.failed())
        return addable;

    // The order matters: real-time setters change only the slots, so their values must be read
    // back before the slots are destroyed, and the pause keeps the audio side out meanwhile. The
    // renderer then stays paused until it is prepared again.
    renderer.pause();
    renderer.readBack (model);
    renderer.drop();
    return model.addModule (typeId, uuidOut);
}

juce::Result RackRuntime::setModuleBypass (const juce::String& uuid, bool bypass)
{
    const std::scoped_lock lock (mutex);
    if (auto edited = model.setModuleBypass (uuid, bypass); edited.failed())
        return edited;
    // A module without a slot is skipped here; its flag then lives in the model alone.
    renderer.setModuleBypass (model.moduleIndex (uuid), bypass);
    return juce::Result::ok();
}

juce::Result RackRuntime::setModuleParameters (const juce::String& uuid, std::span<const float> values, bool checkOnly)
{
    const std::scoped_lock lock (mutex);
    // The renderer keeps its last channel count after a drop, so the count is used only while it
    // is prepared.
    const int channels = renderer.isPrepared() ? renderer.getNumChannels() : 0;
    if (slotOf (uuid) == nullptr)
        return model.setModuleParameters (uuid, values, checkOnly, channels);

    // A playing module also refuses values that would move its latency.
    if (auto valid = model.setModuleParameters (uuid, values, true, channels); valid.failed())
        return valid;
    // The check above stored nothing, because the renderer may still refuse on latency.
    const int index = model.moduleIndex (uuid);
    if (auto published = renderer.publishParameters (index, values, checkOnly); published.failed())
        return published;
    if (! checkOnly)
        model.takeValues (index, { values.begin(), values.end() });
    return juce::Result::ok();
}

juce::Result RackRuntime::setModuleParameter (const juce::String& uuid, const juce::String& parameterId, float value)
{
    const std::scoped_lock lock (mutex);
    if (slotOf (uuid) == nullptr)
        return model.setModuleParameter (uuid, parameterId, value, renderer.isPrepared() ? renderer.getNumChannels() : 0);

    // A module with a slot has an integrated engine; its candidate starts from the values it plays.
    const int index = model.moduleIndex (uuid);
    const auto type = toView (model.moduleRefs()[(size_t) index].typeId);
    const int parameterIndex = paramIndex (type, toView (parameterId));
    // This path bypasses the model's own setter, so the id and value are checked here.
    if (parameterIndex < 0 || ! isValidParameterValue (type, toView (parameterId), value))
        return juce::Result::fail ("Unknown, out-of-range or unsnapped parameter");

    std::vector<float> candidate;
    if (auto published = renderer.publishParameter (index, parameterIndex, value, candidate); published.failed())
        return published;
    // The whole set is taken, not just the edited value. If the model holds {0.2, 0.5} and a
    // real-time setter has since moved the first to 0.3, setting the second to 0.7 stores {0.3,
    // 0.7}.
    model.takeValues (index, std::move (candidate));
    return juce::Result::ok();
}

bool RackRuntime::setBusLevelDb (const juce::String& busId, float db)
{
    const std::scoped_lock lock (mutex);
    return model.setBusLevelDb (busId, db);
}

//==============================================================================
void RackRuntime::setUiState (const juce::XmlElement* uiState)
{
    const std::scoped_lock lock (mutex);
    model.setUiState (uiState);
}

juce::String RackRuntime::uiStateAttribute (const juce::String& name, const juce::String& defaultText) const
{
    const std::scoped_lock lock (mutex);
    return model.uiStateAttribute (name, defaultText);
}

bool RackRuntime::uiStateFlag (const juce::String& name) const
{
    const std::scoped_lock lock (mutex);
    return model.uiStateFlag (name);
}

juce::String RackRuntime::uiStateJson() const
{
    const std::scoped_lock lock (mutex);
    return model.uiStateJson();
}

//==============================================================================
void RackRuntime::replaceModel (std::vector<graph::ModuleRef> newModules, graph::Graph newGraph,
                                std::unique_ptr<juce::XmlElement> newStoredTree, bool rackBypassed)
{
    RackModel next;
    next.replace (std::move (newModules), std::move (newGraph), std::move (newStoredTree), rackBypassed);
    replaceModel (std::move (next));
}

void RackRuntime::replaceModel (RackModel newModel)
{
    // restoreFromXml and loadPresetFile already hold the mutex when they call this, so the mutex
    // must allow the same thread to lock it again.
    const std::scoped_lock lock (mutex);
    renderer.pause();
    // No read-back here: the slots' values belong to the model that is about to be discarded.
    renderer.drop();
    model = std::move (newModel);
    renderer.setBypassed (model.isBypassed());
}

std::unique_ptr<juce::XmlElement> RackRuntime::storedTreeCopy() const
{
    const std::scoped_lock lock (mutex);
    return model.storedTreeCopy();
}
} // namespace vantor
