/*
 * Creates the limiter's engine through the core adapter, handing it settingsFromParameters as the
 * conversion and ignoring the XML payload.
 */
#include "Core/Brimlock/BrimlockTraits.h"

#include "Core/Brimlock/BrimlockEngine.h"
#include "framework/CoreAdapter.h"

namespace vantor::limiter
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::limiter
