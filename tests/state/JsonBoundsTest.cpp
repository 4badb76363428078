/*
 * Pins the limits for JSON values that are already parsed. The helpers build values that land on a
 * limit or just past it, and a table pairs them with the exact message of checkJsonBounds.
 * isBoundedJsonValue is then called directly, because its node counter belongs to the caller, and
 * escapedXmlLength is checked for each kind of character it weighs differently.
 */
#include "state/JsonBounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantor;

namespace
{
/** An object whose innermost value sits at the given depth (the top object is depth 0). */
juce::var nestedTo (int depth)
{
    juce::var inner (1);
    // Wraps from the inside out: nestedTo (2) gives {"v": {"v": 1}}, with the 1 at depth 2. Depth
    // 0 returns the bare 1, which is no object.
    for (int level = depth; level > 0; --level)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("v", inner);
        inner = juce::var (object);
    }
    return inner;
}

juce::var objectWith (const juce::var& value)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("v", value);
    return juce::var (object);
}

/** The top object holding an array of count - 2 values: count values in all. */
juce::var valuesInAll (int count)
{
    juce::Array<juce::var> items;
    // The object and the array count as well: valuesInAll (10) is 1 + 1 + 8 numbers.
    for (int i = 0; i < count - 2; ++i)
        items.add (i);
    return objectWith (items);
}

// A var can hold it as a reference-counted object, but it is no DynamicObject and so has no
// properties to write as JSON.
struct Opaque final : juce::ReferenceCountedObject
{
};

const juce::String boundsMessage = "JSON must contain finite values and remain within depth/node bounds.";
} // namespace

TEST (JsonBounds, RefusalsAndTheirLimits)
{
    // {"v": "xxx"} written on one line is 9 characters around the text.
    const auto textOf = [] (int bytes) { return objectWith (juce::String::repeatedString ("x", bytes - 9)); };
    struct Case
    {
        const char* name;
        juce::var value;
        juce::String message; // empty: accepted
    };
    // In the array nesting row the array is at depth 1 and the nested object at 2, which puts its
    // innermost value at 66.
    const Case cases[] = {
        { "empty object", objectWith ({}), {} },
        { "array at the top", juce::var (juce::Array<juce::var> { 1, 2 }), "Expected a JSON object." },
        { "string at the top", juce::var ("text"), "Expected a JSON object." },
        { "void at the top", juce::var(), "Expected a JSON object." },
        { "other object at the top", juce::var (new Opaque()), "Expected a JSON object." },
        { "value at depth 64", nestedTo (64), {} },
        { "value at depth 65", nestedTo (65), boundsMessage },
        { "array nesting counts too", objectWith (juce::Array<juce::var> { nestedTo (64) }), boundsMessage },
        { "100000 values", valuesInAll (100000), {} },
        { "100001 values", valuesInAll (100001), boundsMessage },
        { "infinity", objectWith (std::numeric_limits<double>::infinity()), boundsMessage },
        { "nan deep inside", objectWith (juce::Array<juce::var> { 1, objectWith (std::nan ("")) }), boundsMessage },
        { "undefined", objectWith (juce::var::undefined()), boundsMessage },
        { "binary data", objectWith (juce::var (juce::MemoryBlock (4, true))), boundsMessage },
        { "method", objectWith (juce::var (juce::var::NativeFunction ([] (const juce::var::NativeFunctionArgs&) { return juce::var(); }))), boundsMessage },
        { "other object inside", objectWith (juce::var (new Opaque())), boundsMessage },
        { "void, bool, int64 and double inside",
          objectWith (juce::Array<juce::var> { juce::var(), true, (juce::int64) 1 << 40, 0.5 }), {} },
        { "exactly 4 MiB of text", textOf (4194304), {} },
        { "one byte more", textOf (4194305), "JSON exceeds 4 MiB." },
    };
    for (const auto& c : cases)
    {
        const auto result = checkJsonBounds (c.value);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        EXPECT_EQ (result.wasOk(), c.message.isEmpty()) << c.name;
    }
}

TEST (JsonBounds, NodeCountRunsOverTheWholeDocument)
{
    int nodes = 0;
    EXPECT_TRUE (isBoundedJsonValue (valuesInAll (10), nodes, 0));
    EXPECT_EQ (nodes, 10);
    // Counting goes on from where the caller's counter stands.
    nodes = 99995;
    // 99995 + 10 goes past the 100000 values allowed.
    EXPECT_FALSE (isBoundedJsonValue (valuesInAll (10), nodes, 0));
}

TEST (JsonBounds, EscapedXmlLength)
{
    struct Case
    {
        juce::String text;
        juce::int64 length;
    };
    // An ampersand counts 5 as its entity, an angle bracket 4, either quote 6. Newline, tab, 127
    // and code points beyond ASCII count a flat 10 each, by code point and not by byte: the row
    // with two such characters is 6 bytes long and gives 20.
    const Case cases[] = {
        { "", 0 },
        { "abc ~", 5 },
        { "&", 5 },
        { "<>", 8 },
        { "\"'", 12 },
        { "\n\t", 20 },
        { juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xf0\x9f\x8e\xb5")), 20 }, // two code points, one beyond 16 bits
        { juce::String::charToString (127), 10 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (escapedXmlLength (c.text), c.length) << c.text;
}
