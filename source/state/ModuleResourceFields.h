#pragma once

#include "framework/ModuleTraits.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace vantor
{
using ResourceFieldCodec = ModuleTraits::ResourceFields;

/** The codec of a type, or null for a type whose modules carry no resource. */
const ResourceFieldCodec* resourceFieldCodec (std::string_view typeId);

/** The "resource" of one module object of a request, for the Module element being built: through the
    type's codec, or, for a type without one, accepted only when absent or null. */
juce::Result writeModuleResourceFields (std::string_view typeId, juce::XmlElement& module, const juce::var& resource);
} // namespace vantor
