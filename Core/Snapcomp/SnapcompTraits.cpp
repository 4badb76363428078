#include "Core/Snapcomp/SnapcompTraits.h"

#include "framework/CoreAdapter.h"
#include "Core/Snapcomp/SnapcompEngine.h"

#include <algorithm>

namespace vantor::fet
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement*)
{
    return makeCoreAdapter<Engine> (traits, &settingsFromParameters);
}
} // namespace vantor::fet

namespace vantor::fet
{
juce::Result migrateFromOlderSchema (int, std::vector<float>& values, const juce::XmlElement*)
{
    // Input and output widened from 48 dB to 60 dB of travel; "input" is rewritten before "output" is checked.
    for (const char* id : { "input", "output" })
    {
        const int index = indexInLayout (parameterLayout(), id);
        if (index < 0 || (size_t) index >= values.size())
            return juce::Result::fail ("snapcomp: schema 1 migration needs INPUT and OUTPUT");
        auto& v = values[(size_t) index];
        v = std::clamp ((48.0f * v + 12.0f) / 60.0f, 0.0f, 1.0f);
    }
    return juce::Result::ok();
}
} // namespace vantor::fet
