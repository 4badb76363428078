/*
 * Wraps the doubler's Engine in a core adapter fed by settingsFromParameters, leaving the XML
 * payload unread.
 */
#include "Core/Twinnet/TwinnetTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Twinnet/TwinnetEngine.h"

namespace vantor::doubler
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::doubler
