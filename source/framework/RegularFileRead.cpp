/*
 * Reads a whole regular file into memory up to a byte limit, and reports an oversized file
 * separately from one that cannot be read. Size is tested before reading and again on the bytes
 * received, since a file can grow in between. Both platform branches keep this contract, and bytes
 * are handed over only on a complete read.
 */
#include "framework/RegularFileRead.h"

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #include <cerrno>
#endif

namespace vantor
{
#if JUCE_WINDOWS
bool isRegularFile (const juce::File& file)
{
    return file.existsAsFile();
}

RegularFileRead readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    RegularFileRead result;
    if (! file.existsAsFile())
        return result;
    if (file.getSize() > maxBytes)
    {
        result.outcome = RegularFileRead::Outcome::tooLarge;
        return result;
    }
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return result;
    // Asks for one byte beyond the limit: with maxBytes 100, receiving 101 bytes proves the file
    // is too large.
    in.readIntoMemoryBlock (result.bytes, (ssize_t) maxBytes + 1);
    result.outcome = (juce::int64) result.bytes.getSize() > maxBytes ? RegularFileRead::Outcome::tooLarge : RegularFileRead::Outcome::read;
    if (! result.wasRead())
        result.bytes.reset();
    return result;
}
#else
bool isRegularFile (const juce::File& file)
{
    // stat follows symbolic links, so a link to a regular file counts; a path that cannot be
    // examined gives false.
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

RegularFileRead readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    RegularFileRead result;
    // Non-blocking, so opening a FIFO returns at once; the type is then checked on what was opened.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return result;
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return result;
    }
    if ((juce::int64) info.st_size > maxBytes)
    {
        ::close (fd);
        result.outcome = RegularFileRead::Outcome::tooLarge;
        return result;
    }

    // One byte past the bound tells a file that grew since fstat.
    const auto capacity = (size_t) info.st_size + 1;
    result.bytes.setSize (capacity);
    size_t filled = 0;
    for (;;)
    {
        // A full buffer means the file outgrew its reported size. With maxBytes 10000 and a
        // 100-byte size, capacity goes 101, 4298, then 10001, where filling it ends the loop as
        // too large.
        if (filled == result.bytes.getSize())
        {
            if ((juce::int64) filled > maxBytes)
                break;
            result.bytes.setSize (juce::jmin ((size_t) maxBytes + 1, filled * 2 + 4096));
        }
        const auto got = ::read (fd, static_cast<char*> (result.bytes.getData()) + filled, result.bytes.getSize() - filled);
        // A signal interrupted the read before any data arrived, so it is simply retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            ::close (fd);
            result.bytes.reset();
            return result;
        }
        // End of file. For an unchanged file the spare byte leaves room for this last read, so the
        // buffer never grows.
        if (got == 0)
            break;
        filled += (size_t) got;
    }
    ::close (fd);
    if ((juce::int64) filled > maxBytes)
    {
        result.bytes.reset();
        result.outcome = RegularFileRead::Outcome::tooLarge;
        return result;
    }
    // Trims the spare capacity so the block's size equals the bytes read.
    result.bytes.setSize (filled);
    result.outcome = RegularFileRead::Outcome::read;
    return result;
}
#endif
} // namespace vantor
