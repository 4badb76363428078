/*
 * Takes preset files from disk through parsePresetFile to an XML tree and, where that succeeds,
 * through readPresetXml into a PresetModel. A refused file has to come back with its message and a
 * null root, so that nothing reaches the model. The files are written into a folder of the test's
 * own, which is deleted when its TempFolder goes, and presetOfSize builds the two that sit on
 * either side of the 4 MiB bound.
 */
#include "state/StateFixtures.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
struct TempFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vantor-state-test-" + juce::Uuid().toDashedString());
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File write (const char* name, const juce::String& text) const
    {
        auto file = folder.getChildFile (name);
        // Written as UTF-8 without a byte order mark and, with a null line ending, without
        // rewriting line breaks, so the file holds exactly the bytes of text, as the size tests
        // need.
        file.replaceWithText (text, false, false, nullptr);
        return file;
    }
};

/** A valid preset file padded with a comment to exactly size bytes. */
juce::String presetOfSize (size_t size)
{
    const auto body = preset (module (uuidA, "gluebox"));
    const juce::String open ("<!--"), close ("-->");
    // Counts characters, which equal bytes only while the text is ASCII. size must cover the body
    // and the comment's 7 characters, or the unsigned subtraction wraps around.
    const auto fill = size - (size_t) body.length() - (size_t) open.length() - (size_t) close.length();
    return open + juce::String::repeatedString (" ", (int) fill) + close + body;
}
} // namespace

TEST (PresetFile, ReadsAValidFile)
{
    TempFolder temp;
    std::unique_ptr<juce::XmlElement> root;
    ASSERT_TRUE (parsePresetFile (temp.write ("a.vantorpreset", preset (module (uuidA, "gluebox"))), root).wasOk());
    ASSERT_NE (root, nullptr);
    PresetModel model;
    EXPECT_TRUE (readPresetXml (*root, model).wasOk());
    EXPECT_EQ (model.modules.size(), 1u);
}

TEST (PresetFile, RefusalsLeaveTheModelAsItWas)
{
    TempFolder temp;
    // Each entity from b to h holds ten references to the one before it. a is 10 characters, b
    // expands to 100 and h to 100 million, while the file itself stays far below 4 MiB, so its
    // size cannot be what gets it refused.
    juce::String bomb = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    for (char name = 'b'; name <= 'h'; ++name)
        bomb << "<!ENTITY " << juce::String::charToString (name) << " \""
             << juce::String::repeatedString ("&" + juce::String::charToString ((juce::juce_wchar) (name - 1)) + ";", 10) << "\">";
    bomb << "]>" << preset (module (uuidA, "gluebox")).replace ("<Modules>", "<Modules>&h;");

    struct Case
    {
        const char* name;
        juce::File file;
        const char* message;
    };
    // The deep file is 200000 times 7 bytes, 1.4 MB, so it passes the size check and is refused
    // only as XML.
    const Case cases[] = {
        { "missing", temp.folder.getChildFile ("none.vantorpreset"), "Preset missing or exceeds 4 MiB" },
        { "a folder", temp.folder, "Preset missing or exceeds 4 MiB" },
        { "empty", temp.write ("empty.vantorpreset", {}), "Preset missing or exceeds 4 MiB" },
        { "4 MiB and a byte", temp.write ("big.vantorpreset", presetOfSize (4194305)), "Preset missing or exceeds 4 MiB" },
        { "entity bomb", temp.write ("bomb.vantorpreset", bomb), "XML declarations not supported" },
        { "ENTITY inside a comment", temp.write ("comment.vantorpreset", "<!-- <!ENTITY --><a/>"), "XML declarations not supported" },
        { "200000 levels deep", temp.write ("deep.vantorpreset", juce::String::repeatedString ("<a>", 200000)
                                                                     + juce::String::repeatedString ("</a>", 200000)),
          "Invalid native Vantor XML" },
        { "not XML", temp.write ("text.vantorpreset", "just words"), "Invalid native Vantor XML" },
        { "instruction before text", temp.write ("pi.vantorpreset", preset ("<?p?>x")), "Invalid native Vantor XML" },
        { "cut character reference", temp.write ("cut.vantorpreset", "<VantorPreset>&#x"), "Invalid native Vantor XML" },
    };

    PresetModel model;
    // The model starts with uuidB while the files carry uuidA, so a rack that slipped through
    // could not pass for the old one.
    ASSERT_TRUE (readPresetXml (*xml (preset (module (uuidB, "gluebox"))), model).wasOk());
    const auto before = describe (model);

    for (const auto& c : cases)
    {
        std::unique_ptr<juce::XmlElement> root;
        const auto result = parsePresetFile (c.file, root);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        EXPECT_EQ (root, nullptr) << c.name;
        if (root != nullptr)
            readPresetXml (*root, model);
        EXPECT_EQ (describe (model), before) << c.name;
    }
}

TEST (PresetFile, FourMiBExactlyIsRead)
{
    TempFolder temp;
    const auto file = temp.write ("exact.vantorpreset", presetOfSize (4194304));
    ASSERT_EQ (file.getSize(), 4194304);
    std::unique_ptr<juce::XmlElement> root;
    const auto result = parsePresetFile (file, root);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    PresetModel model;
    EXPECT_TRUE (readPresetXml (*root, model).wasOk());
}
