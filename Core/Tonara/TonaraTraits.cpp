#include "Core/Tonara/TonaraTraits.h"

#include "Core/Tonara/TonaraEngine.h"
#include "framework/CoreAdapter.h"

#include <cmath>

namespace vantor::tune
{
juce::Result migrateFromOlderSchema (int, std::vector<float>& values, const juce::XmlElement*)
{
    const int scale = indexInLayout (parameterLayout(), "scale");
    if (scale < 0 || (size_t) scale >= values.size())
        return juce::Result::fail ("tonara: schema 1 migration needs the scale parameter");
    // The three old positions keep their index among the nine new ones.
    values[(size_t) scale] = std::round (2.0f * values[(size_t) scale]) * 0.125f;
    return juce::Result::ok();
}

std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    // The adapter is heap-allocated; the engine's rings live inside it.
    return makeCoreAdapter<RackEngine> (traits, &settingsFromParameters);
}
} // namespace vantor::tune
