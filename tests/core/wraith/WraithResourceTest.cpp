/*
 * Checks both directions between a prepared resource given as JSON and the WraithIR child of a
 * Module element: irverb::writeResourceFields validates and writes,
 * irverb::resourceFieldsFromState reads back. The first test fixes which refusal answers when
 * several rules are broken, the second compares the written XML and then reads that same element,
 * and the third starts from hand-written XML. The tests walk tables in which an empty string means
 * an absent input, a success or a void result. No element is shared between cases.
 */
#include "Core/Wraith/WraithResource.h"

#include "state/RackDocumentFixtures.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// Returns a Module with a typeId and no children, so a child found after a call was put there by
// that call.
std::unique_ptr<juce::XmlElement> moduleElement (const char* typeId)
{
    auto element = std::make_unique<juce::XmlElement> ("Module");
    element->setAttribute ("typeId", typeId);
    return element;
}

// Leaves out line breaks and the XML header so that a literal can be compared. Attribute order and
// number format count in that comparison too.
juce::String oneLine (const juce::XmlElement& element)
{
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace

// Each case breaks the rule its message names and, where one can be added, a later rule too: the
// earlier rule must be the one that answers.
TEST (WraithResource, WriteRefusalsInTheirOrder)
{
    const juce::String seven = "Wraith requires seven explicit resource fields";
    struct Case
    {
        const char* name;
        const char* typeId;
        juce::String resource; // JSON text; empty: absent
        juce::String message;  // empty: accepted
    };
    // The count is judged together with the optional names. Adding only colour to the seven makes
    // eight and is refused by count, while transform plus colour makes nine and gets past it, so
    // the unknown name answers instead. Both optional names plus colour make ten, refused by count
    // again. The replace calls edit the JSON text literally: their search strings must match the
    // spacing resourceText() produces, because a string that is not found leaves the text
    // unchanged.
    const Case cases[] = {
        // 1 other types take no resource
        { "other type, absent", "gluebox", {}, {} },
        { "other type, null", "gluebox", "null", {} },
        { "other type, object", "gluebox", resourceText(), "This engine does not accept a prepared resource field" },
        { "other type, empty object", "gluebox", "{}", "This engine does not accept a prepared resource field" },
        { "other type, false", "gluebox", "false", "This engine does not accept a prepared resource field" },
        // 2 the count of fields
        { "absent", "wraith", {}, seven },
        { "null", "wraith", "null", seven },
        { "array", "wraith", "[1, 2, 3, 4, 5, 6, 7]", seven },
        { "six fields", "wraith", resourceText().replace (R"(, "tempoBpm": 120)", ""), seven },
        { "seven plus another name", "wraith", resourceText (R"("colour": 1)"), seven },
        { "ten fields", "wraith", resourceText (R"("transform": "stretch", "anticipate": true, "colour": 1)"), seven },
        // 3, 4 the optional fields, before any name is looked at
        { "transform in capitals", "wraith", resourceText (R"("transform": "STRETCH", "colour": 1)"),
          "Wraith transform must be stretch or varispeed" },
        { "transform a number", "wraith", resourceText (R"("transform": 1)"), "Wraith transform must be stretch or varispeed" },
        { "anticipate a number", "wraith", resourceText (R"("anticipate": 1, "colour": 1)"),
          "Wraith anticipate (PRE-VERB) must be boolean" },
        // 5 names
        { "eight with transform and another name", "wraith", resourceText (R"("transform": "varispeed", "colour": 1)"),
          "Unknown Wraith resource field" },
        { "seven with one renamed", "wraith", resourceText().replace ("\"space\"", "\"room\""), "Unknown Wraith resource field" },
        // 6 identity
        { "sha256 a number", "wraith", resourceText().replace (R"("00ff")", "255"), "Wraith identity/hash must be strings and riseSync boolean" },
        { "riseSync 0", "wraith", resourceText().replace (R"("riseSync": false)", R"("riseSync": 0)"),
          "Wraith identity/hash must be strings and riseSync boolean" },
        { "assetId missing beside transform", "wraith",
          resourceText (R"("transform": "stretch")").replace (R"("assetId": "QWX_IR_WRAITH_COURIER_01", )", ""),
          "Wraith identity/hash must be strings and riseSync boolean" },
        // 7 timing
        { "riseSeconds a text", "wraith", resourceText().replace ("0.5", "\"0.5\""), "Wraith timing fields must be finite numbers" },
        { "tempoBpm true", "wraith", resourceText().replace ("120", "true"), "Wraith timing fields must be finite numbers" },
        { "space missing beside anticipate", "wraith",
          resourceText (R"("anticipate": false)").replace (R"( "space": 1,)", ""), "Wraith timing fields must be finite numbers" },
        // accepted
        { "seven", "wraith", resourceText(), {} },
        { "seven and transform", "wraith", resourceText (R"("transform": "varispeed")"), {} },
        { "all nine", "wraith", resourceText (R"("transform": "stretch", "anticipate": true)"), {} },
        { "identity and bounds are not judged here", "wraith",
          resourceText().replace ("QWX_IR_WRAITH_COURIER_01", "nothing").replace ("120", "-5000"), {} },
    };
    for (const auto& c : cases)
    {
        auto element = moduleElement (c.typeId);
        // An empty text becomes a void var, while the text "null" goes through the parser. Both
        // are accepted for gluebox and refused for wraith.
        const auto resource = c.resource.isEmpty() ? juce::var() : parseJsonValue (c.resource);
        const auto result = irverb::writeResourceFields (*element, resource);
        // A successful Result has an empty error message, so this one comparison covers acceptance
        // and refusal.
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        // For gluebox no child is expected even on success, because absent and null give nothing
        // to write. For wraith a refusal must not leave a partly filled WraithIR behind. Wrapping
        // typeId in a juce::String compares the text and not the pointers.
        if (result.failed() || juce::String (c.typeId) != "wraith")
            EXPECT_EQ (element->getNumChildElements(), 0) << c.name << ": nothing is written";
        else
            EXPECT_EQ (element->getNumChildElements(), 1) << c.name;
    }
}

// JSON numbers are written as decimals, so a space of 1 becomes "1.0", and booleans become "0" or
// "1". The optional attributes are written only when given: the seven-field case has neither in
// its element, yet reading it back yields both.
TEST (WraithResource, WrittenElementAndItsFieldsAgain)
{
    struct Case
    {
        const char* name;
        juce::String resource;
        juce::String element;
        juce::String fieldsAgain;
    };
    const Case cases[] = {
        { "seven fields", resourceText(),
          R"(<WraithIR schemaVersion="1" reverseMode="reversed-ir" assetId="QWX_IR_WRAITH_COURIER_01" sha256="00ff" riseSync="0")"
          R"( riseSeconds="0.5" space="1.0" riseBeats="1.0" tempoBpm="120.0"/>)",
          // Read back, the transform a WraithIR without one stands for appears.
          R"({"assetId": "QWX_IR_WRAITH_COURIER_01", "sha256": "00ff", "riseSync": false, "riseSeconds": 0.5, "space": 1.0,)"
          R"( "riseBeats": 1.0, "tempoBpm": 120.0, "transform": "varispeed", "anticipate": false})" },
        { "all nine", resourceText (R"("transform": "stretch", "anticipate": true)").replace ("false", "true"),
          R"(<WraithIR schemaVersion="1" reverseMode="reversed-ir" assetId="QWX_IR_WRAITH_COURIER_01" sha256="00ff" riseSync="1")"
          R"( riseSeconds="0.5" space="1.0" riseBeats="1.0" tempoBpm="120.0" transform="stretch" anticipate="1"/>)",
          R"({"assetId": "QWX_IR_WRAITH_COURIER_01", "sha256": "00ff", "riseSync": true, "riseSeconds": 0.5, "space": 1.0,)"
          R"( "riseBeats": 1.0, "tempoBpm": 120.0, "transform": "stretch", "anticipate": true})" },
    };
    for (const auto& c : cases)
    {
        auto element = moduleElement ("wraith");
        // ASSERT ends the whole test at the first failing case, since the lines below need a
        // written element. The null check that follows likewise protects the dereference after it.
        ASSERT_TRUE (irverb::writeResourceFields (*element, parseJson (c.resource)).wasOk()) << c.name;
        ASSERT_NE (element->getChildByName ("WraithIR"), nullptr) << c.name;
        EXPECT_EQ (oneLine (*element->getChildByName ("WraithIR")), c.element) << c.name;
        const auto again = irverb::resourceFieldsFromState (element.get());
        EXPECT_EQ (oneLineJson (again), oneLineJson (parseJson (c.fieldsAgain))) << c.name;
        // The same nine names in the same order are expected whether or not the optional ones were
        // written.
        EXPECT_EQ (keysOf (again), "assetId sha256 riseSync riseSeconds space riseBeats tempoBpm transform anticipate") << c.name;
    }
}

// The reader tells a missing resource from an empty one. Without a tree, a wraith typeId or a
// WraithIR child the result is void, while a WraithIR without attributes gives a full object of
// defaults. Number attributes are read as doubles, so space="2" gives 2.0.
TEST (WraithResource, FieldsFromState)
{
    struct Case
    {
        const char* name;
        juce::String state; // XML text; empty: no tree
        juce::String fields; // JSON text; empty: void
    };
    const Case cases[] = {
        { "no tree", {}, {} },
        { "another type holding a WraithIR", R"(<Module typeId="gluebox"><WraithIR assetId="a"/></Module>)", {} },
        { "no WraithIR", R"(<Module typeId="wraith"><Parameters/></Module>)", {} },
        { "empty WraithIR: the defaults", R"(<Module typeId="wraith"><WraithIR/></Module>)",
          R"({"assetId": "", "sha256": "", "riseSync": false, "riseSeconds": 0.0, "space": 0.0, "riseBeats": 0.0,)"
          R"( "tempoBpm": 0.0, "transform": "varispeed", "anticipate": false})" },
        { "attributes as texts and numbers",
          R"(<Module typeId="wraith"><Parameters/><WraithIR schemaVersion="1" assetId="QWX_IR_USER" sha256="ab12" riseSync="1")"
          R"( riseSeconds="0.25" space="2" riseBeats="4" tempoBpm="98.5" transform="stretch" anticipate="1"/></Module>)",
          R"({"assetId": "QWX_IR_USER", "sha256": "ab12", "riseSync": true, "riseSeconds": 0.25, "space": 2.0, "riseBeats": 4.0,)"
          R"( "tempoBpm": 98.5, "transform": "stretch", "anticipate": true})" },
    };
    for (const auto& c : cases)
    {
        // The unique_ptr owns the tree while the reader uses it. parseXML also returns null for
        // malformed text, so a case that expects void needs well-formed XML to test what its name
        // says.
        const auto state = c.state.isEmpty() ? nullptr : juce::parseXML (c.state);
        const auto fields = irverb::resourceFieldsFromState (state.get());
        if (c.fields.isEmpty())
            EXPECT_TRUE (fields.isVoid()) << c.name;
        else
            EXPECT_EQ (oneLineJson (fields), oneLineJson (parseJson (c.fields))) << c.name;
    }
}
