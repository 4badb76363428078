#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace vantor
{
/** How a module type whose state carries more than parameter values (an impulse response, say) shows
    that content in the rack document as its "resource" object, and takes it back. */
struct ResourceFieldCodec
{
    /** The resource object of a module's payload (a Module element), or void when it holds none. */
    juce::var (*fromState) (const juce::XmlElement* moduleState);
    /** Adds what the resource value describes to the Module element being built. */
    juce::Result (*write) (juce::XmlElement& module, const juce::var& resource);
};

/** The codec of a type, or null for a type whose modules carry no resource. The one place that knows
    which types have one. */
const ResourceFieldCodec* resourceFieldCodec (std::string_view typeId);

/** The "resource" of one module object of a request, for the Module element being built: through the
    type's codec, or, for a type without one, accepted only when absent or null. */
juce::Result writeModuleResourceFields (std::string_view typeId, juce::XmlElement& module, const juce::var& resource);
} // namespace vantor
