/*
 * Keeps one macro's position as an atomic float and counts its writes. setValue stores the
 * position before it bumps the counter, so a reader that loads the new count with acquire also
 * sees that position or a later one. The user's name sits behind a mutex of its own.
 */
#include "rack/macros/MacroParameter.h"

#include "framework/Rounding.h"

#include <cmath>

namespace vantor::macros
{
// Macros 3 and 4 came a version later than 1 and 2.
Parameter::Parameter (int macroIndex)
    : AudioProcessorParameterWithID (juce::ParameterID { "vantor.macro." + juce::String (macroIndex + 1), macroIndex < 2 ? 3 : 4 },
                                     "MACRO " + juce::String (macroIndex + 1)),
      index (macroIndex)
{
}

void Parameter::setValue (float newValue)
{
    // jlimit alone would let a NaN through, so non-finite input becomes the centre.
    value.store (std::isfinite (newValue) ? juce::jlimit (0.0f, 1.0f, newValue) : 0.5f, std::memory_order_relaxed);
    changes.fetch_add (1, std::memory_order_acq_rel);
}

juce::String Parameter::getName (int maximumLength) const
{
    auto text = "MACRO " + juce::String (index + 1);
    if (const auto own = macroName(); own.isNotEmpty())
        text << " " << own;
    return text.substring (0, juce::jmax (0, maximumLength));
}

juce::String Parameter::getText (float v, int maximumLength) const
{
    return juce::String (roundHalfAway ((double) v * 100.0)).substring (0, juce::jmax (0, maximumLength));
}

float Parameter::getValueForText (const juce::String& text) const
{
    // "25" gives 0.25, and text without a number reads as 0.
    return juce::jlimit (0.0f, 1.0f, text.getFloatValue() / 100.0f);
}

juce::String Parameter::macroName() const
{
    std::lock_guard guard (lock);
    return userName;
}

void Parameter::setMacroName (const juce::String& newName)
{
    std::lock_guard guard (lock);
    userName = newName.substring (0, 40);
}
} // namespace vantor::macros
