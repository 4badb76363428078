/*
 * Bounds a JSON value before it is kept and measures its text. The tree walk runs first and
 * serialisation follows only once it has passed, so the writer gets finite numbers and limited
 * nesting.
 */
#include "state/JsonBounds.h"

#include <cmath>

namespace vantor
{
bool isBoundedJsonValue (const juce::var& value, int& nodes, int depth)
{
    // One nodes count runs through the whole walk, containers and scalars alike, while depth
    // follows the current path; the root is depth 0.
    if (depth > maxJsonDepth || ++nodes > maxJsonNodes)
        return false;
    if (value.isUndefined())
        return false;
    if (value.isVoid() || value.isBool() || value.isString() || value.isInt() || value.isInt64())
        return true;
    // NaN and infinity have no JSON number form.
    if (value.isDouble())
        return std::isfinite ((double) value);
    if (const auto* array = value.getArray())
    {
        for (const auto& element : *array)
            if (! isBoundedJsonValue (element, nodes, depth + 1))
                return false;
        return true;
    }
    if (value.isObject())
    {
        // Other reference-counted objects and methods are not JSON.
        auto* object = value.getDynamicObject();
        if (object == nullptr)
            return false;
        for (const auto& property : object->getProperties())
            if (! isBoundedJsonValue (property.value, nodes, depth + 1))
                return false;
        return true;
    }
    return false;
}

juce::Result checkJsonBounds (const juce::var& value)
{
    // An array is refused at the top, though it may be nested.
    if (value.getDynamicObject() == nullptr)
        return juce::Result::fail ("Expected a JSON object.");
    int nodes = 0;
    if (! isBoundedJsonValue (value, nodes, 0))
        return juce::Result::fail ("JSON must contain finite values and remain within depth/node bounds.");
    if ((juce::int64) oneLineJson (value).getNumBytesAsUTF8() > maxJsonBytes)
        return juce::Result::fail ("JSON exceeds 4 MiB.");
    return juce::Result::ok();
}

juce::int64 escapedXmlLength (const juce::String& text)
{
    juce::int64 length = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Ten characters fit the longest decimal reference, "&#1114111;", so shorter ones are
        // overcounted: "a<é" gives 1 + 4 + 10 = 15.
        if (c == '&')
            length += 5;
        else if (c == '<' || c == '>')
            length += 4;
        else if (c == '"' || c == '\'')
            length += 6;
        else if (c >= 32 && c <= 126)
            length += 1;
        else
            length += 10;
    }
    return length;
}

juce::String oneLineJson (const juce::var& value)
{
    // The size check measures this form, so changing the layout or the 15 decimal places shifts
    // what passes.
    return juce::JSON::toString (value, true, 15);
}
} // namespace vantor
