// Replies as the page's strict parser reads them: every value JUCE can hold becomes JSON that
// Node's JSON.parse accepts, with the texts intact.
#include "rack/processor/requests/RequestFixtures.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// An empty result means no node was found. The first test then still compares against its expected
// texts, while the second skips. The candidates are tried in order and the first existing file
// wins.
juce::String nodePath()
{
#if defined(_WIN32)
    return {}; // the node on these machines is a Linux program, which a Windows test cannot start
#endif
    for (const char* candidate : { "/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs" })
        if (juce::File (candidate).existsAsFile())
            return candidate;
    return {};
}

/** Node's JSON.stringify (JSON.parse (text)), or the parse error prefixed "error: ". */
juce::String throughNode (const juce::String& node, const juce::String& text)
{
    const auto file = juce::File::createTempFile (".json");
    // The flags give plain UTF-8 without a byte order mark, and the null line ending leaves line
    // breaks as they are. A leading mark would make JSON.parse reject otherwise valid text.
    file.replaceWithText (text, false, false, nullptr);
    juce::ChildProcess child;
    // With -e there is no script path in process.argv, so argv[1] is the file name passed after
    // the script. A parse error is caught and written to stdout like a result; the two can't be
    // confused, since no JSON text starts with "error: ".
    const juce::String script = "const fs = require('fs'); try { process.stdout.write (JSON.stringify (JSON.parse ("
                                "fs.readFileSync (process.argv[1], 'utf8')))); } catch (e) { process.stdout.write ('error: ' + e.message); }";
    juce::StringArray arguments { node, "-e", script, file.getFullPathName() };
    if (! child.start (arguments))
        return "error: node did not start";
    // Read before waiting: a child with more output than the pipe holds would block on its write,
    // and waiting first would run into the timeout.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (20000);
    file.deleteFile();
    return output;
}

// JUCE keeps undefined and void apart as two kinds of var, but JSON has only null for both, so
// each needs its own property here.
juce::var withUndefined()
{
    auto object = newJsonObject();
    setJsonProperty (object, "gone", juce::var::undefined());
    setJsonProperty (object, "none", juce::var());
    return object;
}

// An empty list still gives an array, written "[]", not a void var, which would be written null.
juce::var array (std::initializer_list<juce::var> items)
{
    return juce::Array<juce::var> (items);
}
} // namespace

TEST (StrictJson, ValuesAsAStrictParserReadsThem)
{
    juce::String controls;
    // Starts at 1 because a juce::String ends at its first null character, so U+0000 can't be part
    // of one.
    for (juce::juce_wchar c = 1; c < 32; ++c)
        controls += juce::String::charToString (c);

    struct Case
    {
        const char* name;
        juce::var value;
        juce::String written;
        juce::String parsed; // what JSON.stringify gives back; empty: the same as written
    };
    const Case cases[] {
        { "undefined and void", withUndefined(), R"({"gone":null,"none":null})", {} },
        { "bell", juce::String ("a\ab"), R"("a\u0007b")", {} },
        { "every control character", controls,
          "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\u0008\\u0009\\u000a\\u000b\\u000c\\u000d\\u000e\\u000f"
          "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"",
          "\"\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
          "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"" },
        { "quote and backslash", juce::String ("say \"hi\" \\ bye"), R"("say \"hi\" \\ bye")", {} },
        { "delete and non-ASCII", juce::String (juce::CharPointer_UTF8 ("\x7f\xc3\xa9\xe2\x80\x93")), R"("\u007f\u00e9\u2013")",
          juce::String (juce::CharPointer_UTF8 ("\"\x7f\xc3\xa9\xe2\x80\x93\"")) },
        { "above the basic plane", juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5")), R"("\ud83c\udfb5")",
          juce::String (juce::CharPointer_UTF8 ("\"\xf0\x9f\x8e\xb5\"")) },
        { "numbers", array ({ 1, (juce::int64) 4294967297LL, 0.5, -2.0, 1.0e-7 }), "[1,4294967297,0.5,-2.0,1.0e-7]", "[1,4294967297,0.5,-2,1e-7]" },
        { "non-finite numbers", array ({ std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity() }), "[null,null,null]", {} },
        { "booleans and nesting", array ({ true, false, array ({}), newJsonObject() }), "[true,false,[],{}]", {} },
        { "a key with a control character", [] { auto o = newJsonObject(); setJsonProperty (o, "k\ey", 1); return o; }(),
          R"({"k\u001by":1})", {} },
    };

    const auto node = nodePath();
    if (node.isEmpty())
        std::cout << "[ note ] node is not installed: the replies are checked against the expected text only" << std::endl;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto written = toStrictJson (c.value);
        EXPECT_EQ (written, c.written);
        if (node.isNotEmpty())
        {
            // A parse error comes back as text too, so it fails this comparison and shows node's
            // message.
            EXPECT_EQ (throughNode (node, written), c.parsed.isEmpty() ? c.written : c.parsed);
        }
    }
}

TEST (StrictJson, RepliesOfEveryReadOpParseStrictly)
{
    const auto node = nodePath();
    if (node.isEmpty())
        GTEST_SKIP() << "node is not installed (on Windows: no Windows node here)";
    auto processor = makeRequestProduct ("");
    prepare (*processor);
    // A page document and a rack name carrying a bell character, the meters' nulls, a void document.
    ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)", R"("uiState": {"name": "Bell\u0007"})"),
                                                    R"("document": {"note": "ring\u0007"})"))["ok"]);
    // The last two are an op named "nothing" and an array in place of an object: whatever is
    // answered to them must parse as well.
    for (const char* text : { R"({"op": "state"})", R"({"op": "meters"})", R"({"op": "automation"})", R"({"op": "macros"})",
                              R"({"op": "nothing"})", "[]" })
    {
        SCOPED_TRACE (text);
        const auto reply = requests::dispatchText (*processor, text);
        EXPECT_FALSE (throughNode (node, reply).startsWith ("error: ")) << reply;
        // This searches the whole reply, so a text value containing the word would fail it too.
        EXPECT_FALSE (reply.contains ("undefined"));
    }
    const auto state = requests::dispatchText (*processor, R"({"op": "state"})");
    EXPECT_TRUE (state.contains (R"("note":"ring\u0007")"));
    EXPECT_TRUE (throughNode (node, state).contains (R"("note":"ring\u0007")"));
}

TEST (StrictJson, RequestTextIsScreenedForNestingBeforeParsing)
{
    auto processor = makeRequestProduct ("");
    // The brackets balance, so the text is refused for its depth and not for broken syntax. A
    // parser recursing once per bracket would go 100000 calls deep.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    const auto reply = ask (*processor, R"({"op": "document", "document": )" + deep + "}");
    EXPECT_EQ (reply["message"].toString(), requests::invalidRequestText);
}
