#pragma once

#include <juce_core/juce_core.h>

namespace vantor
{
/** Reads a whole file that came from outside (a preset, an impulse response, an index, the user
    library), never more than a bound. Only a regular file is read: opening a FIFO or a device blocks
    until another process writes to it, so anything else reads as missing, like a file that is not
    there or cannot be opened. */
struct RegularFileRead
{
    enum class Outcome
    {
        read,     // bytes hold the whole file
        missing,  // absent, not a regular file, or not readable
        tooLarge  // more than the bound (checked on the size and again on what was read)
    };

    Outcome outcome = Outcome::missing;
    juce::MemoryBlock bytes;

    bool wasRead() const noexcept { return outcome == Outcome::read; }
};

RegularFileRead readRegularFile (const juce::File& file, juce::int64 maxBytes);

/** True when the path names a regular file (through links): what readRegularFile would open. */
bool isRegularFile (const juce::File& file);
} // namespace vantor
