// The rack document's writer and its strict reader up to the VantorPreset tree.
#include "state/RackDocumentJson.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleQueries.h"
#include "framework/ParamSpec.h"
#include "state/GraphXml.h"
#include "state/InputGuard.h"
#include "state/JsonBounds.h"
#include "state/ModuleResourceFields.h"

#include <initializer_list>

namespace vantor
{
namespace
{
using Keys = std::initializer_list<const char*>;

// Any other top-level key refuses the whole request, so a new document field has to be listed here
// as well as handled by the writer and the reader.
constexpr Keys documentKeys { "schema", "engine", "quality", "fixedLatency", "lowLatency", "channelMode",
                              "bypass", "inputGainDb", "outputGainDb", "outputMix", "outputPan", "buses",
                              "routes", "modules", "linkScope", "uiState" };
// One of these keys is enough to make a request schema 2 and to let its modules name a bus. Each
// is also a document key.
constexpr Keys graphKeys { "buses", "routes", "inputGainDb", "outputGainDb", "outputMix", "outputPan" };
// These become attributes of the root element under the same names, so a key and its attribute
// must keep the same spelling.
constexpr Keys levelKeys { "inputGainDb", "outputGainDb", "outputMix", "outputPan" };
// Only typeId and parameters are required; readModule has a default or a plain omission for the
// others.
constexpr Keys moduleKeys { "uuid", "typeId", "bypass", "bus", "key", "parameterSchema", "quality",
                            "parameters", "resource" };
// All but ducking are required, and ducking is present only for a bus that uses it.
constexpr Keys busKeys { "id", "gainDb", "balance", "mute", "solo", "bypass", "ducking" };
constexpr Keys duckingKeys { "source", "sourceId", "port", "depthDb", "thresholdDb", "attackMs", "releaseMs" };
// Serves both as the list of required numbers and as the list of attributes to copy, so the two
// cannot drift apart.
constexpr Keys duckingNumbers { "depthDb", "thresholdDb", "attackMs", "releaseMs" };
constexpr Keys sendKeys { "id", "source", "sourceId", "port", "destination", "gainDb", "balance", "enabled", "muted" };
/** The UiState keys a document carries, in the order written; the rest ("modules" among them) is left out. */
constexpr Keys documentUiStateKeys { "name", "presetId", "factory", "macroMapVersion", "macroPositions", "macros", "buses" };

// The counts are compared before the matching elements are built, so an oversized list is refused
// without work on its entries. The module limit equals the one readPresetXml applies to the
// finished tree.
constexpr int maxModules = 64;
constexpr int maxBuses = 16;
constexpr int maxSends = 128;

/** A JSON number: an integer or a fractional number, never a boolean. */
bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// Stricter than isNumber: a value held as a double is refused even when it is whole, such as 2.0.
bool isInteger (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

// Presence is separate from value: a key set to null is present and goes on to fail its type
// check, while an absent key may be allowed. Anything that is not an object has no keys.
bool has (const juce::var& object, const char* key)
{
    const auto* properties = object.getDynamicObject();
    return properties != nullptr && properties->hasProperty (key);
}

bool hasAny (const juce::var& object, Keys keys)
{
    for (const auto* key : keys)
        if (has (object, key))
            return true;
    return false;
}

/** An object all of whose keys are among the given ones. */
bool isObjectWithOnly (const juce::var& value, Keys keys)
{
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return false;
    for (const auto& property : object->getProperties())
    {
        bool known = false;
        for (const auto* key : keys)
            known = known || property.name == juce::Identifier (key);
        if (! known)
            return false;
    }
    return true;
}

// An absent key yields a void value, which fails each of these three tests, so they check presence
// and type at once.
bool isStringField (const juce::var& object, const char* key) { return object.getProperty (key, {}).isString(); }
bool isNumberField (const juce::var& object, const char* key) { return isNumber (object.getProperty (key, {})); }
bool isBoolField (const juce::var& object, const char* key) { return object.getProperty (key, {}).isBool(); }
// Present but null is refused; only leaving the key out counts as omitted.
bool isOptionalString (const juce::var& object, const char* key) { return ! has (object, key) || isStringField (object, key); }

/** Absent, or a string equal to one of the texts. */
bool absentOrOneOf (const juce::var& object, const char* key, Keys texts)
{
    if (! has (object, key))
        return true;
    for (const auto* text : texts)
        if (jsonFieldAbsentOrEquals (object, key, text))
            return true;
    return false;
}

// Stops at the first key that fails. The test is a plain function pointer, so the field tests
// above can be passed by name.
bool allOf (const juce::var& object, Keys keys, bool (*test) (const juce::var&, const char*))
{
    for (const auto* key : keys)
        if (! test (object, key))
            return false;
    return true;
}

// Converts without checking, and a text would quietly become a number, so callers test the type
// first.
double numberOf (const juce::var& object, const char* key) { return (double) object.getProperty (key, {}); }
// An absent key gives 0, which readModule relies on for its optional bypass.
int binary (const juce::var& object, const char* key) { return (bool) object.getProperty (key, {}) ? 1 : 0; }

//==============================================================================
// Writer

juce::var busToJson (const graph::Bus& bus)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    // The var shares the reference-counted object instead of copying it, so properties set
    // afterwards show up in result. The other writers here use the same pattern.
    const juce::var result (object.get());
    object->setProperty ("id", bus.id);
    object->setProperty ("gainDb", (double) bus.gainDb);
    object->setProperty ("balance", (double) bus.balance);
    object->setProperty ("mute", bus.mute);
    object->setProperty ("solo", bus.solo);
    object->setProperty ("bypass", bus.bypass);
    // The document has no enabled field for ducking: its presence means enabled. The settings of a
    // disabled one are therefore not written and do not come back from the document.
    if (bus.ducking.enabled)
    {
        const auto& d = bus.ducking;
        juce::DynamicObject::Ptr ducking = new juce::DynamicObject();
        const juce::var duckingObject (ducking.get());
        ducking->setProperty ("source", sourceKindText (d.source));
        // Left out when empty, matching the reader, which treats sourceId as optional.
        if (d.sourceId.isNotEmpty())
            ducking->setProperty ("sourceId", d.sourceId);
        ducking->setProperty ("port", portText (d.port));
        ducking->setProperty ("depthDb", (double) d.depthDb);
        ducking->setProperty ("thresholdDb", (double) d.thresholdDb);
        ducking->setProperty ("attackMs", (double) d.attackMs);
        ducking->setProperty ("releaseMs", (double) d.releaseMs);
        object->setProperty ("ducking", duckingObject);
    }
    return result;
}

// A route in the graph is a send in the messages, "routes" in the document and a Route element in
// XML. Apart from an empty sourceId, every field is written, because readSend requires them.
juce::var sendToJson (const graph::Route& route)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    const juce::var result (object.get());
    object->setProperty ("id", route.id);
    object->setProperty ("source", sourceKindText (route.source));
    if (route.sourceId.isNotEmpty())
        object->setProperty ("sourceId", route.sourceId);
    object->setProperty ("port", portText (route.port));
    object->setProperty ("destination", route.destination);
    object->setProperty ("gainDb", (double) route.gainDb);
    object->setProperty ("balance", (double) route.balance);
    object->setProperty ("enabled", route.enabled);
    object->setProperty ("muted", route.muted);
    return result;
}

void writeGraphKeys (const graph::Graph& graph, juce::DynamicObject& document)
{
    document.setProperty ("inputGainDb", (double) graph.inputGainDb);
    document.setProperty ("outputGainDb", (double) graph.outputGainDb);
    // Mix and pan appear only when they differ from their neutral values of 1 and 0, whereas the
    // two gains are written for every graph that gets here.
    if (graph.outputMix != 1.0f)
        document.setProperty ("outputMix", (double) graph.outputMix);
    if (graph.outputPan != 0.0f)
        document.setProperty ("outputPan", (double) graph.outputPan);

    juce::Array<juce::var> buses, sends;
    for (const auto& bus : graph.buses)
        buses.add (busToJson (bus));
    for (const auto& route : graph.routes)
        sends.add (sendToJson (route));
    // Both lists are written even when empty. The reader refuses routes without a bus list, so
    // leaving out an empty one would make the document unreadable.
    document.setProperty ("buses", buses);
    document.setProperty ("routes", sends);
}

/** The page's own keys of the UiState, in a fixed order; none when the text is not a JSON object. */
juce::var documentUiState (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    juce::var parsed;
    // Text that parses to an array or a plain value is dropped like unparsable text, so bad page
    // state does not stop the rack from being written.
    if (parseOutsideJson (text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        return {};
    juce::DynamicObject::Ptr kept = new juce::DynamicObject();
    const juce::var result (kept.get());
    // Walking the fixed list rather than the parsed object makes the order independent of the
    // input. An object with none of these keys gives an empty object, not void, so the document
    // still gets a uiState.
    for (const auto* key : documentUiStateKeys)
        if (has (parsed, key))
            kept->setProperty (key, parsed.getProperty (key, {}));
    return result;
}

//==============================================================================
// Reader

juce::Result readBus (const juce::var& bus, juce::XmlElement& graphElement)
{
    // Tests keys and types only, and before any element is created. Ranges, unique ids and valid
    // sources are not judged at this stage.
    if (! isObjectWithOnly (bus, busKeys) || ! isStringField (bus, "id") || ! allOf (bus, { "gainDb", "balance" }, isNumberField)
        || ! allOf (bus, { "mute", "solo", "bypass" }, isBoolField))
        return juce::Result::fail ("Each bus needs id, gainDb, balance, mute, solo and bypass with strict types.");

    const auto ducking = bus.getProperty ("ducking", {});
    // Asking for presence, not for a non-void value, means that "ducking": null is refused instead
    // of being read as no ducking.
    if (has (bus, "ducking")
        && (! isObjectWithOnly (ducking, duckingKeys) || ! allOf (ducking, { "source", "port" }, isStringField)
            || ! isOptionalString (ducking, "sourceId") || ! allOf (ducking, duckingNumbers, isNumberField)))
        return juce::Result::fail ("Bus ducking needs source, port, depthDb, thresholdDb, attackMs and releaseMs with strict types.");

    auto* element = graphElement.createNewChildElement ("Bus");
    element->setAttribute ("id", bus.getProperty ("id", {}).toString());
    element->setAttribute ("gainDb", numberOf (bus, "gainDb"));
    element->setAttribute ("balance", numberOf (bus, "balance"));
    // Flags are stored as 1 or 0, the binary form readPresetXml expects of its own bypass
    // attributes.
    for (const auto* flag : { "mute", "solo", "bypass" })
        element->setAttribute (flag, binary (bus, flag));
    if (has (bus, "ducking"))
    {
        auto* duckingElement = element->createNewChildElement ("Ducking");
        duckingElement->setAttribute ("source", ducking.getProperty ("source", {}).toString());
        if (has (ducking, "sourceId"))
            duckingElement->setAttribute ("sourceId", ducking.getProperty ("sourceId", {}).toString());
        duckingElement->setAttribute ("port", ducking.getProperty ("port", {}).toString());
        for (const auto* number : duckingNumbers)
            duckingElement->setAttribute (number, numberOf (ducking, number));
    }
    return juce::Result::ok();
}

// The source and port texts are copied as they are, so an unknown word passes here and is left to
// whoever reads the graph from the XML.
juce::Result readSend (const juce::var& send, juce::XmlElement& graphElement)
{
    if (! isObjectWithOnly (send, sendKeys) || ! allOf (send, { "id", "source", "port", "destination" }, isStringField)
        || ! isOptionalString (send, "sourceId") || ! allOf (send, { "gainDb", "balance" }, isNumberField)
        || ! allOf (send, { "enabled", "muted" }, isBoolField))
        return juce::Result::fail ("Each send needs id, source, port, destination, gainDb, balance, enabled and muted with strict types.");

    auto* element = graphElement.createNewChildElement ("Route");
    element->setAttribute ("id", send.getProperty ("id", {}).toString());
    element->setAttribute ("source", send.getProperty ("source", {}).toString());
    if (has (send, "sourceId"))
        element->setAttribute ("sourceId", send.getProperty ("sourceId", {}).toString());
    element->setAttribute ("port", send.getProperty ("port", {}).toString());
    element->setAttribute ("destination", send.getProperty ("destination", {}).toString());
    element->setAttribute ("gainDb", numberOf (send, "gainDb"));
    element->setAttribute ("balance", numberOf (send, "balance"));
    element->setAttribute ("enabled", binary (send, "enabled"));
    element->setAttribute ("muted", binary (send, "muted"));
    return juce::Result::ok();
}

// The caller must have made sure that parameters is an object, because its pointer is used without
// a test. An empty map gives an empty Parameters element, and readPresetXml then uses the
// defaults.
juce::Result readParameters (const juce::var& parameters, const juce::String& typeId, juce::XmlElement& moduleElement)
{
    auto* element = moduleElement.createNewChildElement ("Parameters");
    for (const auto& property : parameters.getDynamicObject()->getProperties())
    {
        // Booleans are refused here; converted to a number, true would otherwise pass as 1.
        if (! isNumber (property.value))
            return juce::Result::fail ("Parameter values must be numeric.");
        const auto value = (double) property.value;
        const auto id = property.name.toString();
        // The range is tested on the double, before narrowing: 1.00000001 would round to 1.0f and
        // slip through if only the float were looked at.
        if (! finiteInRange (value, 0.0, 1.0) || ! isValidParameterValue (toView (typeId), toView (id), (float) value))
            return juce::Result::fail ("Parameter outside its actual normalized range or detents.");
        auto* parameter = element->createNewChildElement ("Parameter");
        parameter->setAttribute ("id", id);
        parameter->setAttribute ("value", value);
    }
    return juce::Result::ok();
}

// Checks the fields it can judge alone first, then builds the element and hands it to the routing,
// resource and parameter steps. If one of those fails, the half-built element goes away with the
// caller's local tree.
juce::Result readModule (const juce::var& module, juce::XmlElement& preset, juce::XmlElement& list, bool hasGraphKeys)
{
    if (! isObjectWithOnly (module, moduleKeys))
        return juce::Result::fail ("Unsupported module authoring field.");

    const auto typeIdValue = module.getProperty ("typeId", {});
    const auto typeId = typeIdValue.toString();
    // The string test matters because toString would also turn a number into text. Unlike stored
    // XML, which keeps modules of unknown types, a request may name only types with an integrated
    // engine.
    const auto* type = typeIdValue.isString() && hasIntegratedEngine (toView (typeId)) ? findModule (toView (typeId)) : nullptr;
    if (type == nullptr)
        return juce::Result::fail ("Requested module has no integrated native engine.");
    if (has (module, "uuid") && ! isStringField (module, "uuid"))
        return juce::Result::fail ("Module UUID must be a string.");
    if (has (module, "bypass") && ! isBoolField (module, "bypass"))
        return juce::Result::fail ("Module bypass must be boolean.");
    if (has (module, "parameterSchema"))
        if (const auto schema = module.getProperty ("parameterSchema", {});
            ! isInteger (schema) || (juce::int64) schema != (juce::int64) type->parameterSchema)
            return juce::Result::fail ("Unsupported parameter schema.");
    if (! jsonFieldAbsentOrEquals (module, "quality", "1x"))
        return juce::Result::fail ("Only 1x module quality is supported.");
    // Required even when nothing is set, in which case an empty object will do.
    const auto parameters = module.getProperty ("parameters", {});
    if (parameters.getDynamicObject() == nullptr)
        return juce::Result::fail ("Expected normalized parameter map with stable IDs.");

    auto* element = list.createNewChildElement ("Module");
    // A module without a UUID is a new one and gets a random one. A given text is copied without
    // checking its form, which readPresetXml does when the tree is loaded.
    element->setAttribute ("uuid", has (module, "uuid") ? module.getProperty ("uuid", {}).toString()
                                                        : juce::Uuid().toDashedString());
    element->setAttribute ("typeId", typeId);
    element->setAttribute ("parameterSchema", type->parameterSchema);
    element->setAttribute ("quality", "1x");
    element->setAttribute ("bypass", binary (module, "bypass"));

    // The root is passed along because an external key on this module can raise the schema version
    // of the whole preset.
    if (auto routed = moduleRoutingFromRequest (module, *element, preset, hasGraphKeys); routed.failed())
        return routed;
    // An absent resource arrives as void, which a type without a codec accepts. The codec sees the
    // element with its attributes set but before the Parameters child exists.
    if (auto resource = writeModuleResourceFields (toView (typeId), *element, module.getProperty ("resource", {}));
        resource.failed())
        return resource;
    return readParameters (parameters, typeId, *element);
}
} // namespace

//==============================================================================
bool jsonFieldAbsentOrEquals (const juce::var& object, const juce::Identifier& name, const juce::String& expected)
{
    // A value that is not an object counts as lacking the field, so callers that need an object
    // must test for it separately.
    const auto* properties = object.getDynamicObject();
    if (properties == nullptr || ! properties->hasProperty (name))
        return true;
    const auto value = properties->getProperty (name);
    // Without the string test, the number 1 would match the text "1".
    return value.isString() && value.toString() == expected;
}

// Any count other than 1 gives STEREO, zero and negative ones included, so callers deal with an
// unprepared rack first.
juce::String channelModeText (int numChannels)
{
    return numChannels == 1 ? "MONO" : "STEREO";
}

juce::Result checkRequestChannelMode (const juce::var& request, int preparedChannels)
{
    // A count of zero or less means no layout to compare with, so any request passes. A request
    // that names no mode fits both layouts.
    if (preparedChannels <= 0 || jsonFieldAbsentOrEquals (request, "channelMode", channelModeText (preparedChannels)))
        return juce::Result::ok();
    return juce::Result::fail ("The request channel mode must match the actual host bus layout.");
}

// Void means the module cannot be expressed in a document because its type has no integrated
// engine. The caller has to test for it.
juce::var moduleToJson (const graph::ModuleRef& module, bool writeBus)
{
    const auto type = toView (module.typeId);
    if (! hasIntegratedEngine (type))
        return {};

    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    const juce::var result (object.get());
    object->setProperty ("uuid", module.uuid);
    object->setProperty ("typeId", module.typeId);
    object->setProperty ("bypass", module.bypass);
    // The reader refuses a module bus in a request without graph keys, so writeBus must be true
    // only when those keys are written too.
    if (writeBus)
        object->setProperty ("bus", module.bus);
    if (module.externalKey)
        object->setProperty ("key", "external");
    // Writing the current number keeps the document readable, as the reader accepts no other.
    object->setProperty ("parameterSchema", findModule (type)->parameterSchema);
    object->setProperty ("quality", "1x");

    juce::DynamicObject::Ptr parameters = new juce::DynamicObject();
    const juce::var parameterObject (parameters.get());
    const auto specs = paramSpecs (type);
    // Stops at the shorter of the two lists. A parameter without a value is left out and gets its
    // default when the document is loaded.
    for (size_t i = 0; i < specs.size() && i < module.values.size(); ++i)
        parameters->setProperty (specs[i].id, (double) module.values[i]);
    object->setProperty ("parameters", parameterObject);

    // The resource comes from the module's stored XML, not from its values, so a module without a
    // payload has no resource field.
    if (const auto* codec = resourceFieldCodec (type); codec != nullptr && module.payload != nullptr)
        object->setProperty ("resource", codec->fromState (module.payload.get()));
    return result;
}

// Returns either a complete document or void, with no partial result. Optional fields are left out
// at their neutral setting, which the reader takes as the same setting.
juce::var writeRackDocument (const RackDocumentInputs& inputs)
{
    juce::DynamicObject::Ptr document = new juce::DynamicObject();
    const juce::var result (document.get());
    document->setProperty ("schema", rackDocumentSchema);
    document->setProperty ("engine", "Vantor");
    // A requested quality of 2 becomes "2x"; the reader accepts 1x, 2x and 4x.
    document->setProperty ("quality", juce::String (inputs.requestedQuality) + "x");
    if (inputs.fixedLatency)
        document->setProperty ("fixedLatency", true);
    if (inputs.lowLatency)
        document->setProperty ("lowLatency", true);
    document->setProperty ("channelMode", inputs.channelMode);
    document->setProperty ("bypass", inputs.bypass);

    // This one answer decides both whether the graph keys are written and whether modules name
    // their bus, which keeps the two consistent for the reader.
    const bool defaultGraph = inputs.graph.isDefault (graph::bindingsOf (inputs.modules));
    if (! defaultGraph)
        writeGraphKeys (inputs.graph, *document);

    juce::Array<juce::var> modules;
    for (const auto& module : inputs.modules)
    {
        auto entry = moduleToJson (module, ! defaultGraph);
        // One module that cannot be written voids the whole document, so a rack is not saved with
        // a module silently missing.
        if (entry.isVoid())
            return {};
        modules.add (entry);
    }
    document->setProperty ("modules", modules);

    if (inputs.linkScope.isNotEmpty())
        document->setProperty ("linkScope", inputs.linkScope);
    if (auto uiState = documentUiState (inputs.uiStateText); ! uiState.isVoid())
        document->setProperty ("uiState", uiState);
    return result;
}

// Must run before the modules are read, since it sets hasGraphKeys and the starting schemaVersion
// they build on. On failure preset may already have attributes or a partial Graph, so the caller
// should discard it.
juce::Result graphJsonToXml (const juce::var& request, juce::XmlElement& preset, bool& hasGraphKeys)
{
    // Presence alone counts: a request with only "outputMix": 1 already becomes schema 2, even
    // though no Graph element follows.
    hasGraphKeys = hasAny (request, graphKeys);
    preset.setAttribute ("schemaVersion", hasGraphKeys ? 2 : 1);
    preset.setAttribute ("engine", "Vantor");

    for (const auto* key : levelKeys)
    {
        if (! has (request, key))
            continue;
        if (! isNumberField (request, key))
            return juce::Result::fail ("Rack output controls and input gain must be numbers.");
        preset.setAttribute (key, numberOf (request, key));
    }

    // Levels alone need no Graph element, because they live on the root.
    if (! has (request, "buses") && ! has (request, "routes"))
        return juce::Result::ok();

    // The temporary values share their arrays with request, so the pointers stay valid for as long
    // as request does.
    const auto* buses = request.getProperty ("buses", {}).getArray();
    const auto* sends = request.getProperty ("routes", {}).getArray();
    // Once either list is given, buses is required but routes may be missing: {"routes": []} is
    // refused, while {"buses": []} passes. A routes key that is not an array is refused rather
    // than ignored.
    if (buses == nullptr || buses->size() > maxBuses || (has (request, "routes") && (sends == nullptr || sends->size() > maxSends)))
        return juce::Result::fail ("Expected at most 16 buses and 128 sends.");

    auto* graphElement = preset.createNewChildElement ("Graph");
    for (const auto& bus : *buses)
        if (auto read = readBus (bus, *graphElement); read.failed())
            return read;
    // Null means the routes key was absent; the check above has ruled out the other cases.
    if (sends != nullptr)
        for (const auto& send : *sends)
            if (auto read = readSend (send, *graphElement); read.failed())
                return read;
    return juce::Result::ok();
}

// Writes only what the request names, so an absent key or bus leaves the element without the
// attribute and readModule of the XML form assumes self and main.
juce::Result moduleRoutingFromRequest (const juce::var& module, juce::XmlElement& moduleElement,
                                       juce::XmlElement& preset, bool hasGraphKeys)
{
    if (has (module, "key"))
    {
        const auto key = module.getProperty ("key", {});
        if (! key.isString() || (key.toString() != "self" && key.toString() != "external"))
            return juce::Result::fail ("A module key is self or external.");
        moduleElement.setAttribute ("key", key.toString());
        // An external key needs schema 2 even with a default graph, so this overrides the 1 that
        // graphJsonToXml may have set. It only raises the version: a later module with "self" does
        // not bring it back down.
        if (key.toString() == "external")
            preset.setAttribute ("schemaVersion", 2);
    }
    if (has (module, "bus"))
    {
        // Whether a bus of that name exists is not looked up here; the graph rules compare names
        // once the whole tree is read.
        if (! isStringField (module, "bus") || ! hasGraphKeys)
            return juce::Result::fail ("A module bus needs the request's bus list.");
        moduleElement.setAttribute ("bus", module.getProperty ("bus", {}).toString());
    }
    return juce::Result::ok();
}

// Checks the request from the outside in and builds the tree in a local, so tree changes only when
// everything was accepted. The result has the right shape but still has to pass readPresetXml.
juce::Result presetTreeFromRackDocument (const juce::var& request, LinkScopeRule isValidLinkScope,
                                         std::unique_ptr<juce::XmlElement>& tree)
{
    // Comes first so that all later steps work on a document of limited depth and size.
    if (auto bounded = checkJsonBounds (request); bounded.failed())
        return bounded;
    if (! isObjectWithOnly (request, documentKeys))
        return juce::Result::fail ("Unsupported native authoring field.");
    // Both fields may be left out, but a wrong value or type is refused.
    if (! jsonFieldAbsentOrEquals (request, "schema", rackDocumentSchema) || ! jsonFieldAbsentOrEquals (request, "engine", "Vantor"))
        return juce::Result::fail ("Unsupported native authoring schema or engine.");
    if (! absentOrOneOf (request, "quality", { "1x", "2x", "4x" }))
        return juce::Result::fail ("Rack quality is 1x, 2x or 4x (the engines run up to 192 kHz).");
    if (! absentOrOneOf (request, "channelMode", { "MONO", "STEREO" }))
        return juce::Result::fail ("Only mono/stereo is supported.");
    // The list is required, though it may be empty, which describes an empty rack.
    const auto* modules = request.getProperty ("modules", {}).getArray();
    if (modules == nullptr || modules->size() > maxModules)
        return juce::Result::fail ("Expected at most 64 modules.");

    auto preset = std::make_unique<juce::XmlElement> ("VantorPreset");
    bool hasGraphKeys = false;
    if (auto graphRead = graphJsonToXml (request, *preset, hasGraphKeys); graphRead.failed())
        return graphRead;

    // Stored only when given. The comparison with the actual layout is a separate step,
    // checkRequestChannelMode.
    if (has (request, "channelMode"))
        preset->setAttribute ("channelMode", request.getProperty ("channelMode", {}).toString());
    for (const auto* flag : { "fixedLatency", "lowLatency" })
    {
        if (! has (request, flag))
            continue;
        if (! isBoolField (request, flag))
            return juce::Result::fail (juce::String (flag) + " must be a boolean.");
        // An explicit false leaves the attribute out, so it ends in the same tree as an absent
        // key.
        if ((bool) request.getProperty (flag, {}))
            preset->setAttribute (flag, 1);
    }
    // Written in every case, so an unstated quality is stored as an explicit 1x.
    preset->setAttribute ("quality", has (request, "quality") ? request.getProperty ("quality", {}).toString() : juce::String ("1x"));

    if (has (request, "linkScope"))
    {
        const auto scope = request.getProperty ("linkScope", {});
        // An empty text means no link scope and skips the rule, so the caller's function need not
        // accept it. Null is not a string and is refused.
        if (! scope.isString() || (scope.toString().isNotEmpty() && ! isValidLinkScope (scope.toString())))
            return juce::Result::fail ("Link scope: up to 32 letters, digits, spaces, '-', '_' or '.'.");
        if (scope.toString().isNotEmpty())
            preset->setAttribute ("linkScope", scope.toString());
    }
    if (has (request, "bypass"))
    {
        if (! isBoolField (request, "bypass"))
            return juce::Result::fail ("Rack bypass must be boolean.");
        preset->setAttribute ("bypass", binary (request, "bypass"));
    }
    if (has (request, "uiState"))
    {
        // The object is stored whole: the key filter the writer applies is not repeated here, so
        // other keys in a request stay in the UiState.
        const auto uiState = request.getProperty ("uiState", {});
        if (uiState.getDynamicObject() == nullptr)
            return juce::Result::fail ("uiState must be an object.");
        auto* element = preset->createNewChildElement ("UiState");
        element->setAttribute ("encoding", "json");
        // Stored as a text child, which is where structureOf and presetUiState look for the
        // document.
        element->addTextElement (oneLineJson (uiState));
    }

    // Read last, when hasGraphKeys is known and the root has its starting schema version, which a
    // module with an external key may still raise.
    auto* list = preset->createNewChildElement ("Modules");
    for (const auto& module : *modules)
        if (auto read = readModule (module, *preset, *list, hasGraphKeys); read.failed())
            return read;

    tree = std::move (preset);
    return juce::Result::ok();
}
} // namespace vantor
