#include "state/ModuleResourceFields.h"

#include "Core/Wraith/WraithResource.h"

namespace vantor
{
const ResourceFieldCodec* resourceFieldCodec (std::string_view typeId)
{
    static constexpr ResourceFieldCodec impulseResponse { irverb::resourceFieldsFromState, irverb::writeResourceFields };
    return typeId == "wraith" ? &impulseResponse : nullptr;
}

juce::Result writeModuleResourceFields (std::string_view typeId, juce::XmlElement& module, const juce::var& resource)
{
    if (const auto* codec = resourceFieldCodec (typeId))
        return codec->write (module, resource);
    return resource.isVoid() ? juce::Result::ok()
                             : juce::Result::fail ("This engine does not accept a prepared resource field");
}
} // namespace vantor
