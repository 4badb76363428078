#pragma once

// The built VST3 bundles and the command-line host that loads them the way a DAW does, one process
// per run.

#include "kit/TestPlatform.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vantor::test
{
struct Bundle
{
    juce::String typeId, name, code;
    juce::File path;
};

inline std::vector<Bundle> builtBundles()
{
    std::vector<Bundle> bundles;
    juce::StringArray lines;
    lines.addLines (juce::File (VANTOR_BUNDLES_TSV).loadFileAsString());
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens (line, "\t", "");
        if (fields.size() == 4)
            bundles.push_back ({ fields[0], fields[1], fields[2], builtFile (fields[3]) });
    }
    return bundles;
}

/** The bundle of a product by its type id (empty: the open rack); its path is empty when none was built. */
inline Bundle builtBundle (const juce::String& typeId)
{
    for (const auto& bundle : builtBundles())
        if (bundle.typeId == typeId)
            return bundle;
    return {};
}

/** One run of the host; its JSON answer, or void when it could not run or answered nothing readable. */
inline juce::var runHost (const juce::StringArray& arguments)
{
    juce::ChildProcess host;
    juce::StringArray command { VANTOR_HOST_PATH };
    command.addArray (arguments);
    // Standard output only: a line the host or a library writes to stderr must not spoil the JSON.
    if (! host.start (command, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = host.readAllProcessOutput();
    host.waitForProcessToFinish (60000);
    return juce::JSON::parse (output);
}

/** The id JUCE's VST3 wrapper gives a parameter: a 31-bit hash of its string id. */
inline juce::String vst3IdFor (const juce::String& id)
{
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

/** The normalised values of every parameter in the host's "info" answer, in its order. */
inline std::vector<float> parameterValuesOf (const juce::var& info)
{
    std::vector<float> values;
    if (const auto* parameters = info["parameters"].getArray())
        for (const auto& parameter : *parameters)
            values.push_back ((float) (double) parameter["value"]);
    return values;
}

/** The entry of the host's "info" answer for a parameter given by its string id, or void. */
inline juce::var hostedParameter (const juce::var& info, const juce::String& id)
{
    if (const auto* parameters = info["parameters"].getArray())
        for (const auto& parameter : *parameters)
            if (parameter["vst3Id"].toString() == vst3IdFor (id))
                return parameter;
    return {};
}
} // namespace vantor::test
