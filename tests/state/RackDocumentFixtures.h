#pragma once

#include "state/JsonBounds.h"

#include <gtest/gtest.h>

namespace vantor::test
{
/** Raw JSON text through JUCE's parser, as the page's text arrives: integers and fractional numbers
    stay apart only this way. A fixture that does not parse is a fault of the test. */
inline juce::var parseJson (const juce::String& text)
{
    juce::var value;
    const auto parsed = juce::JSON::parse (text, value);
    EXPECT_TRUE (parsed.wasOk()) << "fixture does not parse: " << text;
    return value;
}

/** Any JSON value, scalars too (JUCE's parse takes only an object or an array at the top). */
inline juce::var parseJsonValue (const juce::String& text)
{
    return parseJson ("[" + text + "]")[0];
}

/** An object's keys in their order, joined by blanks. */
inline juce::String keysOf (const juce::var& value)
{
    juce::StringArray keys;
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys.add (property.name.toString());
    return keys.joinIntoString (" ");
}

/** A gluebox module object with one parameter, plus extra fields. */
inline juce::String glueboxModule (const juce::String& fields = {})
{
    return R"({"typeId": "gluebox", "parameters": {"mix": 0.5})" + (fields.isEmpty() ? juce::String() : ", " + fields) + "}";
}

/** A request with the given top-level fields and module objects. */
inline juce::String requestText (const juce::String& fields, const juce::String& modules = glueboxModule())
{
    return "{" + fields + (fields.isEmpty() ? "" : ", ") + R"("modules": [)" + modules + "]}";
}

/** The seven required resource fields of a factory IR, plus extra ones. */
inline juce::String resourceText (const juce::String& extra = {})
{
    return R"({"assetId": "QWX_IR_WRAITH_COURIER_01", "sha256": "00ff", "riseSync": false, "riseSeconds": 0.5,)"
           R"( "space": 1, "riseBeats": 1.0, "tempoBpm": 120)" + (extra.isEmpty() ? juce::String() : ", " + extra) + "}";
}
} // namespace vantor::test
