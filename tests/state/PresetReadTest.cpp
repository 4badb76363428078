/*
 * Drives readPresetXml with preset texts built from the fixtures and looks at the PresetModel it
 * fills. One table holds texts that must be refused, each with the message expected first, and
 * compares the model before and after; a second holds texts that must be accepted, each with its
 * own look at the result. The last two tests read modules stored under an older parameter schema,
 * and one of them writes the model out and reads it back, so that the migration is seen to happen
 * once. No model is shared between tests.
 */
#include "state/StateFixtures.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ParamSpec.h"

#include <functional>

using namespace vantor;
using namespace vantor::test;

namespace
{
juce::String manyModules (int count, const juce::String& lastUuid)
{
    juce::String modules;
    // The uuids are random, so that no module is refused as a duplicate; only the last one takes
    // lastUuid, when it is given. With 65 and "bad" the last module is both one too many and
    // malformed, and the capacity message then shows that the count is checked before the uuid.
    for (int i = 0; i < count; ++i)
        modules += module (i + 1 == count && lastUuid.isNotEmpty() ? lastUuid : juce::Uuid().toDashedString(), "gluebox");
    return modules;
}

/** A model already holding a rack, so that a refusal can be seen to leave it as it was. */
PresetModel runningModel()
{
    PresetModel model;
    // Puts something in the places a refused read might overwrite: the rack bypass, an extra root
    // attribute, a module's bypass and parameter, a second bus with its level, and a route. If
    // these stood at their defaults, a read that reset the model before refusing could pass
    // unseen.
    const auto text = preset (module (uuidA, "gluebox", " bypass=\"1\"",
                                      "<Parameters><Parameter id=\"mix\" value=\"0.25\"/></Parameters>")
                                  + module (uuidB, "gluebox", " bus=\"aux\""),
                              " bypass=\"1\" flavour=\"kept\"",
                              "<Graph><Bus id=\"main\"/><Bus id=\"aux\" gainDb=\"-3\"/>"
                              "<Route id=\"s1\" source=\"bus\" sourceId=\"aux\" port=\"post-level\" destination=\"output\"/></Graph>");
    // Checked here because a rack that failed to load would weaken every comparison built on it.
    // It has to be EXPECT, as a fatal assertion cannot be used in a function that returns a value.
    const auto result = readPresetXml (*xml (text), model);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return model;
}
} // namespace

// Each fixture breaks the check named by its message and, where one can be added, a later check as
// well: the earlier check must be the one that answers.
TEST (PresetRead, RefusalsInTheirOrderLeaveTheModelUntouched)
{
    const juce::String valid = module (uuidA, "gluebox");
    // The pad attribute alone has 4194304 characters, so the markup around it takes the text over
    // the bound. bypass="2" would fail check 3 as well; the size message shows that the size is
    // looked at first.
    const auto big = preset (valid, " bypass=\"2\" pad=\"" + juce::String::repeatedString ("x", 4194304) + "\"");

    struct Case
    {
        const char* name;
        juce::String text;
        juce::String message;
    };
    // Double faults prove the order. "root bypass 2" also has a malformed uuid, "parameter twice"
    // gives its second mix the value 7, and "input gain 25" comes with a first bus named Main; in
    // each the earlier check is the one reported. A new check therefore belongs at its own place
    // in this list, with a text that breaks a later check too where one can be added.
    const Case cases[] = {
        // 1 schema, engine, tag
        { "schema 3", preset ("", " bypass=\"2\"").replace ("schemaVersion=\"2\"", "schemaVersion=\"3\""),
          "Unsupported Vantor schema; original state left untouched" },
        { "engine absent", preset ("", " bypass=\"2\"").replace (" engine=\"Vantor\"", ""),
          "Unsupported Vantor schema; original state left untouched" },
        { "engine in lower case", preset ("").replace ("\"Vantor\"", "\"vantor\""),
          "Unsupported Vantor schema; original state left untouched" },
        { "schema absent", preset ("").replace (" schemaVersion=\"2\"", ""),
          "Unsupported Vantor schema; original state left untouched" },
        { "other root", "<VantorState schemaVersion=\"2\" engine=\"Vantor\"><Modules/></VantorState>",
          "Unsupported Vantor schema; original state left untouched" },
        // 2 size
        { "over 4 MiB", big, "Vantor state exceeds 4 MiB" },
        // 3 bypass and the Modules container
        { "root bypass 2", preset (module ("bad", "gluebox"), " bypass=\"2\""),
          "Invalid bypass or duplicate/missing Modules container" },
        { "no Modules", "<VantorPreset schemaVersion=\"2\" engine=\"Vantor\"><Graph/></VantorPreset>",
          "Invalid bypass or duplicate/missing Modules container" },
        { "two Modules", preset (valid).replace ("</VantorPreset>", "<Modules/></VantorPreset>"),
          "Invalid bypass or duplicate/missing Modules container" },
        // 4.1 capacity, before the 65th module is looked at
        { "65 modules", preset (manyModules (65, "bad")), "Development graph capacity 64 exceeded" },
        // 4.2 - 4.5 module identity
        { "key both", preset (module ("bad", "gluebox", " key=\"both\"")), "A module key is self or external." },
        { "external key without detector", preset (module ("bad", "emberly", " key=\"external\"")),
          "emberly has no detector to follow an external sidechain key." },
        { "uuid missing", preset ("<Module typeId=\"\"/>"), "Missing, malformed or duplicate module UUID" },
        { "uuid not a uuid", preset (module ("not-a-uuid", "gluebox")), "Missing, malformed or duplicate module UUID" },
        { "uuid in braces", preset (module ("{" + juce::String (uuidA) + "}", "gluebox")),
          "Missing, malformed or duplicate module UUID" },
        { "uuid without dashes", preset (module (juce::String (uuidA).removeCharacters ("-"), "gluebox")),
          "Missing, malformed or duplicate module UUID" },
        { "uuid null", preset (module ("00000000-0000-0000-0000-000000000000", "gluebox")),
          "Missing, malformed or duplicate module UUID" },
        { "uuids differing in case", preset (valid + module (juce::String (uuidA).toUpperCase(), "")),
          "Missing, malformed or duplicate module UUID" },
        { "typeId missing", preset (module (uuidA, "", " parameterSchema=\"0\"")), "Module typeId is required" },
        // 4.7.2 prepared configuration
        { "schema 01", preset (module (uuidA, "gluebox", " parameterSchema=\"01\" bypass=\"yes\"")),
          "Unsupported module prepared configuration" },
        { "schema 0", preset (module (uuidA, "gluebox", " parameterSchema=\"0\"")), "Unsupported module prepared configuration" },
        { "schema above current", preset (module (uuidA, "gluebox", " parameterSchema=\"2\"")),
          "Unsupported module prepared configuration" },
        { "quality 2x", preset (module (uuidA, "gluebox", " quality=\"2x\"")), "Unsupported module prepared configuration" },
        // 4.7.3 module bypass and Parameters container
        { "module bypass yes", preset (module (uuidA, "gluebox", " bypass=\"yes\"",
                                               "<Parameters><Parameter id=\"mix\"/><Parameter id=\"mix\"/></Parameters>")),
          "Invalid bypass or duplicate Parameters container" },
        { "two Parameters", preset (module (uuidA, "gluebox", {}, "<Parameters/><Parameters/>")),
          "Invalid bypass or duplicate Parameters container" },
        // 4.7.4 parameters
        { "parameter twice", preset (module (uuidA, "gluebox", {},
                                             "<Parameters><Parameter id=\"mix\" value=\"0.5\"/>"
                                             "<Parameter id=\"mix\" value=\"7\"/></Parameters>")),
          "Duplicate module parameter" },
        { "unknown parameter twice", preset (module (uuidA, "gluebox", {},
                                                     "<Parameters><Parameter id=\"old\" value=\"x\"/>"
                                                     "<Parameter id=\"old\" value=\"x\"/></Parameters>")),
          "Duplicate module parameter" },
        { "parameter without id", preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter value=\"0.5\"/></Parameters>")),
          "Duplicate module parameter" },
        { "value with a blank", preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"0.5 \"/></Parameters>")),
          "Invalid module parameter value" },
        { "value above 1", preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"1.0001\"/></Parameters>")),
          "Invalid module parameter value" },
        { "value nan", preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"nan\"/></Parameters>")),
          "Invalid module parameter value" },
        { "value empty", preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"\"/></Parameters>")),
          "Invalid module parameter value" },
        { "value hexadecimal", preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"0x1p-1\"/></Parameters>")),
          "Invalid module parameter value" },
        { "stepped value off its grid", preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"attack\" value=\"0.1\"/></Parameters>")),
          "Invalid module parameter value" },
        // 4.7.6 validation after migration: an old schema is not held to the step grid until migrated
        { "old schema off grid", preset (module (uuidA, "snapcomp", " parameterSchema=\"1\"",
                                                 "<Parameters><Parameter id=\"ratio\" value=\"0.1\"/></Parameters>")),
          "Invalid value for ratio" },
        // 5 graph XML, after every module check and before the graph's own rules
        { "input gain 25", preset (valid, " inputGainDb=\"25\"", "<Graph><Bus id=\"Main\"/></Graph>"), "Invalid input or output gain." },
        { "output gain text", preset (valid, " outputGainDb=\"loud\""), "Invalid input or output gain." },
        { "output mix 1.5", preset (valid, " outputMix=\"1.5\""), "Invalid rack output mix or pan." },
        { "output pan -2", preset (valid, " outputPan=\"-2\""), "Invalid rack output mix or pan." },
        { "two Graphs", preset (valid, {}, "<Graph/><Graph/>"), "Duplicate Graph container." },
        { "unknown Graph entry", preset (valid, {}, "<Graph><Bus id=\"main\"/><Send/></Graph>"), "Unknown Graph entry." },
        { "bus level 7", preset (valid, {}, "<Graph><Bus id=\"main\" gainDb=\"7\"/></Graph>"), "Invalid bus attributes." },
        { "bus mute 2", preset (valid, {}, "<Graph><Bus id=\"main\" mute=\"2\"/></Graph>"), "Invalid bus attributes." },
        { "unknown bus entry", preset (valid, {}, "<Graph><Bus id=\"main\"><Level/></Bus></Graph>"), "Unknown or duplicate bus entry." },
        { "two Duckings",
          preset (valid, {}, "<Graph><Bus id=\"main\"><Ducking source=\"input\" port=\"main-input\" depthDb=\"4\" thresholdDb=\"-30\" attackMs=\"5\" releaseMs=\"200\"/>"
                             "<Ducking/></Bus></Graph>"),
          "Unknown or duplicate bus entry." },
        { "ducking without attack",
          preset (valid, {}, "<Graph><Bus id=\"main\"><Ducking source=\"input\" port=\"main-input\" depthDb=\"4\" thresholdDb=\"-30\" releaseMs=\"200\"/></Bus></Graph>"),
          "Invalid ducking attributes." },
        { "ducking source in capitals",
          preset (valid, {}, "<Graph><Bus id=\"main\"><Ducking source=\"Input\" port=\"main-input\" depthDb=\"4\" thresholdDb=\"-30\" attackMs=\"5\" releaseMs=\"200\"/></Bus></Graph>"),
          "Invalid ducking attributes." },
        { "ducking attack 0.05",
          preset (valid, {}, "<Graph><Bus id=\"main\"><Ducking source=\"input\" port=\"main-input\" depthDb=\"4\" thresholdDb=\"-30\" attackMs=\"0.05\" releaseMs=\"200\"/></Bus></Graph>"),
          "Invalid ducking attributes." },
        { "send port unknown", preset (valid, {}, "<Graph><Bus id=\"main\"/><Route id=\"s\" source=\"input\" port=\"post\" destination=\"output\"/></Graph>"),
          "Invalid send attributes." },
        { "send enabled yes", preset (valid, {}, "<Graph><Bus id=\"main\"/><Route id=\"s\" source=\"input\" port=\"main-input\" destination=\"output\" enabled=\"yes\"/></Graph>"),
          "Invalid send attributes." },
        // 6 the graph's rules, before the schema-1 test
        { "first bus Main", preset (valid, {}, "<Graph><Bus id=\"Main\"/></Graph>").replace ("schemaVersion=\"2\"", "schemaVersion=\"1\""),
          "The first bus must be MAIN." },
        { "module on a missing bus", preset (module (uuidA, "gluebox", " bus=\"aux\"")), "A module refers to a bus that does not exist." },
        // 7 schema 1 with a signal graph
        { "schema 1 with a send",
          preset (valid, {}, "<Graph><Bus id=\"main\"/><Route id=\"s\" source=\"input\" port=\"main-input\" destination=\"output\"/></Graph>")
              .replace ("schemaVersion=\"2\"", "schemaVersion=\"1\""),
          "Schema 1 cannot carry a signal graph; original state left untouched" },
    };

    for (const auto& c : cases)
    {
        // Each case gets a fresh model, so that one refusal that did change something cannot shift
        // the starting point of the next. before is taken after the rack is loaded, so a
        // difference can come only from the read under test.
        auto model = runningModel();
        const auto before = describe (model);
        const auto result = readPresetXml (*xml (c.text), model);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        EXPECT_EQ (describe (model), before) << c.name;
    }
}

TEST (PresetRead, AcceptsWhatTheRulesAllow)
{
    struct Case
    {
        const char* name;
        juce::String text;
        // An accepted text has no message to compare, so each case brings its own look at the part
        // of the model it is about. It is called only after the read has succeeded, which is why
        // it may go straight to modules[0].
        std::function<void (const PresetModel&)> check;
    };
    // Several cases are the near side of a refusal above: 64 modules against 65, an external key
    // on gluebox against one on emberly, an attack of 0.1 ms against 0.05 ms. An upper-case uuid
    // is kept as written, although two that differ only in case count as duplicates.
    const Case cases[] = {
        { "schema 2 with the default graph", preset (module (uuidA, "gluebox")),
          [] (const PresetModel& m) { EXPECT_TRUE (m.graph.isDefault (graph::bindingsOf (m.modules))); } },
        { "64 modules", preset (manyModules (64, {})), [] (const PresetModel& m) { EXPECT_EQ (m.modules.size(), 64u); } },
        { "upper-case uuid alone", preset (module (juce::String (uuidA).toUpperCase(), "gluebox")),
          [] (const PresetModel& m) { EXPECT_EQ (m.modules[0].uuid, juce::String (uuidA).toUpperCase()); } },
        { "unknown parameter ignored, missing one at its default",
          preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"legacy\" value=\"junk\"/>"
                                                 "<Parameter id=\"mix\" value=\"0.25\"/></Parameters>")),
          [] (const PresetModel& m) {
              // gluebox does not know the id legacy, so "junk" is not held to the rules for
              // values; the same id given twice would still be refused. threshold is absent from
              // the text and takes its default. That is looked up by index 0, so the check relies
              // on threshold being the first gluebox parameter.
              EXPECT_FLOAT_EQ (valueOf (m.modules[0], "mix"), 0.25f);
              EXPECT_EQ (valueOf (m.modules[0], "threshold"), defaultParameters ("gluebox")[0]);
          } },
        { "external key on a keyed type", preset (module (uuidA, "gluebox", " key=\"external\"")),
          [] (const PresetModel& m) { EXPECT_TRUE (m.modules[0].externalKey); } },
        { "unknown type kept without checks",
          preset (module (uuidA, "futurebox", " key=\"external\" parameterSchema=\"99\" bypass=\"maybe\" quality=\"8x\"",
                          "<Parameters/><Parameters/>")),
          [] (const PresetModel& m) {
              // Two Parameters containers, a bypass of "maybe" and schema 99 would each be refused
              // on gluebox. On a type that is not known they pass: values stays empty, and payload
              // keeps the stored element with its attributes, here shown by the quality of "8x".
              EXPECT_TRUE (m.modules[0].values.empty());
              ASSERT_NE (m.modules[0].payload, nullptr);
              EXPECT_EQ (m.modules[0].payload->getStringAttribute ("quality"), "8x");
          } },
        { "schema 1 with quiet extra buses",
          preset (module (uuidA, "gluebox"), {}, "<Graph><Bus id=\"main\"/><Bus id=\"aux\" gainDb=\"-6\" mute=\"1\"/></Graph>")
              .replace ("schemaVersion=\"2\"", "schemaVersion=\"1\""),
          [] (const PresetModel& m) { EXPECT_EQ (m.graph.buses.size(), 2u); } },
        { "send without enabled is enabled",
          preset (module (uuidA, "gluebox"), " outputMix=\"0.5\"",
                  "<Graph><Bus id=\"main\"/><Route id=\"s\" source=\"module\" sourceId=\"" + juce::String (uuidA).toUpperCase()
                      + "\" port=\"post-module\" destination=\"output\" gainDb=\"-6\"/></Graph>"),
          [] (const PresetModel& m) {
              // Asserted before the lines below use routes[0], which must not be read when there
              // is no route. The route names its module by uuidA in upper case, while the module
              // carries it as the fixture spells it, and the graph's rules still accept the send.
              ASSERT_EQ (m.graph.routes.size(), 1u);
              EXPECT_TRUE (m.graph.routes[0].enabled);
              EXPECT_EQ (m.graph.routes[0].source, graph::SourceKind::module);
              EXPECT_EQ (m.graph.routes[0].port, graph::Port::postModule);
              EXPECT_FLOAT_EQ (m.graph.routes[0].gainDb, -6.0f);
              EXPECT_FLOAT_EQ (m.graph.outputMix, 0.5f);
          } },
        { "ducked bus",
          preset (module (uuidA, "gluebox"), {},
                  "<Graph><Bus id=\"main\"/><Bus id=\"vox\"><Ducking source=\"bus\" sourceId=\"main\" port=\"post-level\" "
                  "depthDb=\"6\" thresholdDb=\"-20\" attackMs=\"0.1\" releaseMs=\"2000\"/></Bus></Graph>"),
          [] (const PresetModel& m) {
              ASSERT_EQ (m.graph.buses.size(), 2u);
              const auto& ducking = m.graph.buses[1].ducking;
              // The text has no attribute that says so: the presence of a Ducking element is what
              // turns ducking on.
              EXPECT_TRUE (ducking.enabled);
              EXPECT_EQ (ducking.sourceId, "main");
              EXPECT_FLOAT_EQ (ducking.depthDb, 6.0f);
              EXPECT_FLOAT_EQ (ducking.releaseMs, 2000.0f);
          } },
    };

    for (const auto& c : cases)
    {
        PresetModel model;
        const auto result = readPresetXml (*xml (c.text), model);
        // Fatal here, unlike in the refusal loop, because the checks index into a model that a
        // failed read may leave empty. The first text to be refused therefore ends the test, and
        // the cases after it do not run.
        ASSERT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
        ASSERT_NE (model.tree, nullptr) << c.name;
        c.check (model);
    }
}

TEST (PresetRead, OlderParameterSchemaIsMigratedOnceAndWrittenAsCurrent)
{
    // The text below counts as old only while the current schema is above 1. The written attribute
    // is compared with 2 as well, so a further schema for snapcomp means changing both, and the
    // expected values if the conversion changes.
    ASSERT_EQ (findModule ("snapcomp")->parameterSchema, 2);
    const auto text = preset (module (uuidA, "snapcomp", " parameterSchema=\"1\"",
                                      "<Parameters><Parameter id=\"input\" value=\"0.5\"/>"
                                      "<Parameter id=\"output\" value=\"0\"/></Parameters>"));
    PresetModel model;
    ASSERT_TRUE (readPresetXml (*xml (text), model).wasOk());
    // Input and output were widened from 48 dB to 60 dB of travel.
    EXPECT_NEAR (valueOf (model.modules[0], "input"), (48.0f * 0.5f + 12.0f) / 60.0f, 1e-6f);
    // The old bottom lies 12 dB above the new one, so a stored 0 becomes 12 / 60 = 0.2 and does
    // not stay 0. The input's 0.5 was 24 dB of the old travel and is 36 dB of the new, hence 36 /
    // 60 = 0.6.
    EXPECT_NEAR (valueOf (model.modules[0], "output"), 12.0f / 60.0f, 1e-6f);

    auto written = writePresetXml (model);
    const auto* element = written->getChildByName ("Modules")->getChildByName ("Module");
    // The attribute has to name the current schema, because it is what tells the next read that
    // the values are converted already.
    EXPECT_EQ (element->getStringAttribute ("parameterSchema"), "2");

    PresetModel again;
    ASSERT_TRUE (readPresetXml (*written, again).wasOk());
    // Compared exactly, so the values have to survive being written as text. A second migration
    // would show here too: the output's 0.2 would turn into (48 * 0.2 + 12) / 60 = 0.36.
    EXPECT_EQ (again.modules[0].values, model.modules[0].values);
}

TEST (PresetRead, MigrationSeesTheStoredModuleElement)
{
    // Sibilex derives its new sensitivity from the threshold stored under schema 1.
    const auto text = preset (module (uuidA, "sibilex", " parameterSchema=\"1\"",
                                      "<Parameters><Parameter id=\"threshold\" value=\"0.5\"/></Parameters>"));
    PresetModel model;
    ASSERT_TRUE (readPresetXml (*xml (text), model).wasOk());
    const auto& spec = paramSpecs ("sibilex")[0];
    // values follows the order of paramSpecs, so index 0 means the same parameter in both, and
    // denormalise turns the stored position between 0 and 1 into the parameter's own unit. The
    // expected figure is 50 + 300 / 36, about 58.333. The text stores threshold alone, so this
    // result has to be worked out during the migration.
    EXPECT_NEAR (spec.denormalise (model.modules[0].values[0]), 50.0 + 6.0 * 50.0 / 36.0, 1e-3);
}
