// Message-thread edits of a rack. Each runs under the rack's mutex: the model checks and takes the edit,
// and a prepared rack's audio side hears of it only through the engine slots' sequence counters; only
// addModule and replaceModel pause it.
#include "rack/RackRuntime.h"

#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

namespace vantor
{
namespace
{
juce::Result latencyRefusal (const juce::String& typeId)
{
    return juce::Result::fail (typeId + ": this change alters the module latency; apply it with a re-prepare");
}
} // namespace

EngineSlot* RackRuntime::slotOf (const juce::String& uuid) const noexcept
{
    const int index = model.moduleIndex (uuid);
    return index >= 0 && (size_t) index < engines.size() ? engines[(size_t) index].get() : nullptr;
}

juce::Result RackRuntime::addModule (std::string_view typeId, juce::String* uuidOut)
{
    const std::scoped_lock lock (mutex);
    if (auto addable = model.checkAddable (typeId); addable.failed())
        return addable;

    quiesce();
    syncModelFromEngines();
    dropSlots();
    return model.addModule (typeId, uuidOut);
}

juce::Result RackRuntime::setModuleBypass (const juce::String& uuid, bool bypass)
{
    const std::scoped_lock lock (mutex);
    if (auto edited = model.setModuleBypass (uuid, bypass); edited.failed())
        return edited;
    if (auto* slot = slotOf (uuid))
        slot->bypassed.store (bypass, std::memory_order_relaxed);
    return juce::Result::ok();
}

juce::Result RackRuntime::setModuleParameters (const juce::String& uuid, std::span<const float> values, bool checkOnly)
{
    const std::scoped_lock lock (mutex);
    const int channels = prepared ? numChannels : 0;
    auto* slot = slotOf (uuid);
    if (slot == nullptr)
        return model.setModuleParameters (uuid, values, checkOnly, channels);

    // A playing module also refuses values that would move its latency.
    if (auto valid = model.setModuleParameters (uuid, values, true, channels); valid.failed())
        return valid;
    acquireWriterFlagYielding();
    std::vector<float> current (slot->count);
    slot->copyPublished (current.data());
    if (! sameLatency (slot->typeId, current, values))
    {
        releaseWriterFlag();
        return latencyRefusal (model.moduleRefs()[(size_t) model.moduleIndex (uuid)].typeId);
    }
    if (! checkOnly)
        slot->publishAll (values);
    releaseWriterFlag();

    if (! checkOnly)
        model.takeValues (model.moduleIndex (uuid), { values.begin(), values.end() });
    return juce::Result::ok();
}

juce::Result RackRuntime::setModuleParameter (const juce::String& uuid, const juce::String& parameterId, float value)
{
    const std::scoped_lock lock (mutex);
    const int channels = prepared ? numChannels : 0;
    auto* slot = slotOf (uuid);
    if (slot == nullptr)
        return model.setModuleParameter (uuid, parameterId, value, channels);

    // A module with a slot has an integrated engine; its candidate starts from the values it plays.
    const int index = model.moduleIndex (uuid);
    const auto& typeId = model.moduleRefs()[(size_t) index].typeId;
    const auto type = toView (typeId);
    const int parameterIndex = paramIndex (type, toView (parameterId));
    if (parameterIndex < 0 || ! isValidParameterValue (type, toView (parameterId), value))
        return juce::Result::fail ("Unknown, out-of-range or unsnapped parameter");

    acquireWriterFlagYielding();
    std::vector<float> current (slot->count);
    slot->copyPublished (current.data());
    auto candidate = current;
    if ((size_t) parameterIndex >= candidate.size())
    {
        releaseWriterFlag();
        return juce::Result::fail ("Unknown, out-of-range or unsnapped parameter");
    }
    candidate[(size_t) parameterIndex] = value;

    if (auto valid = validateParameters (type, candidate, channels); valid.failed())
    {
        releaseWriterFlag();
        return valid;
    }
    if (! sameLatency (type, current, candidate))
    {
        releaseWriterFlag();
        return latencyRefusal (typeId);
    }
    slot->publish ((size_t) parameterIndex, value);
    releaseWriterFlag();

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
    const std::scoped_lock lock (mutex);
    quiesce();
    dropSlots();
    model = std::move (newModel);
    bypassed.store (model.isBypassed(), std::memory_order_relaxed);
}

std::unique_ptr<juce::XmlElement> RackRuntime::storedTreeCopy() const
{
    const std::scoped_lock lock (mutex);
    return model.storedTreeCopy();
}
} // namespace vantor
