/*
 * Creates the tape module's engine by wrapping Engine in the core adapter, with
 * settingsFromParameters to supply its settings.
 */
#include "Core/Ferrox/FerroxTraits.h"

#include "Core/Ferrox/FerroxEngine.h"
#include "framework/CoreAdapter.h"

namespace vantor::tape
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::tape
