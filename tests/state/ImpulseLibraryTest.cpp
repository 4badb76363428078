// The IR library on WAV files the tests write: validation at each bound, import by content hash,
// locate mode, listing order, a damaged index and the companions of a preset.
#include "state/ImpulseLibrary.h"
#include "kit/TestPlatform.h"
#include "state/LibraryFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>

using namespace vantor;
using namespace vantor::test;

namespace
{
juce::String sha256OfFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::SHA256 (bytes.getData(), bytes.getSize()).toHexString();
}

/** A preset whose only module names a user impulse response. */
std::unique_ptr<juce::XmlElement> presetNeeding (const juce::String& hash)
{
    return juce::parseXML ("<VantorPreset schemaVersion=\"1\" engine=\"Vantor\"><Modules><Module uuid=\"0f8fad5b-d9cb-469f-a165-"
                           "70867728950e\" typeId=\"wraith\"><WraithIR assetId=\"QWX_IR_USER\" sha256=\""
                           + hash + "\"/></Module></Modules></VantorPreset>");
}
} // namespace

TEST (ImpulseLibrary, FolderTakesOnlyAnAbsoluteEnvironmentPath)
{
    const auto family = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quillon Works/Vantor/IRs");
    {
        const ScopedEnvironment unset ("VANTOR_IR_LIBRARY", std::nullopt);
        EXPECT_EQ (irLibraryFolder(), family);
    }
    {
        // A relative path is ignored as if the variable were not set, so the folder does not
        // depend on the working directory.
        const ScopedEnvironment relative ("VANTOR_IR_LIBRARY", juce::String ("irs"));
        EXPECT_EQ (irLibraryFolder(), family);
    }
    const ScopedEnvironment absolute ("VANTOR_IR_LIBRARY", absolutePathFor ("/data/irs"));
    EXPECT_EQ (irLibraryFolder(), juce::File (absolutePathFor ("/data/irs")));
}

TEST (ImpulseLibrary, Sha256HexIsExactlySixtyFourLowerCaseDigits)
{
    // Sixteen digits four times over make the 64. The variants below break one rule apiece: case,
    // one digit too few, one too many, and g, which is no hex digit.
    const auto valid = juce::String::repeatedString ("0123456789abcdef", 4);
    EXPECT_TRUE (isSha256Hex (valid));
    EXPECT_FALSE (isSha256Hex (valid.toUpperCase()));
    EXPECT_FALSE (isSha256Hex (valid.substring (1)));
    EXPECT_FALSE (isSha256Hex (valid + "0"));
    EXPECT_FALSE (isSha256Hex (valid.replaceCharacter ('a', 'g')));
}

TEST (ImpulseLibrary, ValidationTable)
{
    ScratchFolder temp;
    const auto& f = temp.folder;
    // NaN and values beyond full scale need the 32-bit files below, which JUCE writes as floating
    // point; integer samples could not hold them.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const juce::String channelsMessage ("An Wraith IR has 1 (mono), 2 (stereo) or 4 (LL/LR/RL/RR) channels.");
    const juce::String rateMessage ("An Wraith IR must be recorded at 8 to 384 kHz.");
    const juce::String lengthMessage ("An Wraith IR lasts at most 4 seconds.");
    const juce::String samplesMessage ("The IR has non-finite or excessive samples.");
    const juce::String energyMessage ("The IR is silent or far too loud.");
    {
        // The stream lives in a block of its own so that it is flushed and closed before the file
        // is validated. One byte above maxImpulseFileBytes is enough to be refused.
        juce::FileOutputStream big (f.getChildFile ("big.wav"));
        big.writeRepeatedByte (0, (size_t) maxImpulseFileBytes + 1);
    }
    // Begins with the RIFF letters but has no WAV structure, so the first four bytes alone must
    // not decide.
    f.getChildFile ("text.wav").replaceWithText ("RIFF? no, just text");

    struct Case
    {
        const char* what;
        juce::File file;
        juce::String expected; // empty: valid
        int channels = 0;
    };
    // The files are written while this array is built. 32000 frames at 8000 Hz are exactly 4 s and
    // pass, 32001 do not; 192048 at 48000 Hz are 4.001 s. A sample of -8 passes, 8.5 does not.
    // Energy is the sum of squares over the channels together: 4 channels x 32000 frames x 4.0
    // squared is 2,048,000, above 1e6, while with 2.0 it is 512,000. At the low end 1e-11 squared
    // is 1e-22 and refused, 1e-9 squared is 1e-18 and accepted.
    const Case cases[] = {
        { "mono", writeWav (f.getChildFile ("mono.wav"), 1, 48000.0, 4800, 24, decay), {}, 1 },
        { "stereo", writeWav (f.getChildFile ("stereo.wav"), 2, 48000.0, 4800, 16, decay), {}, 2 },
        { "four paths", writeWav (f.getChildFile ("four.wav"), 4, 44100.0, 4410, 24, decay), {}, 4 },
        { "three channels", writeWav (f.getChildFile ("three.wav"), 3, 48000.0, 480, 24, decay), channelsMessage },
        { "five channels", writeWav (f.getChildFile ("five.wav"), 5, 48000.0, 480, 24, decay), channelsMessage },
        { "8 kHz", writeWav (f.getChildFile ("r8000.wav"), 1, 8000.0, 800, 24, decay), {}, 1 },
        { "7999 Hz", writeWav (f.getChildFile ("r7999.wav"), 1, 7999.0, 800, 24, decay), rateMessage },
        { "384 kHz", writeWav (f.getChildFile ("r384000.wav"), 1, 384000.0, 800, 24, decay), {}, 1 },
        { "384001 Hz", writeWav (f.getChildFile ("r384001.wav"), 1, 384001.0, 800, 24, decay), rateMessage },
        { "exactly 4 s", writeWav (f.getChildFile ("four-seconds.wav"), 1, 8000.0, 32000, 16, decay), {}, 1 },
        { "4 s and a sample", writeWav (f.getChildFile ("over.wav"), 1, 8000.0, 32001, 16, decay), lengthMessage },
        { "4.001 s at 48 kHz", writeWav (f.getChildFile ("over48.wav"), 1, 48000.0, 192048, 16, decay), lengthMessage },
        { "no samples", writeWav (f.getChildFile ("empty.wav"), 1, 48000.0, 0, 24, decay), lengthMessage },
        { "one full-scale sample", writeWav (f.getChildFile ("one.wav"), 1, 48000.0, 1, 24, [] (int, int) { return 1.0f; }), {}, 1 },
        { "a NaN", writeWav (f.getChildFile ("nan.wav"), 1, 48000.0, 100, 32, [=] (int, int n) { return n == 50 ? nan : 0.1f; }), samplesMessage },
        { "magnitude 8", writeWav (f.getChildFile ("eight.wav"), 1, 48000.0, 100, 32, [] (int, int n) { return n == 0 ? -8.0f : 0.0f; }), {}, 1 },
        { "magnitude above 8", writeWav (f.getChildFile ("nine.wav"), 1, 48000.0, 100, 32, [] (int, int n) { return n == 0 ? 8.5f : 0.0f; }), samplesMessage },
        { "all zeros", writeWav (f.getChildFile ("zeros.wav"), 2, 48000.0, 4800, 24, [] (int, int) { return 0.0f; }), energyMessage },
        { "energy 1e-22", writeWav (f.getChildFile ("faint.wav"), 1, 48000.0, 10, 32, [] (int, int n) { return n == 0 ? 1.0e-11f : 0.0f; }), energyMessage },
        { "energy 1e-18", writeWav (f.getChildFile ("quiet.wav"), 1, 48000.0, 10, 32, [] (int, int n) { return n == 0 ? 1.0e-9f : 0.0f; }), {}, 1 },
        { "energy above 1e6", writeWav (f.getChildFile ("loud.wav"), 4, 8000.0, 32000, 32, [] (int, int) { return 4.0f; }), energyMessage },
        { "energy below 1e6", writeWav (f.getChildFile ("strong.wav"), 4, 8000.0, 32000, 32, [] (int, int) { return 2.0f; }), {}, 4 },
        { "not a WAV", f.getChildFile ("text.wav"), "Only WAV files can be imported as an Wraith IR." },
        { "missing", f.getChildFile ("missing.wav"), "The IR file does not exist." },
        { "above 32 MiB", f.getChildFile ("big.wav"), "The IR is larger than 32 MiB." },
    };
    for (const auto& c : cases)
    {
        IrEntry entry;
        const auto result = validateImpulseFile (c.file, entry);
        EXPECT_EQ (result.getErrorMessage(), c.expected) << c.what;
        if (result.wasOk())
        {
            EXPECT_EQ (entry.channels, c.channels) << c.what;
            EXPECT_EQ (entry.sha256, sha256OfFile (c.file)) << c.what;
            EXPECT_TRUE (isSha256Hex (entry.sha256)) << c.what;
            EXPECT_EQ (entry.name, c.file.getFileNameWithoutExtension()) << c.what;
        }
    }

    IrEntry measured;
    ASSERT_TRUE (validateImpulseFile (f.getChildFile ("four-seconds.wav"), measured).wasOk());
    EXPECT_DOUBLE_EQ (measured.seconds, 4.0);
    EXPECT_DOUBLE_EQ (measured.sampleRate, 8000.0);

    // A name already given stays; a long file name is cut to 90 characters.
    IrEntry named;
    named.name = "Given";
    ASSERT_TRUE (validateImpulseFile (f.getChildFile ("mono.wav"), named).wasOk());
    EXPECT_EQ (named.name, "Given");
    IrEntry cut;
    ASSERT_TRUE (validateImpulseFile (shortIr (f.getChildFile (juce::String::repeatedString ("L", 120) + ".wav")), cut).wasOk());
    EXPECT_EQ (cut.name, juce::String::repeatedString ("L", 90));
}

TEST (ImpulseLibrary, ImportStoresTheBytesOnceAndKeepsTheFirstName)
{
    ScratchFolder temp;
    const auto library = temp.folder.getChildFile ("library");
    const auto source = shortIr (temp.folder.getChildFile ("Big Room.wav"));
    const auto copy = temp.folder.getChildFile ("Renamed.wav");
    source.copyFileTo (copy);

    IrEntry first;
    ASSERT_TRUE (importImpulseToLibrary (source, first, {}, library).wasOk());
    EXPECT_EQ (first.name, "Big Room");
    const auto stored = library.getChildFile (first.sha256 + ".wav");
    EXPECT_TRUE (stored.hasIdenticalContentTo (source));
    const auto storedTime = stored.getLastModificationTime();

    // Gives a second copy time to show up as a later modification time; without the pause an
    // overwrite could go unnoticed in the check below.
    juce::Thread::sleep (20);
    IrEntry second;
    ASSERT_TRUE (importImpulseToLibrary (copy, second, {}, library).wasOk());
    EXPECT_EQ (second.sha256, first.sha256);
    // The entry was passed without a name and its file is called Renamed, so Big Room has to come
    // from the index record of the first import.
    EXPECT_EQ (second.name, "Big Room");
    EXPECT_EQ (stored.getLastModificationTime(), storedTime); // not copied again
    EXPECT_EQ (fileNamesIn (library).joinIntoString (","), first.sha256 + ".wav,library.json");

    // The index: pretty-printed with CR LF, one record per hash with the entry's fields.
    const auto indexText = library.getChildFile ("library.json").loadFileAsString();
    EXPECT_TRUE (indexText.contains ("\r\n"));
    const auto record = readImpulseLibraryIndex (library)[juce::Identifier (first.sha256)];
    EXPECT_EQ (record["name"].toString(), "Big Room");
    EXPECT_EQ ((int) record["channels"], 2);
    EXPECT_DOUBLE_EQ ((double) record["seconds"], 0.1);
    EXPECT_DOUBLE_EQ ((double) record["sampleRate"], 48000.0);

    // Fixes the order of the fields and the number format as well as the values; true asks for
    // one-line output.
    EXPECT_EQ (juce::JSON::toString (irEntryToJson (first), true),
               "{\"sha256\": \"" + first.sha256 + "\", \"name\": \"Big Room\", \"channels\": 2, \"seconds\": 0.1, \"sampleRate\": 48000.0}");
}

TEST (ImpulseLibrary, LocateMatchesOnlyTheMissingContent)
{
    ScratchFolder temp;
    const auto library = temp.folder.getChildFile ("library");
    const auto right = shortIr (temp.folder.getChildFile ("right.wav"), 0);
    const auto wrong = shortIr (temp.folder.getChildFile ("wrong.wav"), 5);
    const auto expected = sha256OfFile (right);

    IrEntry refused;
    // The expected hash is in capitals on purpose: the refusal is about the content, since the
    // same spelling is accepted for the right file below.
    EXPECT_EQ (importImpulseToLibrary (wrong, refused, expected.toUpperCase(), library).getErrorMessage(),
               "This file is not the missing IR: its content (SHA-256) is different.");
    // The check comes before the library is touched: a refused file does not even create the
    // folder.
    EXPECT_FALSE (library.exists());

    IrEntry located;
    ASSERT_TRUE (importImpulseToLibrary (right, located, expected.toUpperCase(), library).wasOk());
    EXPECT_EQ (located.sha256, expected);
    EXPECT_TRUE (library.getChildFile (expected + ".wav").hasIdenticalContentTo (right));
}

TEST (ImpulseLibrary, ListingIsNaturalOrderOfValidMatchingFiles)
{
    ScratchFolder temp;
    const auto library = temp.folder.getChildFile ("library");
    // Given out of order: natural order puts 2 before 10, which plain text order would not, and
    // ignores the small h of hall 2.
    const char* names[] = { "Hall 10", "hall 2", "Hall 1", "Plate" };
    juce::StringArray hashes;
    for (int i = 0; i < 4; ++i)
    {
        IrEntry entry;
        // The seed i gives the four files different contents; equal ones would share a hash and
        // collapse into one entry.
        ASSERT_TRUE (importImpulseToLibrary (shortIr (temp.folder.getChildFile (juce::String (names[i]) + ".wav"), i), entry, {}, library).wasOk());
        hashes.add (entry.sha256);
    }
    // Not listed: a file under another valid hash than its content's, an upper-case hex name, a
    // valid name over content that is no impulse response.
    const auto stray = shortIr (temp.folder.getChildFile ("stray.wav"), 9);
    // The name is 64 valid digits but not the hash of stray's content, so the listing has to
    // compare the name with the content.
    stray.copyFileTo (library.getChildFile (juce::String::repeatedString ("ab", 32) + ".wav"));
    stray.copyFileTo (library.getChildFile (sha256OfFile (stray).toUpperCase() + ".wav"));
    library.getChildFile (juce::String::repeatedString ("cd", 32) + ".wav").replaceWithText ("no wav");
    // Listed under its hash: a valid file the index does not name.
    const auto unnamedHash = sha256OfFile (stray);
    stray.copyFileTo (library.getChildFile (unnamedHash + ".wav"));

    juce::StringArray listed;
    for (const auto& entry : listImpulseLibrary (library))
        listed.add (entry.name);
    // A file without an index record is listed under its hash, which starts with 0-9 or a-f and so
    // sorts before Hall.
    EXPECT_EQ (listed.joinIntoString ("|"), unnamedHash + "|Hall 1|hall 2|Hall 10|Plate");
}

TEST (ImpulseLibrary, ADamagedIndexReadsAsEmptyAndIsRewrittenByTheNextImport)
{
    ScratchFolder temp;
    const auto library = temp.folder.getChildFile ("library");
    IrEntry entry;
    ASSERT_TRUE (importImpulseToLibrary (shortIr (temp.folder.getChildFile ("Room.wav")), entry, {}, library).wasOk());

    // The first text does not parse and the empty one holds no value; the array and the string are
    // valid JSON but not objects. The four have to end the same way.
    for (const char* damage : { "{\"unterminated\": ", "[1, 2]", "", "\"text\"" })
    {
        library.getChildFile ("library.json").replaceWithText (damage);
        const auto index = readImpulseLibraryIndex (library);
        // Even a useless index comes back as an empty object and not as void, so a caller can look
        // up hashes without testing its type.
        ASSERT_NE (index.getDynamicObject(), nullptr) << damage;
        EXPECT_EQ (index.getDynamicObject()->getProperties().size(), 0) << damage;
        const auto listed = listImpulseLibrary (library);
        ASSERT_EQ (listed.size(), 1u) << damage;
        EXPECT_EQ (listed[0].name, entry.sha256) << damage;
    }

    IrEntry again;
    // The same samples as Room.wav, so the same hash. With the old record gone there is no first
    // name to keep, and this file's name is recorded instead.
    ASSERT_TRUE (importImpulseToLibrary (shortIr (temp.folder.getChildFile ("Room Again.wav")), again, {}, library).wasOk());
    EXPECT_EQ (readImpulseLibraryIndex (library)[juce::Identifier (entry.sha256)]["name"].toString(), "Room Again");
}

TEST (ImpulseLibrary, ACopyFailingHalfwayLeavesTheLibraryFileAsItWas)
{
#if defined(_WIN32)
    VANTOR_SKIP_ON_WINDOWS ("the disk-full fixture needs a file-size limit (setrlimit), which Windows does not offer");
#else
    ScratchFolder temp;
    const auto library = temp.folder.getChildFile ("library");
    // 96000 frames x 2 channels x 3 bytes are 576,000 bytes, almost nine times the limit set
    // below, so the copy breaks off partway.
    const auto source = writeWav (temp.folder.getChildFile ("long.wav"), 2, 48000.0, 96000, 24, decay);
    const auto hash = sha256OfFile (source);
    library.createDirectory();
    // A damaged library file of that hash (wrong content) is due to be replaced.
    const auto target = library.getChildFile (hash + ".wav");
    target.replaceWithText ("damaged");

    juce::Result result = juce::Result::ok();
    IrEntry entry;
    {
        const ScopedFileSizeLimit limit (65536); // far below the source's size
        result = importImpulseToLibrary (source, entry, {}, library);
    }
    EXPECT_EQ (result.getErrorMessage(), "The IR could not be copied into the library.");
    // Writing straight into the target would have left a truncated WAV here. The old bytes have to
    // stay until a complete copy can take their place.
    EXPECT_EQ (target.loadFileAsString(), "damaged");
    EXPECT_EQ (fileNamesIn (library).joinIntoString (","), hash + ".wav");

    // A file with the right name is not taken as proof: its content does not match the hash, so
    // this import replaces it.
    ASSERT_TRUE (importImpulseToLibrary (source, entry, {}, library).wasOk());
    EXPECT_TRUE (target.hasIdenticalContentTo (source));
#endif
}

// importCompanionImpulses returns the hashes that are still missing after it has looked in the
// library and in the preset's folder, where a companion is named by its hash.
TEST (ImpulseLibrary, CompanionsFillWhatThePresetNeeds)
{
    ScratchFolder temp;
    const auto library = temp.folder.getChildFile ("library");
    const auto presetFolder = temp.folder.getChildFile ("exported");
    presetFolder.createDirectory();
    const auto ir = shortIr (temp.folder.getChildFile ("ir.wav"));
    const auto hash = sha256OfFile (ir);

    // Neither in the library nor beside the preset: missing.
    EXPECT_EQ (importCompanionImpulses (*presetNeeding (hash), presetFolder, library).joinIntoString (","), hash);

    // Beside the preset: imported, nothing missing; afterwards it is in the library.
    ir.copyFileTo (presetFolder.getChildFile (hash + ".wav"));
    EXPECT_TRUE (importCompanionImpulses (*presetNeeding (hash), presetFolder, library).isEmpty());
    EXPECT_TRUE (library.getChildFile (hash + ".wav").hasIdenticalContentTo (ir));
    // With the companion deleted, the library copy is the one place left that can satisfy the
    // preset.
    presetFolder.getChildFile (hash + ".wav").deleteFile();
    EXPECT_TRUE (importCompanionImpulses (*presetNeeding (hash), presetFolder, library).isEmpty());

    // A companion whose content is another IR does not stand in for the missing one.
    const auto otherHash = juce::String::repeatedString ("e", 64);
    // The file name claims otherHash but the content hashes to something else, so the file is not
    // accepted and the hash stays on the missing list.
    ir.copyFileTo (presetFolder.getChildFile (otherHash + ".wav"));
    EXPECT_EQ (importCompanionImpulses (*presetNeeding (otherHash), presetFolder, library).joinIntoString (","), otherHash);
}

// Chunk sizes are taken as declared only when the chunk fits in the file: a few bytes that claim a
// 2 GiB chunk are refused on the claim (the reader would allocate and read that much first), while a
// last chunk without its pad byte and bytes after the RIFF form are read as before.
TEST (ImpulseLibrary, ChunksClaimingMoreThanTheFileAreRefusedOnTheirDeclaredSize)
{
    ScratchFolder temp;
    juce::MemoryBlock wav;
    ASSERT_TRUE (shortIr (temp.folder.getChildFile ("plain.wav")).loadFileAsData (wav));
    const juce::String notWav ("Only WAV files can be imported as an Wraith IR.");

    /** The WAV with bytes appended, inside the RIFF form (its length grown) or after it. */
    auto withTail = [&wav] (const juce::MemoryBlock& tail, bool insideForm) {
        juce::MemoryBlock bytes (wav);
        bytes.append (tail.getData(), tail.getSize());
        if (insideForm)
        {
            // The RIFF length leaves out the 8 bytes of the form's id and of the length itself,
            // and sits little-endian at offset 4. Without this update the tail lies after the
            // form.
            const auto formLength = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (bytes.getSize() - 8));
            bytes.copyFrom (&formLength, 4, 4);
        }
        return bytes;
    };
    // declared goes into the chunk header and present is the number of bytes that really follow,
    // so the two can disagree.
    auto chunk = [] (const char* id, juce::uint32 declared, int present) {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.writeInt ((int) declared);
        out.writeRepeatedByte (0x20, (size_t) present);
        return out.getMemoryBlock();
    };
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        juce::String expected;
    };
    // A declared 17 over 16 bytes present is one too many and is refused. An odd chunk of 3 bytes
    // would normally be followed by a pad byte; at the end of the file its absence is accepted.
    // The last case makes the same claim as the second, but the form's length was not grown, so
    // the claim lies outside what is read.
    const Case cases[] = {
        { "plain", wav, {} },
        { "bext claiming 2 GiB after the samples", withTail (chunk ("bext", 0x7ffffff0u, 16), true), notWav },
        { "LIST claiming 2 GiB", withTail (chunk ("LIST", 0x7ffffff0u, 16), true), notWav },
        { "an unknown chunk claiming 4 GiB", withTail (chunk ("zzzz", 0xfffffff0u, 16), true), notWav },
        { "bext one byte longer than the file", withTail (chunk ("bext", 17, 16), true), notWav },
        { "a last odd chunk without its pad byte", withTail (chunk ("zzzz", 3, 3), true), {} },
        { "a whole bext", withTail (chunk ("bext", 602, 602), true), {} },
        { "a 2 GiB claim after the RIFF form", withTail (chunk ("bext", 0x7ffffff0u, 16), false), {} },
    };
    for (const auto& c : cases)
    {
        IrEntry entry;
        EXPECT_EQ (validateImpulseBytes (c.bytes, "crafted.wav", entry).getErrorMessage(), c.expected) << c.what;
    }
}

namespace
{
constexpr const char* secondImporterVariable = "VANTOR_TEST_SECOND_IR_IMPORTER";
constexpr int importsPerProcess = 40;

/** Writes importsPerProcess IRs of its own (seeds from firstSeed), signals ready, waits for go beside
    them, then imports them all into the library. */
void importManyAfterGo (const juce::File& library, const juce::File& sources, int firstSeed, const juce::File& ready, const juce::File& go)
{
    juce::Array<juce::File> files;
    sources.createDirectory();
    // The files are written before ready is signalled, so that the time after go is spent on
    // imports, which is where the two processes are meant to collide.
    for (int i = 0; i < importsPerProcess; ++i)
        files.add (shortIr (sources.getChildFile ("ir-" + juce::String (firstSeed + i) + ".wav"), firstSeed + i));
    ready.create();
    // Polls every 5 ms and gives up after about 60 s, so a partner that died does not hang the
    // test.
    for (int waited = 0; ! go.existsAsFile() && waited < 60000; waited += 5)
        juce::Thread::sleep (5);
    ASSERT_TRUE (go.existsAsFile());
    for (const auto& file : files)
    {
        IrEntry entry;
        const auto imported = importImpulseToLibrary (file, entry, {}, library);
        ASSERT_TRUE (imported.wasOk()) << file.getFileName() << ": " << imported.getErrorMessage();
    }
}
} // namespace

// Each import reads the index, adds its record and writes it back: two processes importing at once
// must both find their records afterwards, and leave no temporary file behind.
TEST (ImpulseLibrary, TwoProcessesImportingAtOnceKeepEveryRecord)
{
    ScratchFolder temp;
    const auto library = temp.folder.getChildFile ("library");
    const auto ready = temp.folder.getChildFile ("second-ready"), go = temp.folder.getChildFile ("go");
    juce::ChildProcess second;
    {
        // The second process is this test binary running the importer below.
        const ScopedEnvironment role (secondImporterVariable, temp.folder.getFullPathName());
        // A child process inherits the environment as it is at its start, so the variable has to
        // be set for this call and no longer.
        ASSERT_TRUE (startThisBinaryRunning (second, "ImpulseLibrary.SecondImporterProcess"));
    }
    // A thread of its own waits for the child, because this one is about to block in
    // importManyAfterGo. It creates go even after its wait has run out, which releases this
    // process to import.
    auto both = std::async (std::launch::async, [&] {
        for (int waited = 0; ! ready.existsAsFile() && waited < 60000; waited += 5)
            juce::Thread::sleep (5);
        go.create();
    });
    // Seeds 0 to 39 here and 1000 to 1039 in the child keep the contents of the two sets apart, so
    // 80 different hashes are due.
    importManyAfterGo (library, temp.folder.getChildFile ("first"), 0, temp.folder.getChildFile ("first-ready"), go);
    both.wait();
    // Reads to the end of the child's output before waiting for it; a child blocked on a full pipe
    // would otherwise not finish.
    const auto output = second.readAllProcessOutput();
    ASSERT_TRUE (second.waitForProcessToFinish (120000));
    EXPECT_EQ (second.getExitCode(), 0u) << output;
    // A skipped test also exits with 0, so this text is needed to show that the child really
    // imported.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;

    const auto index = readImpulseLibraryIndex (library);
    // 2 x 40 = 80. If one process wrote back an index it had read before the other's last write,
    // records would be lost and the count would fall short.
    EXPECT_EQ (index.getDynamicObject()->getProperties().size(), 2 * importsPerProcess);
    EXPECT_EQ ((int) listImpulseLibrary (library).size(), 2 * importsPerProcess);
    // An entry without a record is listed under its hash, which cannot begin with "ir-".
    for (const auto& entry : listImpulseLibrary (library))
        EXPECT_TRUE (entry.name.startsWith ("ir-")) << entry.sha256 << " has no record of its name";
    EXPECT_EQ (fileNamesIn (library).size(), 2 * importsPerProcess + 1) << "a temporary file was left: "
                                                                          << fileNamesIn (library).joinIntoString (" ");
}

// The other side of the test above; on its own (no role variable) it has nothing to do.
TEST (ImpulseLibrary, SecondImporterProcess)
{
    const char* folder = std::getenv (secondImporterVariable);
    // Skipping, not returning, keeps the line that reports 1 passed test out of a run without the
    // role; the parent test relies on that.
    if (folder == nullptr)
        GTEST_SKIP() << "runs only as the second process of TwoProcessesImportingAtOnceKeepEveryRecord";
    const juce::File shared (juce::String::fromUTF8 (folder));
    // The library and go are shared with the parent; the source folder, the ready file and the
    // seeds are the child's own.
    importManyAfterGo (shared.getChildFile ("library"), shared.getChildFile ("second"), 1000, shared.getChildFile ("second-ready"),
                       shared.getChildFile ("go"));
}
