/*
 * Builds the chorus/vibrato engine by wrapping Engine in the core adapter, with
 * settingsFromParameters translating host values.
 */
#include "Core/Wobbler/WobblerTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Wobbler/WobblerEngine.h"

namespace vantor::wobbler
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::wobbler
