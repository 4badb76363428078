// The rack's XML form: reading with every check in its order, writing back what was read, and the
// structural view that tells a change of values from a change of the rack.
#include "state/PresetXml.h"

#include "framework/RegularFileRead.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ParamSpec.h"
#include "state/GraphXml.h"
#include "state/InputGuard.h"

#include <map>
#include <set>

namespace vantor
{
namespace
{
// The same bound serves twice: for the bytes read from a file, and for the text of an element that
// may not have come from a file.
constexpr juce::int64 maxPresetBytes = maxPresetFileBytes;
// Tested before a module is added, so a list of 64 passes and the 65th entry is refused.
constexpr size_t maxModules = 64;

// Null covers both a type the catalogue does not know and one it lists as unavailable. Reading and
// writing treat the two alike: the module's own XML is carried along without interpreting its
// parameters.
const ModuleInfo* availableType (const juce::String& typeId)
{
    const auto* row = findModule (toView (typeId));
    return row != nullptr && row->available ? row : nullptr;
}

/** Canonical decimal text ("1", "12"; not "01", "+1" or "1.0") of an integer in 1..current. */
bool readSchemaVersion (const juce::String& text, int current, int& schema)
{
    // Nine digits at most keep the conversion inside an int: 999999999 fits, while a ten-digit
    // text might not. The first-digit test refuses "0" as well as "01".
    if (text.isEmpty() || text.length() > 9 || text[0] == '0' || ! text.containsOnly ("0123456789"))
        return false;
    schema = text.getIntValue();
    return schema >= 1 && schema <= current;
}

// The text must survive a round trip through juce::Uuid, so 32 hex digits without dashes are
// refused although they hold a full value. Letter case is ignored, and the null UUID is refused
// because it identifies nothing.
bool isCanonicalUuid (const juce::String& uuid)
{
    if (uuid.isEmpty())
        return false;
    const juce::Uuid parsed (uuid);
    return ! parsed.isNull() && parsed.toDashedString() == uuid.toLowerCase();
}

// Joins the direct text children in order, since one element can hold its text in several nodes.
// Text inside nested elements is left out.
juce::String joinedText (const juce::XmlElement& element)
{
    juce::String text;
    for (const auto* child : element.getChildIterator())
        if (child->isTextElement())
            text += child->getText();
    return text;
}

// Overwrites only the entries the XML names, so the caller passes in the defaults and an omitted
// parameter keeps its default. A failure can leave values half updated; readModule then drops its
// local copy.
juce::Result readParameters (const juce::XmlElement& parameters, const juce::String& typeId, bool currentSchema,
                             std::vector<float>& values)
{
    const auto specs = paramSpecs (toView (typeId));
    std::set<juce::String> seen;
    for (const auto* parameter : parameters.getChildWithTagNameIterator ("Parameter"))
    {
        const auto id = parameter->getStringAttribute ("id");
        // Duplicates are looked for before the id is looked up, so even an unknown parameter may
        // appear only once. An empty id gets the same refusal.
        if (id.isEmpty() || ! seen.insert (id).second)
            return juce::Result::fail ("Duplicate module parameter");

        const int index = paramIndex (toView (typeId), toView (id));
        if (index < 0 || (size_t) index >= values.size())
            continue; // a parameter this version does not describe

        const auto text = parameter->getStringAttribute ("value");
        double value = 0.0;
        // The per-parameter check applies only to the current schema. Values of an older schema
        // may be valid by its own rules, so they need just the 0..1 range here and are checked
        // again after migration.
        if (text.isEmpty() || text != text.trim() || ! parseDecimalNumber (text, value) || value < 0.0 || value > 1.0
            || (currentSchema && ! specs[(size_t) index].isValidNormalised ((float) value)))
            return juce::Result::fail ("Invalid module parameter value");
        values[(size_t) index] = (float) value;
    }
    return juce::Result::ok();
}

// Fills module in two stages: identity and routing for every type, then parameter values for
// available types only. A failure can leave module partly filled, which is harmless because
// readPresetXml passes a local one.
juce::Result readModule (const juce::XmlElement& element, std::set<juce::String>& seenUuids, graph::ModuleRef& module)
{
    const auto uuid = element.getStringAttribute ("uuid");
    const auto typeId = element.getStringAttribute ("typeId");
    const auto key = element.getStringAttribute ("key", "self");
    bool bypass = false;
    readBoolAttribute (element, "bypass", bypass); // its form is checked below, for catalogue types only

    if (key != "self" && key != "external")
        return juce::Result::fail ("A module key is self or external.");
    const auto* type = availableType (typeId);
    // A type that is not available passes with an external key, since nothing here can tell
    // whether it has a detector.
    if (key == "external" && type != nullptr && ! typeAcceptsSidechain (toView (typeId)))
        return juce::Result::fail (typeId + " has no detector to follow an external sidechain key.");
    // Comparison is in lower case, so two UUIDs that differ only in letter case are duplicates.
    // The module itself keeps the spelling it was read with.
    if (! isCanonicalUuid (uuid) || seenUuids.count (uuid.toLowerCase()) != 0)
        return juce::Result::fail ("Missing, malformed or duplicate module UUID");
    seenUuids.insert (uuid.toLowerCase());
    if (typeId.isEmpty())
        return juce::Result::fail ("Module typeId is required");

    module.uuid = uuid;
    module.typeId = typeId;
    module.bypass = bypass;
    module.bus = element.getStringAttribute ("bus", "main");
    module.externalKey = key == "external";
    // This deep copy is what writePresetXml starts from, so attributes and children that are not
    // interpreted here come back on the next write.
    module.payload = std::make_unique<juce::XmlElement> (element);
    module.values.clear();

    if (type == nullptr)
        return juce::Result::ok(); // kept as it is until an engine for it exists

    // Starting from the defaults gives every described parameter a value, whatever the XML leaves
    // out. A missing parameterSchema counts as 1, the oldest accepted.
    auto values = defaultParameters (toView (typeId));
    int schema = 0;
    if (! readSchemaVersion (element.getStringAttribute ("parameterSchema", "1"), type->parameterSchema, schema)
        || element.getStringAttribute ("quality", "1x") != "1x")
        return juce::Result::fail ("Unsupported module prepared configuration");

    // getChildByName below finds only the first container, so a second one would be ignored
    // silently unless they were counted.
    int containers = 0;
    for ([[maybe_unused]] const auto* child : element.getChildWithTagNameIterator ("Parameters"))
        ++containers;
    if (! isBinaryAttribute (element, "bypass") || containers > 1)
        return juce::Result::fail ("Invalid bypass or duplicate Parameters container");

    if (const auto* parameters = element.getChildByName ("Parameters"))
        if (auto result = readParameters (*parameters, typeId, schema == type->parameterSchema, values); result.failed())
            return result;

    // Migration has to come after the stored values are read and before validation, because only
    // its result has to meet the current rules. With a current schema of 3, a module stored as 2
    // is migrated and one stored as 3 skips this step.
    if (schema < type->parameterSchema)
        if (auto result = migrateParameters (toView (typeId), schema, values, &element); result.failed())
            return result;

    // Checks the complete set, defaults and migrated values included, whichever path produced it.
    if (auto result = validateParameters (toView (typeId), values, 0); result.failed())
        return result;

    module.values = std::move (values);
    return juce::Result::ok();
}

// Works at every depth, so modules of unknown types are reduced too. A bypass on a Bus element
// stays, and therefore still counts as structure.
void dropValuesAndBypass (juce::XmlElement& root)
{
    // Iterative: the tree may come from anywhere.
    std::vector<juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        auto* element = pending.back();
        pending.pop_back();
        if (element->hasTagName ("Parameter"))
            element->removeAttribute ("value");
        if (element->hasTagName ("Module"))
            element->removeAttribute ("bypass");
        for (auto* child : element->getChildIterator())
            pending.push_back (child);
    }
}
} // namespace

// Everything is collected in locals and moved into model after the last check, which is what keeps
// model intact on failure. New checks belong before those moves.
juce::Result readPresetXml (const juce::XmlElement& preset, PresetModel& model)
{
    const auto schemaVersion = preset.getStringAttribute ("schemaVersion");
    if (! preset.hasTagName ("VantorPreset") || (schemaVersion != "1" && schemaVersion != "2")
        || preset.getStringAttribute ("engine") != "Vantor")
        return juce::Result::fail ("Unsupported Vantor schema; original state left untouched");

    // Measured on the text the element serialises to, so the bound also holds for a tree built in
    // memory. Formatting can make this length differ from that of the file it came from.
    if ((juce::int64) preset.toString().getNumBytesAsUTF8() > maxPresetBytes)
        return juce::Result::fail ("Vantor state exceeds 4 MiB");

    const juce::XmlElement* list = nullptr;
    int containers = 0;
    for (const auto* child : preset.getChildWithTagNameIterator ("Modules"))
    {
        list = child;
        ++containers;
    }
    // With exactly one container, list is certain to be non-null and to point at it, which the
    // loop below relies on.
    if (! isBinaryAttribute (preset, "bypass") || containers != 1)
        return juce::Result::fail ("Invalid bypass or duplicate/missing Modules container");

    std::vector<graph::ModuleRef> modules;
    std::set<juce::String> seenUuids;
    for (const auto* element : list->getChildWithTagNameIterator ("Module"))
    {
        if (modules.size() >= maxModules)
            return juce::Result::fail ("Development graph capacity 64 exceeded");
        graph::ModuleRef module;
        if (auto result = readModule (*element, seenUuids, module); result.failed())
            return result;
        modules.push_back (std::move (module));
    }

    graph::Graph graph;
    if (auto result = readGraphXml (preset, graph); result.failed())
        return result;

    // The graph can only be judged together with the modules, because its rules depend on the
    // bindings between them. The module list must therefore be complete by now.
    const auto bindings = graph::bindingsOf (modules);
    if (auto result = graph::validate (graph, bindings); result.failed())
        return result;

    // writePresetXml gives a default graph schema 1 and any other schema 2. Reading is looser in
    // one direction: schema 2 with a default graph is accepted.
    if (schemaVersion == "1" && ! graph.isDefault (bindings))
        return juce::Result::fail ("Schema 1 cannot carry a signal graph; original state left untouched");

    // The form of the attribute was checked above; when it is absent the rack is not bypassed.
    bool bypass = false;
    readBoolAttribute (preset, "bypass", bypass);

    model.modules = std::move (modules);
    model.graph = std::move (graph);
    model.bypass = bypass;
    model.tree = std::make_unique<juce::XmlElement> (preset);
    return juce::Result::ok();
}

// The stored tree and the payloads are copied and not changed, so the same rack can be written
// repeatedly. The caller owns the result.
std::unique_ptr<juce::XmlElement> writePresetXml (std::span<const graph::ModuleRef> modules, const graph::Graph& graph,
                                                  bool bypass, const juce::XmlElement* storedTree)
{
    auto root = storedTree != nullptr ? std::make_unique<juce::XmlElement> (*storedTree)
                                      : std::make_unique<juce::XmlElement> ("VantorPreset");

    // Whether a graph is default depends on the modules bound to it, so the same graph can need
    // schema 1 with one module list and 2 with another.
    const auto isDefault = graph.isDefault (graph::bindingsOf (modules));
    root->setAttribute ("schemaVersion", isDefault ? 1 : 2);
    // engine and bypass go in before the graph attributes, which writeGraphXml always moves to the end:
    // set after them, a bypass the stored tree lacked would change places with them on the next write,
    // and the equivalence tests that take attribute order into account would see a change.
    root->setAttribute ("engine", "Vantor");
    root->setAttribute ("bypass", bypass ? 1 : 0);
    writeGraphXml (isDefault ? graph::Graph {} : graph, *root);

    auto* list = root->getChildByName ("Modules");
    if (list == nullptr)
        list = root->createNewChildElement ("Modules");
    // Only the Module children go; anything else inside the container survives. The modules are
    // then added in the order of the span, which becomes the stored rack order.
    list->deleteAllChildElementsWithTagName ("Module");

    for (const auto& module : modules)
    {
        auto element = module.payload != nullptr ? std::make_unique<juce::XmlElement> (*module.payload)
                                                 : std::make_unique<juce::XmlElement> ("Module");
        element->setAttribute ("uuid", module.uuid);
        element->setAttribute ("typeId", module.typeId);
        // The defaults "main" and "self" are stored by leaving the attribute out, and readModule
        // fills them in again. The removal is needed because the payload copy may still carry an
        // earlier setting.
        if (module.bus != "main")
            element->setAttribute ("bus", module.bus);
        else
            element->removeAttribute ("bus");
        if (module.externalKey)
            element->setAttribute ("key", "external");
        else
            element->removeAttribute ("key");

        // For a type that is not available, bypass, schema, quality and parameters stay as the
        // payload has them, so a later engine finds them unaltered.
        if (const auto* type = availableType (module.typeId))
        {
            element->setAttribute ("bypass", module.bypass ? 1 : 0);
            // The values in memory already have the current layout, since readModule migrated
            // them, so the current schema number is the one that matches.
            element->setAttribute ("parameterSchema", type->parameterSchema);
            element->setAttribute ("quality", "1x");

            auto* parameters = element->getChildByName ("Parameters");
            if (parameters == nullptr)
                parameters = element->createNewChildElement ("Parameters");

            // Existing elements are updated in place, which keeps their order and any extra
            // attributes. Parameters with ids the specs do not list are left untouched. If an id
            // occurs twice, the last element is the one updated.
            std::map<juce::String, juce::XmlElement*> lastWithId;
            for (auto* parameter : parameters->getChildWithTagNameIterator ("Parameter"))
                lastWithId[parameter->getStringAttribute ("id")] = parameter;

            const auto specs = paramSpecs (toView (module.typeId));
            for (size_t i = 0; i < specs.size() && i < module.values.size(); ++i)
            {
                // Looking up a missing id inserts a null entry, and the reference lets the newly
                // created element fill that entry.
                auto*& parameter = lastWithId[specs[i].id];
                if (parameter == nullptr)
                {
                    parameter = parameters->createNewChildElement ("Parameter");
                    parameter->setAttribute ("id", specs[i].id);
                }
                parameter->setAttribute ("value", (double) module.values[i]);
            }
        }
        // The list takes ownership of the released element.
        list->addChildElement (element.release());
    }
    return root;
}

std::unique_ptr<juce::XmlElement> writePresetXml (const PresetModel& model)
{
    return writePresetXml (model.modules, model.graph, model.bypass, model.tree.get());
}

// root is assigned only on success, so a refused text leaves the caller's earlier tree in place. A
// declaration has its own message; every other refusal shares the general one.
juce::Result parsePresetText (const juce::String& text, std::unique_ptr<juce::XmlElement>& root)
{
    auto parsed = parseOutsideXml (text);
    if (parsed.refusal == XmlRefusal::declaration)
        return juce::Result::fail ("XML declarations not supported");
    if (parsed.root == nullptr)
        return juce::Result::fail ("Invalid native Vantor XML");
    root = std::move (parsed.root);
    return juce::Result::ok();
}

// Sets no lower limit on the size, unlike parsePresetFile. The bound also makes the narrowing to
// int exact, as 4194304 is far below the int maximum.
std::optional<juce::String> readBoundedPresetText (const juce::File& file)
{
    const auto read = readRegularFile (file, maxPresetFileBytes);
    if (! read.wasRead())
        return std::nullopt;
    return juce::String::createStringFromData (read.bytes.getData(), (int) read.bytes.getSize());
}

juce::Result parsePresetFile (const juce::File& file, std::unique_ptr<juce::XmlElement>& root)
{
    const auto missing = juce::Result::fail ("Preset missing or exceeds 4 MiB");
    // Bounded (the file may have grown since its size was looked at), and only a regular file.
    const auto read = readRegularFile (file, maxPresetBytes);
    if (! read.wasRead() || read.bytes.getSize() < 1)
        return missing;

    // The conversion File::loadFileAsString makes (byte order marks included).
    return parsePresetText (juce::String::createStringFromData (read.bytes.getData(), (int) read.bytes.getSize()), root);
}

std::unique_ptr<juce::XmlElement> structureOf (const juce::XmlElement& preset)
{
    auto copy = std::make_unique<juce::XmlElement> (preset);

    if (auto* uiState = copy->getChildByName ("UiState"))
    {
        juce::var document;
        // The macros are lifted out before the UiState is removed, so a macro change still counts
        // as structural while other page state does not. A text that does not parse adds no
        // attribute, and the UiState goes all the same.
        if (parseOutsideJson (joinedText (*uiState), document).wasOk())
            copy->setAttribute ("macros", juce::JSON::toString (document.getProperty ("macros", {}), true, 15));
        copy->removeChildElement (uiState, true);
    }

    // Without a Route the levels stay, so changing a bus gain from 0 to -3 then counts as a
    // structural change; with at least one Route it does not.
    if (auto* graphElement = copy->getChildByName ("Graph"); graphElement != nullptr && graphElement->getChildByName ("Route") != nullptr)
        for (auto* bus : graphElement->getChildWithTagNameIterator ("Bus"))
            bus->removeAttribute ("gainDb");

    copy->removeAttribute ("bypass");
    dropValuesAndBypass (*copy);
    return copy;
}

// Both sides are copied and reduced in full on each call, so the cost grows with the size of the
// two states.
bool sameStructure (const juce::XmlElement& a, const juce::XmlElement& b)
{
    const auto structureA = structureOf (a);
    const auto structureB = structureOf (b);
    return structureA->isEquivalentTo (structureB.get(), false);
}

juce::var presetUiState (const juce::XmlElement& preset)
{
    const auto* uiState = preset.getChildByName ("UiState");
    if (uiState == nullptr)
        return {};
    juce::var document;
    // Returns a fresh void value instead of document, so nothing of a failed parse can reach the
    // caller.
    if (parseOutsideJson (joinedText (*uiState), document).failed())
        return {};
    return document;
}
} // namespace vantor
