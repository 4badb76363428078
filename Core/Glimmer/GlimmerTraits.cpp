/*
 * Builds the module's engine by wrapping Engine in the framework's adapter, with
 * settingsFromParameters as its parameter conversion.
 */
#include "Core/Glimmer/GlimmerTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Glimmer/GlimmerEngine.h"

namespace vantor::glimmer
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::glimmer
