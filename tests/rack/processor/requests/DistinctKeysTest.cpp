// Outside JSON with more distinct keys than the screen takes: JUCE's parser would intern every one of
// them before any node count is looked at, so each reader refuses such a text with its own refusal,
// as it refuses a damaged one, and changes nothing. One key fewer is read as before.
#include "rack/processor/requests/RequestFixtures.h"
#include "state/ImpulseLibrary.h"
#include "state/InputGuard.h"
#include "state/LibraryFixtures.h"
#include "state/PresetImport.h"
#include "state/UserLibrary.h"

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
/** count members of distinct names (the prefix and a number), each followed by a comma. */
juce::String distinctMembers (int count, const juce::String& value = "0", const char* prefix = "k")
{
    juce::String members;
    for (int i = 0; i < count; ++i)
        members << "\"" << prefix << i << "\":" << value << ",";
    return members;
}
} // namespace

TEST (DistinctKeys, TheScreenCountsNamesOverTheWholeDocument)
{
    const auto limit = maxOutsideJsonKeyNames;
    struct Case
    {
        const char* what;
        juce::String text;
        XmlRefusal expected;
    };
    const Case cases[] = {
        { "the limit in one object", "{" + distinctMembers (limit - 1) + "\"end\":0}", XmlRefusal::none },
        { "one more in one object", "{" + distinctMembers (limit) + "\"end\":0}", XmlRefusal::tooLarge },
        { "half in one object, half in another deeper down",
          "{\"a\":{" + distinctMembers (limit / 2) + "\"x\":0},\"b\":[{\"y\":{" + distinctMembers (limit / 2, "0", "j") + "\"z\":0}}]}",
          XmlRefusal::tooLarge },
        { "the same names repeated in many objects", "[" + juce::String::repeatedString ("{" + distinctMembers (100) + "\"end\":0},", 1000) + "{}]",
          XmlRefusal::none },
        { "one name a million times", "{" + juce::String::repeatedString ("\"a\":0,", 1000000) + "\"a\":1}", XmlRefusal::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (screenJsonText (c.text), c.expected) << c.what;
}

TEST (DistinctKeys, EveryReaderRefusesTooManyAndReadsTheLimit)
{
    ScratchFolder temp;
    const auto limit = maxOutsideJsonKeyNames;
    // Outer names count too: each document holds at most eight of its own besides limit - 8 (read)
    // or limit (refused) inner ones.
    for (const bool tooMany : { false, true })
    {
        SCOPED_TRACE (tooMany ? "one name too many" : "at the limit");
        const int inner = tooMany ? limit : limit - 8;

        // A host request: the page's document.
        auto processor = makeRequestProduct ("gluebox");
        const auto before = processor->hostState().stateRevisionValue();
        const auto reply = ask (*processor, "{\"op\":\"document\",\"document\":{\"page\":{" + distinctMembers (inner) + "\"end\":0}}}");
        EXPECT_EQ ((bool) reply["ok"], ! tooMany) << juce::JSON::toString (reply, true).substring (0, 200);
        EXPECT_EQ (processor->hostState().storedEditorDocument().isVoid(), tooMany);
        EXPECT_EQ (processor->hostState().stateRevisionValue(), before);

        // The user library.
        const auto library = temp.write ("User Library.json", "{\"chains\":{" + distinctMembers (inner) + "\"end\":0}}");
        juce::var read;
        EXPECT_EQ (loadUserLibrary (library, read).getErrorMessage(), tooMany ? "The user library file is damaged: " + library.getFullPathName() : juce::String());
        EXPECT_EQ (read.isVoid(), tooMany);

        // The IR index: a damaged index reads as empty.
        const auto irs = temp.folder.getChildFile ("irs");
        temp.write ("irs/library.json", "{" + distinctMembers (inner, "{\"name\":\"n\"}") + "\"end\":{}}");
        EXPECT_EQ (readImpulseLibraryIndex (irs).getDynamicObject()->getProperties().size(), tooMany ? 0 : inner + 1);

        // A foreign preset: it reaches the translator as no value.
        const auto foreign = temp.write ("many.qxrpreset", R"({"schema_version": 7, "modules": {"input": {}, "output": {}}, "effect_order": "", "removed_modules": "", "notes": {)"
                                                               + distinctMembers (inner) + "\"end\":0}}");
        ImportedPreset imported;
        EXPECT_EQ (readPresetForImport (foreign, irs, imported).getErrorMessage(), tooMany ? "Expected a QXR Rack version 7 preset state." : juce::String());
        EXPECT_EQ (imported.tree == nullptr, tooMany);
    }
}
} // namespace vantor::test
