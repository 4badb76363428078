/*
 * Creates the module's engine by wrapping Engine in the core adapter, with
 * settingsFromParameters() as its parameter conversion; the XML payload is ignored.
 */
#include "Core/Shuntcomp/ShuntcompTraits.h"

#include "Core/Shuntcomp/ShuntcompEngine.h"
#include "framework/CoreAdapter.h"

namespace vantor::shuntcomp
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::shuntcomp
