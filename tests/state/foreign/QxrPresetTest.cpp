// A foreign rack preset as our own rack state: one rich translation compared whole, the structural
// refusals in their order, and the rules of buses, names and rack controls one case each.
#include "Core/Wraith/WraithState.h"
#include "state/PresetXml.h"
#include "state/StateFixtures.h"
#include "state/foreign/QxrPreset.h"

#include <set>

using namespace vantor;
using namespace vantor::test;

namespace
{
/** A minimal document around the given fields (each "key": value, comma separated) that replace the
    defaults of the same name. */
juce::String foreignText (const juce::String& fields = {})
{
    // Fields are replaced whole, not merged, so a test that passes its own "modules" must list
    // "input" and "output" again or the import sees them missing.
    auto document = juce::JSON::parse (R"({"schema_version": 7, "modules": {"input": {}, "output": {}},
                                           "effect_order": "", "removed_modules": ""})");
    if (fields.isNotEmpty())
    {
        const auto extra = juce::JSON::parse ("{" + fields + "}");
        // A typo in a test's fields is reported here with its text, so that it isn't mistaken for
        // a refusal by the importer.
        EXPECT_TRUE (extra.isObject()) << "fixture does not parse: " << fields;
        for (const auto& property : extra.getDynamicObject()->getProperties())
            document.getDynamicObject()->setProperty (property.name, property.value);
    }
    // The document goes back to text, on one line, because import() parses text itself and because
    // the text serves as a readable trace in the failure output.
    return juce::JSON::toString (document, true);
}

// The outcome of one import. It owns the tree, so references taken with moduleAt() are valid only
// while this object lives.
struct Imported
{
    // Starts as a failure, so a result that is never assigned cannot pass for a successful import.
    juce::Result result = juce::Result::fail ("not run");
    std::unique_ptr<juce::XmlElement> tree;
};

// Runs the importer on raw text. Text that doesn't parse reaches it as a void value, which is how
// the "not json" case tests the refusal of unreadable input.
Imported import (const juce::String& text, const juce::String& name = {}, const juce::String& id = {})
{
    Imported imported;
    imported.result = importQxrPreset (juce::JSON::parse (text), name, id, imported.tree);
    return imported;
}

// Shortcut for tests that vary only the document: preset name and id stay empty, so the name can
// come only from the document's own fields.
Imported importFields (const juce::String& fields)
{
    return import (foreignText (fields));
}

/** The tree without what differs from run to run or is compared on its own: uuids, parameter values,
    the UiState. */
std::unique_ptr<juce::XmlElement> skeleton (const juce::XmlElement& tree)
{
    // Works on a deep copy, because the tests still read uuids, parameter values and the UiState
    // from the original tree afterwards.
    auto copy = std::make_unique<juce::XmlElement> (tree);
    copy->deleteAllChildElementsWithTagName ("UiState");
    if (auto* modules = copy->getChildByName ("Modules"))
        for (auto* module : modules->getChildIterator())
        {
            module->removeAttribute ("uuid");
            // Only the parameters go. Attributes such as typeId, bypass and bus stay and are
            // therefore part of the comparison.
            module->deleteAllChildElementsWithTagName ("Parameters");
        }
    return copy;
}

// Reads one parameter's value from a module. A missing parameter fails the test and yields -1,
// which no caller here expects, since the expected values all lie between 0 and 1.
double parameter (const juce::XmlElement& module, const char* id)
{
    const auto* parameters = module.getChildByName ("Parameters");
    const auto* element = parameters != nullptr ? parameters->getChildByAttribute ("id", id) : nullptr;
    EXPECT_NE (element, nullptr) << id;
    return element != nullptr ? element->getDoubleAttribute ("value") : -1.0;
}

// One line without the XML header, so that the text begins with the element's own tag and can be
// compared to a literal or tested with startsWith().
juce::String plainText (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// Modules are counted from 0 in the order they have in the tree, after removed ones and the input
// and output entries have dropped out. The index must be that of an existing module.
const juce::XmlElement& moduleAt (const juce::XmlElement& tree, int index)
{
    const auto* module = tree.getChildByName ("Modules")->getChildElement (index);
    EXPECT_NE (module, nullptr);
    return *module;
}
} // namespace

// One document that exercises many rules at once. Of the eight keys in its order, input and output
// name rack sections and curve is removed, which leaves five modules. The later entry tlimx2:1
// beats tlimx2:2, so group 2 ends up empty and gets no bus although the layout lists it first.
TEST (QxrPreset, TranslatesARichPresetWhole)
{
    const auto text = R"({
        "schema_version": 7,
        "name": "Night <b>Drive</b> & \"Co\"",
        "style": {"name": "unused"},
        "effect_order": "input,comp,heat,spool,tlimx2,curve,limiter,output",
        "removed_modules": "curve",
        "hosted_slots": [],
        "send_groups": "spool:3,tlimx2:2,tlimx2:1",
        "send_layout": {"order": [2, 3, 3], "names": ["Verb Return", "", "A very long parallel bus name that runs past 32"]},
        "modules": {
            "input": {"in_gain_db": -3},
            "output": {"rack_bypass_all": false, "out_gain_db": 1.5, "fx_mix": 80, "out_pan": -0.25,
                       "send1_level": -12, "send1_mute": false, "send1_bypass": false, "send1_duck": 50,
                       "send2_level": -6, "send2_duck": 20,
                       "send3_level": 10, "send3_mute": true, "send3_bypass": true, "send3_duck": 0},
            "comp": {"comp_on": true, "fx_comp_algorithm": 2, "fx_comp_compress": 40, "comp_mix": 0.5},
            "heat": {"heat_on": false, "heat_drive": 0.5},
            "spool": {"spool_on": 1, "spool_time": 300},
            "tlimx2": {"tlimx2_ceiling": -2},
            "limiter": {"limiter_on": false, "fx_limiter_bypass": false, "lim_ceiling_db": -0.5}
        }
    })";
    const auto imported = import (text);
    ASSERT_TRUE (imported.result.wasOk()) << imported.result.getErrorMessage();
    const auto& tree = *imported.tree;

    // Worked values: fx_mix 80 becomes 0.8, send3_level 10 is held to 6 dB, and send1_duck 50
    // gives a depth of 12 dB while send3_duck 0 gives no Ducking element. The layout 2, 3, 3
    // yields parallel once, and send-a follows because group 1 is used but not listed. The tlimx2
    // module has no switch and is bypassed; the limiter follows fx_limiter_bypass and ignores
    // limiter_on.
    const auto expected = xml (R"(<VantorPreset schemaVersion="2" engine="Vantor" channelMode="STEREO" bypass="0" inputGainDb="-3.0" outputGainDb="1.5" outputMix="0.8" outputPan="-0.25">)"
                               R"(<Graph><Bus id="main"/>)"
                               R"(<Bus id="parallel" gainDb="6.0" mute="1" bypass="1"/>)"
                               R"(<Route id="send-3" source="bus" sourceId="main" port="post-level" destination="parallel" gainDb="0.0" balance="0.0" enabled="1" muted="0"/>)"
                               R"(<Bus id="send-a" gainDb="-12.0" mute="0" bypass="0">)"
                               R"(<Ducking source="bus" sourceId="main" port="post-level" depthDb="12.0" thresholdDb="-30.0" attackMs="5.0" releaseMs="200.0"/></Bus>)"
                               R"(<Route id="send-1" source="bus" sourceId="main" port="post-level" destination="send-a" gainDb="0.0" balance="0.0" enabled="1" muted="0"/>)"
                               R"(</Graph><Modules>)"
                               R"(<Module typeId="glowlev" parameterSchema="1" bypass="0"/>)"
                               R"(<Module typeId="emberly" parameterSchema="1" bypass="1"/>)"
                               R"(<Module typeId="headrow" parameterSchema="1" bypass="0" bus="parallel"/>)"
                               R"(<Module typeId="brimlock" parameterSchema="1" bypass="1" bus="send-a"/>)"
                               R"(<Module typeId="brimlock" parameterSchema="1" bypass="0"/>)"
                               R"(</Modules></VantorPreset>)");
    const auto actual = skeleton (tree);
    // The false makes the order of attributes count too, and since values are compared as text, so
    // does the way numbers are written, such as "-3.0".
    EXPECT_TRUE (actual->isEquivalentTo (expected.get(), false)) << plainText (*actual);

    // The page's bus list and the preset name stay data: the markup in the name is text, not elements.
    const auto* uiState = tree.getChildByName ("UiState");
    // Fatal on failure, since the following lines dereference the element.
    ASSERT_NE (uiState, nullptr);
    EXPECT_EQ (uiState->getStringAttribute ("encoding"), "json");
    EXPECT_EQ (uiState->getNumChildElements(), 1);
    EXPECT_TRUE (uiState->getFirstChildElement()->isTextElement());
    // Compared as exact text, which fixes the order of the keys as well. Names are looked up by
    // group number, not by layout position: group 1 takes the first name and group 3 the third,
    // cut to 32 characters. The presetId is empty because no id was passed.
    EXPECT_EQ (uiState->getAllSubText(),
               R"({"name": "Night <b>Drive</b> & \"Co\"", "presetId": "", "factory": {"category": "Kilnset", "intent": "QXR Rack preset translated to Vantor engines"}, )"
               R"("buses": [{"id": "main", "name": "MAIN"}, {"id": "parallel", "name": "A very long parallel bus name th"}, {"id": "send-a", "name": "Verb Return"}]})");

    // Modules carry every parameter of their type, translated.
    EXPECT_NEAR (parameter (moduleAt (tree, 0), "peak-reduction"), 0.4, 1.0e-6);
    EXPECT_NEAR (parameter (moduleAt (tree, 0), "mix"), 0.5, 1.0e-6);
    EXPECT_NEAR (parameter (moduleAt (tree, 1), "drive"), 0.5, 1.0e-6);
    EXPECT_EQ (parameter (moduleAt (tree, 2), "wet-solo"), 1.0); // a tape echo on a send plays only its echo
    EXPECT_NEAR (parameter (moduleAt (tree, 2), "head-select"), 1.0 / 11.0, 1.0e-6);
    // Both ceilings fit (dB + 12) / 12: -2 dB gives 10/12 here and -0.5 dB gives 11.5/12 below.
    // The two source modules share one typeId, so only their position tells them apart.
    EXPECT_NEAR (parameter (moduleAt (tree, 3), "out-ceiling"), 10.0 / 12.0, 1.0e-6);
    EXPECT_NEAR (parameter (moduleAt (tree, 4), "out-ceiling"), 11.5 / 12.0, 1.0e-6);

    // Fresh canonical uuids, and the whole tree passes the full preset validation.
    std::set<juce::String> uuids;
    for (const auto* module : tree.getChildByName ("Modules")->getChildIterator())
    {
        const auto uuid = module->getStringAttribute ("uuid");
        // Parsing and printing the uuid again returns the same text only if it was already in the
        // dashed form that juce::Uuid writes.
        EXPECT_EQ (juce::Uuid (uuid).toDashedString(), uuid);
        uuids.insert (uuid);
    }
    // The set drops duplicates, so five entries mean that all five modules differ, including the
    // two of the same type.
    EXPECT_EQ (uuids.size(), 5u);
    // Importing the same text again must give a new uuid, so two imports of one preset don't share
    // module identities.
    EXPECT_NE (import (text).tree->getChildByName ("Modules")->getChildElement (0)->getStringAttribute ("uuid"),
               moduleAt (tree, 0).getStringAttribute ("uuid"));
    PresetModel model;
    const auto read = readPresetXml (tree, model);
    ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
    EXPECT_EQ (model.modules.size(), 5u);
    // Three buses are main, parallel and send-a; each of the two sends has one route from main.
    EXPECT_EQ (model.graph.buses.size(), 3u);
    EXPECT_EQ (model.graph.routes.size(), 2u);
}

// Several cases hold two faults at once, and the expected message shows which check comes first. A
// hosted plugin together with "heat:9", for example, is reported as a hosted plugin. Moving a
// check in the importer changes these messages even when the same presets are still refused.
TEST (QxrPreset, RefusesInTheOrderOfItsChecks)
{
    const juce::String notJson = "not json";
    // Duplicates and unrecognized keys are found in one walk along the order: "heat,heat,mystery"
    // stops at the second heat, "mystery,heat,heat" at mystery. Duplicates count even for removed
    // keys and for input. A key is unrecognized when its section is missing or no object, or when,
    // like compx2, it has a section but no translation. The offending key is appended to the
    // message unchanged, so an empty key adds nothing.
    const std::pair<juce::String, juce::String> cases[] {
        { notJson, qxrNotAPresetMessage },
        { "[]", qxrNotAPresetMessage },
        { foreignText (R"("schema_version": 6)"), qxrNotAPresetMessage },
        { foreignText (R"("schema_version": "seven")"), qxrNotAPresetMessage },
        { foreignText (R"("schema_version": null)"), qxrNotAPresetMessage },
        { foreignText (R"("modules": [])"), qxrNotAPresetMessage },
        { foreignText (R"("effect_order": 3)"), qxrNotAPresetMessage },
        { foreignText (R"("effect_order": null, "removed_modules": 3)"), qxrNotAPresetMessage },
        { foreignText (R"("modules": {"output": {}})"), qxrIncompleteMessage },
        { foreignText (R"("modules": {"input": {}, "output": []})"), qxrIncompleteMessage },
        { foreignText (R"("removed_modules": null)"), qxrIncompleteMessage },
        { foreignText (R"("removed_modules": null, "hosted_slots": [1])"), qxrIncompleteMessage },
        { foreignText (R"("hosted_slots": [{"plugin": "x"}], "send_groups": "heat:9")"), qxrHostedPluginsMessage },
        { foreignText (R"("send_groups": "heat:5")"), qxrSendGroupMessage },
        { foreignText (R"("send_groups": "heat")"), qxrSendGroupMessage },
        { foreignText (R"("send_groups": "heat:")"), qxrSendGroupMessage },
        { foreignText (R"("send_groups": "heat:12")"), qxrSendGroupMessage },
        { foreignText (R"("send_groups": "heat:1,")"), qxrSendGroupMessage }, // an empty entry has no colon
        { foreignText (R"("send_groups": "heat:1:2")"), qxrSendGroupMessage }, // all that follows the first colon
        { foreignText (R"("send_groups": 3)"), qxrSendGroupMessage },
        { foreignText (R"("send_groups": "heat:0", "effect_order": "mystery")"), qxrSendGroupMessage },
        { foreignText (R"("effect_order": "heat,heat", "removed_modules": "heat")"), qxrDuplicateModuleMessage },
        { foreignText (R"("effect_order": "input,input")"), qxrDuplicateModuleMessage },
        { foreignText (R"("effect_order": "heat,heat,mystery", "modules": {"input": {}, "output": {}, "heat": {}})"), qxrDuplicateModuleMessage },
        { foreignText (R"("effect_order": "mystery,heat,heat")"), juce::String (qxrUnrecognizedModuleMessage) + "mystery" },
        { foreignText (R"("effect_order": "heat,,tape", "modules": {"input": {}, "output": {}, "heat": {}, "tape": {}})"), qxrUnrecognizedModuleMessage },
        { foreignText (R"("effect_order": "heat")"), juce::String (qxrUnrecognizedModuleMessage) + "heat" },
        { foreignText (R"("effect_order": "heat", "modules": {"input": {}, "output": {}, "heat": 5})"), juce::String (qxrUnrecognizedModuleMessage) + "heat" },
        { foreignText (R"("effect_order": "compx2", "modules": {"input": {}, "output": {}, "compx2": {}})"), juce::String (qxrUnrecognizedModuleMessage) + "compx2" },
        { foreignText (R"("effect_order": "<img src=x>", "modules": {"input": {}, "output": {}, "<img src=x>": {}})"), juce::String (qxrUnrecognizedModuleMessage) + "<img src=x>" },
    };
    for (const auto& [text, message] : cases)
    {
        SCOPED_TRACE (text);
        // A refused import must leave the caller's tree alone, so the pointer passed in holds a
        // marker element whose address is compared afterwards.
        auto untouched = std::make_unique<juce::XmlElement> ("Untouched");
        const auto* before = untouched.get();
        const auto result = importQxrPreset (juce::JSON::parse (text), {}, {}, untouched);
        // A successful import has an empty error message, so this comparison also fails when a
        // case is wrongly accepted.
        EXPECT_EQ (result.getErrorMessage(), message);
        EXPECT_EQ (untouched.get(), before);
    }
}

// The near misses of the refusals above. The default document has only input and output sections,
// so any other key in an order here has to be removed as well; removed keys need no section.
TEST (QxrPreset, AcceptsWhatTheChecksLetThrough)
{
    const juce::String cases[] {
        R"("schema_version": "7")",  // read as the number 7
        R"("schema_version": 7.9)",  // read as an integer
        R"("hosted_slots": [])",
        R"("hosted_slots": {"a": 1})", // not an array: nothing hosted
        R"("send_groups": "")",
        R"("send_groups": "nowhere:2,heat:1")", // a key in no order
        R"("effect_order": "input,output,curve", "removed_modules": "curve")",
        R"("effect_order": "x,", "removed_modules": "x,")", // the empty key is removed too
    };
    for (const auto& fields : cases)
    {
        const auto imported = importFields (fields);
        EXPECT_TRUE (imported.result.wasOk()) << fields << ": " << imported.result.getErrorMessage();
    }
    // An empty key listed twice is a duplicate even when removed.
    EXPECT_EQ (importFields (R"("effect_order": ",", "removed_modules": "x,")").result.getErrorMessage(),
               qxrDuplicateModuleMessage);
}

TEST (QxrPreset, SendGroupsBecomeBusesInLayoutOrder)
{
    // The output fields are there to show that levels and ducking have no influence on which buses
    // exist or how they are ordered and named.
    const auto modules = R"("modules": {"input": {}, "output": {"send2_duck": -5, "send4_duck": 200, "send4_level": -99},
                                          "heat": {}, "tape": {}, "clip": {}, "tair": {}},
                            "effect_order": "heat,tape,clip,tair")";
    struct Case
    {
        const char* fields;
        const char* busIds;   // the Graph's buses and, between them, routes, in order
        const char* uiNames;  // the page's bus names after MAIN
    };
    // Groups in the layout's order come first, each only if a remaining module uses it, and the
    // other used groups follow in ascending number: groups 4, 2 and 1 with the layout [2] give 2,
    // 1, 4. A name that is missing or an object falls back to the bus id in capitals, while the
    // number 7 is taken as the text "7".
    const Case cases[] {
        { R"("send_groups": "heat:3")", "main parallel>send-3", "PARALLEL" },
        { R"("send_groups": "heat:4,tape:2", "send_layout": {"order": [4, 9, "2"]})", "main send-d>send-4 send-b>send-2", "SEND-D SEND-B" },
        { R"("send_groups": "heat:4,tape:2,clip:1", "send_layout": {"order": [2]})", "main send-b>send-2 send-a>send-1 send-d>send-4", "SEND-B SEND-A SEND-D" },
        { R"("send_groups": "heat:2,heat:1,tape:1")", "main send-a>send-1", "SEND-A" },   // the later entry wins
        { R"("send_groups": "ghost:2,heat:1", "send_layout": {"order": [2, 1]})", "main send-a>send-1", "SEND-A" }, // no module: no bus
        { R"("send_groups": "heat:1,tair:3", "removed_modules": "tair")", "main send-a>send-1", "SEND-A" },
        { R"("send_groups": "heat:1", "send_layout": {"names": [7, "unused"]})", "main send-a>send-1", "7" },
        { R"("send_groups": "heat:1", "send_layout": {"names": [{"a": 1}]})", "main send-a>send-1", "SEND-A" },
        { R"("send_groups": "heat:1", "send_layout": {"names": "Verb"})", "main send-a>send-1", "SEND-A" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fields);
        auto fields = juce::String (modules) + ", " + c.fields;
        if (! fields.contains ("removed_modules"))
            fields += R"(, "removed_modules": "")";
        const auto imported = importFields (fields);
        ASSERT_TRUE (imported.result.wasOk()) << imported.result.getErrorMessage();

        // Writes the graph as a compact line: a route is joined to the entry before it with ">", a
        // bus is set off by a space. "main send-b>send-2" thus proves that the route follows its
        // own bus directly.
        juce::StringArray entries;
        for (const auto* entry : imported.tree->getChildByName ("Graph")->getChildIterator())
            entries.add (entry->hasTagName ("Route") ? ">" + entry->getStringAttribute ("id") : " " + entry->getStringAttribute ("id"));
        // The trim removes the space in front of the first bus.
        EXPECT_EQ (entries.joinIntoString ("").trim(), c.busIds);

        const auto ui = presetUiState (*imported.tree);
        juce::StringArray names;
        ASSERT_TRUE (ui["buses"].isArray());
        EXPECT_EQ (ui["buses"][0]["name"].toString(), "MAIN");
        // Starts at 1 because MAIN, checked above, is first in the list whatever the sends are.
        for (int i = 1; i < ui["buses"].size(); ++i)
            names.add (ui["buses"][i]["name"].toString());
        EXPECT_EQ (names.joinIntoString (" "), c.uiNames);
    }
}

TEST (QxrPreset, SendBusLevelsAndDucking)
{
    struct Case
    {
        const char* output;
        const char* bus; // the Bus element as written
    };
    // Levels are held between -60 and 6 dB. Ducking depth is 0.24 dB per unit, so 50 gives 12 dB,
    // and 250 stops at 24 dB; zero or a negative amount writes no Ducking element at all.
    const Case cases[] {
        { R"({})", R"(<Bus id="send-b" gainDb="0.0" mute="0" bypass="0"/>)" },
        { R"({"send2_level": -99, "send2_mute": true, "send2_bypass": 1})", R"(<Bus id="send-b" gainDb="-60.0" mute="1" bypass="1"/>)" },
        { R"({"send2_level": 9, "send2_duck": 0})", R"(<Bus id="send-b" gainDb="6.0" mute="0" bypass="0"/>)" },
        { R"({"send2_duck": -5})", R"(<Bus id="send-b" gainDb="0.0" mute="0" bypass="0"/>)" },
        { R"({"send2_duck": 50})", R"(<Bus id="send-b" gainDb="0.0" mute="0" bypass="0"><Ducking source="bus" sourceId="main" port="post-level" depthDb="12.0" thresholdDb="-30.0" attackMs="5.0" releaseMs="200.0"/></Bus>)" },
        { R"({"send2_duck": 250})", R"(<Bus id="send-b" gainDb="0.0" mute="0" bypass="0"><Ducking source="bus" sourceId="main" port="post-level" depthDb="24.0" thresholdDb="-30.0" attackMs="5.0" releaseMs="200.0"/></Bus>)" },
        { R"({"send1_duck": 50, "send1_mute": true})", R"(<Bus id="send-b" gainDb="0.0" mute="0" bypass="0"/>)" }, // another group's fields
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        // The single module sits in group 2 so that send-b exists; without a module in the group
        // there would be no bus to inspect.
        const auto imported = importFields (juce::String (R"("modules": {"input": {}, "output": )") + c.output
                                            + R"(, "tape": {}}, "effect_order": "tape", "send_groups": "tape:2")");
        ASSERT_TRUE (imported.result.wasOk()) << imported.result.getErrorMessage();
        // The route's id is "send-2", so searching by "send-b" can only find the bus.
        const auto* bus = imported.tree->getChildByName ("Graph")->getChildByAttribute ("id", "send-b");
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (plainText (*bus), c.bus);
        PresetModel model;
        // The limits themselves must be acceptable too: a bus at -60 or 6 dB and a depth of 24 dB
        // have to pass the preset validation.
        EXPECT_TRUE (readPresetXml (*imported.tree, model).wasOk());
    }
}

TEST (QxrPreset, RackControlsFromTheInputAndOutputSections)
{
    struct Case
    {
        const char* input;
        const char* output;
        const char* attributes; // the root's attributes after engine and channel mode
    };
    // Mix and pan are written only when they differ from neutral: fx_mix 100 leaves outputMix out,
    // and a pan of 0.0000005 counts as centre while -0.000002 is still written. Numbers given as
    // text are read, so "-2" becomes -2.0, and "abc" counts as 0 and gives a fully dry mix of 0.0.
    const Case cases[] {
        { "{}", "{}", R"(bypass="0" inputGainDb="0.0" outputGainDb="0.0")" },
        { R"({"in_gain_db": 4.5})", R"({"rack_bypass_all": true, "out_gain_db": "-2"})", R"(bypass="1" inputGainDb="4.5" outputGainDb="-2.0")" },
        { "{}", R"({"fx_mix": 100})", R"(bypass="0" inputGainDb="0.0" outputGainDb="0.0")" },
        { "{}", R"({"fx_mix": 50})", R"(bypass="0" inputGainDb="0.0" outputGainDb="0.0" outputMix="0.5")" },
        { "{}", R"({"fx_mix": "abc"})", R"(bypass="0" inputGainDb="0.0" outputGainDb="0.0" outputMix="0.0")" },
        { "{}", R"({"out_pan": 0.0000005})", R"(bypass="0" inputGainDb="0.0" outputGainDb="0.0")" },
        { "{}", R"({"out_pan": -0.000002})", R"(bypass="0" inputGainDb="0.0" outputGainDb="0.0" outputPan="-2.0e-6")" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.input) + " " + c.output);
        const auto imported = importFields (juce::String (R"("modules": {"input": )") + c.input + R"(, "output": )" + c.output + "}");
        ASSERT_TRUE (imported.result.wasOk()) << imported.result.getErrorMessage();
        const auto text = plainText (*skeleton (*imported.tree));
        // The closing ">" belongs to the comparison: without it an unexpected outputMix or
        // outputPan after the listed attributes would go unnoticed.
        EXPECT_TRUE (text.startsWith (R"(<VantorPreset schemaVersion="2" engine="Vantor" channelMode="STEREO" )" + juce::String (c.attributes) + ">"))
            << text;
    }

    // Out-of-range controls are translated as they are and refused by the preset validation.
    const std::pair<const char*, const char*> refused[] {
        { R"("modules": {"input": {"in_gain_db": 30}, "output": {}})", "Invalid input or output gain." },
        { R"("modules": {"input": {}, "output": {"fx_mix": 150}})", "Invalid rack output mix or pan." },
        { R"("modules": {"input": {}, "output": {"out_pan": 2}})", "Invalid rack output mix or pan." },
    };
    // The import has to succeed first; the message must come from readPresetXml(), which sees for
    // example fx_mix 150 as a mix of 1.5.
    for (const auto& [fields, message] : refused)
    {
        const auto imported = importFields (fields);
        ASSERT_TRUE (imported.result.wasOk()) << imported.result.getErrorMessage();
        PresetModel model;
        EXPECT_EQ (readPresetXml (*imported.tree, model).getErrorMessage(), message);
    }
}

TEST (QxrPreset, ModuleSwitchesAndThePresetName)
{
    // The second value is the expected bypass, the reverse of the source switch. Key names must
    // match exactly, so neither "on" nor "heat_on_" switches the module on.
    const std::pair<const char*, bool> switches[] {
        { R"("heat": {"heat_on": true})", false },
        { R"("heat": {"heat_on": "1"})", false },
        { R"("heat": {"heat_on": 0})", true },
        { R"("heat": {})", true }, // no switch: bypassed
        { R"("heat": {"on": true, "heat_on_": true})", true },
    };
    for (const auto& [module, bypassed] : switches)
    {
        const auto imported = importFields (juce::String (R"("modules": {"input": {}, "output": {}, )") + module + R"(}, "effect_order": "heat")");
        ASSERT_TRUE (imported.result.wasOk()) << module;
        EXPECT_EQ (moduleAt (*imported.tree, 0).getStringAttribute ("bypass"), bypassed ? "1" : "0") << module;
    }
    // Here the source switch already means bypass and is carried over without being reversed. A
    // true limiter_on doesn't cancel it, and a false one doesn't cause it.
    const std::pair<const char*, bool> limiterSwitches[] {
        { R"({"fx_limiter_bypass": true, "limiter_on": true})", true },
        { R"({"fx_limiter_bypass": false})", false },
        { R"({"limiter_on": false})", false }, // the limiter has only its bypass switch
    };
    for (const auto& [module, bypassed] : limiterSwitches)
    {
        const auto imported = importFields (juce::String (R"("modules": {"input": {}, "output": {}, "limiter": )") + module + R"(}, "effect_order": "limiter")");
        ASSERT_TRUE (imported.result.wasOk()) << module;
        EXPECT_EQ (moduleAt (*imported.tree, 0).getStringAttribute ("bypass"), bypassed ? "1" : "0") << module;
    }

    // A tape echo outside any send keeps its dry signal.
    const auto echo = importFields (R"("modules": {"input": {}, "output": {}, "spool": {}}, "effect_order": "spool")");
    // The counterpart of the rich preset, where the same module type sits on a send and has
    // wet-solo at 1.
    EXPECT_EQ (parameter (moduleAt (*echo.tree, 0), "wet-solo"), 0.0);

    struct Name
    {
        const char* given;
        const char* fields;
        const char* name;
    };
    // The first usable name wins: the one passed in, then the document's own, then the style's.
    // Empty text and objects are passed over, a number becomes text, and a style that isn't an
    // object supplies nothing, which leaves the name empty.
    const Name names[] {
        { "Given", R"("name": "Own", "style": {"name": "Style"})", "Given" },
        { "", R"("name": "Own", "style": {"name": "Style"})", "Own" },
        { "", R"("name": "", "style": {"name": "Style"})", "Style" },
        { "", R"("style": {"name": 42})", "42" },
        { "", R"("name": {"text": "x"}, "style": {"name": "Style"})", "Style" },
        { "", R"("style": "Style")", "" },
    };
    for (const auto& n : names)
    {
        const auto imported = import (foreignText (n.fields), n.given, "QXR_7");
        ASSERT_TRUE (imported.result.wasOk());
        const auto ui = presetUiState (*imported.tree);
        EXPECT_EQ (ui["name"].toString(), n.name) << n.fields;
        // The id is stored exactly as passed in, whichever source the name came from.
        EXPECT_EQ (ui["presetId"].toString(), "QXR_7");
    }

    // An empty order gives an empty rack: the main bus alone and no modules.
    const auto empty = importFields ({});
    // Modules is written even when it has no children, and the neutral mix and pan leave no
    // attributes.
    EXPECT_EQ (plainText (*skeleton (*empty.tree)),
               R"(<VantorPreset schemaVersion="2" engine="Vantor" channelMode="STEREO" bypass="0" inputGainDb="0.0" outputGainDb="0.0"><Graph><Bus id="main"/></Graph><Modules/></VantorPreset>)");
    PresetModel model;
    EXPECT_TRUE (readPresetXml (*empty.tree, model).wasOk());
}

// Calls the bus helper directly, with the table of bus ids as an argument, so that the cut and the
// mapping from group 3 to parallel and 4 to send-d are tested without a preset around them.
TEST (QxrPreset, AddsUiBusesWithNamesCutToThirtyTwoCharacters)
{
    juce::Array<juce::var> buses;
    // Each of these characters takes two bytes in UTF-8, so 40 of them show that the limit counts
    // characters: 32 must remain, where a cut at 32 bytes would leave 16. The explicit UTF-8
    // pointer is needed because juce::String expects plain ASCII from a char pointer.
    addQxrUiBus (qxrBusIds, buses, 3, juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 40));
    addQxrUiBus (qxrBusIds, buses, 4, "<script>x</script>");
    // Fatal on a wrong size, because the entries are indexed next.
    ASSERT_EQ (buses.size(), 2);
    EXPECT_EQ (buses[0]["id"].toString(), "parallel");
    EXPECT_EQ (buses[0]["name"].toString(), juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 32));
    EXPECT_EQ (buses[1]["id"].toString(), "send-d");
    EXPECT_EQ (buses[1]["name"].toString(), "<script>x</script>");
}

// This module keeps a WraithIR element beside its parameters. The test compares that element with
// the module's own default state, then follows it through the preset reader and the payload
// parser.
TEST (QxrPreset, TheConvolutionReverbStartsFromItsDefaultState)
{
    const auto imported = importFields (R"("modules": {"input": {}, "output": {}, "wraith": {"wraith_on": true, "wraith_mix": 25, "wraith_space": 100}},
                                           "effect_order": "wraith", "send_groups": "wraith:1")");
    ASSERT_TRUE (imported.result.wasOk()) << imported.result.getErrorMessage();
    const auto& module = moduleAt (*imported.tree, 0);
    EXPECT_EQ (module.getStringAttribute ("typeId"), "wraith");
    EXPECT_EQ (module.getStringAttribute ("bus"), "send-a");
    // The mix is a percentage in the source, so 25 becomes 0.25, and it keeps that value although
    // the module sits on a send.
    EXPECT_NEAR (parameter (module, "mix"), 0.25, 1.0e-6);

    // The IR identity of a new module, with the translated transform fields.
    auto expected = irverb::defaultModuleState();
    // Starting from the real default state means that a later change to the defaults doesn't break
    // this test; only the attributes set below are fixed here. The pointer belongs to expected,
    // which must outlive it.
    auto* expectedIr = expected->getChildByName ("WraithIR");
    expectedIr->setAttribute ("riseSync", 0);
    expectedIr->setAttribute ("riseBeats", 0.5);
    expectedIr->setAttribute ("tempoBpm", 0.0);
    expectedIr->setAttribute ("riseSeconds", 0.05);
    // wraith_space 100 becomes 2.0. The rise and tempo values above have no field in the source
    // document and are what the translation writes in their absence.
    expectedIr->setAttribute ("space", 2.0);
    const auto* ir = module.getChildByName ("WraithIR");
    ASSERT_NE (ir, nullptr);
    // Attribute order counts here as well. Setting an existing attribute keeps its place, while a
    // new one goes to the end, so the order of the calls above matters for any that the default
    // state lacks.
    EXPECT_TRUE (ir->isEquivalentTo (expectedIr, false)) << plainText (*ir);

    PresetModel model;
    const auto read = readPresetXml (*imported.tree, model);
    ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
    irverb::WraithPayload payload;
    EXPECT_TRUE (irverb::parsePayload (model.modules[0].payload.get(), payload).wasOk());
    // The space value has to survive the whole path, from the imported tree through the preset
    // model to the parsed payload.
    EXPECT_DOUBLE_EQ (payload.space, 2.0);
}
