/*
 * Writes and verifies a temporary file, and makes sure a folder exists; moving the file over its
 * target is left to the caller.
 */
#include "state/FileReplace.h"

namespace vantor
{
bool writeWholeFile (const juce::File& temporary, const void* data, size_t size)
{
    // JUCE opens an existing file for appending, so old content has to go first.
    temporary.deleteFile();
    bool written = false;
    {
        // This scope closes the stream before the size is read or the file deleted.
        juce::FileOutputStream out (temporary);
        if (out.openedOk())
        {
            written = out.write (data, size);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    written = written && temporary.getSize() == (juce::int64) size;
    if (! written)
        temporary.deleteFile();
    return written;
}

juce::Result ensureFolder (const juce::File& folder)
{
    const auto created = folder.createDirectory();
    return created.failed() && folder.isDirectory() ? juce::Result::ok() : created;
}
} // namespace vantor
