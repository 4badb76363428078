#pragma once

#include <juce_core/juce_core.h>

namespace vantor
{
/** The largest user library, on disk and as text to be saved. */
inline constexpr juce::int64 maxUserLibraryBytes = 16777216;

/** VANTOR_USER_LIBRARY when it is an absolute path, else "User Library.json" in the family's folder:
    one file for every product and every instance. */
juce::File userLibraryFile();

/** The one process-wide lock that serialises library reads and writes across processes. On Linux it
    is an fcntl lock on a file, which does not exclude a second lock object of the same process: never
    make another. Re-entrant within the process. */
juce::InterProcessLock& userLibraryLock();

/** The library object in the file; a missing file is an empty library (out void). */
juce::Result loadUserLibrary (const juce::File& file, juce::var& out);

/** Replaces the file with the library as one line of JSON: written beside it, then moved over it. */
juce::Result saveUserLibrary (const juce::var& library, const juce::File& file);
} // namespace vantor
