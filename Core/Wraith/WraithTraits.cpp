/*
 * Defines the factory that wraithTraits points to, which forwards only the payload and ignores the
 * traits.
 */
#include "Core/Wraith/WraithTraits.h"

#include "Core/Wraith/WraithAdapter.h"

namespace vantor
{
std::unique_ptr<ModuleEngine> createWraithAdapter (const ModuleTraits&, const juce::XmlElement* payload)
{
    return WraithEngineAdapter::create (payload);
}
} // namespace vantor
