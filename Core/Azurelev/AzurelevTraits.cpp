/*
 * Wraps Engine in the framework's core adapter and hands it settingsFromParameters for turning
 * parameter values into Settings.
 */
#include "Core/Azurelev/AzurelevTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Azurelev/AzurelevEngine.h"

namespace vantor::azurelev
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::azurelev
