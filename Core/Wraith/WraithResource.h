#pragma once

#include <juce_core/juce_core.h>

namespace vantor::irverb
{
/** The resource-field object: the JSON form of a "wraith" module's WraithIR element inside the rack
    document. It carries the IR identity and the transform settings as the page edits them; whether
    the identity names a real IR and whether the timing lies within its bounds is judged when the
    module's engine reads its payload, not here. */

/** The object for a module state tree (a Module element, may be null): void when the tree is not a
    "wraith" module or holds no WraithIR child. Keys in the order assetId, sha256, riseSync,
    riseSeconds, space, riseBeats, tempoBpm, transform, anticipate. */
juce::var resourceFieldsFromState (const juce::XmlElement* moduleState);

/** Adds the WraithIR child that a module's "resource" value describes to the Module element being
    built. A module of another type takes only an absent or null resource. The first refusal wins
    and nothing is written. */
juce::Result writeResourceFields (juce::XmlElement& module, const juce::var& resource);
} // namespace vantor::irverb
