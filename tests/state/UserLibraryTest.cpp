// The user library file: where it lives, what a load accepts, and that a save replaces the file
// whole, even when the write fails halfway or another process saves at the same moment.
#include "state/LibraryFixtures.h"
#include "kit/TestPlatform.h"
#include "state/UserLibrary.h"
#include "state/UserFolders.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
/** A library object of about the given size whose every entry names its owner. */
juce::var libraryOf (const juce::String& owner, int entries)
{
    juce::Array<juce::var> items;
    for (int i = 0; i < entries; ++i)
        items.add (owner + "-" + juce::String (i) + "-" + juce::String::repeatedString ("x", 40));
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("owner", owner);
    object->setProperty ("items", items);
    return juce::var (object.release());
}

/** True when the library is one of the two writers' whole documents. */
bool isWholeLibraryOf (const juce::var& library, int entries)
{
    const auto owner = library.getProperty ("owner", {}).toString();
    const auto* items = library.getProperty ("items", {}).getArray();
    if ((owner != "first" && owner != "second") || items == nullptr || items->size() != entries)
        return false;
    for (int i = 0; i < entries; ++i)
        if (! (*items)[i].toString().startsWith (owner + "-" + juce::String (i) + "-"))
            return false;
    return true;
}

constexpr int processEntries = 40000; // about 2 MB of text: each save takes a while
constexpr int processRounds = 30;
const char* const secondWriterVariable = "VANTOR_TEST_SECOND_LIBRARY_WRITER";

/** Saves its own library over and over; every load in between must be one whole library. */
void saveAndCheckRepeatedly (const juce::String& owner, const juce::File& file)
{
    const auto library = libraryOf (owner, processEntries);
    for (int round = 0; round < processRounds; ++round)
    {
        ASSERT_TRUE (saveUserLibrary (library, file).wasOk()) << owner;
        juce::var read;
        ASSERT_TRUE (loadUserLibrary (file, read).wasOk()) << owner;
        ASSERT_TRUE (isWholeLibraryOf (read, processEntries)) << owner;
    }
}
} // namespace

TEST (UserLibrary, FileLocationTakesOnlyAnAbsoluteEnvironmentPath)
{
    const auto familyFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                .getChildFile ("Quillon Works/Vantor/User Library.json");
    struct Case
    {
        std::optional<juce::String> value;
        juce::File expected;
    };
    const Case cases[] = {
        { std::nullopt, familyFile },
        { juce::String(), familyFile },
        { juce::String ("relative/library.json"), familyFile },
        { absolutePathFor ("/somewhere/lib.json"), juce::File (absolutePathFor ("/somewhere/lib.json")) },
    };
    for (const auto& c : cases)
    {
        const ScopedEnvironment environment ("VANTOR_USER_LIBRARY", c.value);
        EXPECT_EQ (userLibraryFile(), c.expected) << c.value.value_or ("(unset)");
    }
}

TEST (UserLibrary, LoadTable)
{
    ScratchFolder temp;
    const auto path = [&] (const char* name) { return temp.folder.getChildFile (name).getFullPathName(); };
    temp.write ("object.json", "{\"favourites\": [1, 2], \"name\": \"mine\"}");
    temp.write ("empty.json", "");
    temp.write ("array.json", "[1, 2, 3]");
    temp.write ("text.json", "not json");
    temp.write ("deep.json", juce::String::repeatedString ("[", 5000));
    {
        juce::FileOutputStream big (temp.folder.getChildFile ("big.json"));
        big.writeRepeatedByte (' ', (size_t) maxUserLibraryBytes - 1);
        big << "{}";
    }

    struct Case
    {
        const char* file;
        juce::String expected; // empty: success
        bool hasLibrary;
    };
    const Case cases[] = {
        { "missing.json", {}, false },
        { "object.json", {}, true },
        { "empty.json", "The user library file is damaged: " + path ("empty.json"), false },
        { "array.json", "The user library file is damaged: " + path ("array.json"), false },
        { "text.json", "The user library file is damaged: " + path ("text.json"), false },
        { "deep.json", "The user library file is damaged: " + path ("deep.json"), false },
        { "big.json", "The user library is larger than 16 MiB.", false },
    };
    for (const auto& c : cases)
    {
        juce::var out ("stale");
        const auto result = loadUserLibrary (temp.folder.getChildFile (c.file), out);
        EXPECT_EQ (result.getErrorMessage(), c.expected) << c.file;
        EXPECT_EQ (out.getDynamicObject() != nullptr, c.hasLibrary) << c.file;
        EXPECT_EQ (out.isVoid(), ! c.hasLibrary) << c.file;
    }
}

TEST (UserLibrary, SaveTable)
{
    ScratchFolder temp;
    const auto blocker = temp.write ("blocker", "a file where a folder should be");
    juce::Array<juce::var> array { 1, 2 };
    auto oversized = std::make_unique<juce::DynamicObject>();
    oversized->setProperty ("blob", juce::String::repeatedString ("y", (int) maxUserLibraryBytes));

    struct Case
    {
        const char* what;
        juce::var library;
        juce::File file;
        juce::String expected; // empty: success
    };
    const Case cases[] = {
        { "an object into a new folder", libraryOf ("first", 3), temp.folder.getChildFile ("new/sub/lib.json"), {} },
        { "an array", juce::var (array), temp.folder.getChildFile ("array.json"), "The user library must be an object." },
        { "a string", juce::var ("text"), temp.folder.getChildFile ("string.json"), "The user library must be an object." },
        { "above 16 MiB", juce::var (oversized.release()), temp.folder.getChildFile ("big.json"), "The user library would exceed 16 MiB." },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (saveUserLibrary (c.library, c.file).getErrorMessage(), c.expected) << c.what;
        EXPECT_EQ (c.file.existsAsFile(), c.expected.isEmpty()) << c.what;
    }

    // A folder that cannot be created gives the creation's own message and writes nothing.
    const auto blocked = saveUserLibrary (libraryOf ("first", 1), blocker.getChildFile ("lib.json"));
    EXPECT_TRUE (blocked.failed());
    EXPECT_TRUE (blocked.getErrorMessage().isNotEmpty());
    EXPECT_EQ (blocker.loadFileAsString(), "a file where a folder should be");

    // The saved file is one line of UTF-8 without a byte-order mark, and reads back as saved.
    const auto saved = temp.folder.getChildFile ("new/sub/lib.json");
    juce::MemoryBlock bytes;
    saved.loadFileAsData (bytes);
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_NE ((unsigned char) bytes[0], 0xef);
    EXPECT_FALSE (saved.loadFileAsString().containsAnyOf ("\r\n"));
    juce::var read;
    ASSERT_TRUE (loadUserLibrary (saved, read).wasOk());
    EXPECT_EQ (juce::JSON::toString (read, true), juce::JSON::toString (libraryOf ("first", 3), true));
    EXPECT_EQ (fileNamesIn (saved.getParentDirectory()).joinIntoString (","), "lib.json");
}

TEST (UserLibrary, AWriteFailingHalfwayLeavesTheOldFileWhole)
{
#if defined(_WIN32)
    VANTOR_SKIP_ON_WINDOWS ("the disk-full fixture needs a file-size limit (setrlimit), which Windows does not offer");
#else
    ScratchFolder temp;
    const auto file = temp.folder.getChildFile ("lib.json");
    ASSERT_TRUE (saveUserLibrary (libraryOf ("first", 10), file).wasOk());
    const auto before = file.loadFileAsString();

    juce::Result result = juce::Result::ok();
    {
        // The new text is far larger than the limit: its write stops partway through.
        const ScopedFileSizeLimit limit (8192);
        result = saveUserLibrary (libraryOf ("second", 2000), file);
    }
    EXPECT_EQ (result.getErrorMessage(), "Could not write the user library.");
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (fileNamesIn (temp.folder).joinIntoString (","), "lib.json"); // no temporary left behind
#endif
}

TEST (UserLibrary, TwoProcessesSavingAtOnceLeaveOneCompleteFile)
{
    ScratchFolder temp;
    const auto file = temp.folder.getChildFile ("shared/User Library.json");
    const ScopedEnvironment library ("VANTOR_USER_LIBRARY", file.getFullPathName());

    juce::ChildProcess second;
    {
        // The second process is this test binary running the writer below; it inherits the variables.
        const ScopedEnvironment role (secondWriterVariable, juce::String ("1"));
        ASSERT_TRUE (startThisBinaryRunning (second, "UserLibrary.SecondWriterProcess"));
    }
    saveAndCheckRepeatedly ("first", userLibraryFile());

    const auto output = second.readAllProcessOutput();
    ASSERT_TRUE (second.waitForProcessToFinish (120000));
    EXPECT_EQ (second.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;

    juce::var read;
    ASSERT_TRUE (loadUserLibrary (file, read).wasOk());
    EXPECT_TRUE (isWholeLibraryOf (read, processEntries));
    EXPECT_EQ (fileNamesIn (file.getParentDirectory()).joinIntoString (","), "User Library.json");
}

// The other side of the test above; on its own (no role variable) it has nothing to do.
TEST (UserLibrary, SecondWriterProcess)
{
    if (std::getenv (secondWriterVariable) == nullptr)
        GTEST_SKIP() << "runs only as the second process of TwoProcessesSavingAtOnceLeaveOneCompleteFile";
    saveAndCheckRepeatedly ("second", userLibraryFile());
}
