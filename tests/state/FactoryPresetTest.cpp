// Where the resources and factory presets are found, which preset files the index offers and how
// reading one for a load refuses what it must.
#include "state/FactoryPresets.h"
#include "state/LibraryFixtures.h"
#include "state/StateFixtures.h"
#include "state/UserFolders.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
/** A factory preset file: one module and a UiState with the given document text. */
juce::String factoryPresetText (const juce::String& uiJson, const juce::String& typeId = "gluebox")
{
    // The quotes are written as entities and come back as quotes when the XML is parsed. Nothing
    // else is escaped, so the document text must not contain & or <.
    const auto ui = "<UiState encoding=\"json\">" + juce::String (uiJson).replace ("\"", "&quot;") + "</UiState>";
    // The preset holds two modules, the requested type under uuidA and a snapcomp under uuidB; the
    // index test below counts on both and on their order.
    return preset (module (uuidA, typeId) + module (uuidB, "snapcomp"), {}, ui);
}

juce::String uiWithId (const juce::String& id)
{
    // The id goes into the JSON as it is, so it must not need escaping. A_PLAIN gets the name
    // "A_PLAIN name".
    return "{\"presetId\": \"" + id + "\", \"name\": \"" + id + " name\"}";
}

juce::StringArray indexedIds (const juce::var& index)
{
    // An index without a presets array gives an empty list, so the comparison of the joined ids
    // fails with a readable message.
    juce::StringArray ids;
    if (const auto* presets = index.getProperty ("presets", {}).getArray())
        for (const auto& entry : *presets)
            ids.add (entry.getProperty ("id", {}).toString());
    return ids;
}
} // namespace

TEST (ResourcesFolder, FollowsTheModuleFile)
{
    ScratchFolder temp;
    const auto bundle = temp.folder.getChildFile ("Hamper.vst3");
    const auto inBundle = bundle.getChildFile ("Contents/x86_64-linux/Hamper.so");
    // create also makes the missing parent folders, so Hamper.vst3 comes to exist as a folder,
    // which the first case passes in directly.
    inBundle.create();
    const auto loose = temp.folder.getChildFile ("plugins/Loose.so");
    loose.create();
    // This has the same depth as a module in a bundle, but the grandparent is not called Contents,
    // so it must be treated as a loose module and get its own folder.
    const auto notContents = temp.folder.getChildFile ("Other/x86_64-linux/Odd.so");
    notContents.create();

    struct Case
    {
        const char* what;
        juce::File module;
        juce::File expected;
    };
    const Case cases[] = {
        { "a bundle folder", bundle, bundle.getChildFile ("Contents/Resources") },
        { "the module inside a bundle", inBundle, bundle.getChildFile ("Contents/Resources") },
        { "a loose module", loose, loose.getParentDirectory() },
        { "an architecture folder outside Contents", notContents, notContents.getParentDirectory() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (resourcesFolderFor (c.module).getFullPathName(), c.expected.getFullPathName()) << c.what;

    // Code linked into an executable (this test binary) takes the folder the executable lies in.
    EXPECT_EQ (resourcesFolder(), juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
}

TEST (FactoryPresetFolder, TakesOnlyAnAbsoluteEnvironmentPath)
{
    ScratchFolder temp;
    const auto inResources = resourcesFolder().getChildFile ("factory-presets");
    struct Case
    {
        // An empty optional means the variable is not set at all, which is a different case from
        // being set to an empty string.
        std::optional<juce::String> value;
        juce::File expected;
    };
    // Unset, empty and relative values all fall back to the folder under the resources; only the
    // absolute path in the last case is taken.
    const Case cases[] = {
        { std::nullopt, inResources },
        { juce::String(), inResources },
        { juce::String ("relative/presets"), inResources },
        { temp.folder.getFullPathName(), temp.folder },
    };
    for (const auto& c : cases)
    {
        // Created anew on each pass, so each case runs under its own value of the variable.
        const ScopedEnvironment environment ("VANTOR_FACTORY_PRESETS", c.value);
        EXPECT_EQ (factoryPresetFolder(), c.expected) << c.value.value_or ("(unset)");
    }
}

TEST (FactoryPresetFile, PlacesKilnsetIdsInTheirSubfolder)
{
    // Only paths are compared here, so the folder and the files need not exist.
    const juce::File folder ("/presets");
    EXPECT_EQ (factoryPresetFile (folder, "VOCAL_ONE"), juce::File ("/presets/VOCAL_ONE.vantorpreset"));
    // The prefix of the id picks the subfolder and also stays in the file name.
    EXPECT_EQ (factoryPresetFile (folder, "KILNSET_ONE"), juce::File ("/presets/Kilnset/KILNSET_ONE.vantorpreset"));
    // The prefix is case-sensitive.
    EXPECT_EQ (factoryPresetFile (folder, "kilnset_one"), juce::File ("/presets/kilnset_one.vantorpreset"));
}

TEST (FactoryPresetIndex, OffersOnlyFilesThatAreTheirOwnId)
{
    ScratchFolder temp;
    const auto longName = juce::String::repeatedString ("n", 100);
    // Each text is longer than the index keeps: 100 characters of name are cut to 80, 70 of
    // category to 60 and 300 of intent to 240. The three macros are reported as a count, not as a
    // list.
    temp.write ("B_FULL.vantorpreset",
                factoryPresetText ("{\"presetId\": \"B_FULL\", \"name\": \"" + longName + "\", \"factory\": {\"category\": \""
                                   + juce::String::repeatedString ("c", 70) + "\", \"intent\": \""
                                   + juce::String::repeatedString ("i", 300) + "\"}, \"macros\": [1, 2, 3]}"));
    // Written after B_FULL but expected before it, so the index has to sort the files and not rely
    // on the order they were made in.
    temp.write ("A_PLAIN.vantorpreset", factoryPresetText (uiWithId ("A_PLAIN")));
    temp.write ("Kilnset/KILNSET_ONE.vantorpreset", factoryPresetText (uiWithId ("KILNSET_ONE")));

    // Each of these is left out without a word.
    temp.write ("KILNSET_MAIN.vantorpreset", factoryPresetText (uiWithId ("KILNSET_MAIN")));  // Kilnset id in the main folder
    // The reverse of the case above: an id without the prefix is not offered from the Kilnset
    // folder.
    temp.write ("Kilnset/PLAIN_IN_KILNSET.vantorpreset", factoryPresetText (uiWithId ("PLAIN_IN_KILNSET")));
    temp.write ("NAMED_ONE.vantorpreset", factoryPresetText (uiWithId ("ANOTHER_ONE")));         // presetId mismatch
    temp.write ("NO_ID.vantorpreset", factoryPresetText ("{\"name\": \"no id\"}"));
    // The id is a number here, not a string.
    temp.write ("NUMBER_ID.vantorpreset", factoryPresetText ("{\"presetId\": 5}"));
    temp.write ("NOT_PRESET.vantorpreset", "<Other><UiState>{}</UiState></Other>");
    temp.write ("BROKEN.vantorpreset", "<VantorPreset");
    // The preset behind the declaration is sound, so the declaration alone is what keeps this file
    // out.
    temp.write ("DECLARED.vantorpreset", "<!DOCTYPE x [<!ENTITY e \"e\">]>" + factoryPresetText (uiWithId ("DECLARED")));
    // 5000 nested tags that are never closed. The index has to pass over them without exhausting
    // the stack, which a parser recursing once per level could do.
    temp.write ("DEEP.vantorpreset", juce::String::repeatedString ("<a>", 5000) + factoryPresetText (uiWithId ("DEEP")));
    temp.write ("UPPER.VANTORPRESET", factoryPresetText (uiWithId ("UPPER")));
    // Kilnset is the only subfolder that is looked into; a preset in another one is not found,
    // even with a matching id.
    temp.write ("nested/NESTED.vantorpreset", factoryPresetText (uiWithId ("NESTED")));
    {
        auto big = factoryPresetText (uiWithId ("OVERSIZE"));
        // The padding brings preset and spaces to 4194304 characters, and the comment marks add 7,
        // so the file ends just over 4 MiB. It is otherwise well formed, so only its size can
        // exclude it.
        big = "<!--" + juce::String::repeatedString (" ", 4194304 - big.length()) + "-->" + big;
        temp.write ("OVERSIZE.vantorpreset", big);
    }

    const auto index = factoryPresetIndex (temp.folder);
    EXPECT_TRUE ((bool) index.getProperty ("ok", false));
#if defined(_WIN32)
    // Windows names are blind to case: an upper-case extension is a preset file there.
    EXPECT_EQ (indexedIds (index).joinIntoString (","), "A_PLAIN,B_FULL,UPPER,KILNSET_ONE");
    // The Kilnset presets come after those of the main folder, so the extra UPPER row moves
    // KILNSET_ONE from row 2 to row 3.
    const int kilnsetRow = 3;
#else
    EXPECT_EQ (indexedIds (index).joinIntoString (","), "A_PLAIN,B_FULL,KILNSET_ONE");
    const int kilnsetRow = 2;
#endif

    // Row 1 is B_FULL, right after A_PLAIN on both platforms.
    const auto full = index["presets"][1];
    // Comparing the printed text checks the order of the properties as well as their values, and
    // shows that nothing else is in the entry.
    EXPECT_EQ (juce::JSON::toString (full, true),
               "{\"id\": \"B_FULL\", \"folderId\": \"factory\", \"name\": \"" + longName.substring (0, 80)
                   + "\", \"category\": \"" + juce::String::repeatedString ("c", 60) + "\", \"intent\": \""
                   + juce::String::repeatedString ("i", 240) + "\", \"modules\": 2, \"entries\": [{\"type\": \"gluebox\", \"uuid\": \""
                   + uuidA + "\"}, {\"type\": \"snapcomp\", \"uuid\": \"" + uuidB + "\"}], \"macros\": 3}");
    EXPECT_EQ (index["presets"][kilnsetRow]["folderId"].toString(), "kilnset");
    // A_PLAIN has no factory block and no macros, and the index gives an empty text and 0 for
    // them.
    EXPECT_EQ (index["presets"][0]["category"].toString(), "");
    EXPECT_EQ ((int) index["presets"][0]["macros"], 0);
}

TEST (FactoryPresetIndex, FollowsTheEnvironmentFolderIncludingKilnset)
{
    ScratchFolder temp;
    temp.write ("ENV_ONE.vantorpreset", factoryPresetText (uiWithId ("ENV_ONE")));
    temp.write ("Kilnset/KILNSET_ENV.vantorpreset", factoryPresetText (uiWithId ("KILNSET_ENV")));
    // From here on the calls without a folder argument must take their folder from the variable,
    // both for listing and for reading.
    const ScopedEnvironment environment ("VANTOR_FACTORY_PRESETS", temp.folder.getFullPathName());
    EXPECT_EQ (indexedIds (factoryPresetIndex()).joinIntoString (","), "ENV_ONE,KILNSET_ENV");

    std::unique_ptr<juce::XmlElement> root;
    EXPECT_TRUE (readFactoryPreset ("KILNSET_ENV", root).wasOk());
    // An assertion, since the next line dereferences root and a null pointer would crash the test
    // program.
    ASSERT_NE (root, nullptr);
    EXPECT_TRUE (root->hasTagName ("VantorPreset"));
}

TEST (FactoryPresetRead, RefusesWhatIsNotThePresetTheIdNames)
{
    ScratchFolder temp;
    // The two ids stand on either side of the length limit: 64 characters are accepted, 65 are
    // not.
    const auto tooLong = juce::String::repeatedString ("A", 65);
    const auto longest = juce::String::repeatedString ("A", 64);
    temp.write ("GOOD.vantorpreset", factoryPresetText (uiWithId ("GOOD")));
    temp.write (longest + ".vantorpreset", factoryPresetText (uiWithId (longest)));
    // A file does exist under the 65-character name: the id is refused before any file is looked at.
    temp.write (tooLong + ".vantorpreset", factoryPresetText (uiWithId (tooLong)));
    // The file exists and carries its own name as id, so the refusal expected below can only come
    // from the dot in the id.
    temp.write ("a.b.vantorpreset", factoryPresetText (uiWithId ("a.b")));
    temp.write ("Kilnset/KILNSET_GOOD.vantorpreset", factoryPresetText (uiWithId ("KILNSET_GOOD")));
    temp.write ("KILNSET_ASIDE.vantorpreset", factoryPresetText (uiWithId ("KILNSET_ASIDE")));
    temp.write ("NAMED_ONE.vantorpreset", factoryPresetText (uiWithId ("ANOTHER_ONE")));
    temp.write ("BROKEN.vantorpreset", "<VantorPreset");
    temp.write ("EMPTY.vantorpreset", "");
    // An entity declaration with no DOCTYPE around it, which must be refused as well.
    temp.write ("DECLARED.vantorpreset", "<!ENTITY e \"e\">" + factoryPresetText (uiWithId ("DECLARED")));
    temp.write ("DEEP.vantorpreset", juce::String::repeatedString ("<a>", 5000) + factoryPresetText (uiWithId ("DEEP")));
    temp.write ("NOT_PRESET.vantorpreset", "<Other><UiState encoding=\"json\">{&quot;presetId&quot;: &quot;NOT_PRESET&quot;}</UiState></Other>");
    {
        auto big = factoryPresetText (uiWithId ("OVERSIZE"));
        big = "<!--" + juce::String::repeatedString (" ", 4194304 - big.length()) + "-->" + big;
        temp.write ("OVERSIZE.vantorpreset", big);
    }

    // "Unknown" covers an id that is not acceptable, has no file in its place or has one that is
    // too large. "Damaged" is for a file that was found but cannot be parsed or carries another
    // id.
    const juce::String unknown (unknownFactoryPresetMessage), damaged (damagedFactoryPresetMessage);
    struct Case
    {
        juce::String id;
        juce::String expected; // empty: read
    };
    const Case cases[] = {
        { "GOOD", {} },
        { longest, {} },
        { "KILNSET_GOOD", {} },
        { "NOT_PRESET", {} }, // the root is checked by the load that follows
        { "", unknown },
        { tooLong, unknown },
        { "a.b", unknown },
        { "../GOOD", unknown },
        { "MISSING", unknown },
        { "KILNSET_ASIDE", unknown }, // looked for in the Kilnset folder only
        { "ANOTHER_ONE", unknown },   // only a file of another name carries this id
        { "OVERSIZE", unknown },
        { "NAMED_ONE", damaged },
        { "BROKEN", damaged },
        { "EMPTY", damaged },
        { "DECLARED", damaged },
        { "DEEP", damaged },
    };
    for (const auto& c : cases)
    {
        // A fresh pointer for each case, so a document left from an earlier success cannot hide a
        // failure.
        std::unique_ptr<juce::XmlElement> root;
        const auto result = readFactoryPreset (temp.folder, c.id, root);
        // A successful result has an empty error message, which matches the empty expectation. The
        // id is shortened to keep the 64 and 65 character ones readable in a failure.
        EXPECT_EQ (result.getErrorMessage(), c.expected) << c.id.substring (0, 20);
        // The document is handed over exactly when the read succeeds; after a refusal the pointer
        // must still be null.
        EXPECT_EQ (root != nullptr, c.expected.isEmpty()) << c.id.substring (0, 20);
    }
}
