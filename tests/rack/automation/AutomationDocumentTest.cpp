// The stored Automation element (writer order, every reader refusal, round trip) and the automation
// document the page reads.

#include "rack/automation/AutomationDocument.h"

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
using namespace vantor::automation;

// The last four characters matter: the document test expects them in upper case in the display
// names, E5F6 for this one and 89AB for the other.
const juce::String uuidA = "5c1e6f0a-2b3c-4d5e-8f90-a1b2c3d4e5f6";
const juce::String uuidB = "9d8c7b6a-5f4e-4d3c-ab2a-0123456789ab";

// A registry with a slot object at each index, so tests can bind and set values straight away. The
// slots are held here and, being declared after the registry, are destroyed before it.
struct OpenRegistry
{
    explicit OpenRegistry (int slots = 16)
    {
        registry.clear (slots, false);
        for (int i = 0; i < slots; ++i)
            owned.push_back (registry.makeSlot (i, nullptr));
    }
    Registry registry;
    std::vector<std::unique_ptr<Slot>> owned;
};

std::unique_ptr<juce::XmlElement> parse (const char* text)
{
    return juce::parseXML (juce::String (text));
}
} // namespace

// Writes two bindings, checks the element's exact shape, then reads it back into a
// StoredAutomation and compares the two ends.
TEST (AutomationDocument, WriterOrderAndRoundTrip)
{
    OpenRegistry open;
    // Slot 6 is bound before slot 2, so the order expected below can only come from the slot index
    // and not from the order of binding.
    open.registry.setBinding (6, { uuidB, "gluebox", "mix", 1 }, statusBound);
    open.registry.setBinding (2, { uuidA, "gluebox", "makeup", 1 }, statusMissingModule);
    open.owned[2]->setValue (0.3f);
    // One third has no finite decimal form, so the exact comparison after reading fails if the
    // writer emits too few digits.
    open.owned[6]->setValue (1.0f / 3.0f);

    const auto element = writeAutomationElement (open.registry, { 0.1f, 0.5f, 0.75f, 1.0f });
    // Joins the names in stored order, so a reordered, added or missing attribute changes the
    // string.
    auto attributeNames = [] (const juce::XmlElement& e) {
        juce::StringArray names;
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.add (e.getAttributeName (i));
        return names.joinIntoString (",");
    };
    EXPECT_EQ (element->getTagName(), "Automation");
    EXPECT_EQ (attributeNames (*element), "schemaVersion,capacity,macro1,macro2,macro3,macro4");
    EXPECT_EQ (element->getStringAttribute ("schemaVersion"), "1");
    EXPECT_EQ (element->getStringAttribute ("capacity"), "16");
    // 0.75 is exact in binary, so the double parsed from text can be compared directly; 0.1f would
    // differ from the double 0.1.
    EXPECT_EQ (element->getDoubleAttribute ("macro3"), 0.75);
    ASSERT_EQ (element->getNumChildElements(), 2) << "free slots are not written";
    const auto* first = element->getChildElement (0);
    EXPECT_EQ (first->getTagName(), "Binding");
    EXPECT_EQ (attributeNames (*first), "slot,uuid,typeId,parameter,parameterSchema,value");
    EXPECT_EQ (first->getStringAttribute ("slot"), "3") << "1-based, in slot order; an inactive binding is kept";
    EXPECT_EQ (element->getChildElement (1)->getStringAttribute ("slot"), "7");

    StoredAutomation parsed;
    ASSERT_TRUE (readAutomationElement (element.get(), 16, parsed).wasOk());
    ASSERT_EQ (parsed.bindings.size(), 2u);
    // The reader turns the 1-based text back into an index: "3" becomes 2.
    EXPECT_EQ (parsed.bindings[0].slot, 2);
    EXPECT_EQ (parsed.bindings[0].uuid, uuidA);
    EXPECT_EQ (parsed.bindings[1].parameter, "mix");
    EXPECT_EQ (parsed.bindings[1].parameterSchema, 1);
    EXPECT_EQ (parsed.values[0], 0.3f) << "float values survive the text form exactly";
    EXPECT_EQ (parsed.values[1], 1.0f / 3.0f);
    EXPECT_TRUE (parsed.macroPositionsGiven);
    EXPECT_EQ (parsed.macroPositions[0], 0.1f);
    EXPECT_EQ (parsed.macroPositions[3], 1.0f);
}

TEST (AutomationDocument, ReaderAcceptsAnEmptyElementOrNone)
{
    StoredAutomation parsed;
    // Set to true beforehand, so the check below shows that the reader resets the flag even when
    // there is no element at all.
    parsed.macroPositionsGiven = true;
    ASSERT_TRUE (readAutomationElement (nullptr, 1024, parsed).wasOk());
    EXPECT_FALSE (parsed.macroPositionsGiven);

    // The stored capacity of 99 differs from the 1024 passed to the reader and is still accepted.
    const auto empty = parse ("<Automation schemaVersion=\"1\" capacity=\"99\"/>");
    ASSERT_TRUE (readAutomationElement (empty.get(), 1024, parsed).wasOk());
    EXPECT_TRUE (parsed.bindings.empty());
    EXPECT_FALSE (parsed.macroPositionsGiven);
    // Without macro attributes the positions stand at the middle, 0.5, while macroPositionsGiven
    // tells the caller that they were not stored.
    for (const float position : parsed.macroPositions)
        EXPECT_EQ (position, 0.5f);
}

// Each row breaks one rule and names the exact message expected. An accepted element would give an
// empty message, so it fails the row too.
TEST (AutomationDocument, ReaderRefusalTable)
{
    const juce::String schema = "Unsupported host automation schema; previous state preserved.";
    const juce::String macro = "Invalid macro position; previous state preserved.";
    const juce::String entry = "Unknown host automation entry.";
    const juce::String invalid = "Invalid or duplicate host automation binding; previous state preserved.";
    const juce::String shared = "Two host automation slots share one control; previous state preserved.";

    // The defaults form a valid binding, so a row spells out only the arguments up to the one it
    // spoils.
    auto binding = [] (const char* slot, const char* uuid, const char* parameter = "makeup", const char* schemaText = "1",
                       const char* value = "0.5", const char* type = "gluebox") {
        return juce::String ("<Binding slot=\"") + slot + "\" uuid=\"" + uuid + "\" typeId=\"" + type + "\" parameter=\""
             + parameter + "\" parameterSchema=\"" + schemaText + "\" value=\"" + value + "\"/>";
    };
    const juce::String a = uuidA, b = uuidB;
    // One character over the longest accepted text; the 64-character case after the loop covers
    // the other side of the limit.
    const juce::String long65 = juce::String::repeatedString ("x", 65);
    struct Case
    {
        juce::String attributes, children, message;
    };
    // The version is matched as text, so "1.0" is refused like "2". Slot 17 is one past the
    // capacity of 16 passed below. The value 1.0000001 rounds to the next float above 1, about
    // 1.00000012, so it is out of range even in single precision. Two controls in one slot give
    // the invalid message, while one control in two slots gives the shared one. The last row
    // leaves out the value attribute.
    const Case cases[] = {
        { "schemaVersion=\"2\"", "", schema },
        { "", "", schema },
        { "schemaVersion=\"1.0\"", "", schema },
        { "schemaVersion=\"1\" macro2=\"1.5\"", "", macro },
        { "schemaVersion=\"1\" macro1=\"-0.1\"", "", macro },
        { "schemaVersion=\"1\" macro3=\"half\"", "", macro },
        { "schemaVersion=\"1\" macro4=\"\"", "", macro },
        { "schemaVersion=\"1\"", "<Slot slot=\"1\"/>", entry },
        { "schemaVersion=\"1\"", binding ("3", a.toRawUTF8()) + binding ("3", b.toRawUTF8()), invalid },
        { "schemaVersion=\"1\"", binding ("3", a.toRawUTF8()) + binding ("4", a.toRawUTF8()), shared },
        { "schemaVersion=\"1\"", binding ("1", a.toRawUTF8(), "makeup", "1", "1.0000001"), invalid },
        { "schemaVersion=\"1\"", binding ("1", a.toRawUTF8(), "makeup", "1", "-0.5"), invalid },
        { "schemaVersion=\"1\"", binding ("1", a.toRawUTF8(), "makeup", "0"), invalid },
        { "schemaVersion=\"1\"", binding ("1", a.toRawUTF8(), "makeup", "one"), invalid },
        { "schemaVersion=\"1\"", binding ("0", a.toRawUTF8()), invalid },
        { "schemaVersion=\"1\"", binding ("17", a.toRawUTF8()), invalid },
        { "schemaVersion=\"1\"", binding ("2x", a.toRawUTF8()), invalid },
        { "schemaVersion=\"1\"", binding ("1", ""), invalid },
        { "schemaVersion=\"1\"", binding ("1", long65.toRawUTF8()), invalid },
        { "schemaVersion=\"1\"", binding ("1", a.toRawUTF8(), ""), invalid },
        { "schemaVersion=\"1\"", binding ("1", a.toRawUTF8(), "makeup", "1", "0.5", ""), invalid },
        { "schemaVersion=\"1\"", "<Binding slot=\"1\" uuid=\"" + a + "\" typeId=\"gluebox\" parameter=\"makeup\" parameterSchema=\"1\"/>", invalid },
    };
    for (const auto& c : cases)
    {
        const auto text = "<Automation " + c.attributes + ">" + c.children + "</Automation>";
        const auto element = juce::parseXML (text);
        // Malformed XML would give a null element, which the reader accepts as no automation, so a
        // typo in a row has to stop here.
        ASSERT_NE (element, nullptr) << text;
        StoredAutomation parsed;
        EXPECT_EQ (readAutomationElement (element.get(), 16, parsed).getErrorMessage(), c.message) << text;
    }

    // The same control under another schema is another control; 64 characters are allowed.
    const juce::String long64 = juce::String::repeatedString ("y", 64);
    // Also covers the accepted edges: slot 16 is the last of 16, the value 0 is the lower bound,
    // and the slots come as 16, 1, 2, so they need not be sorted.
    const auto fine = juce::parseXML ("<Automation schemaVersion=\"1\">" + binding ("16", a.toRawUTF8()) + binding ("1", a.toRawUTF8(), "makeup", "2")
                                      + binding ("2", long64.toRawUTF8(), long64.toRawUTF8(), "7", "0", long64.toRawUTF8()) + "</Automation>");
    StoredAutomation parsed;
    EXPECT_TRUE (readAutomationElement (fine.get(), 16, parsed).wasOk());
    EXPECT_EQ (parsed.bindings.size(), 3u);
}

// Builds a rack document by hand, with one bound and one inactive slot and macro targets that
// partly resolve, then compares the resulting JSON as text.
TEST (AutomationDocument, DocumentReportsBindingsValuesAndResolvableMacroTargets)
{
    OpenRegistry open;
    open.registry.setBinding (0, { uuidA, "gluebox", "makeup", 1 }, statusBound);
    open.registry.setBinding (1, { uuidB, "gluebox", "mix", 1 }, statusMissingModule);
    // Differs from the rack's makeup on purpose: the bound slot must report 0.5 from the rack
    // document, not this 0.9. The inactive slot has no module to ask, so it reports its own 0.375.
    open.owned[0]->setValue (0.9f);
    open.owned[1]->setValue (0.375f);

    // The uuid appears twice with different makeup values; the expected 0.5 shows that the first
    // entry is used and not the 0.1 of the second.
    auto rack = juce::JSON::parse (R"({"modules": [ {"uuid": ")" + uuidA + R"(", "parameters": {"makeup": 0.5, "mix": 1}},
                                                     {"uuid": ")" + uuidA + R"(", "parameters": {"makeup": 0.1}} ],
                                       "buses": [ {"id": "drums", "gainDb": -3} ]})");
    // bindings and targets run in parallel: entry i of one belongs to entry i of the other, so the
    // targets must be pushed in the order of the binding indices, and count must cover them.
    std::array<macros::MacroTable, macros::macroCount> tables {};
    auto& first = tables[1];
    first.count = 3;
    first.bindings[0].moduleIndex = 0;
    first.targets.push_back ({ uuidA, "mix" });
    first.bindings[1].busIndex = 0;
    first.targets.push_back ({ "drums", "gainDb" });
    first.bindings[2].busIndex = 1;
    first.targets.push_back ({ "vocals", "gainDb" }); // not in the document: left out
    tables[2].count = 1;
    tables[2].targets.push_back ({ uuidB, "mix" });   // module not in the document: left out

    const auto document = automationDocument (open.registry, tables, { 12, 34, rack });
    // Comparing the one-line JSON text pins the order of the properties as well as their values.
    EXPECT_EQ (juce::JSON::toString (document["bindings"], true),
               R"([{"slot": 1, "parameterId": "vantor.auto.0001", "uuid": ")" + uuidA
                   + R"(", "typeId": "gluebox", "parameter": "makeup", "parameterSchema": 1, "status": "bound", "name": "Gluebox E5F6 MAKEUP", "value": 0.5, "text": "5.00"}, )"
                   R"({"slot": 2, "parameterId": "vantor.auto.0002", "uuid": ")" + uuidB
                   + R"(", "typeId": "gluebox", "parameter": "mix", "parameterSchema": 1, "status": "missing-module", "name": "(inactive) Gluebox 89AB MIX", "value": 0.375, "text": "0.375"}])");
    // Two of the four targets remain. The module entry carries macro 1, the index of its table,
    // while the bus entry has no macro property.
    EXPECT_EQ (juce::JSON::toString (document["macroBindings"], true),
               R"([{"uuid": ")" + uuidA + R"(", "parameter": "mix", "status": "bound", "value": 1, "macro": 1}, {"busId": "drums", "value": -3, "status": "bound"}])");

    juce::StringArray keys;
    for (const auto& property : document.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "ok,schemaVersion,capacity,used,stateRevision,timing,automationRevision,bindings,activeRequest,macroBindings");
    // The inactive binding counts as used too. The 12 checked next is the first field of the state
    // passed in above.
    EXPECT_EQ ((int) document["used"], 2);
    EXPECT_EQ ((int) document["stateRevision"], 12);
    EXPECT_EQ (document["timing"].toString(), "block");
    // The key list above shows that activeRequest is present, so void here means a property
    // without a value, not an absent one.
    EXPECT_TRUE (automationDocument (open.registry, tables, {})["activeRequest"].isVoid());
}
} // namespace vantor::test
