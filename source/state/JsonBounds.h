#pragma once

#include <juce_core/juce_core.h>

namespace vantor
{
/** Bounds of every JSON document that enters the stored state (editor document, rack documents). */
inline constexpr int maxJsonDepth = 64;
inline constexpr int maxJsonNodes = 100000;
inline constexpr juce::int64 maxJsonBytes = 4194304;

/** An object of finite values, at most 64 levels and 100000 values, at most 4 MiB as one-line text.
    The messages are the ones the user sees when a document is refused. */
juce::Result checkJsonBounds (const juce::var& value);

/** One value and everything below it: void, bool, string, integer, finite double, array or object of
    such values, with depth counted from 0 at the top and nodes counted over the whole document. */
bool isBoundedJsonValue (const juce::var& value, int& nodes, int depth);

/** The room a text takes once written as XML: entities for the five special characters, a character
    reference for anything outside printable ASCII. */
juce::int64 escapedXmlLength (const juce::String& text);

/** The stored form of a JSON document: one line, at most 15 decimal places. */
juce::String oneLineJson (const juce::var& value);
} // namespace vantor
