#pragma once

#include "rack/RackRuntime.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vantor
{
/** A parameter value that a playing rack took in place, for whoever follows such values. */
struct MovedValue
{
    juce::String uuid, parameterId;
    float value = 0.0f;
};

/** Whether a state (a normalised preset tree) has the structure of the edit rack's: only then can
    the playing racks take it in place. */
juce::Result checkSameStructure (RackRuntime& edit, const juce::XmlElement& nextTree);

/** The live rack and its edit rack take the state of `next` (the same structure) in place: parameter
    vectors, module bypass flags and, in a graph with sends, bus levels. Every vector is checked
    against the live rack first, so a refusal there changes nothing. `monoBus`: the live rack plays
    one main channel, and gets what a type cannot play there switched off by the type's own rule.
    `moved` receives each parameter value that changed, in order (also those taken before a refusal
    of the apply pass). */
juce::Result updateInPlace (RackRuntime& live, RackRuntime& edit, const RackRuntime& next, bool monoBus,
                            std::vector<MovedValue>& moved);
} // namespace vantor
