// Message-thread edits of a rack's model. Each runs under the rack's mutex and reaches a prepared rack's
// audio side only through the engine slots' sequence counters; only addModule and replaceModel pause it.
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

juce::Result RackRuntime::addModule (std::string_view typeId, juce::String* uuidOut)
{
    const std::scoped_lock lock (mutex);
    const juce::String type (typeId.data(), typeId.size());

    if (! hasIntegratedEngine (typeId))
        return juce::Result::fail ("No integrated native engine for " + type);
    if (modules.size() >= (size_t) maxModules)
        return juce::Result::fail ("Development graph capacity 64 exceeded");

    quiesce();
    syncModelFromEngines();
    dropSlots();

    graph::ModuleRef module;
    module.uuid = juce::Uuid().toDashedString();
    module.typeId = type;
    module.values = defaultParameters (typeId);
    // A type whose payload names content (the IR reverb's impulse response) starts from its default.
    module.payload = defaultModulePayload (typeId);
    if (uuidOut != nullptr)
        *uuidOut = module.uuid;
    modules.push_back (std::move (module));
    return juce::Result::ok();
}

juce::Result RackRuntime::setModuleBypass (const juce::String& uuid, bool bypass)
{
    const std::scoped_lock lock (mutex);
    const int index = moduleIndex (uuid);
    if (index < 0)
        return juce::Result::fail ("Module UUID not found");
    auto& module = modules[(size_t) index];
    if (! hasIntegratedEngine (toView (module.typeId)))
        return juce::Result::fail ("Unavailable module bypass is opaque; preserved without DSP edits");

    module.bypass = bypass;
    if ((size_t) index < engines.size() && engines[(size_t) index] != nullptr)
        engines[(size_t) index]->bypassed.store (bypass, std::memory_order_relaxed);
    return juce::Result::ok();
}

juce::Result RackRuntime::setModuleParameters (const juce::String& uuid, std::span<const float> values, bool checkOnly)
{
    const std::scoped_lock lock (mutex);
    const int index = moduleIndex (uuid);
    if (index < 0)
        return juce::Result::fail ("Module UUID not found");
    auto& module = modules[(size_t) index];
    const auto type = toView (module.typeId);
    if (! hasIntegratedEngine (type) || values.size() != module.values.size())
        return juce::Result::fail ("Module is unavailable or the parameter list does not match its type");

    const auto valid = validateParameters (type, values, prepared ? numChannels : 0);
    if (valid.failed())
        return valid;

    if (auto* slot = (size_t) index < engines.size() ? engines[(size_t) index].get() : nullptr)
    {
        acquireWriterFlagYielding();
        std::vector<float> current (slot->count);
        slot->copyPublished (current.data());
        if (! sameLatency (type, current, values))
        {
            releaseWriterFlag();
            return latencyRefusal (module.typeId);
        }
        if (! checkOnly)
            slot->publishAll (values);
        releaseWriterFlag();
    }

    if (! checkOnly)
        module.values.assign (values.begin(), values.end());
    return juce::Result::ok();
}

juce::Result RackRuntime::setModuleParameter (const juce::String& uuid, const juce::String& parameterId, float value)
{
    const std::scoped_lock lock (mutex);
    const int index = moduleIndex (uuid);
    if (index < 0)
        return juce::Result::fail ("Module UUID not found");
    auto& module = modules[(size_t) index];
    const auto type = toView (module.typeId);
    if (! hasIntegratedEngine (type))
        return juce::Result::fail ("Module is unavailable; preserved data is not editable as DSP");

    const int parameterIndex = paramIndex (type, toView (parameterId));
    if (parameterIndex < 0 || ! isValidParameterValue (type, toView (parameterId), value))
        return juce::Result::fail ("Unknown, out-of-range or unsnapped parameter");

    auto* slot = (size_t) index < engines.size() ? engines[(size_t) index].get() : nullptr;
    std::vector<float> current, candidate = module.values;
    if (slot != nullptr)
    {
        acquireWriterFlagYielding();
        current.resize (slot->count);
        slot->copyPublished (current.data());
        candidate = current;
    }
    if ((size_t) parameterIndex >= candidate.size())
    {
        if (slot != nullptr)
            releaseWriterFlag();
        return juce::Result::fail ("Unknown, out-of-range or unsnapped parameter");
    }
    candidate[(size_t) parameterIndex] = value;

    const auto valid = validateParameters (type, candidate, prepared ? numChannels : 0);
    if (valid.failed())
    {
        if (slot != nullptr)
            releaseWriterFlag();
        return valid;
    }

    if (slot != nullptr)
    {
        if (! sameLatency (type, current, candidate))
        {
            releaseWriterFlag();
            return latencyRefusal (module.typeId);
        }
        slot->publish ((size_t) parameterIndex, value);
        releaseWriterFlag();
    }

    module.values = std::move (candidate);
    return juce::Result::ok();
}

bool RackRuntime::setBusLevelDb (const juce::String& busId, float db)
{
    const std::scoped_lock lock (mutex);
    const int index = graph.busIndex (busId);
    if (index < 0 || ! finiteInRange (db, -60.0, 6.0))
        return false;
    graph.buses[(size_t) index].gainDb = db;
    return true;
}

//==============================================================================
void RackRuntime::setUiState (const juce::XmlElement* uiState)
{
    const std::scoped_lock lock (mutex);
    if (storedTree == nullptr)
        storedTree = std::make_unique<juce::XmlElement> ("VantorPreset");
    while (auto* old = storedTree->getChildByName ("UiState"))
        storedTree->removeChildElement (old, true);
    if (uiState != nullptr)
        storedTree->addChildElement (new juce::XmlElement (*uiState));
}

juce::String RackRuntime::uiStateAttribute (const juce::String& name, const juce::String& defaultText) const
{
    const std::scoped_lock lock (mutex);
    if (storedTree == nullptr || ! storedTree->hasAttribute (name))
        return defaultText;
    return storedTree->getStringAttribute (name);
}

bool RackRuntime::uiStateFlag (const juce::String& name) const
{
    const std::scoped_lock lock (mutex);
    return storedTree != nullptr && storedTree->getBoolAttribute (name, false);
}

juce::String RackRuntime::uiStateJson() const
{
    const std::scoped_lock lock (mutex);
    const auto* ui = storedTree != nullptr ? storedTree->getChildByName ("UiState") : nullptr;
    if (ui == nullptr)
        return {};
    juce::String text;
    for (const auto* child : ui->getChildIterator())
        if (child->isTextElement())
            text += child->getText();
    return text;
}

//==============================================================================
void RackRuntime::replaceModel (std::vector<graph::ModuleRef> newModules, graph::Graph newGraph,
                                std::unique_ptr<juce::XmlElement> newStoredTree, bool rackBypassed)
{
    const std::scoped_lock lock (mutex);
    quiesce();
    dropSlots();
    modules = std::move (newModules);
    graph = std::move (newGraph);
    storedTree = std::move (newStoredTree);
    bypassed.store (rackBypassed, std::memory_order_relaxed);
}

std::unique_ptr<juce::XmlElement> RackRuntime::storedTreeCopy() const
{
    const std::scoped_lock lock (mutex);
    return storedTree != nullptr ? std::make_unique<juce::XmlElement> (*storedTree) : nullptr;
}
} // namespace vantor
