/*
 * Builds the engines behind the two console modules: each factory wraps its own namespace's Engine
 * in the shared core adapter, paired with that namespace's conversion from normalised parameters
 * to Settings.
 */
#include "Core/Console/ConsoleTraits.h"

#include "Core/Console/ConsoleEngine.h"
#include "framework/CoreAdapter.h"

namespace vantor::stripchan
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::stripchan

namespace vantor::sumbus
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::sumbus
