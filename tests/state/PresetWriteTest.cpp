/*
 * Sends presets through readPresetXml and writePresetXml and compares the trees, then checks which
 * edits sameStructure counts as structural. Most input is XML text from the fixture helpers,
 * parsed, read into a PresetModel and written again, so a loss on either side shows up as a
 * difference between trees. Models filled in by hand cover float precision and the exact layout of
 * a newly written rack. The structure tests reduce a preset with structureOf, or compare two
 * presets that differ in one place. The tests share no mutable state and can run in any order.
 */
#include "state/StateFixtures.h"

#include "framework/ParamSpec.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// The text keeps attribute order and child order, so comparing it as a string checks layout as
// well as content.
juce::String oneLine (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

/** A state full of things this version does not interpret. */
juce::String stateWithUnknownContent()
{
    // Readable and unreadable content sit side by side. The value "junk" is no number and
    // bypass="maybe" is no flag, so either would be lost if the writer rebuilt it from typed model
    // fields. The Note lies between two modules, so children of Modules other than Module elements
    // have to be carried as well.
    return preset (module (uuidA, "gluebox", " colour=\"red\" bypass=\"1\"",
                           "<Parameters><Parameter id=\"legacy\" value=\"junk\" note=\"old\"/>"
                           "<Parameter id=\"mix\" value=\"0.3\"/></Parameters><Sketch points=\"3\">free text</Sketch>")
                       + "<Note>between modules</Note>"
                       + module (uuidB, "futurebox", " bus=\"aux\" parameterSchema=\"9\" bypass=\"maybe\"",
                                 "<Blob kind=\"x\"><Inner/>payload text</Blob>"),
                   " quality=\"4x\" fixedLatency=\"1\" linkScope=\"Group A\" flavour=\"unknown\" inputGainDb=\"-3.5\"",
                   "<UiState encoding=\"json\">{\"name\": \"Night\", \"macros\": [1, 2]}</UiState>"
                   "<Extra level=\"1\"><Deeper/></Extra>"
                   "<Graph><Bus id=\"main\"/><Bus id=\"aux\" gainDb=\"-6\" balance=\"0.25\">"
                   "<Ducking source=\"module\" sourceId=\"" + juce::String (uuidA) + "\" port=\"pre-module\" depthDb=\"3\" "
                   "thresholdDb=\"-40\" attackMs=\"1\" releaseMs=\"100\"/></Bus>"
                   "<Route id=\"s1\" source=\"bus\" sourceId=\"main\" port=\"pre-level\" destination=\"aux\" gainDb=\"-12\" muted=\"1\"/></Graph>");
}
} // namespace

// The comparison is between the first and the second written tree, not with the input text. The
// first write may add or normalise attributes, but from then on a further read and write must
// change nothing.
TEST (PresetWrite, WriteReadWriteIsStableAndCarriesUnknownContent)
{
    PresetModel first;
    ASSERT_TRUE (readPresetXml (*xml (stateWithUnknownContent()), first).wasOk());
    auto written = writePresetXml (first);

    PresetModel second;
    const auto reread = readPresetXml (*written, second);
    ASSERT_TRUE (reread.wasOk()) << reread.getErrorMessage();
    auto writtenAgain = writePresetXml (second);
    // The false argument makes attribute order count, so a writer that shuffles attributes fails
    // here even when each value is right.
    EXPECT_TRUE (written->isEquivalentTo (writtenAgain.get(), false)) << oneLine (*written) << "\n" << oneLine (*writtenAgain);

    // The same through text, as a chunk or a file would carry it.
    PresetModel third;
    // toString adds an XML header and line breaks between elements. That layout must not come back
    // as content, or the next write would differ.
    ASSERT_TRUE (readPresetXml (*xml (written->toString()), third).wasOk());
    EXPECT_TRUE (written->isEquivalentTo (writePresetXml (third).get(), false));

    // What nobody here reads is still there.
    for (const char* attribute : { "quality", "fixedLatency", "linkScope", "flavour" })
        EXPECT_EQ (written->getStringAttribute (attribute), xml (stateWithUnknownContent())->getStringAttribute (attribute)) << attribute;
    // ASSERT ends the test here if the element is missing, because the next line dereferences the
    // same lookup.
    ASSERT_NE (written->getChildByName ("UiState"), nullptr);
    // The JSON is compared character by character, blanks included. Parsing it and writing it out
    // again in another format would fail.
    EXPECT_EQ (written->getChildByName ("UiState")->getAllSubText(), "{\"name\": \"Night\", \"macros\": [1, 2]}");
    ASSERT_NE (written->getChildByName ("Extra"), nullptr);
    EXPECT_NE (written->getChildByName ("Extra")->getChildByName ("Deeper"), nullptr);
    const auto* modules = written->getChildByName ("Modules");
    EXPECT_EQ (modules->getChildByName ("Note")->getAllSubText(), "between modules");

    // Looked up by uuid and not by position, since the Note is a child of Modules too.
    const auto* known = modules->getChildByAttribute ("uuid", uuidA);
    ASSERT_NE (known, nullptr);
    EXPECT_EQ (known->getStringAttribute ("colour"), "red");
    EXPECT_EQ (known->getStringAttribute ("bypass"), "1");
    EXPECT_EQ (known->getChildByName ("Sketch")->getAllSubText(), "free text");
    // The parameter id is not dropped for being unusable. Its text value stays "junk", and so does
    // the extra attribute beside it.
    const auto* legacy = known->getChildByName ("Parameters")->getChildByAttribute ("id", "legacy");
    ASSERT_NE (legacy, nullptr);
    EXPECT_EQ (legacy->getStringAttribute ("value"), "junk");
    EXPECT_EQ (legacy->getStringAttribute ("note"), "old");

    // An unknown type comes back as it was, apart from uuid, typeId, bus and key.
    const auto* unknown = modules->getChildByAttribute ("uuid", uuidB);
    ASSERT_NE (unknown, nullptr);
    // The parsed tree has to stay in a variable: original below points into it and is used after
    // this statement.
    const auto source = xml (stateWithUnknownContent());
    const auto* original = source->getChildByName ("Modules")->getChildByAttribute ("uuid", uuidB);
    // Nothing in the model was changed between read and write, so here the whole element must
    // match, with its attribute order, bypass="maybe" and the text behind Inner.
    EXPECT_TRUE (unknown->isEquivalentTo (original, false)) << oneLine (*unknown);
}

// The values are compared exactly, without a tolerance. A stored preset must give back the same
// floats, or repeated saving would let parameters drift.
TEST (PresetWrite, ValuesSurviveTheTextForm)
{
    // Floats widened to double and written by JUCE read back as the same floats.
    const auto specs = paramSpecs ("gluebox");
    PresetModel model;
    graph::ModuleRef glue;
    glue.uuid = uuidA;
    glue.typeId = "gluebox";
    glue.values = defaultParameters ("gluebox");
    // Three values that are hard to print. 0.1f widens to about 0.10000000149, 1.0e-7f is small
    // enough for exponent notation, and 0.333333343f is the float nearest to one third. Too few
    // digits in the text would narrow to a neighbouring float.
    glue.values[0] = 0.1f;
    glue.values[1] = 1.0e-7f;
    glue.values[5] = 0.333333343f;
    // The model gets a copy, so glue.values remains as the expected result for the comparison
    // after the read.
    model.modules.push_back (glue);

    auto written = writePresetXml (model);
    PresetModel back;
    ASSERT_TRUE (readPresetXml (*xml (written->toString()), back).wasOk());
    EXPECT_EQ (back.modules[0].values, glue.values);
    // The reader must fill one value per spec, so that an index into the specs is valid for the
    // values too.
    EXPECT_EQ (specs.size(), back.modules[0].values.size());
}

// One model is written twice, first as a plain chain and then with routing added, so the
// differences between the two layouts come from the fields set in between.
TEST (PresetWrite, NewRackLayout)
{
    PresetModel model;
    graph::ModuleRef glue;
    glue.uuid = uuidA;
    glue.typeId = "gluebox";
    glue.values = defaultParameters ("gluebox");
    glue.bypass = true;
    model.modules.push_back (glue);
    graph::ModuleRef unknown;
    unknown.uuid = uuidB;
    unknown.typeId = "futurebox";
    model.modules.push_back (unknown);
    // The spare bus has a level of its own, -12 dB, and is still left out of the first tree.
    // Whether something reaches a bus decides, not whether its settings differ from the defaults.
    model.graph.buses.resize (2);
    model.graph.buses[0].id = "main";
    model.graph.buses[1].id = "spare";
    model.graph.buses[1].gainDb = -12.0f;

    // The default graph: schema 1, no Graph element, buses that nothing reaches are not stored.
    auto serial = writePresetXml (model);
    EXPECT_EQ (serial->getStringAttribute ("schemaVersion"), "1");
    EXPECT_EQ (serial->getChildByName ("Graph"), nullptr);
    // The exact count shows that rack levels still at their defaults are not written. It also has
    // to hold before the names are read by index.
    ASSERT_EQ (serial->getNumAttributes(), 3);
    EXPECT_EQ (serial->getAttributeName (0), "schemaVersion");
    EXPECT_EQ (serial->getAttributeName (1), "engine");
    EXPECT_EQ (serial->getAttributeName (2), "bypass");

    const auto* glueElement = serial->getChildByName ("Modules")->getChildElement (0);
    // The text is cut before the parameter list, so the check covers the names, values and order
    // of the module's attributes alone.
    EXPECT_EQ (oneLine (*glueElement).upToFirstOccurrenceOf ("<Parameters", false, false),
               "<Module uuid=\"" + juce::String (uuidA) + "\" typeId=\"gluebox\" bypass=\"1\" parameterSchema=\"1\" quality=\"1x\">");
    const auto* parameters = glueElement->getChildByName ("Parameters");
    // Each spec gets an element even though the values are all defaults, so the stored preset does
    // not depend on what the defaults are later.
    ASSERT_EQ (parameters->getNumChildElements(), (int) paramSpecs ("gluebox").size());
    EXPECT_EQ (parameters->getChildElement (0)->getStringAttribute ("id"), "threshold");
    // A module of unknown type that was never read from a tree has nothing to carry, so uuid and
    // typeId are all that is written, without bypass or Parameters.
    EXPECT_EQ (oneLine (*serial->getChildByName ("Modules")->getChildElement (1)),
               "<Module uuid=\"" + juce::String (uuidB) + "\" typeId=\"futurebox\"/>");

    // A graph: schema 2, rack attributes last in their order, Graph immediately before Modules.
    model.graph.outputGainDb = 2.0f;
    model.graph.outputPan = -0.5f;
    // Putting the module on spare is what makes that bus reachable.
    model.modules[0].bus = "spare";
    model.modules[0].externalKey = true;
    graph::Route send;
    send.id = "s";
    // Numbers are cast in place of named enumerators to reach the writer's fallbacks. As checked
    // below, they come out as "external" and "main-input", so the file still holds words the
    // format uses.
    send.source = static_cast<graph::SourceKind> (7);
    send.port = static_cast<graph::Port> (9);
    send.destination = "output";
    model.graph.routes.push_back (send);
    auto routed = writePresetXml (model);
    EXPECT_EQ (routed->getStringAttribute ("schemaVersion"), "2");
    // The three attributes from before plus two. Gain was assigned before pan, yet pan is written
    // first, so the order belongs to the writer and not to the assignments.
    ASSERT_EQ (routed->getNumAttributes(), 5);
    EXPECT_EQ (routed->getAttributeName (3), "outputPan");
    EXPECT_EQ (routed->getAttributeName (4), "outputGainDb");
    EXPECT_EQ (routed->getChildElement (0)->getTagName(), "Graph");
    EXPECT_EQ (routed->getChildElement (1)->getTagName(), "Modules");
    const auto* route = routed->getChildByName ("Graph")->getChildByName ("Route");
    EXPECT_EQ (route->getStringAttribute ("source"), "external");
    EXPECT_EQ (route->getStringAttribute ("port"), "main-input");
    EXPECT_FALSE (route->hasAttribute ("sourceId"));
    const auto* moved = routed->getChildByName ("Modules")->getChildElement (0);
    EXPECT_EQ (moved->getStringAttribute ("bus"), "spare");
    EXPECT_EQ (moved->getStringAttribute ("key"), "external");

    // Back on main and self, the attributes go again.
    PresetModel reread;
    // This model comes from a tree that had bus="spare" and key="external". A writer that copied
    // the attributes it had read, as it does with unknown ones, would bring the old values back,
    // so it has to remove both.
    ASSERT_TRUE (readPresetXml (*routed, reread).wasOk());
    reread.modules[0].bus = "main";
    reread.modules[0].externalKey = false;
    auto back = writePresetXml (reread);
    const auto* home = back->getChildByName ("Modules")->getChildElement (0);
    EXPECT_FALSE (home->hasAttribute ("bus"));
    EXPECT_FALSE (home->hasAttribute ("key"));
}

// Each case differs from base in a single place, so a failing name points straight at the rule.
// Values, bypass flags, the name in the UiState and bus levels beside a send may change; macros,
// send levels, bus assignment and the module list may not.
TEST (PresetStructure, TellsValueChangesFromStructuralOnes)
{
    const auto ui = [] (const char* json) { return "<UiState encoding=\"json\">" + juce::String (json) + "</UiState>"; };
    const auto glue = [] (const char* mix, const char* bypass = "0", const char* bus = nullptr) {
        return module (uuidA, "gluebox", juce::String (" bypass=\"") + bypass + "\"" + (bus != nullptr ? juce::String (" bus=\"") + bus + "\"" : juce::String()),
                       juce::String ("<Parameters><Parameter id=\"mix\" value=\"") + mix + "\"/></Parameters>");
    };
    // withSend adds one Route from main to aux. It decides how auxGain counts: a change from -3 to
    // -9 is a value change with the Route and a structural one without it.
    const auto graphWith = [] (const char* auxGain, bool withSend, const char* sendGain = "-6") {
        return juce::String ("<Graph><Bus id=\"main\"/><Bus id=\"aux\" gainDb=\"") + auxGain + "\"/>"
             + (withSend ? juce::String ("<Route id=\"s\" source=\"bus\" sourceId=\"main\" port=\"post-level\" destination=\"aux\" gainDb=\"")
                               + sendGain + "\"/>"
                         : juce::String())
             + "</Graph>";
    };
    const auto base = preset (glue ("0.5"), " bypass=\"0\"", ui (R"({"name": "A", "macros": [{"target": 1}]})") + graphWith ("-3", true));

    struct Case
    {
        const char* name;
        juce::String other;
        bool same;
    };
    const Case cases[] = {
        { "parameter value", preset (glue ("0.9"), " bypass=\"0\"", ui (R"({"name": "A", "macros": [{"target": 1}]})") + graphWith ("-3", true)), true },
        { "module bypass", preset (glue ("0.5", "1"), " bypass=\"0\"", ui (R"({"name": "A", "macros": [{"target": 1}]})") + graphWith ("-3", true)), true },
        { "rack bypass", preset (glue ("0.5"), " bypass=\"1\"", ui (R"({"name": "A", "macros": [{"target": 1}]})") + graphWith ("-3", true)), true },
        { "ui name", preset (glue ("0.5"), " bypass=\"0\"", ui (R"({"name": "B", "macros": [{"target": 1}]})") + graphWith ("-3", true)), true },
        { "bus level with sends", preset (glue ("0.5"), " bypass=\"0\"", ui (R"({"name": "A", "macros": [{"target": 1}]})") + graphWith ("-9", true)), true },
        { "ui macros", preset (glue ("0.5"), " bypass=\"0\"", ui (R"({"name": "A", "macros": [{"target": 2}]})") + graphWith ("-3", true)), false },
        { "no ui state", preset (glue ("0.5"), " bypass=\"0\"", graphWith ("-3", true)), false },
        { "send level", preset (glue ("0.5"), " bypass=\"0\"", ui (R"({"name": "A", "macros": [{"target": 1}]})") + graphWith ("-3", true, "-7")), false },
        { "module bus", preset (glue ("0.5", "0", "aux"), " bypass=\"0\"", ui (R"({"name": "A", "macros": [{"target": 1}]})") + graphWith ("-3", true)), false },
        { "added module", preset (glue ("0.5") + module (uuidB, "gluebox"), " bypass=\"0\"", ui (R"({"name": "A", "macros": [{"target": 1}]})") + graphWith ("-3", true)), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sameStructure (*xml (base), *xml (c.other)), c.same) << c.name;

    // Without sends a bus level is structure.
    EXPECT_FALSE (sameStructure (*xml (preset (glue ("0.5"), {}, graphWith ("-3", false))), *xml (preset (glue ("0.5"), {}, graphWith ("-9", false)))));

    // The reduced copy itself; the input stays as it was.
    const auto input = xml (base);
    // Taken before the call, to show that structureOf strips a copy and leaves the caller's tree
    // alone.
    const auto before = oneLine (*input);
    const auto reduced = structureOf (*input);
    EXPECT_EQ (oneLine (*input), before);
    EXPECT_EQ (reduced->getChildByName ("UiState"), nullptr);
    // The macros move from the UiState to an attribute of the root, and the rest of the UiState
    // goes. That is why renaming "A" to "B" keeps the structure, while target 2 in place of 1
    // changes it.
    EXPECT_EQ (reduced->getStringAttribute ("macros"), "[{\"target\": 1}]");
    EXPECT_FALSE (reduced->hasAttribute ("bypass"));
    EXPECT_FALSE (reduced->getChildByName ("Graph")->getChildByAttribute ("id", "aux")->hasAttribute ("gainDb"));
    const auto* reducedModule = reduced->getChildByName ("Modules")->getChildByName ("Module");
    EXPECT_FALSE (reducedModule->hasAttribute ("bypass"));
    EXPECT_FALSE (reducedModule->getChildByName ("Parameters")->getChildByName ("Parameter")->hasAttribute ("value"));

    // A UiState without macros, or one that does not parse.
    EXPECT_EQ (structureOf (*xml (preset ("", {}, ui (R"({"name": "A"})"))))->getStringAttribute ("macros"), "null");
    EXPECT_FALSE (structureOf (*xml (preset ("", {}, ui ("{broken"))))->hasAttribute ("macros"));
}

// A void result stands for a missing element as well as for text that does not parse, so a caller
// cannot tell the two apart from the result.
TEST (PresetStructure, UiStateDocument)
{
    EXPECT_TRUE (presetUiState (*xml (preset (""))).isVoid());
    EXPECT_TRUE (presetUiState (*xml (preset ("", {}, "<UiState>{not json</UiState>"))).isVoid());
    // The top level may be an array; the reader does not insist on an object.
    const auto document = presetUiState (*xml (preset ("", {}, "<UiState encoding=\"json\">[1, {\"a\": 2}]</UiState>")));
    ASSERT_TRUE (document.isArray());
    EXPECT_EQ ((int) document[1]["a"], 2);
    // Text in several pieces is joined.
    EXPECT_EQ (presetUiState (*xml (preset ("", {}, "<UiState>{\"name\": <![CDATA[\"N\"]]>}</UiState>")))["name"].toString(), "N");
}
