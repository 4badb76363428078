#pragma once

// The file-system calls the editor makes that JUCE does not offer, behind one seam (POSIX on Linux,
// Win32 on Windows).
#include <juce_core/juce_core.h>

namespace vantor::os
{
/** Creates target, failing if anything (a file, a folder, a link, even a dangling one) already has its
    name, writes bytes, flushes them to the disk and closes it; others are kept out while it is written.
    False on any failure (a partly written file may remain). */
bool writeNewFileExclusively (const juce::File& target, const void* bytes, size_t size);

/** The absolute path of an existing file or folder with every link resolved; empty when it does not
    exist or cannot be resolved. */
juce::String resolvedPath (const juce::File& file);
} // namespace vantor::os
