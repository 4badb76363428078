/*
 * Wraps Engine in the framework's core adapter with settingsFromParameters as its parameter
 * conversion; the XML payload is ignored.
 */
#include "Core/Plexhall/PlexhallTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Plexhall/PlexhallEngine.h"

namespace vantor::plexhall
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::plexhall
