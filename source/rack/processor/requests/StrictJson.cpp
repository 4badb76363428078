// The reply text the page parses: strict JSON whatever the reply holds.
#include "rack/processor/requests/StrictJson.h"

#include <cmath>

namespace vantor
{
juce::var newJsonObject()
{
    return juce::var (new juce::DynamicObject());
}

void setJsonProperty (juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    // Copies of a var share one object, so the member also appears in other copies of this value.
    if (auto* dynamic = object.getDynamicObject())
        dynamic->setProperty (name, value);
}

namespace
{
void writeEscape (juce::MemoryOutputStream& out, juce::uint32 unit)
{
    out << "\\u" << juce::String::toHexString ((int) unit).paddedLeft ('0', 4);
}

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Reads a whole code point, not a byte, so the surrogate split below sees the full number.
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c == '"')
            out << "\\\"";
        else if (c == '\\')
            out << "\\\\";
        else if (c >= 32 && c < 127)
            out << (char) c;
        else if (c < 0x10000)
            writeEscape (out, c);
        else
        {
            const auto v = c - 0x10000;
            writeEscape (out, 0xd800 + (v >> 10));
            writeEscape (out, 0xdc00 + (v & 0x3ff));
        }
    }
    out << '"';
}

// Calls itself for array items and object members, which keep their stored order. Types that match
// no branch end as null, so a comma or a colon is always followed by a value.
void writeValue (juce::MemoryOutputStream& out, const juce::var& value)
{
    if (value.isString())
        writeString (out, value.toString());
    else if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String (static_cast<juce::int64> (value));
    else if (value.isDouble())
    {
        // var's text of a double is JUCE's round-trip form: digits, '.', '-', 'e' only.
        if (const double d = value; std::isfinite (d))
            out << value.toString();
        else
            out << "null";
    }
    else if (const auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ',';
            writeValue (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            if (! first)
                out << ',';
            first = false;
            // Member names go through the same escaping as text values, so a quote in a name
            // cannot end it early.
            writeString (out, property.name.toString());
            out << ':';
            writeValue (out, property.value);
        }
        out << '}';
    }
    else
        out << "null";
}
} // namespace

juce::String toStrictJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeValue (out, value);
    // Text outside ASCII has been escaped by now, so the bytes read the same in ASCII and UTF-8.
    return out.toString();
}
} // namespace vantor
