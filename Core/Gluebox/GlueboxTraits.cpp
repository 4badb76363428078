/*
 * Wraps the compressor engine in the framework's generic core adapter, with settingsFromParameters
 * as its conversion from parameter values to Settings.
 */
#include "Core/Gluebox/GlueboxTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Gluebox/GlueboxEngine.h"

namespace vantor::buscomp
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::buscomp
