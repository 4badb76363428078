// The rack document against a rack: every refusal in the reader's order (the scratch rack's own rules
// last), the canonical tree an accepted document becomes, and write-read-write through raw JSON text.
#include "rack/RackDocument.h"
#include "rack/RackRuntime.h"
#include "state/RackDocumentFixtures.h"
#include "state/StateFixtures.h"

#include "framework/ParamSpec.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// A complete, valid bus. The cases change one field of it at a time, so a refusal can be traced to
// that field. Its id is main because the first bus has to be MAIN.
const juce::String mainBus = R"({"id": "main", "gainDb": 0, "balance": 0, "mute": false, "solo": false, "bypass": false})";
// A complete, valid send from the rack input straight to the output. It has no sourceId, which a
// send from a bus adds to say which bus it means.
const juce::String inputSend = R"({"id": "s1", "source": "input", "port": "main-input", "destination": "output", "gainDb": 0,)"
                               R"( "balance": 0, "enabled": true, "muted": false})";
// Valid ducking driven by the rack input, so it too goes without a sourceId. It is put into a bus
// through withField, whose value can be a whole object.
const juce::String ducking = R"({"source": "input", "port": "main-input", "depthDb": 4, "thresholdDb": -30, "attackMs": 5, "releaseMs": 200})";

/** An object text with one field replaced ("key": value), added, or (value empty) removed. */
juce::String withField (const juce::String& object, const juce::String& key, const juce::String& value)
{
    // The text has to parse to an object, since the pointer taken from it is used without a check.
    // That pointer refers to the object held by parsed, so the edits below show up when parsed is
    // written out again.
    auto parsed = parseJson (object);
    auto* properties = parsed.getDynamicObject();
    // An empty value means removal, so a field that should hold an empty JSON text needs the two
    // quotes as its value. Removing solo from the main bus, for example, leaves the other five
    // fields.
    if (value.isEmpty())
        properties->removeProperty (key);
    else
        properties->setProperty (key, parseJsonValue (value));
    return oneLineJson (parsed);
}

// Gives the items separated by commas but without brackets, so the caller writes the array around
// them. The copies are identical, down to any id they carry.
juce::String repeated (const juce::String& item, int count)
{
    juce::StringArray items;
    for (int i = 0; i < count; ++i)
        items.add (item);
    return items.joinIntoString (", ");
}

/** A value at the given depth below the top object (which is depth 0). */
juce::String nestedTo (int depth)
{
    // The text starts as the innermost number and is wrapped from the inside out. nestedTo (3)
    // gives {"a": {"a": 1}}: used as a field of the top object, its outer object is at depth 1 and
    // the number at depth 3. For 65 there are 64 wraps and the number sits at depth 65.
    juce::String text = "1";
    for (int level = 1; level < depth; ++level)
        text = R"({"a": )" + text + "}";
    return text;
}

// Turns a conversion into one text that can be compared: the reader's message on refusal,
// otherwise whether a tree came with the success. A reader that reports success and leaves the
// result empty therefore gives "no tree" and fails the accepted cases.
juce::String converted (const juce::String& request)
{
    std::unique_ptr<juce::XmlElement> tree;
    const auto result = nativeRequestToPresetXml (parseJson (request), tree);
    if (result.failed())
        return result.getErrorMessage();
    return tree != nullptr ? "accepted" : "no tree";
}

/** The document a rack gives, as the processor gathers it. */
juce::String documentOf (const RackRuntime& rack)
{
    // The rack supplies what it holds itself. Quality and link scope are filled in here with fixed
    // values, so they are the same in each document written and say nothing about what the request
    // asked for. The bypass state is read from the rack.
    auto inputs = documentInputsOf (rack);
    inputs.requestedQuality = 2;
    inputs.bypass = rack.isBypassed();
    inputs.linkScope = "Scope 1";
    return oneLineJson (writeRackDocument (inputs));
}
} // namespace

// Each case breaks the rule its message names and, where one can be added, a later rule as well: the
// earlier rule must be the one that answers.
TEST (RackDocument, RefusalsInTheReadersOrder)
{
    // The messages are compared as whole texts, so a change of wording in the reader has to be
    // made here as well. Those shared by several cases are named; most that belong to a single
    // rule are written out in the case itself.
    const juce::String bounds = "JSON must contain finite values and remain within depth/node bounds.";
    const juce::String field = "Unsupported native authoring field.";
    const juce::String schema = "Unsupported native authoring schema or engine.";
    const juce::String quality = "Rack quality is 1x, 2x or 4x (the engines run up to 192 kHz).";
    const juce::String mono = "Only mono/stereo is supported.";
    const juce::String modules = "Expected at most 64 modules.";
    const juce::String levels = "Rack output controls and input gain must be numbers.";
    const juce::String counts = "Expected at most 16 buses and 128 sends.";
    const juce::String bus = "Each bus needs id, gainDb, balance, mute, solo and bypass with strict types.";
    const juce::String duck = "Bus ducking needs source, port, depthDb, thresholdDb, attackMs and releaseMs with strict types.";
    const juce::String send = "Each send needs id, source, port, destination, gainDb, balance, enabled and muted with strict types.";
    const juce::String scope = "Link scope: up to 32 letters, digits, spaces, '-', '_' or '.'.";
    const juce::String moduleField = "Unsupported module authoring field.";
    const juce::String engine = "Requested module has no integrated native engine.";
    const juce::String parameterSchema = "Unsupported parameter schema.";
    const juce::String moduleQuality = "Only 1x module quality is supported.";
    const juce::String parameterMap = "Expected normalized parameter map with stable IDs.";
    const juce::String key = "A module key is self or external.";
    const juce::String moduleBus = "A module bus needs the request's bus list.";
    const juce::String numeric = "Parameter values must be numeric.";
    const juce::String range = "Parameter outside its actual normalized range or detents.";

    // Stands in for the later error where an earlier rule is under test: if the reader looked at
    // the modules too soon, the engine message would come back instead of the expected one.
    const auto badModule = R"({"typeId": "nonsense"})";
    // One valid bus and a send that is just the text "x". Cases swap that text, quotes included,
    // for a broken send object; left as it is, it is the case of a send that is no object. The
    // quoted x occurs once, so the replacement touches nothing else.
    const auto badBuses = R"("buses": [)" + mainBus + "], " + R"("routes": ["x"])";
    // A fragment without outer braces, so that a case can append further top-level keys after it,
    // such as a send list.
    const auto buses = R"("buses": [)" + mainBus + "]";

    // One request and the exact message it must get. The name is printed when the case fails, so
    // it says which rule is broken and, where there is one, which later rule is broken too.
    struct Case
    {
        const char* name;
        juce::String request;
        juce::String message;
    };
    // The pairs fix limits as well as order. An unknown key beside 65 levels gets the bounds
    // message, beside 64 levels the field message: 64 is still allowed and bounds are checked
    // first. The 4194304 letters alone equal 4 MiB, so the text around them takes the request
    // over. Near the end of the parameter cases, a first module with a wrong key wins over a
    // second with a wrong bypass, although bypass is the earlier rule: each module is checked
    // completely before the next. A new case belongs in the group of the rule that should answer.
    const Case cases[] = {
        // 1 bounds
        { "an array at the top", "[1]", "Expected a JSON object." },
        { "65 levels deep beside an unknown key", R"({"colour": 1, "uiState": )" + nestedTo (65) + "}", bounds },
        { "64 levels deep is only refused later", R"({"colour": 1, "uiState": )" + nestedTo (64) + "}", field },
        { "over 4 MiB as one line", R"({"colour": 1, "uiState": {"pad": ")" + juce::String::repeatedString ("x", 4194304) + "\"}}",
          "JSON exceeds 4 MiB." },
        // 2 top-level keys
        { "an unknown key before a wrong schema", requestText (R"("schema": "other", "colour": 1)"), field },
        { "a key in another case", requestText (R"("Quality": "1x")"), field },
        // 3 schema and engine
        { "another schema before a wrong quality", requestText (R"("schema": "quillon.vantor.native-export-request/2", "quality": "3x")"), schema },
        { "schema null", requestText (R"("schema": null)"), schema },
        { "engine in lower case", requestText (R"("engine": "vantor", "quality": "3x")"), schema },
        { "engine a number", requestText (R"("engine": 1)"), schema },
        // 4 quality
        { "quality 3x before a wrong channel mode", requestText (R"("quality": "3x", "channelMode": "SURROUND")"), quality },
        { "quality a number", requestText (R"("quality": 2)"), quality },
        { "quality in capitals", requestText (R"("quality": "2X")"), quality },
        // 5 channel mode
        { "surround before missing modules", R"({"channelMode": "SURROUND"})", mono },
        { "stereo in lower case", requestText (R"("channelMode": "stereo")"), mono },
        // 6 modules
        { "no modules before a wrong level", R"({"inputGainDb": "x"})", modules },
        { "modules an object", R"({"modules": {}})", modules },
        { "modules null", R"({"modules": null})", modules },
        { "65 modules, each of them wrong", requestText ({}, repeated (badModule, 65)), modules },
        // 7 levels, counts, buses, ducking, sends
        { "input gain a text before a wrong bus list", requestText (R"("inputGainDb": "0", "buses": 5)"), levels },
        { "output pan true", requestText (R"("outputPan": true)"), levels },
        { "output mix null", requestText (R"("outputMix": null)"), levels },
        { "sends without buses", requestText (R"("routes": [])"), counts },
        { "buses an object", requestText (R"("buses": {})"), counts },
        { "17 buses, each of them wrong", requestText (R"("buses": [)" + repeated ("1", 17) + "]"), counts },
        { "129 sends, each of them wrong", requestText (R"("buses": [], "routes": [)" + repeated ("1", 129) + "]"), counts },
        { "sends an object", requestText (R"("buses": [], "routes": {})"), counts },
        { "a bus without solo before a wrong send", requestText (R"("buses": [)" + withField (mainBus, "solo", {}) + R"(], "routes": [1])"), bus },
        { "a bus with another key", requestText (R"("buses": [)" + withField (mainBus, "colour", "1") + "]"), bus },
        { "a bus gain as text", requestText (R"("buses": [)" + withField (mainBus, "gainDb", "\"0\"") + "]"), bus },
        { "a bus mute as a number", requestText (R"("buses": [)" + withField (mainBus, "mute", "0") + "]"), bus },
        { "a bus id as a number", requestText (R"("buses": [)" + withField (mainBus, "id", "1") + "]"), bus },
        { "a bus as a text", requestText (R"("buses": ["main"])"), bus },
        { "ducking without release before a wrong send",
          requestText (R"("buses": [)" + withField (mainBus, "ducking", withField (ducking, "releaseMs", {})) + R"(], "routes": [1])"), duck },
        { "ducking sourceId a number", requestText (R"("buses": [)" + withField (mainBus, "ducking", withField (ducking, "sourceId", "5")) + "]"), duck },
        { "ducking with another key", requestText (R"("buses": [)" + withField (mainBus, "ducking", withField (ducking, "enabled", "true")) + "]"), duck },
        { "ducking threshold as text", requestText (R"("buses": [)" + withField (mainBus, "ducking", withField (ducking, "thresholdDb", "\"-3\"")) + "]"), duck },
        { "ducking null", requestText (R"("buses": [)" + withField (mainBus, "ducking", "null") + "]"), duck },
        { "a send without muted before a wrong flag", requestText (badBuses.replace ("\"x\"", withField (inputSend, "muted", {})) + R"(, "fixedLatency": 1)"), send },
        { "a send sourceId a number", requestText (badBuses.replace ("\"x\"", withField (inputSend, "sourceId", "1"))), send },
        { "a send enabled as a number", requestText (badBuses.replace ("\"x\"", withField (inputSend, "enabled", "1"))), send },
        { "a send with another key", requestText (badBuses.replace ("\"x\"", withField (inputSend, "colour", "1"))), send },
        { "a send destination null", requestText (badBuses.replace ("\"x\"", withField (inputSend, "destination", "null"))), send },
        { "a send as a text", requestText (badBuses), send },
        // 9, 10 latency flags
        { "fixedLatency a text before a wrong lowLatency", requestText (R"("fixedLatency": "yes", "lowLatency": 1)"), "fixedLatency must be a boolean." },
        { "fixedLatency null", requestText (R"("fixedLatency": null)"), "fixedLatency must be a boolean." },
        { "lowLatency a number before a wrong link scope", requestText (R"("lowLatency": 1, "linkScope": 5)"), "lowLatency must be a boolean." },
        // 12 link scope
        { "a slash before a wrong bypass", requestText (R"("linkScope": "a/b", "bypass": 1)"), scope },
        { "33 characters", requestText (R"("linkScope": ")" + juce::String::repeatedString ("a", 33) + "\""), scope },
        { "a number", requestText (R"("linkScope": 5)"), scope },
        // 13 rack bypass
        { "bypass a number before a wrong uiState", requestText (R"("bypass": 1, "uiState": [])"), "Rack bypass must be boolean." },
        { "bypass a text", requestText (R"("bypass": "true")"), "Rack bypass must be boolean." },
        // 14 uiState
        { "uiState an array before a wrong module", requestText (R"("uiState": [])", badModule), "uiState must be an object." },
        { "uiState a text", requestText (R"("uiState": "{}")"), "uiState must be an object." },
        { "uiState null", requestText (R"("uiState": null)"), "uiState must be an object." },
        // 15.1 module keys
        { "a module as a text", requestText ({}, "\"gluebox\""), moduleField },
        { "a module key beside a wrong type", requestText ({}, R"({"typeId": "nonsense", "colour": 1})"), moduleField },
        { "a module key in another case", requestText ({}, glueboxModule (R"("Bypass": true)")), moduleField },
        // 15.2 type
        { "an unknown type before a wrong uuid", requestText ({}, R"({"typeId": "nonsense", "uuid": 5, "parameters": {}})"), engine },
        { "no type", requestText ({}, R"({"parameters": {}})"), engine },
        { "a type as a number", requestText ({}, R"({"typeId": 5, "parameters": {}})"), engine },
        { "a type in another case", requestText ({}, R"({"typeId": "Gluebox", "parameters": {}})"), engine },
        // 15.3 - 15.7
        { "uuid a number before a wrong bypass", requestText ({}, glueboxModule (R"("uuid": 5, "bypass": "no")")), "Module UUID must be a string." },
        { "bypass a text before a fractional schema", requestText ({}, glueboxModule (R"("bypass": "no", "parameterSchema": 1.0)")),
          "Module bypass must be boolean." },
        { "schema 1.0 before a wrong quality", requestText ({}, glueboxModule (R"("parameterSchema": 1.0, "quality": "2x")")), parameterSchema },
        { "schema 2 where the catalogue says 1", requestText ({}, glueboxModule (R"("parameterSchema": 2)")), parameterSchema },
        { "schema as text", requestText ({}, glueboxModule (R"("parameterSchema": "1")")), parameterSchema },
        { "an older schema", requestText ({}, R"({"typeId": "lancet", "parameterSchema": 2, "parameters": {}})"), parameterSchema },
        { "quality 2x before a missing parameter map", requestText ({}, R"({"typeId": "gluebox", "quality": "2x"})"), moduleQuality },
        { "quality a number", requestText ({}, glueboxModule (R"("quality": 1)")), moduleQuality },
        { "no parameters", requestText ({}, R"({"typeId": "gluebox"})"), parameterMap },
        { "parameters an array", requestText ({}, R"({"typeId": "gluebox", "parameters": [0.5]})"), parameterMap },
        // 15.9 routing
        { "key both before a wrong bus", requestText (buses, glueboxModule (R"("key": "both", "bus": 5)")), key },
        { "key true", requestText ({}, glueboxModule (R"("key": true)")), key },
        { "a bus without graph keys", requestText ({}, glueboxModule (R"("bus": "main")")), moduleBus },
        { "a bus as a number", requestText (buses, glueboxModule (R"("bus": 5)")), moduleBus },
        // 15.10 resource
        { "a resource on a module without one, before a wrong parameter",
          requestText ({}, R"({"typeId": "gluebox", "parameters": {"mix": true}, "resource": {}})"),
          "This engine does not accept a prepared resource field" },
        { "a wraith module without its resource", requestText ({}, R"({"typeId": "wraith", "parameters": {}})"),
          "Wraith requires seven explicit resource fields" },
        { "a wraith resource with another field", requestText ({}, R"({"typeId": "wraith", "parameters": {}, "resource": )"
                                                                     + resourceText (R"("transform": "stretch", "colour": 1)") + "}"),
          "Unknown Wraith resource field" },
        // 15.11 parameters
        { "true as a value before an out-of-range one", requestText ({}, R"({"typeId": "gluebox", "parameters": {"in": true, "mix": 2}})"), numeric },
        { "a value as text", requestText ({}, R"({"typeId": "gluebox", "parameters": {"mix": "0.5"}})"), numeric },
        { "a null value", requestText ({}, R"({"typeId": "gluebox", "parameters": {"mix": null}})"), numeric },
        { "1.0000001", requestText ({}, R"({"typeId": "gluebox", "parameters": {"mix": 1.0000001}})"), range },
        { "below 0", requestText ({}, R"({"typeId": "gluebox", "parameters": {"mix": -0.0001}})"), range },
        { "the integer 2", requestText ({}, R"({"typeId": "gluebox", "parameters": {"mix": 2}})"), range },
        { "an id the type does not have", requestText ({}, R"({"typeId": "gluebox", "parameters": {"nosuch": 0.5}})"), range },
        { "a stepped value off its grid", requestText ({}, R"({"typeId": "gluebox", "parameters": {"attack": 0.25}})"), range },
        { "an earlier module's error hides a later one's",
          requestText ({}, glueboxModule (R"("key": "both")") + ", " + glueboxModule (R"("bypass": 1)")), key },
        // 16 the scratch rack's own rules
        { "a uuid that is not one", requestText ({}, glueboxModule (R"("uuid": "not-a-uuid")")), "Missing, malformed or duplicate module UUID" },
        { "two uuids differing in case",
          requestText ({}, glueboxModule (R"("uuid": "0f8fad5b-d9cb-469f-a165-70867728950e")") + ", "
                               + glueboxModule (R"("uuid": "0F8FAD5B-D9CB-469F-A165-70867728950E")")),
          "Missing, malformed or duplicate module UUID" },
        { "an external key on a type without detector", requestText ({}, R"({"typeId": "emberly", "parameters": {}, "key": "external"})"),
          "emberly has no detector to follow an external sidechain key." },
        { "a bus beside a level key only", requestText (R"("inputGainDb": 0)", glueboxModule (R"("bus": "aux")")),
          "A module refers to a bus that does not exist." },
        { "input gain 30", requestText (R"("inputGainDb": 30)"), "Invalid input or output gain." },
        { "output mix 2", requestText (R"("outputMix": 2)"), "Invalid rack output mix or pan." },
        { "sends on an empty bus list", requestText (R"("buses": [], "routes": [)" + inputSend + "]"), "Sends need a bus list." },
        { "a first bus named Main", requestText (R"("buses": [)" + withField (mainBus, "id", "\"Main\"") + "]"), "The first bus must be MAIN." },
        { "a send from nowhere", requestText (buses + R"(, "routes": [)" + withField (inputSend, "source", "\"sideways\"") + "]"),
          "Invalid send attributes." },
        { "a ducking attack of 0.05 ms", requestText (R"("buses": [)" + withField (mainBus, "ducking", withField (ducking, "attackMs", "0.05")) + "]"),
          "Invalid ducking attributes." },
        { "a send into its own bus",
          requestText (buses + R"(, "routes": [)"
                       + withField (withField (withField (inputSend, "source", "\"bus\""), "sourceId", "\"main\""), "destination", "\"main\"")
                             .replace ("main-input", "post-level") + "]"),
          "A send back into its own bus would be feedback." },
    };
    // The cases do not depend on each other, and EXPECT lets the loop go on after a failure, so
    // one run lists all the cases that differ.
    for (const auto& c : cases)
        EXPECT_EQ (converted (c.request), c.message) << c.name;
}

// The other side of the refusals: requests that sit on a limit or leave something out, and must
// still be taken.
TEST (RackDocument, AcceptedRequests)
{
    const juce::String accepted = "accepted";
    struct Case
    {
        const char* name;
        juce::String request;
    };
    // Several cases are the near neighbours of a refusal: 64 modules pass where 65 do not, a null
    // resource passes where an empty object does not, attack 0.5 lies on its grid where 0.25 does
    // not, and gains of -24 and 24 pass where 30 does not. A module may name the bus main when
    // just a level key is given, without a bus list, while aux in the same place is refused. The
    // integers 0 and 1 are accepted as parameter values, so a number need not have a decimal
    // point.
    const Case cases[] = {
        { "no modules", requestText ({}, {}) },
        { "64 modules", requestText ({}, repeated (glueboxModule(), 64)) },
        { "the integer schema the catalogue says", requestText ({}, R"({"typeId": "lancet", "parameterSchema": 3, "parameters": {}})") },
        { "a null resource on a module without one", requestText ({}, glueboxModule (R"("resource": null)")) },
        { "a bus main beside a level key only", requestText (R"("inputGainDb": 0)", glueboxModule (R"("bus": "main")")) },
        { "32 characters of link scope", requestText (R"("linkScope": "Aa0 -_.)" + juce::String::repeatedString ("z", 24) + "\"") },
        { "an empty link scope", requestText (R"("linkScope": "")") },
        { "the edges of the range", requestText ({}, R"({"typeId": "gluebox", "parameters": {"mix": 0, "threshold": 1, "attack": 0.5}})") },
        { "every field", requestText (R"("schema": "quillon.vantor.native-export-request/1", "engine": "Vantor", "quality": "4x",)"
                                      R"( "fixedLatency": true, "lowLatency": false, "channelMode": "MONO", "bypass": true, "linkScope": "L",)"
                                      R"( "uiState": {}, "inputGainDb": -24, "outputGainDb": 24, "outputMix": 0, "outputPan": 1, "buses": [)"
                                      + mainBus + R"(], "routes": [])") },
    };
    // On failure the text shown is the reader's own message, which says which rule refused the
    // request.
    for (const auto& c : cases)
        EXPECT_EQ (converted (c.request), accepted) << c.name;
}

// Checks the tree three ways: by its content, by a restore into a rack that must write the same
// tree again, and by a refusal that must not touch it.
TEST (RackDocument, TheResultIsTheScratchRacksCanonicalTree)
{
    std::unique_ptr<juce::XmlElement> tree;
    // An ASSERT, because the lines below use the tree directly and a refused request would leave
    // it null. The module is given its uuid, so the request settles its identity.
    ASSERT_TRUE (nativeRequestToPresetXml (parseJson (requestText (R"("buses": [])", glueboxModule (R"("uuid": ")" + juce::String (uuidA) + "\""))), tree).wasOk());

    // An empty bus list is a default graph: the canonical tree has schema 1 and no Graph.
    EXPECT_EQ (tree->getStringAttribute ("schemaVersion"), "1");
    EXPECT_EQ (tree->getChildByName ("Graph"), nullptr);

    // Every parameter of the type is written, the one given with its value.
    const auto* parameters = tree->getChildByName ("Modules")->getChildByName ("Module")->getChildByName ("Parameters");
    // The count and the loop below go through this pointer, so the test has to stop here if the
    // element is missing.
    ASSERT_NE (parameters, nullptr);
    // The request names just mix for this module, so the other elements have to come from the
    // type's parameter list. Comparing with the size of that list keeps the test right when the
    // type gains a parameter.
    EXPECT_EQ (parameters->getNumChildElements(), (int) paramSpecs ("gluebox").size());
    for (const auto* parameter : parameters->getChildIterator())
        if (parameter->getStringAttribute ("id") == "mix")
        {
            // An exact comparison works here because 0.5 has an exact binary form, so neither the
            // text nor a pass through float changes it.
            EXPECT_EQ (parameter->getDoubleAttribute ("value"), 0.5);
        }

    // A fresh rack, so what it writes can come from nowhere but the tree it was given.
    RackRuntime rack;
    ASSERT_TRUE (rack.restoreFromXml (*tree).wasOk());
    // The false means that the order of attributes counts too, so the tree must be written in the
    // same form and not just with the same values.
    EXPECT_TRUE (rack.toPresetXml()->isEquivalentTo (tree.get(), false));

    // A refusal leaves the result as it was.
    const auto* before = tree.get();
    // The uuid "x" is a text and so passes the reader's own type check; it is refused by the
    // scratch rack's rules, the last stage. The result must therefore be handed over after that
    // stage has passed, not while the tree is being built.
    EXPECT_TRUE (nativeRequestToPresetXml (parseJson (requestText ({}, glueboxModule (R"("uuid": "x")"))), tree).failed());
    // Compares addresses: a result that had been cleared or replaced by another tree would show
    // here.
    EXPECT_EQ (tree.get(), before);
}

// Each request goes through read, restore and write twice. The two documents must be the same
// text, and the trees read from them equivalent, so saving and loading again cannot drift.
TEST (RackDocument, WriteReadWriteIsStable)
{
    // Gives the whole field, key and quotes included, ready to be joined to others with commas.
    // Fixed uuids let the ducking below refer to a module by name and keep the two written
    // documents comparable.
    const auto uuid = [] (const char* text) { return R"("uuid": ")" + juce::String (text) + "\""; };
    // A wraith module is refused without its resource, so it brings one. It is also bypassed and
    // has a value for mix, which takes module bypass and the resource through the round trip.
    const auto wraith = R"({"typeId": "wraith", "bypass": true, "parameters": {"mix": 0.75}, )" + uuid ("5b5e4b4c-1f0e-4c1e-9a1c-2f4b8e6d7a01")
                      + R"(, "resource": )" + resourceText (R"("transform": "stretch", "anticipate": true)") + "}";
    // The second request sets values away from plain ones so that a lost field shows: a ducking
    // that names the first module by its uuid, a send from main to aux, an external key and
    // modules on both buses. Its mix of 0.3 has no exact binary form, which tests how numbers are
    // written and read back. The replace takes out the parameter map that the fixture adds,
    // leaving the one given here; without it the module would have the key "parameters" twice. It
    // depends on the fixture's exact text, spaces included.
    const juce::String requests[] = {
        // Default graph: no graph keys anywhere.
        requestText (R"("uiState": {"name": "Plain", "modules": [1]})", glueboxModule (uuid (uuidA))),
        // Everything the document carries.
        requestText (R"("quality": "4x", "fixedLatency": true, "lowLatency": true, "channelMode": "MONO", "bypass": true,)"
                     R"( "linkScope": "Scope 1", "uiState": {"colour": 3, "macros": [{"name": "M"}], "name": "Full"},)"
                     R"( "inputGainDb": -3.5, "outputGainDb": 1, "outputMix": 0.5, "outputPan": -0.25,)"
                     R"( "buses": [)" + mainBus + R"(, {"id": "aux", "gainDb": -6, "balance": 0.25, "mute": false, "solo": false,)"
                     R"( "bypass": false, "ducking": {"source": "module", "sourceId": ")" + juce::String (uuidA) + R"(", "port": "pre-module",)"
                     R"( "depthDb": 3, "thresholdDb": -40, "attackMs": 1, "releaseMs": 100}}],)"
                     R"( "routes": [{"id": "s1", "source": "bus", "sourceId": "main", "port": "pre-level", "destination": "aux",)"
                     R"( "gainDb": -12, "balance": 0, "enabled": true, "muted": true}])",
                     glueboxModule (uuid (uuidA) + R"(, "key": "external", "bus": "main", "parameters": {"mix": 0.3, "attack": 0.5})")
                         .replace (R"("parameters": {"mix": 0.5}, )", "")
                         + R"(, {"typeId": "lancet", "bus": "aux", "parameters": {}, )" + uuid (uuidB) + "}, " + wraith),
    };
    // Trees and racks are made anew in each pass, so nothing from one request can reach the next.
    for (const auto& request : requests)
    {
        // The page's request may hold what the writer leaves out (UiState keys, defaults): stability is
        // from the first written document on.
        std::unique_ptr<juce::XmlElement> tree;
        const auto read = nativeRequestToPresetXml (parseJson (request), tree);
        // Stops at a refusal, since the tree is used next, and prints the request: the long ones
        // are put together from pieces and are hard to read in the source.
        ASSERT_TRUE (read.wasOk()) << read.getErrorMessage() << "\n" << request;
        RackRuntime rack;
        ASSERT_TRUE (rack.restoreFromXml (*tree).wasOk());
        // The first document in the writer's own form, and the one the later steps are measured
        // against.
        const auto written = documentOf (rack);

        std::unique_ptr<juce::XmlElement> second;
        // Reads the written text itself and not the values behind it, so a number or a text that
        // does not survive JSON shows up.
        const auto reread = nativeRequestToPresetXml (parseJson (written), second);
        ASSERT_TRUE (reread.wasOk()) << reread.getErrorMessage() << "\n" << written;
        // A second rack, so that state left in the first cannot hide a field the document failed
        // to carry.
        RackRuntime again;
        ASSERT_TRUE (again.restoreFromXml (*second).wasOk());
        const auto writtenAgain = documentOf (again);
        // The texts are compared whole, so the order of keys and the way numbers are written must
        // be stable as well as the values.
        EXPECT_EQ (writtenAgain, written);

        std::unique_ptr<juce::XmlElement> third;
        // The third read starts from the second document, so the last two trees each come from a
        // text the writer produced.
        ASSERT_TRUE (nativeRequestToPresetXml (parseJson (writtenAgain), third).wasOk());
        // When the two texts are equal, a difference here comes from the reader itself, for
        // example an identity made up anew on each read. Attribute order counts again, and both
        // trees are printed on one line each so that they can be compared.
        EXPECT_TRUE (second->isEquivalentTo (third.get(), false))
            << second->toString (juce::XmlElement::TextFormat().singleLine()) << "\n"
            << third->toString (juce::XmlElement::TextFormat().singleLine());
    }
}
