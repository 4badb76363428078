// A rack as data: its edits, its UiState and its preset XML. Nothing here knows an engine.
#include "rack/RackModel.h"

#include "framework/ModuleEngine.h"
#include "framework/ModuleQueries.h"
#include "framework/ParamSpec.h"
#include "state/PresetXml.h"

namespace vantor
{
// The tree has a single owner, so a copy needs its own clone; the other members copy by value.
RackModel::RackModel (const RackModel& other)
    : modules (other.modules),
      routingGraph (other.routingGraph),
      tree (other.storedTreeCopy()),
      bypassed (other.bypassed)
{
}

RackModel& RackModel::operator= (const RackModel& other)
{
    if (this != &other)
    {
        modules = other.modules;
        routingGraph = other.routingGraph;
        tree = other.storedTreeCopy();
        bypassed = other.bypassed;
    }
    return *this;
}

int RackModel::moduleIndex (const juce::String& uuid) const
{
    // The first match wins, and callers treat -1 as not found.
    for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i].uuid == uuid)
            return (int) i;
    return -1;
}

//==============================================================================
juce::Result RackModel::checkAddable (std::string_view typeId) const
{
    // Checked before the capacity, so a type without an engine gets that message even when the
    // rack is full.
    if (! hasIntegratedEngine (typeId))
        return juce::Result::fail ("No integrated native engine for " + juce::String (typeId.data(), typeId.size()));
    if (modules.size() >= (size_t) maxModules)
        return juce::Result::fail ("Development graph capacity 64 exceeded");
    return juce::Result::ok();
}

juce::Result RackModel::addModule (std::string_view typeId, juce::String* uuidOut)
{
    if (auto addable = checkAddable (typeId); addable.failed())
        return addable;

    graph::ModuleRef module;
    module.uuid = juce::Uuid().toDashedString();
    // The length is passed along because a string_view need not end in a null character.
    module.typeId = juce::String (typeId.data(), typeId.size());
    module.values = defaultParameters (typeId);
    // A type whose payload names content (the IR reverb's impulse response) starts from its default.
    module.payload = defaultModulePayload (typeId);
    // Must happen before the push below, which moves the module and its uuid away. A refused add
    // leaves uuidOut unwritten.
    if (uuidOut != nullptr)
        *uuidOut = module.uuid;
    modules.push_back (std::move (module));
    return juce::Result::ok();
}

juce::Result RackModel::setModuleBypass (const juce::String& uuid, bool bypass)
{
    const int index = moduleIndex (uuid);
    if (index < 0)
        return juce::Result::fail ("Module UUID not found");
    auto& module = modules[(size_t) index];
    // A module without an engine stays in the rack as preserved data, so even its bypass flag is
    // refused here.
    if (! hasIntegratedEngine (toView (module.typeId)))
        return juce::Result::fail ("Unavailable module bypass is opaque; preserved without DSP edits");
    module.bypass = bypass;
    return juce::Result::ok();
}

juce::Result RackModel::setModuleParameters (const juce::String& uuid, std::span<const float> values, bool checkOnly,
                                             int numChannels)
{
    const int index = moduleIndex (uuid);
    if (index < 0)
        return juce::Result::fail ("Module UUID not found");
    auto& module = modules[(size_t) index];
    const auto type = toView (module.typeId);
    // The vector must match the stored one in length; a partial list is refused, not merged.
    if (! hasIntegratedEngine (type) || values.size() != module.values.size())
        return juce::Result::fail ("Module is unavailable or the parameter list does not match its type");

    // The whole vector is validated for the given channel count before anything is written, so a
    // refusal leaves the old values complete.
    if (auto valid = validateParameters (type, values, numChannels); valid.failed())
        return valid;
    // A dry run passes the same checks as a real edit, which lets a caller test several modules
    // before changing one.
    if (! checkOnly)
        module.values.assign (values.begin(), values.end());
    return juce::Result::ok();
}

juce::Result RackModel::setModuleParameter (const juce::String& uuid, const juce::String& parameterId, float value,
                                            int numChannels)
{
    const int index = moduleIndex (uuid);
    if (index < 0)
        return juce::Result::fail ("Module UUID not found");
    auto& module = modules[(size_t) index];
    const auto type = toView (module.typeId);
    if (! hasIntegratedEngine (type))
        return juce::Result::fail ("Module is unavailable; preserved data is not editable as DSP");

    // A negative index means the type has no such parameter. The size test also covers a stored
    // vector shorter than the type's list, which the write below would overrun.
    const int parameterIndex = paramIndex (type, toView (parameterId));
    if (parameterIndex < 0 || ! isValidParameterValue (type, toView (parameterId), value)
        || (size_t) parameterIndex >= module.values.size())
        return juce::Result::fail ("Unknown, out-of-range or unsnapped parameter");

    // A value can be valid alone and still break a rule over the whole vector, so the edit is
    // tried on a copy and moved in only once that passes.
    auto candidate = module.values;
    candidate[(size_t) parameterIndex] = value;
    if (auto valid = validateParameters (type, candidate, numChannels); valid.failed())
        return valid;
    module.values = std::move (candidate);
    return juce::Result::ok();
}

bool RackModel::setBusLevelDb (const juce::String& busId, float db)
{
    const int index = routingGraph.busIndex (busId);
    // Levels outside -60 to 6 dB are refused, not clamped: 7.0 returns false and the old gain
    // stays.
    if (index < 0 || ! finiteInRange (db, -60.0, 6.0))
        return false;
    routingGraph.buses[(size_t) index].gainDb = db;
    return true;
}

void RackModel::takeValues (int index, std::vector<float> values)
{
    // Stores the values without validating them or comparing lengths, so the caller must bring a
    // vector that already fits. An index out of range, such as the -1 from moduleIndex, is
    // ignored.
    if (index >= 0 && (size_t) index < modules.size())
        modules[(size_t) index].values = std::move (values);
}

void RackModel::takeBypass (int index, bool bypass)
{
    // Unlike setModuleBypass, this does not ask whether the type has an engine, and it drops a bad
    // index silently.
    if (index >= 0 && (size_t) index < modules.size())
        modules[(size_t) index].bypass = bypass;
}

//==============================================================================
void RackModel::setUiState (const juce::XmlElement* uiState)
{
    // A model that never loaded a preset has no tree, so a bare root is made to hold the UiState,
    // even when the call only clears it.
    if (tree == nullptr)
        tree = std::make_unique<juce::XmlElement> ("VantorPreset");
    // Loops until no UiState child is left, so duplicates go too; the true argument deletes each
    // removed element.
    while (auto* old = tree->getChildByName ("UiState"))
        tree->removeChildElement (old, true);
    // The tree owns its children, so it receives a copy and the caller keeps its element. Passing
    // null just clears the state.
    if (uiState != nullptr)
        tree->addChildElement (new juce::XmlElement (*uiState));
}

juce::String RackModel::uiStateAttribute (const juce::String& name, const juce::String& defaultText) const
{
    // Attributes are read from the root, not from the UiState child. One that is present but empty
    // returns empty text, not the default.
    if (tree == nullptr || ! tree->hasAttribute (name))
        return defaultText;
    return tree->getStringAttribute (name);
}

bool RackModel::uiStateFlag (const juce::String& name) const
{
    // A missing tree and a missing attribute both read as false.
    return tree != nullptr && tree->getBoolAttribute (name, false);
}

juce::String RackModel::uiStateJson() const
{
    const auto* ui = tree != nullptr ? tree->getChildByName ("UiState") : nullptr;
    if (ui == nullptr)
        return {};
    juce::String text;
    // The text may be split over several text nodes, so they are joined in document order; other
    // child elements are skipped.
    for (const auto* child : ui->getChildIterator())
        if (child->isTextElement())
            text += child->getText();
    return text;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> RackModel::toPresetXml() const
{
    // The stored tree goes along with the live members and may be null when nothing was loaded or
    // set.
    return writePresetXml (modules, routingGraph, bypassed, tree.get());
}

juce::Result RackModel::restoreFromXml (const juce::XmlElement& preset)
{
    // Reading fills a local result first, so a preset that fails a check leaves this model as it
    // was.
    PresetModel read;
    if (auto checked = readPresetXml (preset, read); checked.failed())
        return checked;
    replace (std::move (read.modules), std::move (read.graph), std::move (read.tree), read.bypass);
    return juce::Result::ok();
}

juce::Result RackModel::loadPresetFile (const juce::File& file)
{
    std::unique_ptr<juce::XmlElement> root;
    // A file that does not parse returns here with the model unchanged; a parsed one passes the
    // same checks as any other preset.
    if (auto parsed = parsePresetFile (file, root); parsed.failed())
        return parsed;
    return restoreFromXml (*root);
}

void RackModel::replace (std::vector<graph::ModuleRef> newModules, graph::Graph newGraph,
                         std::unique_ptr<juce::XmlElement> newStoredTree, bool rackBypassed)
{
    // Swaps in all four parts without checks, so they must belong together and be validated
    // beforehand, as restoreFromXml does.
    modules = std::move (newModules);
    routingGraph = std::move (newGraph);
    tree = std::move (newStoredTree);
    bypassed = rackBypassed;
}

std::unique_ptr<juce::XmlElement> RackModel::storedTreeCopy() const
{
    // Clones the tree with its children, so later edits to one model's UiState do not reach the
    // other. No tree stays no tree.
    return tree != nullptr ? std::make_unique<juce::XmlElement> (*tree) : nullptr;
}
} // namespace vantor
