/*
 * Tests the checks that XML and JSON text from outside passes before JUCE builds a tree from it.
 * The depth tests let JUCE parse short texts, measure the result, and hold the screen to exactly
 * that depth from both sides. The refusal tests send generated texts straight to the screens, at a
 * limit and one step past it. The calls to parseOutsideXml and parseOutsideJson cover screen and
 * parser together, and what the caller is left with after a failure.
 */
#include "state/InputGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <functional>

using namespace vantor;

namespace
{
// Counts element levels: a lone root is 1, and c inside b inside a gives 3. JUCE keeps text as
// child nodes too; counting them would make an element that holds just text two levels deep. It
// recurses once per level, so it suits short fixtures.
int elementDepth (const juce::XmlElement& element)
{
    int deepest = 0;
    for (const auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, elementDepth (*child));
    return deepest + 1;
}

// Counts containers: a scalar is 0 and an empty array or object is 1. For [[1, 2], {"a": [3]}] the
// path array, object, array gives 3.
int jsonDepth (const juce::var& value)
{
    int deepest = 0;
    if (const auto* array = value.getArray())
        for (const auto& item : *array)
            deepest = std::max (deepest, jsonDepth (item));
    else if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            deepest = std::max (deepest, jsonDepth (property.value));
    else
        return 0;
    return deepest + 1;
}

// Depth 2 with square brackets gives [[]]. An object level needs a value, which is why the JSON
// object case passes "1" as inner.
juce::String nested (int depth, const char* open, const char* close, const char* inner = "")
{
    return juce::String::repeatedString (open, depth) + inner + juce::String::repeatedString (close, depth);
}

juce::String bytes (const char* text) { return juce::String::fromUTF8 (text, (int) std::strlen (text)); }
} // namespace

// The probe must reach exactly the depth JUCE's parser reaches, also where JUCE reads a text unlike a
// plain tag counter would: shallow fixtures, parsed by JUCE itself for the reference depth.
TEST (InputGuard, XmlDepthIsTheDepthJuceReaches)
{
    // In the text with the swallowed close tags, a and b are both still open when c starts, so d
    // sits at depth 4; a counter of plain tags would have closed both and reported 2.
    const char* cases[] = {
        "<a><b><c/></b></a>",
        "<?xml version=\"1.0\"?><a><b/></a>",
        "<a><!-- <b><b><b> --><c/></a>",
        "<a><![CDATA[<b><b><b>]]><c/></a>",
        "<a x=\"/>\"><b y='>'><c z=\"&lt;d&gt;\"/></b></a>",
        // an unknown entity swallows everything up to the next ';', close tags included
        "<a><b>&x</b></a>;<c><d/></c></b></a>",
        // an unknown entity whose name starts with '<' is parsed as elements
        "<a>&<b><c/></b>;</a>",
        // a comment and a processing instruction inside a tag, a blank after '<'
        "<a <!-- note --> x=\"1\" <?pi?>>< b><c/></b></a>",
        // an unquoted attribute ends the element; what follows is text
        "<a x=y><b><c/></b></a>",
        // a close tag without '>' closes every open element
        "<a><b><c></",
        "<a>&#x41;&#65;<b>&amp;<c/></b></a>",
    };
    for (const char* raw : cases)
    {
        const auto text = bytes (raw);
        const auto tree = juce::parseXML (text);
        // Fatal on failure, because elementDepth needs a tree to walk.
        ASSERT_NE (tree, nullptr) << raw;
        const int depth = elementDepth (*tree);
        // The second argument is the depth limit. Accepting at 3 and refusing at 2 proves a count
        // of exactly 3: a screen that counts too high fails the first check, one that counts too
        // low the second.
        EXPECT_EQ (screenXmlText (text, depth), XmlRefusal::none) << raw << " depth " << depth;
        EXPECT_EQ (screenXmlText (text, depth - 1), XmlRefusal::tooDeep) << raw << " depth " << depth;
    }
}

/** An element tree holding `count` attributes with distinct names, `perElement` on each element. */
juce::String attributes (int count, int perElement)
{
    std::string text = "<r>";
    // The last element takes the rest: 5 names at 2 each become n0 n1, n2 n3, n4. With a
    // perElement of 0 the loop would never end.
    for (int i = 0; i < count; i += perElement)
    {
        text += "<e";
        for (int k = i; k < std::min (count, i + perElement); ++k)
            text += " n" + std::to_string (k) + "=\"1\"";
        text += "/>";
    }
    return juce::String (text + "</r>");
}

TEST (InputGuard, XmlRefusals)
{
    struct Case
    {
        const char* name;
        juce::String text;
        XmlRefusal expected;
    };
    // The element limit includes the root, hence one child fewer in the row at the limit. The two
    // rows around the distinct-name limit put 16 names on an element so that the per-element limit
    // stays out of play. In the byte rows, F0 9F opens a four-byte character and stops after two,
    // ED A0 80 would decode to U+D800, and F4 90 80 80 to U+110000, one past the last code point.
    const Case cases[] = {
        { "at the limit", nested (maxOutsideXmlDepth, "<a>", "</a>"), XmlRefusal::none },
        { "one level more", nested (maxOutsideXmlDepth + 1, "<a>", "</a>"), XmlRefusal::tooDeep },
        { "200000 levels", nested (200000, "<a>", "</a>"), XmlRefusal::tooDeep },
        { "200000 unclosed levels", juce::String::repeatedString ("<a>", 200000), XmlRefusal::tooDeep },
        { "doctype", "<!DOCTYPE a><a/>", XmlRefusal::declaration },
        { "entity inside a comment", "<a><!-- <!ENTITY x \"y\"> --></a>", XmlRefusal::declaration },
        { "doctype in lower case is no DTD to JUCE", "<!doctype a><a/>", XmlRefusal::none },
        { "hex reference at the end", "<a>&#x", XmlRefusal::malformed },
        { "hex digits at the end", "<a>&#x4142", XmlRefusal::malformed },
        { "hex reference ending an attribute", "<a b=\"&#x", XmlRefusal::malformed },
        { "hex reference cut by the end of an entity", "<a>&<b>&#x;</a>", XmlRefusal::malformed },
        { "hex reference closed", "<a>&#x41;</a>", XmlRefusal::none },
        { "instruction before text", "<a><?p?>x</a>", XmlRefusal::malformed },
        { "instruction between blanks before text", "<a> <?p?> x</a>", XmlRefusal::malformed },
        { "instruction before text in an entity", "<a>&<b><?p?>x</b>;</a>", XmlRefusal::malformed },
        { "instruction before an element", "<a><?p?><b/> x</a>", XmlRefusal::none },
        { "comment before text", "<a><!-- c -->x</a>", XmlRefusal::none },
        { "cut UTF-8 at the end", bytes ("<a>\xf0\x9f"), XmlRefusal::malformed },
        { "stray continuation byte", bytes ("<a>\x80</a>"), XmlRefusal::malformed },
        { "lead byte beyond Unicode", bytes ("<a>\xf8\x80\x80\x80</a>"), XmlRefusal::malformed },
        { "overlong NUL", bytes ("<a b=\"\xe0\x80\x80\"/>"), XmlRefusal::malformed },
        { "surrogate", bytes ("<a>\xed\xa0\x80</a>"), XmlRefusal::malformed },
        { "beyond U+10FFFF", bytes ("<a>\xf4\x90\x80\x80</a>"), XmlRefusal::malformed },
        { "four-byte character", bytes ("<a>\xf0\x9f\x8e\xb5</a>"), XmlRefusal::none },
        { "bytes after a NUL are not text", juce::String::fromUTF8 ("<a/>\0\xff", 6), XmlRefusal::none },
        { "attributes on one element at the limit", attributes (maxOutsideXmlAttributesPerElement, maxOutsideXmlAttributesPerElement), XmlRefusal::none },
        { "one attribute more on one element", attributes (maxOutsideXmlAttributesPerElement + 1, maxOutsideXmlAttributesPerElement + 1), XmlRefusal::tooLarge },
        { "repeated names count on one element", "<a" + juce::String::repeatedString (" b=\"1\"", maxOutsideXmlAttributesPerElement + 1) + "/>", XmlRefusal::tooLarge },
        { "a name without a value is no attribute", "<a" + juce::String::repeatedString (" b", maxOutsideXmlAttributesPerElement + 1) + "/>", XmlRefusal::none },
        { "distinct names at the limit over many elements", attributes (maxOutsideXmlAttributeNames, 16), XmlRefusal::none },
        { "one distinct name more", attributes (maxOutsideXmlAttributeNames + 1, 16), XmlRefusal::tooLarge },
        { "200000 distinct names on the root", attributes (200000, 200000), XmlRefusal::tooLarge },
        { "elements at the limit", "<a>" + juce::String::repeatedString ("<b/>", maxOutsideXmlElements - 1) + "</a>", XmlRefusal::none },
        { "one element more", "<a>" + juce::String::repeatedString ("<b/>", maxOutsideXmlElements) + "</a>", XmlRefusal::tooLarge },
    };
    // No depth is passed, so the default limit applies; the first two rows pin it to
    // maxOutsideXmlDepth.
    for (const auto& c : cases)
        EXPECT_EQ (screenXmlText (c.text), c.expected) << c.name;
}

TEST (InputGuard, ParseOutsideXml)
{
    auto parsed = parseOutsideXml ("<a><b/></a>");
    ASSERT_NE (parsed.root, nullptr);
    EXPECT_EQ (parsed.refusal, XmlRefusal::none);

    parsed = parseOutsideXml ("<a><b>");
    EXPECT_EQ (parsed.refusal, XmlRefusal::unparsable);
    EXPECT_EQ (parsed.root, nullptr);

    // A small entity bomb: refused before JUCE would expand it.
    juce::String bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY a \"lol\">";
    // Each name from b to j stands for ten of the one before: b is 10 times lol, c 100 times, and
    // j, the ninth step, 10^9 times, or 3 billion characters.
    for (char name = 'b'; name <= 'j'; ++name)
        bomb << "<!ENTITY " << juce::String::charToString (name) << " \""
             << juce::String::repeatedString ("&" + juce::String::charToString ((juce::juce_wchar) (name - 1)) + ";", 10) << "\">";
    bomb << "]><VantorPreset>&j;</VantorPreset>";
    parsed = parseOutsideXml (bomb);
    EXPECT_EQ (parsed.refusal, XmlRefusal::declaration);
    EXPECT_EQ (parsed.root, nullptr);

    // JUCE parses nested elements by recursion, so a text this deep has to be turned away before
    // the parser starts.
    parsed = parseOutsideXml (nested (200000, "<a>", "</a>"));
    EXPECT_EQ (parsed.refusal, XmlRefusal::tooDeep);
}

TEST (InputGuard, JsonDepthIsTheDepthJuceReaches)
{
    // Brackets inside strings must not count, in double or single quotes and after an escaped
    // quote or backslash. In [-[, [[0]]] the bracket after the minus is taken as a digit, so JUCE
    // reaches depth 3 where a plain bracket counter would say 4.
    const char* cases[] = {
        "[[1, 2], {\"a\": [3]}]",
        "{\"a\": \"]]]}}}\", \"b\": [\"[[[\", '{{']}",
        "[\"\\\"]]\", [\"\\\\\"]]",
        // JUCE takes the character after '-' as a digit without looking at it
        "[[-\"], [1]]",
        "[-[, [[0]]]",
        "[1e-5, -0.5, [true, false, null]]",
    };
    for (const char* raw : cases)
    {
        const auto text = bytes (raw);
        juce::var value;
        ASSERT_TRUE (juce::JSON::parse (text, value).wasOk()) << raw;
        const int depth = jsonDepth (value);
        EXPECT_EQ (screenJsonText (text, depth), XmlRefusal::none) << raw << " depth " << depth;
        EXPECT_EQ (screenJsonText (text, depth - 1), XmlRefusal::tooDeep) << raw << " depth " << depth;
    }
}

TEST (InputGuard, JsonRefusals)
{
    EXPECT_EQ (screenJsonText (nested (maxOutsideJsonDepth, "[", "]")), XmlRefusal::none);
    EXPECT_EQ (screenJsonText (nested (maxOutsideJsonDepth + 1, "[", "]")), XmlRefusal::tooDeep);
    EXPECT_EQ (screenJsonText (nested (200000, "{\"a\":", "}", "1")), XmlRefusal::tooDeep);
    // Since JUCE takes the character after a minus unseen, a text with nothing there is refused;
    // trailing blanks do not count as something.
    EXPECT_EQ (screenJsonText ("[-"), XmlRefusal::malformed);
    EXPECT_EQ (screenJsonText ("{\"a\": -  "), XmlRefusal::malformed);
    EXPECT_EQ (screenJsonText ("[1, 2"), XmlRefusal::none); // JUCE refuses it itself
    // JUCE gathers integer digits in 64 bits: 18 fit, 19 may overflow, even before a fraction.
    EXPECT_EQ (screenJsonText ("[999999999999999999, -999999999999999999.5]"), XmlRefusal::none);
    // The signed 64-bit maximum, 9223372036854775807, has 19 digits itself, and nineteen nines
    // exceed it.
    EXPECT_EQ (screenJsonText ("[9999999999999999999]"), XmlRefusal::malformed);
    EXPECT_EQ (screenJsonText ("{\"a\": -12345678901234567890.5}"), XmlRefusal::malformed);

    // Holds a known value to show that a failed parse leaves the caller's variable alone and a
    // successful one replaces it.
    juce::var kept ("previous");
    auto result = parseOutsideJson (nested (200000, "[", "]"), kept);
    // Excess depth found in the text gives the same message that checkJsonBounds gives for a
    // parsed value.
    EXPECT_EQ (result.getErrorMessage(), "JSON must contain finite values and remain within depth/node bounds.");
    EXPECT_EQ (kept.toString(), "previous");

    result = parseOutsideJson ("{\"a\" 1}", kept);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("Expected ':'")) << result.getErrorMessage();
    EXPECT_EQ (kept.toString(), "previous");

    ASSERT_TRUE (parseOutsideJson ("{\"a\": [1]}", kept).wasOk());
    EXPECT_EQ ((int) kept["a"][0], 1);
}
