#pragma once

#include <juce_core/juce_core.h>

namespace vantor
{
/** A new empty JSON object value. */
juce::var newJsonObject();

/** Sets one member of an object value (replacing one of that name, keeping its place); nothing for a
    value that is not an object. */
void setJsonProperty (juce::var& object, const juce::Identifier& name, const juce::var& value);

/** One line of JSON that a browser's strict parser accepts for any value. JUCE's own writer emits the
    bare word undefined for an undefined value and C escapes such as \a that JSON does not know; here
    void and undefined become null, every control character becomes \u00XX, text outside printable
    ASCII is written as \u escapes (surrogate pairs above the basic plane), non-finite numbers become
    null, and values JSON cannot carry (methods, binary data, objects of other classes) become null. */
juce::String toStrictJson (const juce::var& value);
} // namespace vantor
