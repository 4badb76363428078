/*
 * Builds the module's engine by wrapping Engine in the shared core adapter, with
 * settingsFromParameters as its converter.
 */
#include "Core/Nether/NetherTraits.h"

#include "Core/Nether/NetherEngine.h"
#include "framework/CoreAdapter.h"

namespace vantor::underhall
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::underhall
