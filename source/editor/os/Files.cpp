/*
 * Creates files that must not exist yet and resolves paths through their links, once with Win32
 * calls and once with POSIX ones. The two sets share signatures and results, so callers see no
 * platform difference: failure comes back as false or as an empty string, never as an exception or
 * an error code. The functions keep no state between calls, and each closes the handle or
 * descriptor it opens before returning.
 */
#include "editor/os/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

namespace vantor::os
{
#if defined(_WIN32)
bool writeNewFileExclusively (const juce::File& target, const void* bytes, size_t size)
{
    // CREATE_NEW fails on any existing name; no sharing keeps others out until it is closed.
    const HANDLE file = CreateFileW (target.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    auto data = static_cast<const char*> (bytes);
    bool ok = true;
    while (ok && size > 0)
    {
        DWORD written = 0;
        // A single call takes at most 1 GiB, since the count is a 32-bit DWORD; 3 GiB needs at
        // least three rounds. A write that reports success with zero bytes ends the loop as a
        // failure instead of spinning.
        ok = WriteFile (file, data, (DWORD) std::min (size, (size_t) 1 << 30), &written, nullptr) != 0 && written > 0;
        data += written;
        size -= written;
    }
    const bool committed = FlushFileBuffers (file) != 0;
    const bool closed = CloseHandle (file) != 0;
    return ok && committed && closed;
}

juce::String resolvedPath (const juce::File& file)
{
    // Opening with backup semantics reaches folders too; the handle's final path has every link resolved.
    const HANDLE handle = CreateFileW (file.getFullPathName().toWideCharPointer(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    wchar_t path[32768];
    const DWORD length = GetFinalPathNameByHandleW (handle, path, (DWORD) std::size (path), FILE_NAME_NORMALIZED);
    CloseHandle (handle);
    // When the buffer is too small, the call returns the size it needs, so a length at or above
    // the buffer's means path holds no usable text.
    if (length == 0 || length >= std::size (path))
        return {};
    juce::String resolved (path, (size_t) length);
    // The final path carries a prefix that is cut here: \\?\UNC\server\share becomes
    // \\server\share, and \\?\C:\a becomes C:\a. UNC is tested first because the shorter prefix
    // matches it too.
    if (resolved.startsWith ("\\\\?\\UNC\\"))
        return "\\\\" + resolved.substring (8);
    if (resolved.startsWith ("\\\\?\\"))
        return resolved.substring (4);
    return resolved;
}
#else
bool writeNewFileExclusively (const juce::File& target, const void* bytes, size_t size)
{
    // O_EXCL with O_CREAT makes the existence check and the creation one step. Only the owner may
    // read or write the new file.
    const int file = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0)
        return false;
    ::flock (file, LOCK_EX | LOCK_NB); // advisory: keeps out others who ask while it is written

    auto data = static_cast<const char*> (bytes);
    size_t left = size;
    while (left > 0)
    {
        const auto written = ::write (file, data, std::min (left, (size_t) INT_MAX));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            ::fsync (file);
            ::close (file);
            return false;
        }
        data += written;
        left -= (size_t) written;
    }
    // Kept as two statements so that the descriptor is closed even when the flush fails.
    const bool committed = ::fsync (file) == 0;
    const bool closed = ::close (file) == 0;
    return committed && closed;
}

juce::String resolvedPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return {};
    return juce::String::fromUTF8 (resolved);
}
#endif
} // namespace vantor::os
