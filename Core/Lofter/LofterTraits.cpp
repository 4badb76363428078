/*
 * Builds the air engine inside the shared core adapter, handing it the function that turns
 * normalised parameters into settings.
 */
#include "Core/Lofter/LofterTraits.h"

#include "Core/Lofter/LofterEngine.h"
#include "framework/CoreAdapter.h"

namespace vantor
{
std::unique_ptr<ModuleEngine> createAirAdapter (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<air::Engine> (traits, &air::settingsFromParameters);
}
} // namespace vantor
