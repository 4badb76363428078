// Files from outside that are FIFOs: opening one for reading blocks until a writer comes, so each
// reader must refuse it as it refuses a missing or unreadable file, at once. A reader that does block
// is released by a writer after a generous wait, so the test fails instead of hanging.
#include "framework/RegularFileRead.h"
#include "state/FactoryPresets.h"
#include "state/ImpulseLibrary.h"
#include "state/LibraryFixtures.h"
#include "state/PresetImport.h"
#include "state/PresetXml.h"
#include "state/UserLibrary.h"

#include <gtest/gtest.h>

#include "kit/TestPlatform.h"

#if defined(_WIN32)
// These two names are the same as those registered for other platforms, so a filter that names a
// test matches on either.
TEST (NonRegularFiles, ReadingOneReportsItMissing)
{
    VANTOR_SKIP_ON_WINDOWS ("FIFOs do not exist on Windows");
}

TEST (NonRegularFiles, EveryOutsideReaderRefusesAFifoLikeAMissingFile)
{
    VANTOR_SKIP_ON_WINDOWS ("FIFOs do not exist on Windows");
}
#else
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantor;
using namespace vantor::test;

namespace
{
// "ab" 32 times makes 64 characters, the length of a SHA-256 digest in hexadecimal. The FIFOs that
// pose as library or companion files are named after it, and the companion case also puts it into
// the preset's sha256 attribute, so both uses must keep the same string.
const juce::String someHash = juce::String::repeatedString ("ab", 32);

juce::File makeFifo (const juce::File& file)
{
    // mkfifo creates no folders, so the parent has to exist first. It also fails on a path that is
    // already taken.
    file.getParentDirectory().createDirectory();
    EXPECT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0) << file.getFullPathName();
    return file;
}

/** Runs fn on a thread; true when it returned within the guard. Otherwise every FIFO gets a writer that
    closes at once (the blocked reader sees an empty file) and false is returned after fn ends. */
bool returnsWithoutBlocking (const std::function<void()>& fn, const juce::Array<juce::File>& fifos)
{
    // launch::async forces a separate thread; a deferred call would never report ready to
    // wait_for. The future's destructor waits for fn to end, so a reader that is still blocked has
    // to be released before this function can return.
    auto done = std::async (std::launch::async, fn);
    if (done.wait_for (std::chrono::seconds (20)) == std::future_status::ready)
        return true;
    // One release may not be enough, since fn can open a FIFO again, so each round visits them all
    // until fn has ended. With O_NONBLOCK, opening for writing fails at once when nobody has the
    // FIFO open for reading; the negative descriptor is skipped and the next round tries again.
    while (done.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
        for (const auto& fifo : fifos)
            if (const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close (fd);
    return false;
}
} // namespace

TEST (NonRegularFiles, ReadingOneReportsItMissing)
{
    ScratchFolder temp;
    const auto fifo = makeFifo (temp.folder.getChildFile ("pipe"));
    const auto text = temp.write ("text.txt", "twelve bytes");
    EXPECT_FALSE (isRegularFile (fifo));
    EXPECT_FALSE (isRegularFile (temp.folder));
    EXPECT_FALSE (isRegularFile (temp.folder.getChildFile ("absent")));
    EXPECT_TRUE (isRegularFile (text));

    RegularFileRead read;
    // The lambda writes to read on the other thread. The helper comes back only once fn has ended,
    // on either path, so nothing writes to it during the checks that follow.
    ASSERT_TRUE (returnsWithoutBlocking ([&] { read = readRegularFile (fifo, 1024); }, { fifo }));
    EXPECT_EQ (read.outcome, RegularFileRead::Outcome::missing);
    EXPECT_EQ (readRegularFile (temp.folder, 1024).outcome, RegularFileRead::Outcome::missing);
    EXPECT_EQ (readRegularFile (temp.folder.getChildFile ("absent"), 1024).outcome, RegularFileRead::Outcome::missing);

    // The limit is inclusive: the text has 12 bytes, so a limit of 12 reads it whole, while 11
    // gives tooLarge and not a shortened read. In the same way an empty file passes a limit of 0
    // and counts as read, not as missing.
    const auto whole = readRegularFile (text, 12);
    ASSERT_TRUE (whole.wasRead());
    EXPECT_EQ (whole.bytes.toString(), "twelve bytes");
    EXPECT_EQ (readRegularFile (text, 11).outcome, RegularFileRead::Outcome::tooLarge);
    EXPECT_TRUE (readRegularFile (temp.write ("empty.txt", ""), 0).wasRead());
}

TEST (NonRegularFiles, EveryOutsideReaderRefusesAFifoLikeAMissingFile)
{
    ScratchFolder temp;
    const auto library = temp.folder.getChildFile ("IRs");
    const auto presets = temp.folder.getChildFile ("presets");
    const auto factory = temp.folder.getChildFile ("factory");
    library.createDirectory();

    struct Case
    {
        const char* what;
        juce::File fifo; // made just before its case runs
        std::function<void (const juce::File&)> readAndCheck; // runs on another thread; checks with EXPECT
    };
    // A refusal takes the form each reader has: an error message, an empty listing or index, or a
    // hash reported as missing. An ASSERT inside a lambda leaves only that lambda, so the loop
    // still deletes the FIFO and goes on to the next case.
    const Case cases[] = {
        { "an IR file", temp.folder.getChildFile ("chosen.wav"),
          [] (const juce::File& f) {
              IrEntry entry;
              EXPECT_EQ (validateImpulseFile (f, entry).getErrorMessage(), "The IR file does not exist.");
          } },
        { "an IR to import", temp.folder.getChildFile ("import.wav"),
          [library] (const juce::File& f) {
              IrEntry entry;
              EXPECT_EQ (importImpulseToLibrary (f, entry, {}, library).getErrorMessage(), "The IR file does not exist.");
          } },
        { "a library file named like an IR", library.getChildFile (someHash + ".wav"),
          [library] (const juce::File&) { EXPECT_TRUE (listImpulseLibrary (library).empty()); } },
        { "the IR index", library.getChildFile ("library.json"),
          [library] (const juce::File&) {
              const auto index = readImpulseLibraryIndex (library);
              ASSERT_NE (index.getDynamicObject(), nullptr);
              EXPECT_EQ (index.getDynamicObject()->getProperties().size(), 0);
          } },
        { "the user library", temp.folder.getChildFile ("User Library.json"),
          [] (const juce::File& f) {
              juce::var out;
              EXPECT_EQ (loadUserLibrary (f, out).getErrorMessage(), "The user library file is damaged: " + f.getFullPathName());
              EXPECT_TRUE (out.isVoid());
          } },
        { "a native preset to import", presets.getChildFile ("chosen.vantorpreset"),
          [library] (const juce::File& f) {
              ImportedPreset out;
              EXPECT_EQ (readPresetForImport (f, library, out).getErrorMessage(), importSizeMessage);
          } },
        { "a foreign preset to import", presets.getChildFile ("chosen.qxrpreset"),
          [library] (const juce::File& f) {
              ImportedPreset out;
              EXPECT_EQ (readPresetForImport (f, library, out).getErrorMessage(), importSizeMessage);
          } },
        { "a preset file", presets.getChildFile ("rack.vantorpreset"),
          [] (const juce::File& f) {
              std::unique_ptr<juce::XmlElement> root;
              EXPECT_EQ (parsePresetFile (f, root).getErrorMessage(), "Preset missing or exceeds 4 MiB");
          } },
        { "a factory preset", factory.getChildFile ("Warm_Bus.vantorpreset"),
          [factory] (const juce::File&) {
              // size() of a juce::var is 0 for an empty array and also for a value that is no
              // array, so the check says only that no preset is listed. The lookup by name then
              // has to answer as it does for a name it does not know.
              const auto index = factoryPresetIndex (factory);
              EXPECT_EQ (index["presets"].size(), 0);
              std::unique_ptr<juce::XmlElement> root;
              EXPECT_EQ (readFactoryPreset (factory, "Warm_Bus", root).getErrorMessage(), unknownFactoryPresetMessage);
          } },
        { "an IR companion beside a preset", presets.getChildFile (someHash + ".wav"),
          [presets, library] (const juce::File&) {
              // The module refers to someHash, the name under which the FIFO lies beside the
              // preset. The library case's FIFO of that name has been deleted by now, so the hash
              // has to come back as missing.
              const auto preset = juce::parseXML ("<VantorPreset><Modules><Module typeId=\"wraith\"><WraithIR assetId=\"QWX_IR_USER\" sha256=\""
                                                  + someHash + "\"/></Module></Modules></VantorPreset>");
              EXPECT_EQ (importCompanionImpulses (*preset, presets, library), juce::StringArray (someHash));
          } },
    };
    for (const auto& c : cases)
    {
        makeFifo (c.fifo);
        EXPECT_TRUE (returnsWithoutBlocking ([&c] { c.readAndCheck (c.fifo); }, { c.fifo })) << c.what << " blocked the reader";
        c.fifo.deleteFile(); // each case sees only its own FIFO
    }
}
#endif
