// The per-user library of impulse responses: files named by the SHA-256 of their bytes and an index
// of display names. Files and index are written under temporary names of their own and moved into
// place, so the reverb reading them sees each either absent or whole without a lock. The index is
// read, changed and written back by every import: that is serialised across processes by a named
// lock, or two importing processes would each write back an index without the other's records.
#include "state/ImpulseLibrary.h"

#include "framework/RegularFileRead.h"
#include "state/FileReplace.h"
#include "state/InputGuard.h"
#include "state/UserFolders.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

namespace vantor
{
namespace
{
const char* const indexFileName = "library.json";
// The index is small (a few fields per impulse response); anything this large is not one.
constexpr juce::int64 maxIndexBytes = 16777216;

/** The file's bytes, read once, or nothing when it is not a readable regular file or holds more than the bound. */
std::optional<juce::MemoryBlock> readBounded (const juce::File& file, juce::int64 bound)
{
    auto read = readRegularFile (file, bound);
    if (! read.wasRead())
        return std::nullopt;
    return std::move (read.bytes);
}

/** The IR refusals for a file that could not be read whole. */
juce::Result unreadableImpulse (const RegularFileRead& read)
{
    return juce::Result::fail (read.outcome == RegularFileRead::Outcome::tooLarge ? "The IR is larger than 32 MiB." : "The IR file does not exist.");
}

/** Whether every chunk of a RIFF or RF64 WAVE lies inside the bytes (the last one's pad byte may be
    missing). JUCE's reader allocates and reads what a chunk declares, so a few bytes claiming a 2 GiB
    chunk would cost seconds before the refusal; the declared sizes are checked here first. Bytes that
    are not a RIFF form are left to the reader to refuse. */
bool riffChunksFit (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = (juce::uint64) bytes.getSize();
    auto fourCc = [data] (juce::uint64 at, const char* id) { return std::memcmp (data + at, id, 4) == 0; };
    auto u32 = [data] (juce::uint64 at) { return (juce::uint64) juce::ByteOrder::littleEndianInt (data + at); };
    auto u64 = [data] (juce::uint64 at) { return (juce::uint64) juce::ByteOrder::littleEndianInt64 (data + at); };
    if (size < 12 || ! (fourCc (0, "RIFF") || fourCc (0, "RF64")) || ! fourCc (8, "WAVE"))
        return true;

    const bool rf64 = fourCc (0, "RF64");
    juce::uint64 end = rf64 ? size : std::min (size, 8 + u32 (4)); // bytes after the form are not read
    juce::uint64 rf64DataLength = 0;
    for (juce::uint64 at = 12; at + 8 <= end;)
    {
        juce::uint64 length = u32 (at + 4);
        if (fourCc (at, "data"))
        {
            // The samples are read by the length checks' bounds, never whole by the declared size: a
            // data chunk that runs past the end ends the walk and is left to those checks.
            if (rf64 && rf64DataLength > 0)
                length = rf64DataLength;
            if (length > size - at - 8)
                return true;
        }
        else if (length > size - at - 8)
            return false;
        if (rf64 && at == 12 && fourCc (at, "ds64") && length >= 28)
        {
            end = std::min (size, 8 + u64 (at + 8));
            rf64DataLength = u64 (at + 16);
        }
        at += 8 + length + (length & 1);
    }
    return true;
}

juce::String sha256Of (const juce::MemoryBlock& bytes)
{
    return juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString().toLowerCase();
}

std::optional<juce::String> sha256OfFile (const juce::File& file)
{
    if (auto bytes = readBounded (file, maxImpulseFileBytes))
        return sha256Of (*bytes);
    return std::nullopt;
}

/** A temporary name beside the target that no other writer, in this process or another, picks: the
    target's name, a random UUID and ".tmp" (so it never matches "*.wav" or the index's name). */
juce::File uniqueSibling (const juce::File& target)
{
    return target.getSiblingFile (target.getFileName() + "." + juce::Uuid().toString() + ".tmp");
}

/** Writes the text and moves it over the target; false leaves the target as it was. */
bool replaceWithBytes (const juce::File& target, const juce::File& temporary, const void* data, size_t size)
{
    if (! writeWholeFile (temporary, data, size))
        return false;
    if (temporary.replaceFileIn (target))
        return true;
    temporary.deleteFile();
    return false;
}

void recordInIndex (const juce::File& folder, IrEntry& entry)
{
    const juce::InterProcessLock::ScopedLockType held (irLibraryIndexLock());
    auto index = readImpulseLibraryIndex (folder);
    const auto stored = index.getProperty (entry.sha256, {}).getProperty ("name", {}).toString();
    if (stored.isNotEmpty())
        entry.name = stored; // the first name given stays

    auto record = std::make_unique<juce::DynamicObject>();
    record->setProperty ("name", entry.name);
    record->setProperty ("channels", entry.channels);
    record->setProperty ("seconds", entry.seconds);
    record->setProperty ("sampleRate", entry.sampleRate);
    index.getDynamicObject()->setProperty (entry.sha256, juce::var (record.release()));

    // Pretty-printed; JUCE's writer ends its lines with CR LF. A failed write keeps the old index.
    const auto text = juce::JSON::toString (index, false, 15).toStdString();
    const auto target = folder.getChildFile (indexFileName);
    replaceWithBytes (target, uniqueSibling (target), text.data(), text.size());
}
} // namespace

juce::InterProcessLock& irLibraryIndexLock()
{
    static juce::InterProcessLock lock ("QuillonWorks.Vantor.IrLibrary");
    return lock;
}

juce::File irLibraryFolder()
{
    if (auto configured = absolutePathFromEnvironment ("VANTOR_IR_LIBRARY"))
        return *configured;
    return familyUserFolder().getChildFile ("IRs");
}

bool isSha256Hex (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}

juce::Result validateImpulseBytes (const juce::MemoryBlock& bytes, const juce::String& fileName, IrEntry& entry)
{
    if ((juce::int64) bytes.getSize() > maxImpulseFileBytes)
        return juce::Result::fail ("The IR is larger than 32 MiB.");

    if (! riffChunksFit (bytes))
        return juce::Result::fail ("Only WAV files can be imported as an Wraith IR.");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    if (reader == nullptr)
        return juce::Result::fail ("Only WAV files can be imported as an Wraith IR.");

    const auto channels = (int) reader->numChannels;
    if (channels != 1 && channels != 2 && channels != 4)
        return juce::Result::fail ("An Wraith IR has 1 (mono), 2 (stereo) or 4 (LL/LR/RL/RR) channels.");
    const auto rate = reader->sampleRate;
    if (! (rate >= minImpulseRate && rate <= maxImpulseRate))
        return juce::Result::fail ("An Wraith IR must be recorded at 8 to 384 kHz.");
    const auto length = reader->lengthInSamples;
    if (length < 1 || (double) length > maxImpulseSeconds * rate)
        return juce::Result::fail ("An Wraith IR lasts at most 4 seconds.");

    juce::AudioBuffer<float> samples (channels, (int) length);
    if (! reader->read (&samples, 0, (int) length, 0, true, true))
        return juce::Result::fail ("The IR could not be decoded.");

    double energy = 0.0;
    for (int c = 0; c < channels; ++c)
        for (const float x : std::span (samples.getReadPointer (c), (size_t) length))
        {
            if (! std::isfinite (x) || std::abs (x) > maxImpulseMagnitude)
                return juce::Result::fail ("The IR has non-finite or excessive samples.");
            energy += (double) x * (double) x;
        }
    if (! (energy > minImpulseEnergy && energy < maxImpulseEnergy))
        return juce::Result::fail ("The IR is silent or far too loud.");

    entry.sha256 = sha256Of (bytes);
    entry.channels = channels;
    entry.sampleRate = rate;
    entry.seconds = (double) length / rate;
    if (entry.name.isEmpty())
        entry.name = fileName.upToLastOccurrenceOf (".", false, false).substring (0, maxImpulseNameLength);
    return juce::Result::ok();
}

juce::Result validateImpulseFile (const juce::File& file, IrEntry& entry)
{
    // Read once, bounded: a file that grows after its size was looked at is still refused, and
    // anything but a regular file reads as missing.
    const auto read = readRegularFile (file, maxImpulseFileBytes);
    if (! read.wasRead())
        return unreadableImpulse (read);
    return validateImpulseBytes (read.bytes, file.getFileName(), entry);
}

juce::Result importImpulseToLibrary (const juce::File& source, IrEntry& entry, const juce::String& expectedSha256,
                                     const juce::File& folder)
{
    entry = IrEntry();
    // These bytes are the ones validated, hashed and stored: the source is never opened again.
    const auto read = readRegularFile (source, maxImpulseFileBytes);
    if (! read.wasRead())
        return unreadableImpulse (read);
    const auto* bytes = &read.bytes;
    if (auto valid = validateImpulseBytes (*bytes, source.getFileName(), entry); valid.failed())
        return valid;

    if (expectedSha256.isNotEmpty() && expectedSha256.toLowerCase() != entry.sha256)
        return juce::Result::fail ("This file is not the missing IR: its content (SHA-256) is different.");
    if (! ensureFolder (folder).wasOk())
        return juce::Result::fail ("The IR library folder could not be created.");

    const auto target = folder.getChildFile (entry.sha256 + ".wav");
    if (! (target.existsAsFile() && sha256OfFile (target) == entry.sha256))
    {
        // A name of its own: another process may be storing the same hash at the same time.
        const auto temporary = uniqueSibling (target);
        const bool stored = writeWholeFile (temporary, bytes->getData(), bytes->getSize())
                         && sha256OfFile (temporary) == entry.sha256 && temporary.replaceFileIn (target);
        if (! stored)
        {
            temporary.deleteFile();
            return juce::Result::fail ("The IR could not be copied into the library.");
        }
    }

    recordInIndex (folder, entry);
    return juce::Result::ok();
}

juce::var readImpulseLibraryIndex (const juce::File& folder)
{
    const auto file = folder.getChildFile (indexFileName);
    juce::var index;
    if (auto bytes = readBounded (file, maxIndexBytes))
        if (parseOutsideJson (juce::String::createStringFromData (bytes->getData(), (int) bytes->getSize()), index).failed())
            index = juce::var();
    if (index.getDynamicObject() == nullptr) // an array is no index
        index = juce::var (new juce::DynamicObject());
    return index;
}

std::vector<IrEntry> listImpulseLibrary (const juce::File& folder)
{
    const auto index = readImpulseLibraryIndex (folder);
    std::vector<IrEntry> entries;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
    {
        const auto hash = file.getFileNameWithoutExtension();
        if (! isSha256Hex (hash))
            continue;
        IrEntry entry;
        entry.name = index.getProperty (hash, {}).getProperty ("name", {}).toString();
        if (validateImpulseFile (file, entry).wasOk() && entry.sha256 == hash)
            entries.push_back (std::move (entry));
    }
    std::stable_sort (entries.begin(), entries.end(),
                      [] (const IrEntry& a, const IrEntry& b) { return a.name.compareNatural (b.name) < 0; });
    return entries;
}

juce::var irEntryToJson (const IrEntry& entry)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("sha256", entry.sha256);
    object->setProperty ("name", entry.name);
    object->setProperty ("channels", entry.channels);
    object->setProperty ("seconds", entry.seconds);
    object->setProperty ("sampleRate", entry.sampleRate);
    return juce::var (object.release());
}

juce::StringArray importCompanionImpulses (const juce::XmlElement& preset, const juce::File& presetFolder,
                                           const juce::File& folder)
{
    juce::StringArray needed;
    if (const auto* modules = preset.getChildByName ("Modules"))
        for (const auto* module : modules->getChildIterator())
            if (const auto* ir = module->getChildByName ("WraithIR"))
                if (ir->getStringAttribute ("assetId") == "QWX_IR_USER" && isSha256Hex (ir->getStringAttribute ("sha256")))
                    needed.addIfNotAlreadyThere (ir->getStringAttribute ("sha256"));

    juce::StringArray missing;
    for (const auto& hash : needed)
    {
        if (isRegularFile (folder.getChildFile (hash + ".wav")))
            continue;
        const auto companion = presetFolder.getChildFile (hash + ".wav");
        IrEntry entry;
        if (! isRegularFile (companion) || importImpulseToLibrary (companion, entry, hash, folder).failed())
            missing.add (hash);
    }
    return missing;
}
} // namespace vantor
