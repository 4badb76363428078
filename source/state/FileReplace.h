#pragma once

#include <juce_core/juce_core.h>

namespace vantor
{
/** Writes the bytes to the temporary file (replacing anything there) and checks that all of them
    arrived; a failed or short write deletes the temporary file and returns false. Files other
    processes may read are written this way beside their target and then moved over it, so a reader
    sees the old file or the new one, never a part. */
bool writeWholeFile (const juce::File& temporary, const void* data, size_t size);

/** Creates the folder (and its parents) unless it exists. Another process creating it at the same
    moment is success, not failure: on Windows the loser of that race is told the folder exists. */
juce::Result ensureFolder (const juce::File& folder);
} // namespace vantor
