/*
 * Builds the module's engine by wrapping Engine in the framework's adapter, with
 * settingsFromParameters translating the host's values.
 */
#include "Core/Stackpre/StackpreTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Stackpre/StackpreEngine.h"

namespace vantor::brickwell
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::brickwell
