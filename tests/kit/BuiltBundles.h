#pragma once

// Where the build put each product's bundle: the table CMake writes (type id, name, code, bundle path).

#include "kit/TestPlatform.h"

#include <juce_core/juce_core.h>

namespace vantor::test
{
/** The built bundle of the product whose module type is typeId, or a default File when there is none. */
inline juce::File builtBundlePath (const juce::String& typeId)
{
    juce::StringArray lines;
    lines.addLines (juce::File (VANTOR_BUNDLES_TSV).loadFileAsString());
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        fields.addTokens (line, "\t", "");
        if (fields.size() == 4 && fields[0] == typeId)
            return builtFile (fields[3]);
    }
    return {};
}
} // namespace vantor::test
