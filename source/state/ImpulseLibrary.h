#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vantor
{
/** Limits of an impulse response the library takes. */
inline constexpr juce::int64 maxImpulseFileBytes = 33554432;
inline constexpr double minImpulseRate = 8000.0;
inline constexpr double maxImpulseRate = 384000.0;
inline constexpr double maxImpulseSeconds = 4.0;
inline constexpr float maxImpulseMagnitude = 8.0f;
inline constexpr double minImpulseEnergy = 1.0e-20;
inline constexpr double maxImpulseEnergy = 1.0e6;
inline constexpr int maxImpulseNameLength = 90;

/** One impulse response of the library (or a candidate for it). */
struct IrEntry
{
    juce::String sha256; // 64 lower-case hex digits of the file's bytes
    juce::String name;
    int channels = 0; // 1, 2 or 4 (LL, LR, RL, RR)
    double seconds = 0.0;
    double sampleRate = 0.0;
};

/** VANTOR_IR_LIBRARY when it is an absolute path, else "IRs" in the family's folder. */
juce::File irLibraryFolder();

/** The process-wide named lock ("QuillonWorks.Vantor.IrLibrary") that serialises index updates across
    every instance in every process; readers of the index and of library files never take it. */
juce::InterProcessLock& irLibraryIndexLock();

/** Exactly 64 characters of "0123456789abcdef". */
bool isSha256Hex (const juce::String& text);

/** Checks bytes already read as an impulse response (WAV, channels, rate, length, every sample, energy)
    and fills entry: hash of these bytes, channels, rate, seconds and, when entry.name is empty, the
    file name given (without extension, at most 90 characters). */
juce::Result validateImpulseBytes (const juce::MemoryBlock& bytes, const juce::String& fileName, IrEntry& entry);

/** validateImpulseBytes on the file, read once and bounded by the size limit. */
juce::Result validateImpulseFile (const juce::File& file, IrEntry& entry);

/** Validates the source and stores exactly the bytes that were validated and hashed as "<sha256>.wav"
    (written as "<sha256>.wav.tmp", checked, moved into place), then records it in "library.json".
    expectedSha256, when not empty, is the hash a preset misses: another file is refused. */
juce::Result importImpulseToLibrary (const juce::File& source, IrEntry& entry, const juce::String& expectedSha256,
                                     const juce::File& folder);

/** The index object of the folder; missing, damaged or not an object reads as an empty object. */
juce::var readImpulseLibraryIndex (const juce::File& folder);

/** Every valid library file whose content matches its name, named from the index (else its hash),
    in natural order of the names. */
std::vector<IrEntry> listImpulseLibrary (const juce::File& folder);

/** {"sha256", "name", "channels", "seconds", "sampleRate"} in that order. */
juce::var irEntryToJson (const IrEntry& entry);

/** Imports the user impulse responses a preset needs from the folder the preset came from, when the
    library lacks them; returns the hashes that are still missing. */
juce::StringArray importCompanionImpulses (const juce::XmlElement& preset, const juce::File& presetFolder,
                                           const juce::File& folder);
} // namespace vantor
