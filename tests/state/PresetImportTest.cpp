// Reading a preset the user picked: the size bound, the route its extension decides, the screen
// before the parser, and the impulse responses that came with it.
#include "state/ImpulseLibrary.h"
#include "state/LibraryFixtures.h"
#include "state/PresetImport.h"
#include "state/StateFixtures.h"
#include "state/foreign/QxrPreset.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
const juce::String nativeText = preset (module (uuidA, "gluebox"));
const juce::String emptyForeignText =
    R"({"schema_version": 7, "modules": {"input": {}, "output": {}}, "effect_order": "", "removed_modules": ""})";

/** The native preset padded with a comment to exactly the given size. */
juce::File presetOfSize (const ScratchFolder& scratch, juce::int64 bytes)
{
    // Placed after the root element, the padding adds size without changing the preset. Lengths
    // are taken in UTF-8 bytes because the bound is on the file: the filler is what remains after
    // the head and the 3 bytes that close the comment, one byte for each x.
    const auto head = nativeText + "<!--";
    const auto tail = juce::String ("-->");
    const auto padding = bytes - (juce::int64) head.getNumBytesAsUTF8() - (juce::int64) tail.getNumBytesAsUTF8();
    return scratch.write ("sized.vantorpreset", head + juce::String::repeatedString ("x", (int) padding) + tail);
}

} // namespace

TEST (PresetImport, TakesFilesUpToFourMebibytes)
{
    const ScratchFolder scratch;
    const auto irs = scratch.folder.getChildFile ("irs");
    // 4194304 is 4 * 1024 * 1024 and still accepted; one byte more is not. The size on disk is
    // asserted first, since a file that missed the bound would prove nothing about it.
    for (const auto& [bytes, accepted] : { std::pair<juce::int64, bool> { 4194304, true }, { 4194305, false } })
    {
        const auto file = presetOfSize (scratch, bytes);
        ASSERT_EQ (file.getSize(), bytes);
        ImportedPreset imported;
        const auto read = readPresetForImport (file, irs, imported);
        EXPECT_EQ (read.wasOk(), accepted) << bytes << ": " << read.getErrorMessage();
        if (! accepted)
        {
            EXPECT_EQ (read.getErrorMessage(), importSizeMessage);
        }
        EXPECT_EQ (imported.tree != nullptr, accepted);
    }
    // A file that is not there gets the same message as one that is too large, so the message does
    // not tell the two apart.
    ImportedPreset imported;
    EXPECT_EQ (readPresetForImport (scratch.folder.getChildFile ("absent.vantorpreset"), irs, imported).getErrorMessage(), importSizeMessage);
}

TEST (PresetImport, TheExtensionDecidesTheRoute)
{
    const ScratchFolder scratch;
    // 200000 characters, far under the size bound, so the refusal has to come from the nesting and
    // not from the size.
    const auto deepJson = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    struct Case
    {
        const char* fileName;
        juce::String text;
        const char* refusal; // none: read as a native preset
    };
    // The message tells which route answered: qxrNotAPresetMessage stands for the foreign one,
    // notNativePresetMessage for the native one. So the native text is refused once it is saved as
    // .json, although the same text passes under .xml, and JSON under .vantorpreset is refused as
    // not native. The .qxrpreset extension counts in capitals too, and a name with no extension
    // goes the native way.
    const Case cases[] {
        { "rack.vantorpreset", nativeText, nullptr },
        { "rack.xml", nativeText, nullptr },
        { "rack", nativeText, nullptr },
        { "native-saved-as.json", nativeText, qxrNotAPresetMessage },
        { "rack.qxrpreset", R"({"version": 7})", qxrNotAPresetMessage },
        { "upper.QXRPRESET", R"({"version": 7})", qxrNotAPresetMessage },
        { "not-json.json", "no json here", qxrNotAPresetMessage },
        { "deep.json", deepJson, qxrNotAPresetMessage },
        { "deep-object.qxrpreset", juce::String::repeatedString (R"({"a":)", 100000), qxrNotAPresetMessage },
        { "foreign.qxrpreset", emptyForeignText, nullptr },
        { "foreign.json", emptyForeignText, nullptr },
        { "foreign-as.vantorpreset", R"({"version": 7})", notNativePresetMessage },
    };
    for (const auto& c : cases)
    {
        ImportedPreset imported;
        const auto read = readPresetForImport (scratch.write (c.fileName, c.text), scratch.folder.getChildFile ("irs"), imported);
        SCOPED_TRACE (c.fileName);
        if (c.refusal == nullptr)
        {
            ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
            // Holds for the foreign texts as well: they come back translated, under the native
            // root element.
            EXPECT_TRUE (imported.tree->hasTagName ("VantorPreset"));
        }
        else
        {
            EXPECT_EQ (read.getErrorMessage(), c.refusal);
            EXPECT_EQ (imported.tree, nullptr);
        }
    }
}

TEST (PresetImport, RefusesDeclarationsAndOtherDocumentsAsNotNative)
{
    const ScratchFolder scratch;
    // Declarations, a wrong root, plain words, deep nesting and an empty file all share one
    // message. An empty file is thus told apart from an absent one, which gets importSizeMessage.
    const juce::String texts[] {
        "<?xml version=\"1.0\"?><!DOCTYPE VantorPreset [<!ENTITY a \"aaaa\">]>" + nativeText,
        nativeText.replace ("<Modules>", "<Modules><!ENTITY x \"y\">"),
        "<!DOCTYPE VantorPreset SYSTEM \"file:///etc/passwd\"><VantorPreset/>",
        "<OtherRoot><VantorPreset/></OtherRoot>",
        "not xml at all",
        juce::String::repeatedString ("<a>", 5000) + juce::String::repeatedString ("</a>", 5000),
        {},
    };
    for (const auto& text : texts)
    {
        ImportedPreset imported;
        const auto read = readPresetForImport (scratch.write ("file.vantorpreset", text), scratch.folder.getChildFile ("irs"), imported);
        // Only the first 80 characters go into the failure output, as the nested text is 35000
        // long.
        EXPECT_EQ (read.getErrorMessage(), notNativePresetMessage) << text.substring (0, 80);
        EXPECT_EQ (imported.tree, nullptr);
    }
}

TEST (PresetImport, BringsCompanionImpulsesAndListsTheMissing)
{
    const ScratchFolder scratch;
    const auto library = scratch.folder.getChildFile ("library");
    const auto presetFolder = scratch.folder.getChildFile ("export");
    presetFolder.createDirectory();

    IrEntry beside, elsewhere;
    ASSERT_TRUE (validateImpulseFile (shortIr (scratch.folder.getChildFile ("beside.wav"), 1), beside).wasOk());
    ASSERT_TRUE (validateImpulseFile (shortIr (scratch.folder.getChildFile ("elsewhere.wav"), 2), elsewhere).wasOk());
    // A companion is found by its name, the SHA-256 followed by .wav, in the preset's own folder.
    // elsewhere.wav keeps its plain name one folder up, so its hash has to be reported as missing.
    ASSERT_TRUE (scratch.folder.getChildFile ("beside.wav").copyFileTo (presetFolder.getChildFile (beside.sha256 + ".wav")));

    const auto ir = [] (const juce::String& hash) { return "<WraithIR assetId=\"QWX_IR_USER\" sha256=\"" + hash + "\"/>"; };
    const auto text = preset (module (uuidA, "wraith", {}, ir (beside.sha256)) + module (uuidB, "wraith", {}, ir (elsewhere.sha256)));
    ImportedPreset imported;
    const auto read = readPresetForImport (scratch.write ("export/rack.vantorpreset", text), library, imported);
    // An impulse response that cannot be found does not fail the read; its hash is listed in
    // missingImpulses instead.
    ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
    EXPECT_EQ (imported.missingImpulses, juce::StringArray (elsewhere.sha256));
    EXPECT_TRUE (library.getChildFile (beside.sha256 + ".wav").existsAsFile());
    EXPECT_FALSE (library.getChildFile (elsewhere.sha256 + ".wav").exists());

    // The second time the first is in the library already; the other still lacks.
    ImportedPreset again;
    ASSERT_TRUE (readPresetForImport (presetFolder.getChildFile ("rack.vantorpreset"), library, again).wasOk());
    EXPECT_EQ (again.missingImpulses, juce::StringArray (elsewhere.sha256));
}

TEST (PresetImport, TranslatesLongForeignKeyListsInOnePass)
{
    // Close to the size bound: every key of the order is removed, so the rack stays empty. Lists this
    // long must not cost a walk from the start of the text per entry.
    const ScratchFolder scratch;
    juce::StringArray keys;
    // The keys k0 to k189999 joined by commas give 1408889 characters. The list is used twice, so
    // the text comes to about 2.8 MB, between the two bounds asserted below. Walking from the
    // start for each entry would pass some 700000 characters on average, over 100 billion steps
    // for one list.
    for (int i = 0; i < 190000; ++i)
        keys.add ("k" + juce::String (i));
    const auto list = keys.joinIntoString (",");
    const auto text = R"({"schema_version": 7, "modules": {"input": {}, "output": {}}, "effect_order": ")" + list
                    + R"(", "removed_modules": ")" + list + R"("})";
    ASSERT_LE (text.getNumBytesAsUTF8(), (size_t) 4194304);
    ASSERT_GE (text.getNumBytesAsUTF8(), (size_t) 2500000);

    // The clock starts before the file is written, so the limit of 10 seconds covers the write as
    // well as the read and the translation.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    ImportedPreset imported;
    const auto read = readPresetForImport (scratch.write ("long.qxrpreset", text), scratch.folder.getChildFile ("irs"), imported);
    ASSERT_TRUE (read.wasOk()) << read.getErrorMessage();
    EXPECT_EQ (imported.tree->getChildByName ("Modules")->getNumChildElements(), 0);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 10000.0);
}
