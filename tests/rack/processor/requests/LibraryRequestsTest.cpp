// The library, preset, module and IR requests on one fixed rack, with the user's folders redirected
// to scratch folders: every op's reply, the export names, key estimation and the import of a picked
// preset file.
#include "rack/processor/requests/RequestFixtures.h"

#include "Core/Wraith/WraithState.h"
#include "state/ImpulseLibrary.h"
#include "state/LibraryFixtures.h"
#include "state/PresetImport.h"
#include "state/foreign/QxrPreset.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// A third module id beside the fixtures' uuidA and uuidB, for the rack's chorwell module.
constexpr const char* uuidC = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Builds a native preset of one gluebox whose mix is 0.25, a value the tests use to recognise it
// once loaded. The id goes into JSON inside XML and only quotes are escaped, so it must hold no
// ampersand, angle bracket, quote or backslash.
juce::String factoryPresetText (const juce::String& id)
{
    const juce::String ui = R"({"presetId": ")" + id + R"(", "name": "Demo Bus", "factory": {"category": "Mix", "intent": "Glue."}, "macros": []})";
    return preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"0.25\"/></Parameters>"), {},
                   "<UiState encoding=\"json\">" + ui.replace ("\"", "&quot;") + "</UiState>");
}

/** A prepared open rack of a bus compressor, an eight-curve compressor and a harmoniser, with the
    factory presets, the user library and the IR library in scratch folders. */
struct FixedRack
{
    // Members are built in the order declared and destroyed in reverse, so this order matters. The
    // folder comes first because the paths derive from it. The three variables are set before the
    // processor is built and stay set until it is gone, and the folder goes last.
    ScratchFolder scratch;
    juce::File factory = scratch.folder.getChildFile ("factory"), library = scratch.folder.getChildFile ("User Library.json"),
               irs = scratch.folder.getChildFile ("irs");
    ScopedEnvironment factoryEnvironment { "VANTOR_FACTORY_PRESETS", factory.getFullPathName() };
    ScopedEnvironment libraryEnvironment { "VANTOR_USER_LIBRARY", library.getFullPathName() };
    ScopedEnvironment irEnvironment { "VANTOR_IR_LIBRARY", irs.getFullPathName() };
    std::unique_ptr<PluginProcessor> processor = makeRequestProduct ("");
    // Filled by the import in the constructor. The tests need its sha256 to predict the IR
    // replies.
    IrEntry room;

    FixedRack()
    {
        // The file's stem equals the presetId inside it, and this is the id the requests look the
        // preset up by.
        scratch.write ("factory/DEMO_BUS.vantorpreset", factoryPresetText ("DEMO_BUS"));
        scratch.write ("User Library.json", R"({"format":"vantor.user-library/1","chains":[]})");
        room.name = "room";
        // A constructor cannot use the ASSERT macros, since they return from the function, so
        // failed setup steps are reported with EXPECT and the body runs on.
        EXPECT_TRUE (importImpulseToLibrary (shortIr (scratch.folder.getChildFile ("room.wav")), room, {}, irs).wasOk());
        prepare (*processor);
        // The three types answer different requests: shuntcomp has a display query, chorwell has
        // something to analyse, and gluebox has neither. That gives both an answer and a refusal
        // for module-query and module-analysis.
        const auto rack = requestText ({}, R"({"uuid": ")" + juce::String (uuidA) + R"(", "typeId": "gluebox", "parameters": {}},)"
                                               R"({"uuid": ")" + juce::String (uuidB) + R"(", "typeId": "shuntcomp", "parameters": {}},)"
                                               R"({"uuid": ")" + juce::String (uuidC) + R"(", "typeId": "chorwell", "parameters": {}})");
        const auto applied = ask (*processor, applyText (rack));
        EXPECT_TRUE ((bool) applied["ok"]) << applied["message"].toString();
        // The scope and analysis requests are refused for a module that is not running, so the
        // rack has to have played before a test asks.
        play (*processor, 0.1f, 8);
    }

    /** An error reply's text for this rack. */
    juce::String refusal (const juce::String& message) const
    {
        // The message is pasted in as it is, so it must need no JSON escaping. Revision 0 holds as
        // long as no host state has been restored, and ready is true because the constructor
        // prepared the rack. The latency is read when this is called, not when the reply arrives.
        return R"({"ok":false,"message":")" + message + R"(","ready":true,"latencySamples":)"
             + juce::String (processor->audioPath().reportedLatencySamples()) + R"(,"stateRevision":0})";
    }
};
} // namespace

// Rows share one rack and run in order: the second user-library row reads the chains saved by the
// row before it. The refusal texts are built with the table, before the first request, and carry
// the three-module rack's latency. The row that replaces the rack therefore comes last.
TEST (LibraryRequests, EveryOpAnswersOnAFixedRack)
{
    FixedRack rack;
    // Strict JSON adds the quotes and escapes any backslashes in the path, so the result goes into
    // the expected reply without quotes of its own.
    const auto folder = toStrictJson (rack.irs.getFullPathName());
    struct Row
    {
        juce::String request;
        juce::String reply; // the whole reply as strict JSON; empty: only its members below are checked
        // Used where a reply carries measured data or long content, such as scope waves or preset
        // XML, that cannot sensibly be written out here.
        juce::String keys {};
    };
    // A factory id is checked in two steps: DEMO.BUS and DEMO/BUS are refused for their form as
    // unknown, while DEMO_GONE is well formed but has no file and is unavailable. Locating an IR
    // needs a lower-case hash, so the same hash in capitals is refused like a missing one.
    // Importing an IR does not need one and opens the chooser even with the number 5.
    const Row rows[] {
        { R"({"op": "factory-presets"})",
          R"({"ok":true,"presets":[{"id":"DEMO_BUS","folderId":"factory","name":"Demo Bus","category":"Mix","intent":"Glue.","modules":1,)"
          R"("entries":[{"type":"gluebox","uuid":")" + juce::String (uuidA) + R"("}],"macros":0}]})" },
        { R"({"op": "factory-module", "id": "DEMO_BUS", "uuid": ")" + juce::String (uuidA) + "\"}", {},
          "ok module" },
        { R"({"op": "factory-module", "id": "DEMO.BUS", "uuid": ")" + juce::String (uuidA) + "\"}", rack.refusal ("Unknown factory preset.") },
        { R"({"op": "factory-module", "id": "DEMO_GONE", "uuid": ")" + juce::String (uuidA) + "\"}", rack.refusal ("Factory preset unavailable.") },
        { R"({"op": "factory-module", "id": "DEMO_BUS", "uuid": ")" + juce::String (uuidB) + "\"}", rack.refusal ("Unknown module in factory preset.") },
        { R"({"op": "user-library"})", R"({"ok":true,"library":{"format":"vantor.user-library/1","chains":[]}})" },
        { R"({"op": "user-library-save", "library": {"chains": [1]}})", R"({"ok":true})" },
        { R"({"op": "user-library"})", R"({"ok":true,"library":{"chains":[1]}})" },
        { R"({"op": "user-library-save", "library": [1]})", rack.refusal ("The user library must be an object.") },
        { R"({"op": "module-analysis", "uuid": ")" + juce::String (uuidA) + "\"}",
          rack.refusal ("This module has nothing to analyse, or it is not playing.") },
        { R"({"op": "module-analysis", "uuid": ")" + juce::String (uuidC) + R"(", "restart": true})", {},
          "ok keyAvailable heard voicedSeconds voiced inputMidi correctedMidi key scale confidence driftCents suggestVoiceTuning driftPrompt" },
        { R"({"op": "module-scope", "uuid": ")" + juce::String (uuidA) + "\"}", {}, "ok rate pre post waveIn waveOut" },
        { R"({"op": "module-scope", "uuid": "00000000-0000-4000-8000-000000000000"})", rack.refusal ("This module is not running.") },
        { R"({"op": "module-query", "uuid": ")" + juce::String (uuidB) + R"(", "query": {"op": "display"}})", {}, "ok heads" },
        { R"({"op": "module-query", "uuid": ")" + juce::String (uuidB) + R"(", "query": {"op": "unheard-of"}})",
          rack.refusal ("This module does not answer that request, or it is not playing.") },
        { R"({"op": "import-preset"})", R"({"ok":true,"chooser":true})" },
        { R"({"op": "wraith-ir-library"})",
          R"({"ok":true,"irs":[{"sha256":")" + rack.room.sha256 + R"(","name":"room","channels":2,"seconds":0.1,"sampleRate":48000.0}],"folder":)" + folder + "}" },
        { R"({"op": "wraith-ir-import", "sha256": 5})", R"({"ok":true,"chooser":true})" },
        { R"({"op": "wraith-ir-locate", "sha256": ")" + rack.room.sha256 + "\"}", R"({"ok":true,"chooser":true})" },
        { R"({"op": "wraith-ir-locate", "sha256": ")" + rack.room.sha256.toUpperCase() + "\"}",
          rack.refusal ("LOCATE MISSING IR needs the missing IR's SHA-256.") },
        { R"({"op": "wraith-ir-locate"})", rack.refusal ("LOCATE MISSING IR needs the missing IR's SHA-256.") },
        { R"({"op": "export", "request": )" + glueboxRequest() + "}", {}, "ok xml name" },
        { R"({"op": "export", "request": {"modules": 3}})", rack.refusal ("Expected at most 64 modules.") },
        { R"({"op": "load-factory-preset", "id": "DEMO/BUS"})", rack.refusal ("Unknown factory preset.") },
        { R"({"op": "load-factory-preset", "id": "DEMO_BUS"})", {},
          "ok document editorZoom presetChain latencySamples sampleRate ready globalBypass forcedBypass message activeRequest "
          "stateRevision automationRevision" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.request);
        // The raw reply text is taken instead of a parsed value, so the comparison also covers
        // member order, spacing and number format, such as 48000.0 against 48000.
        const auto reply = requests::dispatchText (*rack.processor, row.request);
        if (row.reply.isNotEmpty())
            EXPECT_EQ (reply, row.reply);
        else
            EXPECT_EQ (keysOf (parseJson (reply)), row.keys) << reply.substring (0, 400);
    }
}

// Goes past the member names to the values: each reply is checked against what the fixture put in,
// and each change also in the edit rack or on disk.
TEST (LibraryRequests, RepliesCarryWhatTheirOpsFound)
{
    FixedRack rack;
    auto& processor = *rack.processor;

    const auto module = ask (processor, R"({"op": "factory-module", "id": "DEMO_BUS", "uuid": ")" + juce::String (uuidA) + "\"}")["module"];
    EXPECT_EQ (keysOf (module), "uuid typeId bypass parameterSchema quality parameters");
    // The 0.25 comes from the preset file. The playing rack has a module with the same uuid, but
    // that one was applied without a mix value.
    EXPECT_NEAR ((double) module["parameters"]["mix"], 0.25, 1.0e-6);

    const auto scope = ask (processor, R"({"op": "module-scope", "uuid": ")" + juce::String (uuidA) + "\"}");
    EXPECT_EQ ((double) scope["rate"], 48000.0);

    // The request inside the message is what gets exported. It carries no uiState name, so the
    // suggested file name falls back to Vantor.
    const auto exported = ask (processor, R"({"op": "export", "request": )" + glueboxRequest (R"("mix": 0.75)") + "}");
    const auto xmlText = exported["xml"].toString();
    EXPECT_TRUE (xmlText.startsWith ("<?xml")) << xmlText;
    // JUCE's XML writer ends lines with CR LF by default, and this text goes out unchanged.
    EXPECT_TRUE (xmlText.contains ("\r\n"));
    // The text is parsed again so that the checks look at structure and not at the writer's
    // layout.
    const auto tree = juce::parseXML (xmlText);
    ASSERT_NE (tree, nullptr);
    EXPECT_TRUE (tree->hasTagName ("VantorPreset"));
    EXPECT_EQ (tree->getChildByName ("Modules")->getChildElement (0)->getStringAttribute ("uuid"), uuidA);
    EXPECT_EQ (exported["name"].toString(), "Vantor.vantorpreset");

    // Loading a factory preset replaces the rack; the reply carries its chain even with a document stored.
    ASSERT_TRUE ((bool) ask (processor, R"({"op": "document", "document": {"page": 1}})")["ok"]);
    const auto loaded = ask (processor, R"({"op": "load-factory-preset", "id": "DEMO_BUS"})");
    ASSERT_TRUE ((bool) loaded["ok"]) << loaded["message"].toString();
    EXPECT_TRUE (loaded.hasProperty ("presetChain"));
    // The rack held three modules before, so one module in both the reply and the edit rack shows
    // that the preset replaced them and was not added to them.
    EXPECT_EQ (loaded["activeRequest"]["modules"].size(), 1);
    EXPECT_EQ (processor.editRackForTesting().moduleRefs().size(), 1u);
    EXPECT_NEAR (editValue (processor, uuidA, "mix"), 0.25, 1.0e-6);

    // The saved library is the file's one line.
    ASSERT_TRUE ((bool) ask (processor, R"({"op": "user-library-save", "library": {"a": 1}})")["ok"]);
    // The file has a space after the colon, unlike the strict JSON of the replies, so the two
    // forms are not interchangeable in a text comparison.
    EXPECT_EQ (rack.library.loadFileAsString(), R"({"a": 1})");
}

// Characters that file names cannot hold are removed, not replaced. "Drums / Bus: Wide" loses the
// slash and the colon but keeps both spaces around the slash, which leaves two in a row. The name
// Vantor steps in when the name is missing or not a string; an empty string counts as a name and
// leaves the bare extension.
TEST (LibraryRequests, ExportNamesAreLegalFileNames)
{
    // Ten characters over the cut at 90. The extension is added after the cut, so the whole file
    // name has 103 characters.
    const auto longName = juce::String::repeatedString ("n", 100);
    const std::pair<juce::String, juce::String> cases[] {
        { "{}", "Vantor.vantorpreset" },
        { R"({"uiState": {}})", "Vantor.vantorpreset" },
        { R"({"uiState": {"name": 7}})", "Vantor.vantorpreset" },
        { R"({"uiState": {"name": "Drums / Bus: Wide"}})", "Drums  Bus Wide.vantorpreset" },
        { R"({"uiState": {"name": "a\"#@,;:<>*^|?\\/b"}})", "ab.vantorpreset" },
        { R"({"uiState": {"name": ")" + longName + "\"}}", longName.substring (0, 90) + ".vantorpreset" },
        { R"({"uiState": {"name": ""}})", ".vantorpreset" },
    };
    for (const auto& [request, name] : cases)
        EXPECT_EQ (requests::exportFileName (parseJson (request)), name) << request;
}

// Feeds made-up status values straight to analysisReply, with no processor, so the limits can be
// hit exactly.
TEST (LibraryRequests, AnalysisEstimatesTheKeyAndTheDrift)
{
    // Builds a status with weight 1 for each listed pitch class and 0 for the others. Classes run
    // from 0 to 11 with 0 as C, so { 0, 4, 7 } is C, E, G. The text in more is pasted before the
    // closing brace and has to start with its own comma.
    const auto status = [] (std::initializer_list<int> heardClasses, double voicedSeconds, const juce::String& more = {}) {
        juce::StringArray weights;
        for (int i = 0; i < 12; ++i)
            weights.add (std::find (heardClasses.begin(), heardClasses.end(), i) != heardClasses.end() ? "1" : "0");
        return parseJson (R"({"pitchClasses": [)" + weights.joinIntoString (",") + R"(], "voicedSeconds": )"
                          + juce::String (voicedSeconds) + more + "}");
    };
    struct Case
    {
        const char* what;
        juce::var status;
        int key;
        const char* scale;
        bool keyAvailable;
    };
    // A key counts as available from 3.0 voiced seconds: 2.9 is too short for the same triad. Time
    // alone is not enough, as two classes or twelve equal ones stay unavailable after 5 seconds.
    // The reply still names a key and scale in those cases, so a reader has to look at
    // keyAvailable first.
    const Case cases[] {
        { "C major triad", status ({ 0, 4, 7 }, 3.0), 0, "Major", true },
        { "heard too briefly", status ({ 0, 4, 7 }, 2.9), 0, "Major", false },
        { "A minor triad", status ({ 9, 0, 4 }, 5.0), 9, "Minor", true },
        { "D minor triad", status ({ 2, 5, 9 }, 5.0), 2, "Minor", true },
        { "two classes only", status ({ 0, 7 }, 5.0), 0, "Major", false },
        { "all equal", status ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 5.0), 0, "Major", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = requests::analysisReply (c.status);
        EXPECT_EQ ((int) reply["key"], c.key);
        EXPECT_EQ (reply["scale"].toString(), c.scale);
        EXPECT_EQ ((bool) reply["keyAvailable"], c.keyAvailable);
    }
    // Twelve equal weights favour no key over another, so the confidence is exactly 0. The heard
    // value is 12.0 for twelve weights of 1.
    const auto flat = requests::analysisReply (status ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, 5.0));
    EXPECT_EQ ((double) flat["confidence"], 0.0);
    EXPECT_EQ ((double) flat["heard"], 12.0);
    // A status with no members at all still has to give a reply, and no pitchClasses member may
    // turn up in it.
    EXPECT_FALSE (requests::analysisReply (parseJson ("{}")).hasProperty ("pitchClasses"));

    struct Drift
    {
        const char* more;
        double suggested;
        bool prompt;
    };
    // The suggestion is the drift with its sign turned, held within 50 cents either way: 80 gives
    // -50 and -70 gives 50. The prompt needs a drift of at least 5 cents and a weight above zero,
    // so -4 does not prompt and -5 does. A weight of 0 or a missing one stops the prompt but not
    // the suggestion.
    const Drift drifts[] {
        { R"(, "driftCents": 80, "weight": 1)", -50.0, true },
        { R"(, "driftCents": -4, "weight": 1)", 4.0, false },
        { R"(, "driftCents": -5, "weight": 1)", 5.0, true },
        { R"(, "driftCents": 12, "weight": 0)", -12.0, false },
        { R"(, "driftCents": -70)", 50.0, false },
    };
    for (const auto& d : drifts)
    {
        // The triad at 3.0 seconds is the same for each row, so the drift members alone make the
        // difference.
        const auto reply = requests::analysisReply (status ({ 0, 4, 7 }, 3.0, d.more));
        EXPECT_EQ ((double) reply["suggestVoiceTuning"], d.suggested) << d.more;
        EXPECT_EQ ((bool) reply["driftPrompt"], d.prompt) << d.more;
    }
}

// A bound parameter takes its value from the host slot, so automatedValues must report the slot's
// value for the module that is asked about.
TEST (LibraryRequests, ModuleQueriesSeeTheBoundAutomationValues)
{
    FixedRack rack;
    auto& processor = *rack.processor;
    // The first binding takes registry slot 0, which the next step moves.
    ASSERT_TRUE ((bool) ask (processor, R"({"op": "automation-bind", "uuid": ")" + juce::String (uuidA) + R"(", "parameters": ["mix"]})")["ok"]);
    processor.automation().registry().slot (0)->setValueNotifyingHost (0.125f);
    // Called by hand because no request follows that would run the catch-up.
    processor.automation().catchUpHostAutomation();

    requests::ProcessorFace face (processor);
    const auto pairs = requests::automatedValues (face, uuidA);
    ASSERT_EQ (pairs.size(), 1u);
    // Parameters are named by their index within the module type, not by their id.
    EXPECT_EQ (pairs[0].first, paramIndex ("gluebox", "mix"));
    EXPECT_NEAR (pairs[0].second, 0.125f, 1.0e-6f);
    // The harness binds nothing on this module, so a binding elsewhere in the rack must not show
    // up in its list.
    EXPECT_TRUE (requests::automatedValues (face, uuidB).empty());
}

TEST (LibraryRequests, ImportsAPickedNativePresetFile)
{
    FixedRack rack;
    auto& processor = *rack.processor;
    // The extension decides which reader gets the file: the same text saved as picked.json is
    // refused below by the foreign preset reader.
    const auto file = rack.scratch.write ("picked.vantorpreset", factoryPresetText ("PICKED"));
    // Starts as a failure, so an import that returned without setting the result could not pass
    // for a success.
    auto result = juce::Result::fail ("not run");
    processor.importPresetFile (result, file);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (processor.editRackForTesting().moduleRefs().size(), 1u);
    EXPECT_NEAR (editValue (processor, uuidA, "mix"), 0.25, 1.0e-6);

    // Refusals leave the rack as it is.
    const std::pair<juce::File, const char*> refused[] {
        { rack.scratch.write ("other.vantorpreset", "<Other/>"), notNativePresetMessage },
        { rack.scratch.write ("picked.json", factoryPresetText ("PICKED")), qxrNotAPresetMessage },
        { rack.scratch.folder.getChildFile ("absent.vantorpreset"), importSizeMessage },
    };
    // Moves mix off the picked preset's 0.25. A refused file that was loaded all the same would
    // then show up as a value other than 0.5.
    ASSERT_TRUE ((bool) ask (processor, applyText (glueboxRequest (R"("mix": 0.5)")))["ok"]);
    // The cases are a wrong root element, native text under a foreign extension, and a file that
    // does not exist. The last one gets the size message, not one of its own.
    for (const auto& [picked, message] : refused)
    {
        processor.importPresetFile (result, picked);
        EXPECT_EQ (result.getErrorMessage(), message);
        EXPECT_NEAR (editValue (processor, uuidA, "mix"), 0.5, 1.0e-6);
    }
}

// Follows one foreign preset through the translation and the load. Effects become modules in
// effect_order, percentages become fractions, and the send becomes a bus with its own route, level
// and ducking.
TEST (LibraryRequests, ImportsAPickedForeignPresetIntoOurOwnModules)
{
    FixedRack rack;
    auto& processor = *rack.processor;
    // Each setting avoids the value an untouched field would probably hold, so a setting lost in
    // translation shows. The markup in the name checks that text passes through JSON and XML
    // unaltered.
    const auto text = R"({"schema_version": 7, "name": "Foreign <i>Bus</i>", "effect_order": "heat,spool,clip,wraith",
        "removed_modules": "", "send_groups": "spool:2", "send_layout": {"names": ["", "Echo"]},
        "modules": {"input": {"in_gain_db": -2}, "output": {"fx_mix": 75, "send2_level": -6, "send2_duck": 25},
                    "heat": {"heat_on": true, "heat_drive": 0.5}, "spool": {"spool_on": true, "spool_time": 150},
                    "clip": {"clip_on": false, "clip_softness": 0.25},
                    "wraith": {"wraith_on": true, "wraith_mix": 40, "wraith_width": 150, "wraith_character": 1,
                               "wraith_rise_ms": 300, "wraith_space": 40, "wraith_sync_on": false}}})";
    auto result = juce::Result::fail ("not run");
    processor.importPresetFile (result, rack.scratch.write ("picked.qxrpreset", text));
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    const auto& edit = processor.editRackForTesting();
    const auto modules = edit.moduleRefs();
    // All four effects arrive, including clip, which is switched off: it is kept as a bypassed
    // module and not dropped.
    ASSERT_EQ (modules.size(), 4u);
    EXPECT_EQ (modules[0].typeId, "emberly");
    EXPECT_EQ (modules[1].typeId, "headrow");
    // The entry spool:2 puts the effect on the second send, whose bus id is send-b.
    EXPECT_EQ (modules[1].bus, "send-b");
    EXPECT_EQ (modules[2].typeId, "edgecut");
    EXPECT_TRUE (modules[2].bypass);
    EXPECT_NEAR (valueOf (modules[0], "drive"), 0.5f, 1.0e-6f);
    EXPECT_NEAR (valueOf (modules[2], "shape"), 0.25f, 1.0e-6f);
    // The module that moved to the send is set to wet-solo by the translation, as the foreign text
    // has no such setting.
    EXPECT_EQ (valueOf (modules[1], "wet-solo"), 1.0f);
    // The reverb plays the first factory IR with the translated transform.
    EXPECT_EQ (modules[3].typeId, "wraith");
    EXPECT_FALSE (modules[3].bypass);
    // A percentage becomes a fraction: wraith_mix 40 reads 0.4.
    EXPECT_NEAR (valueOf (modules[3], "mix"), 0.4f, 1.0e-6f);
    // Width uses a different scale: 150 becomes 0.75, so 200 corresponds to 1.
    EXPECT_NEAR (valueOf (modules[3], "width"), 0.75f, 1.0e-6f);
    EXPECT_NEAR (valueOf (modules[3], "reverseBalance"), 0.8f, 1.0e-6f);
    // The payload is followed through a pointer below, so a module without one has to end the test
    // here.
    ASSERT_NE (modules[3].payload, nullptr);
    const auto* ir = modules[3].payload->getChildByName ("WraithIR");
    ASSERT_NE (ir, nullptr);
    // The foreign text names no impulse, so both the id and the hash have to be those of the first
    // factory entry.
    EXPECT_EQ (ir->getStringAttribute ("assetId"), irverb::factoryImpulses[0].assetId);
    EXPECT_EQ (ir->getStringAttribute ("sha256"), irverb::factoryImpulses[0].sha256);
    // Milliseconds become seconds: wraith_rise_ms 300 is stored as 0.3.
    EXPECT_NEAR (ir->getDoubleAttribute ("riseSeconds"), 0.3, 1.0e-9);
    EXPECT_NEAR (ir->getDoubleAttribute ("space"), 0.95, 1.0e-9);
    EXPECT_EQ (ir->getStringAttribute ("riseSync"), "0");

    const auto graph = edit.graphCopy();
    EXPECT_NEAR (graph.inputGainDb, -2.0f, 1.0e-6f);
    // The output's fx_mix of 75 percent becomes the graph's mix of 0.75, while gains in dB such as
    // -2 and -6 pass through unchanged.
    EXPECT_NEAR (graph.outputMix, 0.75f, 1.0e-6f);
    // Only the send in use gets a bus. The first send has no effects and is left out, so send-b
    // sits at index 1 although it is the second send.
    ASSERT_EQ (graph.buses.size(), 2u);
    EXPECT_EQ (graph.buses[1].id, "send-b");
    EXPECT_NEAR (graph.buses[1].gainDb, -6.0f, 1.0e-6f);
    EXPECT_TRUE (graph.buses[1].ducking.enabled);
    // A send2_duck of 25 switches ducking on and comes out as a depth of 6 dB.
    EXPECT_NEAR (graph.buses[1].ducking.depthDb, 6.0f, 1.0e-6f);
    ASSERT_EQ (graph.routes.size(), 1u);
    EXPECT_EQ (graph.routes[0].destination, "send-b");

    const auto ui = juce::JSON::parse (edit.uiStateJson());
    EXPECT_EQ (ui["name"].toString(), "Foreign <i>Bus</i>");
    // Bus names in the page data follow the order of the graph's buses, so the name from the
    // second send_layout entry is found at index 1 here too.
    EXPECT_EQ (ui["buses"][1]["name"].toString(), "Echo");

    // The translated rack plays.
    play (processor, 0.1f, 8);
    // The status text is added to the failure message, since it can say why the rack did not
    // become ready.
    EXPECT_TRUE (processor.audioPath().isAudioReady()) << processor.getStatusText();
}

// The cases fail at different stages, from reading the text to validating the translated rack, and
// whichever stage refuses, neither the rack nor the IR folder may have changed.
TEST (LibraryRequests, AForeignPresetRefusedLeavesTheRackAndTheIrLibrary)
{
    FixedRack rack;
    auto& processor = *rack.processor;
    ASSERT_TRUE ((bool) ask (processor, applyText (glueboxRequest (R"("mix": 0.5)")))["ok"]);
    // Counts files in subfolders too, so an impulse stored on the way to a refusal would raise the
    // number.
    const auto libraryBefore = rack.irs.findChildFiles (juce::File::findFiles, true).size();

    // The 200000 open brackets check that deeply nested text is turned away with the ordinary
    // message and does not exhaust the stack. An unknown effect is named at the end of its
    // message. The input gain of 40 dB is translated without complaint and is refused by the load,
    // so that case gets further than the others.
    const std::pair<juce::String, juce::String> refused[] {
        { R"({"schema_version": 6})", qxrNotAPresetMessage },
        { juce::String::repeatedString ("[", 200000), qxrNotAPresetMessage },
        { R"({"schema_version": 7, "effect_order": "heat,mystery", "removed_modules": "",
              "modules": {"input": {}, "output": {}, "heat": {"heat_on": true}}})",
          juce::String (qxrUnrecognizedModuleMessage) + "mystery" },
        // Translated, then refused by the full validation of the load.
        { R"({"schema_version": 7, "effect_order": "heat", "removed_modules": "",
              "modules": {"input": {"in_gain_db": 40}, "output": {}, "heat": {"heat_on": true}}})",
          "Invalid input or output gain." },
    };
    for (const auto& [text, message] : refused)
    {
        // Starts as a success, the reverse of the import tests above: a refusal that was not
        // reported would leave an empty message and fail the comparison.
        auto result = juce::Result::ok();
        processor.importPresetFile (result, rack.scratch.write ("refused.json", text));
        EXPECT_EQ (result.getErrorMessage(), message);
        EXPECT_EQ (processor.editRackForTesting().moduleRefs().size(), 1u);
        // The module count alone would not be enough, because the heat preset with too much gain
        // also has one module. Finding mix at 0.5 under uuidA shows that the old rack is still
        // there.
        EXPECT_NEAR (editValue (processor, uuidA, "mix"), 0.5, 1.0e-6);
        EXPECT_EQ (rack.irs.findChildFiles (juce::File::findFiles, true).size(), libraryBefore);
    }
}
