/*
 * Wraps the compressor engine in a core adapter that obtains its Settings through
 * settingsFromParameters; the XML argument is ignored.
 */
#include "Core/Clawcomp/ClawcompTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Clawcomp/ClawcompEngine.h"

namespace vantor::distress
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::distress
