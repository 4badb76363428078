/*
 * Builds the equaliser's engine by wrapping Engine in the core adapter, with
 * settingsFromParameters translating host values.
 */
#include "Core/Valveq/ValveqTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Valveq/ValveqEngine.h"

namespace vantor::valveq
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::valveq
