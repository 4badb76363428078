/*
 * Looks up the resource codec in a type's traits and sends a module's resource through it. Both a
 * type without traits and one whose traits have no write function count as having no codec.
 */
#include "state/ModuleResourceFields.h"


namespace vantor
{
const ResourceFieldCodec* resourceFieldCodec (std::string_view typeId)
{
    const auto* traits = findTraits (typeId);
    return traits != nullptr && traits->resourceFields.write != nullptr ? &traits->resourceFields : nullptr;
}

juce::Result writeModuleResourceFields (std::string_view typeId, juce::XmlElement& module, const juce::var& resource)
{
    // A type with a codec gets the value as it stands, void included, so the codec decides what an
    // absent resource means.
    if (const auto* codec = resourceFieldCodec (typeId))
        return codec->write (module, resource);
    return resource.isVoid() ? juce::Result::ok()
                             : juce::Result::fail ("This engine does not accept a prepared resource field");
}
} // namespace vantor
