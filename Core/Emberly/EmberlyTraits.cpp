/*
 * Wraps Engine in the framework's core adapter with settingsFromParameters as its converter; the
 * XML payload is ignored.
 */
#include "Core/Emberly/EmberlyTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Emberly/EmberlyEngine.h"

namespace vantor::heat
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::heat
