// A foreign rack preset as one of our own rack states: its module order, send groups and output
// section checked for structure and rebuilt from our modules, buses and sends.
#include "state/foreign/QxrPreset.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "state/JsonBounds.h"
#include "state/foreign/QxrModules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace vantor
{
void addQxrUiBus (const std::array<const char*, 5>& busIds, juce::Array<juce::var>& buses, int busIndex,
                  const juce::String& name)
{
    auto* bus = new juce::DynamicObject();
    bus->setProperty ("id", juce::String (busIds[(size_t) std::clamp (busIndex, 0, (int) busIds.size() - 1)]));
    bus->setProperty ("name", name.substring (0, maxQxrBusNameLength));
    buses.add (juce::var (bus));
}

namespace
{
constexpr int qxrSchemaVersion = 7;
constexpr int sendGroupCount = 4;

/** A foreign value as text: strings as they are, numbers and booleans written out; anything else (an
    object, an array) has no text of its own. */
juce::String textOf (const juce::var& value)
{
    if (value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return value.toString();
    return {};
}

/** The foreign comma lists: an empty text has no entries, and every piece between commas is one, empty
    or not. One pass over the characters: a text of a few MiB holds hundreds of thousands of pieces. */
juce::StringArray commaList (const juce::String& text)
{
    juce::StringArray entries;
    if (text.isEmpty())
        return entries;
    auto start = text.getCharPointer();
    for (auto p = start;; ++p)
    {
        if (p.isEmpty() || *p == ',')
        {
            entries.add (juce::String (start, p));
            if (p.isEmpty())
                return entries;
            start = p + 1;
        }
    }
}

/** Each send group entry is a module key, a colon and one digit 1 to 4; a later entry for the same
    key replaces an earlier one. */
juce::Result readSendGroups (const juce::var& value, std::map<juce::String, int>& groups)
{
    if (value.isVoid() || value.isUndefined())
        return juce::Result::ok();
    if (! value.isString())
        return juce::Result::fail (qxrSendGroupMessage);
    for (const auto& entry : commaList (value.toString()))
    {
        const int colon = entry.indexOfChar (':');
        const auto group = colon < 0 ? juce::String() : entry.substring (colon + 1);
        if (group.length() != 1 || ! group.containsOnly ("1234"))
            return juce::Result::fail (qxrSendGroupMessage);
        groups[entry.substring (0, colon)] = group.getIntValue();
    }
    return juce::Result::ok();
}

juce::String sendProperty (int group, const char* field)
{
    return "send" + juce::String (group) + "_" + field;
}

bool flag (const juce::var& object, const juce::String& name)
{
    return (bool) qxrProperty (object, name);
}

double number (const juce::var& object, const juce::String& name)
{
    return qxrNumber (qxrProperty (object, name));
}

void writeRackControls (const juce::var& input, const juce::var& output, juce::XmlElement& root)
{
    root.setAttribute ("schemaVersion", 2);
    root.setAttribute ("engine", "Vantor");
    root.setAttribute ("channelMode", "STEREO");
    root.setAttribute ("bypass", flag (output, "rack_bypass_all") ? 1 : 0);
    root.setAttribute ("inputGainDb", number (input, "in_gain_db"));
    root.setAttribute ("outputGainDb", number (output, "out_gain_db"));
    if (const auto mix = qxrProperty (output, "fx_mix"); ! mix.isVoid())
        if (const auto percent = qxrNumber (mix); percent != 100.0)
            root.setAttribute ("outputMix", percent / 100.0);
    if (const auto pan = qxrProperty (output, "out_pan"); ! pan.isVoid())
        if (const auto value = qxrNumber (pan); std::abs (value) > 0.000001)
            root.setAttribute ("outputPan", value);
}

/** A type with a default payload starts from it (the convolution reverb's names its first factory IR). */
std::unique_ptr<juce::XmlElement> newModuleElement (const juce::String& typeId)
{
    if (auto payload = defaultModulePayload (toView (typeId)))
        return payload;
    return std::make_unique<juce::XmlElement> ("Module");
}

/** A send group's bus, level, mute, bypass and ducking from the output section, and the send that
    feeds it from the main bus after its level. */
void addSendBus (juce::XmlElement& graphElement, const juce::var& output, int group)
{
    const juce::String busId = qxrBusIds[(size_t) group];
    auto* bus = graphElement.createNewChildElement ("Bus");
    bus->setAttribute ("id", busId);
    bus->setAttribute ("gainDb", std::clamp (number (output, sendProperty (group, "level")), -60.0, 6.0));
    bus->setAttribute ("mute", flag (output, sendProperty (group, "mute")) ? 1 : 0);
    bus->setAttribute ("bypass", flag (output, sendProperty (group, "bypass")) ? 1 : 0);
    if (const auto duck = number (output, sendProperty (group, "duck")); duck > 0.0)
    {
        auto* ducking = bus->createNewChildElement ("Ducking");
        ducking->setAttribute ("source", "bus");
        ducking->setAttribute ("sourceId", "main");
        ducking->setAttribute ("port", "post-level");
        ducking->setAttribute ("depthDb", std::clamp (0.24 * duck, 0.0, 24.0));
        ducking->setAttribute ("thresholdDb", -30.0);
        ducking->setAttribute ("attackMs", 5.0);
        ducking->setAttribute ("releaseMs", 200.0);
    }

    auto* route = graphElement.createNewChildElement ("Route");
    route->setAttribute ("id", "send-" + juce::String (group));
    route->setAttribute ("source", "bus");
    route->setAttribute ("sourceId", "main");
    route->setAttribute ("port", "post-level");
    route->setAttribute ("destination", busId);
    route->setAttribute ("gainDb", 0.0);
    route->setAttribute ("balance", 0.0);
    route->setAttribute ("enabled", 1);
    route->setAttribute ("muted", 0);
}

/** The groups the layout orders first (used ones, once each), then the other used groups ascending. */
std::vector<int> busOrder (const juce::var& layout, const std::set<int>& used)
{
    std::vector<int> order;
    const auto add = [&order, &used] (int group) {
        if (used.count (group) != 0 && std::find (order.begin(), order.end(), group) == order.end())
            order.push_back (group);
    };
    if (const auto* listed = qxrProperty (layout, "order").getArray())
        for (const auto& group : *listed)
            add (qxrInteger (qxrNumber (group)));
    for (const int group : used)
        add (group);
    return order;
}

juce::String busName (const juce::var& layout, int group)
{
    const auto names = qxrProperty (layout, "names");
    const auto* list = names.getArray();
    auto name = list != nullptr && group - 1 < list->size() ? textOf (list->getReference (group - 1)) : juce::String();
    return name.isNotEmpty() ? name : juce::String (qxrBusIds[(size_t) group]).toUpperCase();
}
/** The document's shape: its schema, modules, order and rack ends, and no hosted plug-ins. */
juce::Result checkQxrDocument (const juce::var& document)
{
    const auto modules = qxrProperty (document, "modules");
    const auto effectOrder = qxrProperty (document, "effect_order");
    if (qxrInteger (number (document, "schema_version")) != qxrSchemaVersion || modules.getDynamicObject() == nullptr
        || ! effectOrder.isString())
        return juce::Result::fail (qxrNotAPresetMessage);

    const auto input = qxrProperty (modules, "input");
    const auto output = qxrProperty (modules, "output");
    if (input.getDynamicObject() == nullptr || output.getDynamicObject() == nullptr || ! qxrProperty (document, "removed_modules").isString())
        return juce::Result::fail (qxrIncompleteMessage);

    if (const auto* hosted = qxrProperty (document, "hosted_slots").getArray(); hosted != nullptr && ! hosted->isEmpty())
        return juce::Result::fail (qxrHostedPluginsMessage);
    return juce::Result::ok();
}

/** The name asked for, else the document's own, else its style's. */
juce::String qxrPresetName (const juce::var& document, const juce::String& presetName)
{
    auto name = presetName;
    if (name.isEmpty())
        name = textOf (qxrProperty (document, "name"));
    if (name.isEmpty())
        name = textOf (qxrProperty (qxrProperty (document, "style"), "name"));
    return name;
}

/** One module of the effect order as a module element, on its send group's bus when it has one. */
juce::Result translateQxrModule (const juce::var& modules, const juce::String& key, const std::map<juce::String, int>& groups,
                                 std::set<int>& usedGroups, juce::XmlElement& moduleList)
{
    const auto foreignModule = qxrProperty (modules, key);
    const auto typeId = qxrModuleType (key, foreignModule);
    const auto* type = findModule (toView (typeId));
    if (typeId.isEmpty() || type == nullptr || foreignModule.getDynamicObject() == nullptr)
        return juce::Result::fail (qxrUnrecognizedModuleMessage + key);

    auto module = newModuleElement (typeId);
    module->setAttribute ("uuid", juce::Uuid().toDashedString());
    module->setAttribute ("typeId", typeId);
    module->setAttribute ("parameterSchema", type->parameterSchema);
    const bool bypass = key == "limiter" ? flag (foreignModule, "fx_limiter_bypass") : ! flag (foreignModule, key + "_on");
    module->setAttribute ("bypass", bypass ? 1 : 0);

    const auto group = groups.find (key);
    if (group != groups.end())
    {
        module->setAttribute ("bus", qxrBusIds[(size_t) group->second]);
        usedGroups.insert (group->second);
    }

    translateQxrParameters (typeId, key, foreignModule, *module);

    if (group != groups.end())
        if (const auto* traits = findTraits (toView (typeId)); traits != nullptr && traits->foreignPreset.placeOnSendBus != nullptr)
            traits->foreignPreset.placeOnSendBus (*module);

    moduleList.addChildElement (module.release());
    return juce::Result::ok();
}

/** The page's state: the preset's name and id, where it came from, and the buses in their order. */
void writeQxrUiState (const juce::String& name, const juce::String& presetId, const juce::Array<juce::var>& uiBuses, juce::XmlElement& root)
{
    auto* factory = new juce::DynamicObject();
    factory->setProperty ("category", "Kilnset");
    factory->setProperty ("intent", "QXR Rack preset translated to Vantor engines");
    auto* ui = new juce::DynamicObject();
    ui->setProperty ("name", name);
    ui->setProperty ("presetId", presetId);
    ui->setProperty ("factory", juce::var (factory));
    ui->setProperty ("buses", uiBuses);

    auto* uiState = root.createNewChildElement ("UiState");
    uiState->setAttribute ("encoding", "json");
    uiState->addTextElement (oneLineJson (juce::var (ui)));
}
} // namespace

juce::Result importQxrPreset (const juce::var& document, const juce::String& presetName, const juce::String& presetId,
                              std::unique_ptr<juce::XmlElement>& result)
{
    if (auto checked = checkQxrDocument (document); checked.failed())
        return checked;
    const auto modules = qxrProperty (document, "modules");
    const auto output = qxrProperty (modules, "output");

    auto root = std::make_unique<juce::XmlElement> ("VantorPreset");
    writeRackControls (qxrProperty (modules, "input"), output, *root);

    // A set: a 4 MiB file can list hundreds of thousands of keys on both lists.
    std::set<juce::String> removed;
    for (const auto& key : commaList (qxrProperty (document, "removed_modules").toString()))
        removed.insert (key);
    std::map<juce::String, int> groups;
    if (auto read = readSendGroups (qxrProperty (document, "send_groups"), groups); read.failed())
        return read;

    auto* graphElement = root->createNewChildElement ("Graph");
    graphElement->createNewChildElement ("Bus")->setAttribute ("id", qxrBusIds[0]);
    auto* moduleList = root->createNewChildElement ("Modules");

    std::set<juce::String> seen;
    std::set<int> usedGroups;
    for (const auto& key : commaList (qxrProperty (document, "effect_order").toString()))
    {
        if (! seen.insert (key).second)
            return juce::Result::fail (qxrDuplicateModuleMessage);
        if (removed.count (key) != 0 || key == "input" || key == "output")
            continue;
        if (auto translated = translateQxrModule (modules, key, groups, usedGroups, *moduleList); translated.failed())
            return translated;
    }

    const auto layout = qxrProperty (document, "send_layout");
    juce::Array<juce::var> uiBuses;
    addQxrUiBus (qxrBusIds, uiBuses, 0, "MAIN");
    for (const int group : busOrder (layout, usedGroups))
    {
        addQxrUiBus (qxrBusIds, uiBuses, group, busName (layout, group));
        addSendBus (*graphElement, output, group);
    }

    writeQxrUiState (qxrPresetName (document, presetName), presetId, uiBuses, *root);
    result = std::move (root);
    return juce::Result::ok();
}
} // namespace vantor
