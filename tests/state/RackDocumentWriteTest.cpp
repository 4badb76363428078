/*
 * Checks the JSON request document written for a rack: which keys it holds and in what order, how
 * its values are typed, and when no document comes out at all. Tests start from a rack of one
 * gluebox module with default values, or from a single module, change a few inputs, and compare
 * what writeRackDocument or moduleToJson gives as a list of key names or as one line of JSON. Key
 * order counts in both forms of comparison, so moving a key in the writer means changing the
 * expected texts here too.
 */
#include "state/RackDocumentFixtures.h"
#include "state/StateFixtures.h"

#include "framework/ParamSpec.h"
#include "state/RackDocumentJson.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// Fills values with the type's defaults, so a test can change one entry by its parameter index and
// leave the others valid. The default bus and key setting are the ones that leave the graph keys
// out of the document.
graph::ModuleRef makeModule (const char* uuid, const char* typeId, const char* bus = "main", bool externalKey = false)
{
    graph::ModuleRef module;
    module.uuid = uuid;
    module.typeId = typeId;
    module.values = defaultParameters (typeId);
    module.bus = bus;
    module.externalKey = externalKey;
    return module;
}

RackDocumentInputs glueboxRack()
{
    RackDocumentInputs inputs;
    inputs.modules.push_back (makeModule (uuidA, "gluebox"));
    return inputs;
}

graph::Bus makeBus (const char* id, float gainDb = 0.0f)
{
    graph::Bus bus;
    bus.id = id;
    bus.gainDb = gainDb;
    return bus;
}
} // namespace

// The graph keys come as a group: one setting such as an input gain of -3 brings in both gains,
// buses and routes together, while outputMix and outputPan are added one by one when they differ
// from 1 and 0.
TEST (RackDocumentWrite, TopLevelKeysInOrderWithTheirOmissions)
{
    struct Case
    {
        const char* name;
        std::function<void (RackDocumentInputs&)> change;
        juce::String keys;
    };
    const juce::String plain = "schema engine quality channelMode bypass modules";
    const juce::String graphKeys = "schema engine quality channelMode bypass inputGainDb outputGainDb buses routes modules";
    const Case cases[] = {
        { "default graph", [] (RackDocumentInputs&) {}, plain },
        { "flags, link scope and ui state",
          [] (RackDocumentInputs& in) {
              in.fixedLatency = in.lowLatency = true;
              in.linkScope = "Group A";
              in.uiStateText = R"({"name": "Night"})";
          },
          "schema engine quality fixedLatency lowLatency channelMode bypass modules linkScope uiState" },
        { "only low latency", [] (RackDocumentInputs& in) { in.lowLatency = true; },
          "schema engine quality lowLatency channelMode bypass modules" },
        { "input gain: mix exactly 1 and pan exactly 0 are left out", [] (RackDocumentInputs& in) { in.graph.inputGainDb = -3.0f; },
          graphKeys },
        { "mix and pan", [] (RackDocumentInputs& in) { in.graph.outputMix = 0.5f; in.graph.outputPan = -0.25f; },
          "schema engine quality channelMode bypass inputGainDb outputGainDb outputMix outputPan buses routes modules" },
        { "only pan", [] (RackDocumentInputs& in) { in.graph.outputPan = 1.0f; },
          "schema engine quality channelMode bypass inputGainDb outputGainDb outputPan buses routes modules" },
        { "a module on another bus", [] (RackDocumentInputs& in) { in.modules[0].bus = "aux"; }, graphKeys },
        { "an externally keyed module", [] (RackDocumentInputs& in) { in.modules[0].externalKey = true; }, graphKeys },
        { "a soloed bus", [] (RackDocumentInputs& in) { in.graph.buses = { makeBus ("main") }; in.graph.buses[0].solo = true; }, graphKeys },
        { "levels of an unused bus do not count",
          [] (RackDocumentInputs& in) { in.graph.buses = { makeBus ("main"), makeBus ("aux", -12.0f) }; in.graph.buses[1].mute = true; },
          plain },
        { "an empty rack", [] (RackDocumentInputs& in) { in.modules.clear(); }, plain },
    };
    for (const auto& c : cases)
    {
        // Built anew for each row, since change edits the inputs in place and a leftover would
        // bring extra keys into later rows.
        auto inputs = glueboxRack();
        c.change (inputs);
        const auto document = writeRackDocument (inputs);
        EXPECT_EQ (keysOf (document), c.keys) << c.name;
        // "bus" goes with the graph keys, in every module.
        const auto* modules = document["modules"].getArray();
        // Has to stop here on null, because the loop below dereferences the pointer. The empty
        // rack must still give an array, only one without elements.
        ASSERT_NE (modules, nullptr) << c.name;
        for (const auto& module : *modules)
            EXPECT_EQ (module.hasProperty ("bus"), c.keys.contains ("buses")) << c.name;
    }
}

TEST (RackDocumentWrite, ValuesAndTheirJsonTypes)
{
    auto inputs = glueboxRack();
    // The document writes this number as "4x". The first module's own "quality" stays "1x" in the
    // expected text, so the two are separate values.
    inputs.requestedQuality = 4;
    inputs.channelMode = "MONO";
    inputs.bypass = true;
    inputs.graph.inputGainDb = -3.0f;
    inputs.graph.outputGainDb = 1.5f;
    inputs.graph.buses = { makeBus ("main"), makeBus ("aux", -6.0f) };
    inputs.graph.buses[1].balance = 0.25f;
    inputs.graph.buses[1].mute = true;
    // A reference into the bus list, valid only while no bus is added and the list is not
    // replaced. The levels and times not set here must appear with their defaults: 4 dB, -30 dB, 5
    // ms and 200 ms.
    auto& ducking = inputs.graph.buses[1].ducking;
    ducking.enabled = true;
    ducking.source = graph::SourceKind::module;
    ducking.sourceId = uuidA;
    ducking.port = graph::Port::preModule;
    graph::Route send;
    send.id = "s1";
    send.source = graph::SourceKind::bus;
    send.sourceId = "main";
    send.port = graph::Port::preLevel;
    send.destination = "aux";
    send.gainDb = -12.0f;
    send.muted = true;
    // Source and port keep their defaults, which are written as "input" and "main-input". With no
    // sourceId set, that key is absent from the expected text, unlike in the first route.
    graph::Route fromInput;
    fromInput.id = "s2";
    fromInput.destination = "output";
    fromInput.enabled = false;
    inputs.graph.routes = { send, fromInput };
    inputs.modules[0].bus = "aux";
    inputs.modules[0].externalKey = true;
    inputs.modules.push_back (makeModule (uuidB, "lancet"));

    const auto text = oneLineJson (writeRackDocument (inputs));
    const auto expected = juce::String (
        R"({"schema": "quillon.vantor.native-export-request/1", "engine": "Vantor", "quality": "4x", "channelMode": "MONO",)"
        R"( "bypass": true, "inputGainDb": -3.0, "outputGainDb": 1.5,)"
        R"( "buses": [{"id": "main", "gainDb": 0.0, "balance": 0.0, "mute": false, "solo": false, "bypass": false},)"
        R"( {"id": "aux", "gainDb": -6.0, "balance": 0.25, "mute": true, "solo": false, "bypass": false,)"
        R"( "ducking": {"source": "module", "sourceId": "0f8fad5b-d9cb-469f-a165-70867728950e", "port": "pre-module",)"
        R"( "depthDb": 4.0, "thresholdDb": -30.0, "attackMs": 5.0, "releaseMs": 200.0}}],)"
        R"( "routes": [{"id": "s1", "source": "bus", "sourceId": "main", "port": "pre-level", "destination": "aux",)"
        R"( "gainDb": -12.0, "balance": 0.0, "enabled": true, "muted": true},)"
        R"( {"id": "s2", "source": "input", "port": "main-input", "destination": "output", "gainDb": 0.0, "balance": 0.0,)"
        R"( "enabled": false, "muted": false}],)"
        R"( "modules": [{"uuid": "0f8fad5b-d9cb-469f-a165-70867728950e", "typeId": "gluebox", "bypass": false, "bus": "aux",)"
        R"( "key": "external", "parameterSchema": 1, "quality": "1x", "parameters": {)");
    // Only the start is compared: the expected text ends at the opening brace of the first
    // module's parameters, whose contents ModuleObject checks.
    EXPECT_TRUE (text.startsWith (expected)) << text;

    // The parameter schema is an integer; the second module is on "main" and says so.
    const auto modules = *writeRackDocument (inputs)["modules"].getArray();
    EXPECT_TRUE (modules[0]["parameterSchema"].isInt());
    // The schema number depends on the module type: 1 for gluebox above, 3 for lancet here.
    EXPECT_EQ (modules[1]["parameterSchema"], juce::var (3));
    EXPECT_EQ (keysOf (modules[1]), "uuid typeId bypass bus parameterSchema quality parameters");
    EXPECT_EQ (modules[1]["bus"], juce::var ("main"));
}

// The second argument of moduleToJson decides whether "bus" is written, even for a module on
// "aux", whereas "key" follows the module's own externalKey.
TEST (RackDocumentWrite, ModuleObject)
{
    auto ref = makeModule (uuidA, "gluebox");
    ref.bypass = true;
    // paramIndex gives a negative number for an unknown id, which the cast would turn into a huge
    // index, so the id must exist in the type. 0.25 is exact in a float, which lets the check
    // below compare without a tolerance.
    ref.values[(size_t) paramIndex ("gluebox", "mix")] = 0.25f;

    const auto plain = moduleToJson (ref, false);
    EXPECT_EQ (keysOf (plain), "uuid typeId bypass parameterSchema quality parameters");
    EXPECT_EQ (plain["bypass"], juce::var (true));
    EXPECT_EQ (plain["quality"], juce::var ("1x"));

    // Every parameter of the type, in its order, with the module's values.
    juce::StringArray ids;
    for (const auto& spec : paramSpecs ("gluebox"))
        ids.add (spec.id);
    EXPECT_EQ (keysOf (plain["parameters"]), ids.joinIntoString (" "));
    EXPECT_EQ ((double) plain["parameters"]["mix"], 0.25);
    EXPECT_TRUE (plain["parameters"]["mix"].isDouble());

    ref.externalKey = true;
    ref.bus = "aux";
    EXPECT_EQ (keysOf (moduleToJson (ref, true)), "uuid typeId bypass bus key parameterSchema quality parameters");
    EXPECT_EQ (keysOf (moduleToJson (ref, false)), "uuid typeId bypass key parameterSchema quality parameters");
}

// One module of a type without an engine makes the whole document void; the writer does not skip
// it and write the rest. Having a payload does not change that.
TEST (RackDocumentWrite, NoDocumentForATypeWithoutEngine)
{
    auto inputs = glueboxRack();
    inputs.modules.push_back (makeModule (uuidB, "futurebox"));
    inputs.modules.back().payload = xml (module (uuidB, "futurebox"));
    EXPECT_TRUE (moduleToJson (inputs.modules.back(), false).isVoid());
    EXPECT_TRUE (writeRackDocument (inputs).isVoid());

    inputs.modules.pop_back();
    EXPECT_FALSE (writeRackDocument (inputs).isVoid());
}

// The written object is a selection: keys such as "modules" and "colour" are dropped, and the rest
// are put in a fixed order whatever order the input had. Text that does not parse to an object
// leaves "uiState" out, but an object with none of the wanted keys still gives an empty one.
TEST (RackDocumentWrite, UiStateKeepsThePagesKeysInOrder)
{
    struct Case
    {
        const char* name;
        juce::String uiStateText;
        juce::String written; // JSON text; empty: no "uiState"
    };
    const Case cases[] = {
        { "none", {}, {} },
        { "not JSON", "{name: 1", {} },
        { "an array", "[1, 2]", {} },
        { "a text", R"("name")", {} },
        { "none of the keys", R"({"modules": [], "colour": 1})", "{}" },
        { "all of them, out of order",
          R"({"buses": [1], "modules": [2], "name": "A", "factory": {"category": "x"}, "macros": [], "presetId": "p",)"
          R"( "macroPositions": [0.5], "colour": true, "macroMapVersion": 2})",
          R"({"name": "A", "presetId": "p", "factory": {"category": "x"}, "macroMapVersion": 2, "macroPositions": [0.5],)"
          R"( "macros": [], "buses": [1]})" },
        { "a null value is a key the object has", R"({"name": null})", R"({"name": null})" },
    };
    for (const auto& c : cases)
    {
        auto inputs = glueboxRack();
        inputs.uiStateText = c.uiStateText;
        const auto document = writeRackDocument (inputs);
        EXPECT_EQ (document.hasProperty ("uiState"), c.written.isNotEmpty()) << c.name;
        if (c.written.isNotEmpty())
        {
            // Both sides pass through the same printer, so spacing in the table does not matter
            // while key order does.
            EXPECT_EQ (oneLineJson (document["uiState"]), oneLineJson (parseJson (c.written))) << c.name;
        }
    }
}

TEST (RackDocumentWrite, ResourceOfAModuleThatCarriesOne)
{
    // XML attributes are plain text; the JSON must hold typed values, for example true for
    // riseSync="1" and 1.0 for space="1". The schemaVersion attribute is not carried over.
    const auto withIr = juce::String (R"(<WraithIR schemaVersion="1" assetId="QWX_IR_USER" sha256="ab" riseSync="1" riseSeconds="0.5")"
                                      R"( space="1" riseBeats="2" tempoBpm="120" transform="stretch" anticipate="0"/>)");
    struct Case
    {
        const char* name;
        const char* typeId;
        juce::String payload; // XML text; empty: none
        juce::String resource; // "absent", "null" or the JSON text
    };
    const Case cases[] = {
        { "wraith with its IR", "wraith", module (uuidA, "wraith", {}, withIr),
          R"({"assetId": "QWX_IR_USER", "sha256": "ab", "riseSync": true, "riseSeconds": 0.5, "space": 1.0, "riseBeats": 2.0,)"
          R"( "tempoBpm": 120.0, "transform": "stretch", "anticipate": false})" },
        { "wraith whose payload has no IR", "wraith", module (uuidA, "wraith"), "null" },
        { "wraith without a payload", "wraith", {}, "absent" },
        { "another type holding an IR element", "gluebox", module (uuidA, "gluebox", {}, withIr), "absent" },
    };
    for (const auto& c : cases)
    {
        auto ref = makeModule (uuidA, c.typeId);
        if (c.payload.isNotEmpty())
            ref.payload = xml (c.payload);
        const auto object = moduleToJson (ref, false);
        if (c.resource == "absent")
            EXPECT_FALSE (object.hasProperty ("resource")) << c.name;
        else
        {
            // Reading a missing property gives a void value that also prints as null, so the key
            // itself has to be checked before the text can tell null from absent.
            EXPECT_TRUE (keysOf (object).endsWith ("parameters resource")) << c.name;
            EXPECT_EQ (oneLineJson (object["resource"]), c.resource == "null" ? "null" : oneLineJson (parseJson (c.resource))) << c.name;
        }
    }
}
