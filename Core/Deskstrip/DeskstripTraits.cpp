/*
 * Wraps the strip's Engine in the core adapter, with settingsFromParameters converting the values;
 * the XML payload is ignored.
 */
#include "Core/Deskstrip/DeskstripTraits.h"

#include "Core/Deskstrip/DeskstripEngine.h"
#include "framework/CoreAdapter.h"

namespace vantor::deskstrip
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::deskstrip
