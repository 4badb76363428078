/*
 * Builds the ensemble's engine inside the shared core adapter, which gets settingsFromParameters
 * to convert parameters; the XML payload is ignored.
 */
#include "Core/Throngel/ThrongelTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Throngel/ThrongelEngine.h"

namespace vantor::voices
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::voices
