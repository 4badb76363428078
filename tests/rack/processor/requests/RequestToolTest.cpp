// The request tool end to end: a short script changes the rack, or imports a preset file through the
// import dialog; the chunk it saves restores in the built bundle (through the command-line host) and in
// a fresh processor.
#include "rack/processor/requests/RequestFixtures.h"

#include "plugin/BundleHostKit.h"
#include "state/LibraryFixtures.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// Runs the request tool as a child process on a script with one JSON request per line and checks
// the replies, which come back one per line in the same order. The chunk that the tool saves is
// then loaded elsewhere, into a fresh processor or into the built bundle through the command-line
// host, to show that it stands on its own. runTool gives back the output lines, or an empty array
// when the tool cannot be started, so each test checks the line count before it indexes the
// replies. The import tests also pass files with --choose, which answer the import dialog in turn.
juce::StringArray runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    juce::StringArray command { VANTOR_REQUESTS_PATH };
    command.addArray (arguments);
    if (! tool.start (command))
        return {};
    // Reads until the tool closes its output, and only then waits for it to exit. Waiting first
    // could hang, because a child that fills the pipe blocks until someone reads it.
    const auto output = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (60000);
    juce::StringArray lines;
    // The closing newline is trimmed first, since addLines would count an empty line after it and
    // the number of lines would no longer match the number of requests.
    lines.addLines (output.trimEnd());
    return lines;
}

} // namespace

TEST (RequestTool, AScriptChangesTheRackAndItsChunkRestores)
{
    const auto bundle = builtBundle ({});
    ASSERT_TRUE (bundle.path.isDirectory());
    juce::TemporaryFile script (".jsonl"), saved;
    const auto module = R"({"uuid": ")" + juce::String (uuidA) + R"(", "typeId": "gluebox", "parameters": {"mix": 0.25, "ratio": 0.5}})";
    // The script goes on after a refused request. The two macro-set lines differ in how the index
    // is written: 1.0 is refused and 1 is accepted, so the index must be a whole number in the
    // JSON text itself.
    juce::StringArray requests {
        R"({"op": "state"})",
        R"({"op": "apply", "request": {"quality": "1x", "modules": [)" + module + R"(]}, "stateRevision": 0})",
        R"({"op": "automation-bind", "uuid": ")" + juce::String (uuidA) + R"(", "parameters": ["mix"]})",
        R"({"op": "macro-set", "index": 1.0, "value": 0.5})",
        R"({"op": "macro-set", "index": 1, "value": 0.75})",
        R"({"op": "document", "document": {"page": "kept"}})",
        R"({"op": "meters"})",
    };
    // The script ends with a blank line, which must not produce a reply: seven requests give
    // exactly seven lines.
    ASSERT_TRUE (script.getFile().replaceWithText (requests.joinIntoString ("\n") + "\n\n"));

    const auto replies = runTool ({ "Hamper", "--script", script.getFile().getFullPathName(), "--save-state",
                                    saved.getFile().getFullPathName() });
    ASSERT_EQ (replies.size(), requests.size()) << replies.joinIntoString ("\n");
    // One entry per request, in script order; only the fourth, with index 1.0, is refused. The
    // size check above keeps the loop within this array.
    const bool expectedOk[] { true, true, true, false, true, true, true };
    for (int i = 0; i < replies.size(); ++i)
    {
        const auto reply = parseJson (replies[i]);
        EXPECT_EQ ((bool) reply["ok"], expectedOk[i]) << replies[i];
    }
    EXPECT_EQ (parseJson (replies[3])["message"].toString(), "Invalid macro index or value outside 0 to 1.");
    EXPECT_EQ (parseJson (replies[6])["modules"][0]["uuid"].toString(), uuidA);

    // A fresh processor takes the chunk whole.
    juce::MemoryBlock chunk;
    ASSERT_TRUE (saved.getFile().loadFileAsData (chunk));
    auto fresh = makeRequestProduct ("");
    fresh->setStateInformation (chunk.getData(), (int) chunk.getSize());
    // Revision 1 shows that the restore was accepted, as a new processor starts at 0. The checks
    // after it cover each part the script changed: rack value, automation binding, macro and
    // editor document.
    ASSERT_EQ (fresh->hostState().stateRevisionValue(), 1) << fresh->getStatusText();
    EXPECT_EQ (editValue (*fresh, uuidA, "mix"), 0.25f);
    EXPECT_EQ (fresh->automation().registry().binding (0).parameterId, "mix");
    EXPECT_EQ (fresh->automation().macroParameter (1).getValue(), 0.75f);
    EXPECT_EQ (fresh->hostState().storedEditorDocument()["page"].toString(), "kept");

    // So does the built bundle, loaded as a DAW loads it.
    const auto info = runHost ({ "info", bundle.path.getFullPathName(), "--load-state", saved.getFile().getFullPathName() });
    ASSERT_TRUE (info.isObject());
    ASSERT_FALSE (info.hasProperty ("error")) << info["error"].toString();
    // The host-facing name carries the last four characters of the module uuid in upper case,
    // which tells two modules of the same type apart.
    const auto tag = juce::String (uuidA).getLastCharacters (4).toUpperCase();
    // Host parameter ids count from one while the registry counts from zero: binding 0 is
    // vantor.auto.0001, and macro index 1 is vantor.macro.2.
    EXPECT_EQ (hostedParameter (info, "vantor.auto.0001")["name"].toString(), "Gluebox " + tag + " MIX");
    EXPECT_NEAR ((double) hostedParameter (info, "vantor.auto.0001")["value"], 0.25, 1.0e-6);
    EXPECT_NEAR ((double) hostedParameter (info, "vantor.macro.2")["value"], 0.75, 1.0e-6);
}

TEST (RequestTool, RefusesAnUnknownProduct)
{
    // No script is passed: the product name alone must end the run with a single line of JSON that
    // holds the error.
    const auto lines = runTool ({ "Nowhere" });
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (parseJson (lines[0])["error"].toString(), "unknown product Nowhere");
}

TEST (RequestTool, ANativePresetImportedRendersThroughTheBundle)
{
    const auto bundle = builtBundle ({});
    ASSERT_TRUE (bundle.path.isDirectory());
    ScratchFolder scratch;
    // Points the IR library into the scratch folder. It is set before the tool and the bundle host
    // are started, because a child process receives its environment at launch.
    const ScopedEnvironment irs ("VANTOR_IR_LIBRARY", scratch.folder.getChildFile ("irs").getFullPathName());
    const auto picked = scratch.write ("Bus Glue.vantorpreset",
                                       preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"0.25\"/></Parameters>")));
    // Has the right extension and root element but also a DOCTYPE, and must be refused as not
    // being a native preset.
    const auto other = scratch.write ("other.vantorpreset", "<!DOCTYPE VantorPreset><VantorPreset/>");
    // Three imports against two --choose files: the first takes the good preset, the second the
    // refused one, and the third finds no file left and reads as a cancelled dialog.
    const auto script = scratch.write ("script.jsonl", R"({"op": "import-preset"})" "\n" R"({"op": "import-preset"})" "\n"
                                                       R"({"op": "import-preset"})" "\n" R"({"op": "state"})" "\n");
    const auto saved = scratch.folder.getChildFile ("saved.state");

    const auto replies = runTool ({ "Hamper", "--script", script.getFullPathName(), "--choose", picked.getFullPathName(),
                                    "--choose", other.getFullPathName(), "--save-state", saved.getFullPathName() });
    ASSERT_EQ (replies.size(), 4) << replies.joinIntoString ("\n");
    const auto imported = parseJson (replies[0]);
    ASSERT_TRUE ((bool) imported["ok"]) << replies[0];
    EXPECT_EQ (imported["message"].toString(), "Preset imported.");
    EXPECT_EQ (imported["name"].toString(), "Bus Glue");
    EXPECT_EQ (imported["activeRequest"]["modules"][0]["uuid"].toString(), uuidA);
    EXPECT_EQ (parseJson (replies[1])["message"].toString(), "This file is not an Vantor native preset; nothing was loaded.");
    EXPECT_TRUE ((bool) parseJson (replies[2])["cancelled"]);
    // The state is asked for after the refused and the cancelled import, so 0.25 shows that
    // neither of them disturbed the rack from the first.
    EXPECT_NEAR ((double) parseJson (replies[3])["activeRequest"]["modules"][0]["parameters"]["mix"], 0.25, 1.0e-6);

    const auto rendered = runHost ({ "render", bundle.path.getFullPathName(), "--signal", "sine", "--seconds", "0.1",
                                     "--load-state", saved.getFullPathName() });
    ASSERT_TRUE (rendered.isObject());
    ASSERT_FALSE (rendered.hasProperty ("error")) << rendered["error"].toString();
    EXPECT_TRUE ((bool) rendered["finite"]);
    // A finite but silent render would pass the check above, so the level is tested as well.
    EXPECT_GT ((double) rendered["output"][0]["rmsDb"], -20.0) << juce::JSON::toString (rendered);
}

TEST (RequestTool, AForeignPresetImportedRendersThroughTheBundle)
{
    const auto bundle = builtBundle ({});
    ASSERT_TRUE (bundle.path.isDirectory());
    ScratchFolder scratch;
    const ScopedEnvironment irs ("VANTOR_IR_LIBRARY", scratch.folder.getChildFile ("irs").getFullPathName());
    // A saturator into the IR reverb, fully wet: the render is silent unless the reverb's engine
    // loads its factory IR from the bundle and plays.
    const auto picked = scratch.write ("Foreign Room.qxrpreset", R"({"schema_version": 7, "name": "Foreign Room",
        "effect_order": "heat,wraith", "removed_modules": "",
        "modules": {"input": {}, "output": {"out_gain_db": 0},
                    "heat": {"heat_on": true, "heat_drive": 0.2},
                    "wraith": {"wraith_on": true, "wraith_mix": 100, "wraith_width": 100, "wraith_rise_ms": 250, "wraith_space": 40}}})");
    const auto script = scratch.write ("script.jsonl", R"({"op": "import-preset"})" "\n" R"({"op": "state"})" "\n");
    // Written when the tool runs and read again by the render below, so the host sees only what
    // the import left in the saved state.
    const auto saved = scratch.folder.getChildFile ("saved.state");

    const auto replies = runTool ({ "Hamper", "--script", script.getFullPathName(), "--choose", picked.getFullPathName(),
                                    "--save-state", saved.getFullPathName() });
    ASSERT_EQ (replies.size(), 2) << replies.joinIntoString ("\n");
    const auto imported = parseJson (replies[0]);
    ASSERT_TRUE ((bool) imported["ok"]) << replies[0];
    EXPECT_EQ (imported["message"].toString(), "Preset imported.");
    const auto state = parseJson (replies[1]);
    // A reference into state, which has to outlive it. The modules follow effect_order: heat
    // arrives as emberly, then wraith.
    const auto& modules = state["activeRequest"]["modules"];
    ASSERT_EQ (modules.size(), 2) << replies[1];
    EXPECT_EQ (modules[0]["typeId"].toString(), "emberly");
    EXPECT_EQ (modules[1]["typeId"].toString(), "wraith");
    EXPECT_EQ (modules[1]["resource"]["assetId"].toString(), "QWX_IR_WRAITH_COURIER_01");
    // The preset gives the mix as 100 percent, which becomes 1.0 on the normalized scale.
    EXPECT_NEAR ((double) modules[1]["parameters"]["mix"], 1.0, 1.0e-6);
    EXPECT_TRUE (state["message"].toString().contains ("ready")) << replies[1];

    const auto rendered = runHost ({ "render", bundle.path.getFullPathName(), "--signal", "sine", "--seconds", "0.5",
                                     "--load-state", saved.getFullPathName() });
    ASSERT_TRUE (rendered.isObject());
    ASSERT_FALSE (rendered.hasProperty ("error")) << rendered["error"].toString();
    EXPECT_TRUE ((bool) rendered["finite"]);
    // getArray returns null when the value is not an array, so the pointer is checked before use.
    // It points into rendered, which must stay alive through the loop.
    const auto* outputs = rendered["output"].getArray();
    ASSERT_NE (outputs, nullptr) << juce::JSON::toString (rendered);
    ASSERT_EQ (outputs->size(), 2);
    // Both channels must be audible, so a reverb that plays on one side only fails too.
    for (const auto& channel : *outputs)
        EXPECT_GT ((double) channel["rmsDb"], -40.0) << juce::JSON::toString (rendered);
}
