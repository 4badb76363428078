// The user library: one JSON object the editor page owns, shared by every instance in every process.
#include "state/UserLibrary.h"

#include "framework/RegularFileRead.h"

#include "state/FileReplace.h"
#include "state/InputGuard.h"
#include "state/JsonBounds.h"
#include "state/UserFolders.h"

namespace vantor
{
juce::File userLibraryFile()
{
    if (auto configured = absolutePathFromEnvironment ("VANTOR_USER_LIBRARY"))
        return *configured;
    return familyUserFolder().getChildFile ("User Library.json");
}

juce::InterProcessLock& userLibraryLock()
{
    static juce::InterProcessLock lock ("QuillonWorks.Vantor.UserLibrary");
    return lock;
}

juce::Result loadUserLibrary (const juce::File& file, juce::var& out)
{
    out = juce::var();
    const juce::InterProcessLock::ScopedLockType held (userLibraryLock());

    if (! file.exists())
        return juce::Result::ok();
    if (file.getSize() > maxUserLibraryBytes)
        return juce::Result::fail ("The user library is larger than 16 MiB.");

    // Only a regular file is read (a FIFO would block here): anything else is as damaged as an unreadable file.
    const auto damaged = juce::Result::fail ("The user library file is damaged: " + file.getFullPathName());
    const auto read = readRegularFile (file, maxUserLibraryBytes);
    if (read.outcome == RegularFileRead::Outcome::tooLarge)
        return juce::Result::fail ("The user library is larger than 16 MiB.");
    if (! read.wasRead())
        return damaged;
    const auto& bytes = read.bytes;

    // Screened like every outside document: JUCE's parser recurses once per nesting level.
    juce::var parsed;
    if (parseOutsideJson (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()), parsed).failed()
        || parsed.getDynamicObject() == nullptr)
        return damaged;
    out = parsed;
    return juce::Result::ok();
}

juce::Result saveUserLibrary (const juce::var& library, const juce::File& file)
{
    if (library.getDynamicObject() == nullptr) // JUCE counts an array as an object too
        return juce::Result::fail ("The user library must be an object.");
    const auto text = oneLineJson (library).toStdString();
    if ((juce::int64) text.size() > maxUserLibraryBytes)
        return juce::Result::fail ("The user library would exceed 16 MiB.");

    const juce::InterProcessLock::ScopedLockType held (userLibraryLock());
    if (auto created = ensureFolder (file.getParentDirectory()); created.failed())
        return created;

    const juce::TemporaryFile temporary (file);
    if (! writeWholeFile (temporary.getFile(), text.data(), text.size()))
        return juce::Result::fail ("Could not write the user library.");
    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("Could not replace the user library.");
    return juce::Result::ok();
}
} // namespace vantor
