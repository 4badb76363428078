#include "Core/TapeEcho/TapeEchoTraits.h"

#include "Core/TapeEcho/TapeEchoSettings.h"
#include "framework/CoreAdapter.h"

namespace vantor::tapeecho
{
std::unique_ptr<ModuleEngine> createMultiHeadEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    // The multi-head module's rack shows no record meters, so its unit keeps them to itself.
    return makeCoreAdapter<Unit> (traits, &multiHeadSettingsFromParameters, false);
}

std::unique_ptr<ModuleEngine> createThreeHeadEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Unit> (traits, &threeHeadSettingsFromParameters);
}
} // namespace vantor::tapeecho
