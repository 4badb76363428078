/*
 * Builds each module's engine by pairing a leveller class with the converter for its own parameter
 * order; the XML argument is ignored.
 */
#include "Core/Leveler/LevelerTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Leveler/LevelerEngine.h"

namespace vantor::opto
{
std::unique_ptr<ModuleEngine> createValveEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<ValveLeveler> (traits, &valveSettingsFromParameters);
}

std::unique_ptr<ModuleEngine> createSolidStateEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<SolidStateLeveler> (traits, &solidStateSettingsFromParameters);
}
} // namespace vantor::opto
