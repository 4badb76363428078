// The host chunk's pieces on their own: the wrapping, the containers, the editor document and the
// editor geometry. The processor's use of them is tested in tests/plugin/HostStateTest.cpp.
#include "state/HostState.h"

#include "state/JsonBounds.h"

#include <gtest/gtest.h>

#include <cstring>

#include <juce_audio_processors/juce_audio_processors.h>

using namespace vantor;

namespace
{
// The wrapping is eight bytes: writeInt stores little-endian, so the magic 0x21324356 lies in
// memory as 56 43 32 21 and the length follows at offset 4.
juce::MemoryBlock header (juce::uint32 magic, juce::uint32 length)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) magic);
    out.writeInt ((int) length);
    return block;
}

/** The wrapping around raw text, with the length field given separately so it can lie. */
juce::MemoryBlock wrapped (const juce::String& text, juce::uint32 length, juce::uint32 magic = 0x21324356, bool terminator = true)
{
    auto block = header (magic, length);
    block.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // The terminating zero is not counted in length. The empty literal supplies it: its one byte
    // is the zero that ends a C string.
    if (terminator)
        block.append ("", 1);
    return block;
}

juce::MemoryBlock wrapped (const juce::String& text) { return wrapped (text, (juce::uint32) text.getNumBytesAsUTF8()); }

/** The wrapping around bytes as they are, which need not be UTF-8. */
juce::MemoryBlock rawChunk (const char* bytes)
{
    // strlen stops at the first zero, so bytes must not contain one. Going through juce::String
    // instead would not carry malformed UTF-8 to the reader unchanged.
    const auto length = std::strlen (bytes);
    auto block = header (0x21324356, (juce::uint32) length);
    block.append (bytes, length);
    block.append ("", 1);
    return block;
}

std::unique_ptr<juce::XmlElement> xml (const juce::String& text)
{
    auto element = juce::parseXML (text);
    EXPECT_NE (element, nullptr) << text;
    return element;
}

const juce::String document = "<VantorPluginState schemaVersion=\"1\"><VantorPreset/></VantorPluginState>";
} // namespace

TEST (HostChunk, WrittenAsJuceWritesIt)
{
    const auto root = xml (document);
    juce::MemoryBlock ours, juces;
    writeHostChunk (*root, ours);
    juce::AudioProcessor::copyXmlToBinary (*root, juces);
    EXPECT_TRUE (ours == juces);

    const auto read = readHostChunk (ours.getData(), ours.getSize());
    ASSERT_NE (read.root, nullptr);
    EXPECT_TRUE (read.root->isEquivalentTo (root.get(), false));
    // Skips the 8 header bytes and drops the terminating zero, hence size minus 9.
    const auto text = juce::String::fromUTF8 ((const char*) ours.getData() + 8, (int) ours.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
}

// Where JUCE's own one-line writer would dereference a null line break: an element after a text node
// with children, or with attributes long enough to wrap.
TEST (HostChunk, MixedContentIsWrittenOnOneLine)
{
    // The second tree's 70-character value carries the line past the wrap width before b is
    // written. The third nests the mixed content: B follows the text x and has text of its own
    // before an element with a child.
    const juce::String trees[] = {
        "<VantorPluginState>text<Item><Sub/></Item></VantorPluginState>",
        "<VantorPluginState><A>x<B a=\"" + juce::String::repeatedString ("1", 70) + "\" b=\"2\"/>y</A></VantorPluginState>",
        "<VantorPluginState><A>x<B>y<C><D/></C></B></A></VantorPluginState>",
    };
    for (const auto& tree : trees)
    {
        const auto root = xml (tree);
        juce::MemoryBlock chunk;
        writeHostChunk (*root, chunk);
        const auto text = juce::String::fromUTF8 ((const char*) chunk.getData() + 8, (int) chunk.getSize() - 9);
        EXPECT_FALSE (text.containsAnyOf ("\r\n")) << tree;
        const auto read = readHostChunk (chunk.getData(), chunk.getSize());
        ASSERT_NE (read.root, nullptr) << tree;
        EXPECT_TRUE (read.root->isEquivalentTo (root.get(), false)) << tree;
    }
}

// JUCE's reader turns a raw carriage return into a line feed: written as it is, a restored state
// would save other bytes than it was restored from.
TEST (HostChunk, TextKeepsCarriageReturnsThroughWriteAndRead)
{
    // Character references are the way to get a carriage return into the parsed tree, since a raw
    // one in this literal would already arrive as a line feed.
    auto root = xml ("<VantorPluginState schemaVersion=\"1\"><VantorPreset/><Note a=\"x&#13;y\">one&#13;two&#13;&#10;three&#10;</Note></VantorPluginState>");
    // Confirms that the fixture really holds the carriage returns; without them the checks after
    // the round trip would prove nothing.
    ASSERT_EQ (root->getChildByName ("Note")->getAllSubText(), "one\rtwo\r\nthree\n");
    juce::MemoryBlock first, second;
    writeHostChunk (*root, first);
    const auto read = readHostChunk (first.getData(), first.getSize());
    ASSERT_NE (read.root, nullptr);
    EXPECT_EQ (read.root->getChildByName ("Note")->getAllSubText(), "one\rtwo\r\nthree\n");
    EXPECT_EQ (read.root->getChildByName ("Note")->getStringAttribute ("a"), "x\ry");
    // Saving the restored tree has to reproduce the first chunk exactly, so that saving and
    // loading in turn does not drift.
    writeHostChunk (*read.root, second);
    EXPECT_TRUE (first == second);
}

TEST (HostChunk, MagicAndLengthCases)
{
    const auto text = "<?xml version=\"1.0\"?>" + document;
    // Counted in bytes, as the length field is. The text is 93 bytes long, so full / 2 is 46 and
    // cuts it inside the root's start tag, just after "schema".
    const auto full = (juce::uint32) text.getNumBytesAsUTF8();
    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
        bool parsed;
    };
    // full + 1000 is accepted because the reader stops at the end of the data, but with the top
    // bit set the length would be negative as a signed int and is refused. Among the UTF-8 cases,
    // c3 alone is a lead byte without its continuation, c0 ae spells a full stop in two bytes
    // where one is enough, and ed a0 80 encodes U+D800.
    const Case cases[] = {
        { "as written", wrapped (text), true },
        { "no terminating zero", wrapped (text, full, 0x21324356, false), true },
        { "length beyond the data: the data's text is taken", wrapped (text, full + 1000), true },
        { "trailing bytes after the text are not read", [&] { auto c = wrapped (text); c.append ("<junk", 5); return c; }(), true },
        { "length cuts the text short", wrapped (text, full / 2), false },
        { "length 0", wrapped (text, 0), false },
        { "length with its top bit set", wrapped (text, 0x80000000u | full), false },
        { "other magic", wrapped (text, full, 0x21324357), false },
        { "magic in the other byte order", wrapped (text, full, 0x56433221), false },
        { "header only", header (0x21324356, 1), false },
        { "header and one byte", [] { auto c = header (0x21324356, 1); c.append ("<", 1); return c; }(), false },
        { "bare XML without the wrapping", [&] { juce::MemoryBlock c; c.append (text.toRawUTF8(), full); return c; }(), false },
        { "text cut inside a multi-byte character", rawChunk ("<a b=\"\xc3"), false },
        { "a byte that is no UTF-8", rawChunk ("<a b=\"\xff\"/>"), false },
        { "an overlong form", rawChunk ("<a b=\"\xc0\xae\"/>"), false },
        { "a surrogate", rawChunk ("<a b=\"\xed\xa0\x80\"/>"), false },
        { "two-byte UTF-8", rawChunk ("<a b=\"\xc3\xa9\"/>"), true },
    };
    for (const auto& c : cases)
    {
        const auto read = readHostChunk (c.chunk.getData(), c.chunk.getSize());
        EXPECT_EQ (read.root != nullptr, c.parsed) << c.name;
        EXPECT_EQ (read.refusal == XmlRefusal::none, c.parsed) << c.name;
    }
    // A null pointer gives no root although the size claims 100 bytes.
    EXPECT_EQ (readHostChunk (nullptr, 100).root, nullptr);
}

TEST (HostChunk, ScreensBeforeParsing)
{
    // Neither reaches JUCE's parser: unscreened, the first overflows the stack and the second keeps it
    // expanding entities for seconds.
    const auto deep = juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000);
    const auto deepChunk = wrapped (deep);
    // Asking for tooDeep, not merely for a missing root, shows that the depth screen stopped the
    // text and not a parse error.
    EXPECT_EQ (readHostChunk (deepChunk.getData(), deepChunk.getSize()).refusal, XmlRefusal::tooDeep);

    juce::String bomb = "<?xml version=\"1.0\"?><!DOCTYPE b [<!ENTITY e0 \"xxxxxxxxxx\">";
    // Each entity holds ten references to the one before it: e0 is 10 characters, e1 expands to
    // 100, and e9 to 10 to the power of 10.
    for (int i = 1; i < 10; ++i)
        bomb << "<!ENTITY e" << i << " \"" << juce::String::repeatedString ("&e" + juce::String (i - 1) + ";", 10) << "\">";
    bomb << "]><VantorPluginState schemaVersion=\"1\">&e9;<VantorPreset/></VantorPluginState>";
    const auto bombChunk = wrapped (bomb);
    EXPECT_EQ (readHostChunk (bombChunk.getData(), bombChunk.getSize()).refusal, XmlRefusal::declaration);
}

// Checks which trees findHostStateParts takes and which message it gives. Schema problems are
// reported before container problems, as the case with schema 2 and no children shows.
TEST (HostChunk, ContainersAndSchema)
{
    const juce::String schema = "Unsupported Vantor host-state schema; previous state preserved.";
    const juce::String containers = "Missing or duplicate host-state containers.";
    struct Case
    {
        const char* name;
        juce::String text;
        juce::String message;
    };
    // Tags, engine and schemaVersion are compared as exact text: "01" is not "1", and "vantor" is
    // not "Vantor". The engine attribute may be absent. EditorState and Automation may be absent
    // too but must not occur twice, while VantorPreset must occur exactly once. Unknown attributes
    // and children are let through.
    const Case cases[] = {
        { "minimal", "<VantorPluginState schemaVersion=\"1\"><VantorPreset/></VantorPluginState>", {} },
        { "everything once, unknown children beside",
          "<VantorPluginState schemaVersion=\"1\" engine=\"Vantor\" future=\"x\"><Extra/><EditorState/><Automation/>"
          "<VantorPreset/></VantorPluginState>",
          {} },
        { "other root", "<VantorHostState schemaVersion=\"1\"><VantorPreset/></VantorHostState>", schema },
        { "root in other case", "<vantorpluginstate schemaVersion=\"1\"><VantorPreset/></vantorpluginstate>", schema },
        { "schema 2", "<VantorPluginState schemaVersion=\"2\"><VantorPreset/></VantorPluginState>", schema },
        { "schema 01", "<VantorPluginState schemaVersion=\"01\"><VantorPreset/></VantorPluginState>", schema },
        { "schema absent", "<VantorPluginState><VantorPreset/></VantorPluginState>", schema },
        { "engine other", "<VantorPluginState schemaVersion=\"1\" engine=\"vantor\"><VantorPreset/></VantorPluginState>", schema },
        { "schema before containers", "<VantorPluginState schemaVersion=\"2\"/>", schema },
        { "no children", "<VantorPluginState schemaVersion=\"1\"/>", containers },
        { "no rack state", "<VantorPluginState schemaVersion=\"1\"><EditorState/></VantorPluginState>", containers },
        { "rack state in other case", "<VantorPluginState schemaVersion=\"1\"><vantorpreset/></VantorPluginState>", containers },
        { "two rack states", "<VantorPluginState schemaVersion=\"1\"><VantorPreset/><VantorPreset/></VantorPluginState>", containers },
        { "two editor states",
          "<VantorPluginState schemaVersion=\"1\"><VantorPreset/><EditorState/><EditorState/></VantorPluginState>", containers },
        { "two automation elements",
          "<VantorPluginState schemaVersion=\"1\"><Automation/><VantorPreset/><Automation/></VantorPluginState>", containers },
    };
    for (const auto& c : cases)
    {
        HostStateParts parts;
        const auto root = xml (c.text);
        const auto result = findHostStateParts (*root, parts);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        if (result.wasOk())
        {
            // The same pointer, not an equal copy: parts refers into root, so root has to outlive
            // it. Where VantorPreset is the last child, this also shows that the lookup goes by
            // tag and not by position.
            EXPECT_EQ (parts.preset, childWithTag (*root, "VantorPreset")) << c.name;
        }
    }
}

TEST (HostChunk, EditorStateReading)
{
    // Takes the expected wording from JUCE's parser itself, so the case shows the parser's error
    // being passed on unchanged, whatever its wording is.
    const auto parserMessage = [] (const juce::String& text) {
        juce::var ignored;
        return juce::JSON::parse (text, ignored).getErrorMessage();
    };
    const juce::String bounds = "JSON must contain finite values and remain within depth/node bounds.";
    struct Case
    {
        const char* name;
        juce::String element;
        juce::String message; // empty: accepted
        juce::String document; // the accepted document as one-line JSON
    };
    // A CDATA section splits the text into several nodes, which are joined before parsing: {"a":
    // and 1 and } become {"a": 1}. An empty element is refused although a written null is
    // accepted. JUCE's JSON parser recurses for each level, so the 200000 levels have to end in
    // the bounds message before they get that far.
    const Case cases[] = {
        { "null", "<EditorState encoding=\"json\">null</EditorState>", {}, "null" },
        { "null with blanks", "<EditorState encoding=\"json\"> null </EditorState>", {}, "null" },
        { "object", "<EditorState encoding=\"json\">{\"a\": [1, 2.5]}</EditorState>", {}, "{\"a\": [1, 2.5]}" },
        { "object over several text parts", "<EditorState encoding=\"json\">{\"a\":<![CDATA[ 1]]>}</EditorState>", {}, "{\"a\": 1}" },
        { "encoding absent", "<EditorState>null</EditorState>", "Unsupported editor-state encoding.", {} },
        { "encoding in capitals", "<EditorState encoding=\"JSON\">null</EditorState>", "Unsupported editor-state encoding.", {} },
        { "unparsable", "<EditorState encoding=\"json\">{\"a\":}</EditorState>", parserMessage ("{\"a\":}"), {} },
        { "empty: JUCE's parser reads no value", "<EditorState encoding=\"json\"/>", "Expected a JSON object.", {} },
        { "array", "<EditorState encoding=\"json\">[1]</EditorState>", "Expected a JSON object.", {} },
        { "depth 65", "<EditorState encoding=\"json\">" + juce::String::repeatedString ("{\"a\":", 65) + "1"
                          + juce::String::repeatedString ("}", 65) + "</EditorState>",
          bounds, {} },
        { "200000 levels", "<EditorState encoding=\"json\">{\"a\":" + juce::String::repeatedString ("[", 200000)
                               + juce::String::repeatedString ("]", 200000) + "}</EditorState>",
          bounds, {} },
    };
    for (const auto& c : cases)
    {
        // A sentinel: a refused EditorState must leave the caller's document as it was.
        juce::var document ("untouched");
        const auto result = readEditorState (*xml (c.element), document);
        EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
        EXPECT_FALSE (result.getErrorMessage().isEmpty() && result.failed()) << c.name;
        const auto expected = result.wasOk() ? c.document : juce::String ("untouched");
        // JSON null arrives as a void var and is spelled out as "null"; the sentinel is a string
        // and is shown raw; other values are compared as one-line JSON.
        EXPECT_EQ (document.isVoid() ? juce::String ("null") : document.isString() ? document.toString() : oneLineJson (document),
                   expected)
            << c.name;
    }
}

TEST (HostChunk, EditorStateWriting)
{
    // The name needs escaping both in JSON (the quotes) and in XML (< and &). The scale has more
    // digits than a double holds, so the checks below compare serialised text and not this
    // literal.
    auto object = juce::JSON::parse ("{\"name\": \"a<b & \\\"c\\\"\", \"scale\": 0.1234567890123456789}");

    juce::XmlElement none ("VantorPluginState");
    writeEditorState (none, {});
    EXPECT_EQ (none.getNumChildElements(), 0) << "a void document without an EditorState writes none";

    // Three child nodes: the text {}, the element Keep and the text x. A write replaces the two
    // text nodes with one new text at the end and leaves the attribute and the element alone.
    auto restored = xml ("<VantorPluginState><EditorState encoding=\"json\" note=\"kept\">{}<Keep/>x</EditorState></VantorPluginState>");
    writeEditorState (*restored, {});
    // The pointer is used again after the second write, so that write must reuse this element and
    // not put a new one in its place.
    auto* editorState = childWithTag (*restored, "EditorState");
    EXPECT_EQ (editorState->getStringAttribute ("note"), "kept");
    EXPECT_NE (childWithTag (*editorState, "Keep"), nullptr);
    ASSERT_EQ (editorState->getNumChildElements(), 2);
    EXPECT_EQ (editorState->getChildElement (1)->getText(), "null") << "a void document is written as null";

    writeEditorState (*restored, object);
    EXPECT_EQ (editorState->getChildElement (1)->getText(), oneLineJson (object));
    EXPECT_FALSE (oneLineJson (object).containsAnyOf ("\r\n"));

    juce::var back;
    const auto reread = xml (restored->toString());
    ASSERT_TRUE (readEditorState (*childWithTag (*reread, "EditorState"), back).wasOk());
    EXPECT_EQ (oneLineJson (back), oneLineJson (object));
}

// A zoom of 0 with sizes 0 stands for no restored geometry. A usable zoom comes from the
// editorZoom attribute or, when that is absent, from settings.uiScale in the document. Sizes that
// are absent or unusable become 1440 by 960.
TEST (HostChunk, RestoredEditorGeometry)
{
    const auto scale = [] (const char* json) { return juce::JSON::parse (juce::String ("{\"settings\":{\"uiScale\":") + json + "}}"); };
    struct Case
    {
        const char* name;
        juce::String attributes;
        juce::var document;
        int zoom, width, height;
    };
    // The edges are inclusive: zoom 70 and 200 pass, 69 and 201 do not; sizes 1 and 8192 pass, 0
    // and 8193 do not. A bad zoom discards good sizes as well, but a bad size does not discard the
    // zoom. An editorZoom of 50 yields nothing even with a scale of 150 in the document: a stored
    // value out of range blocks the fallback.
    const Case cases[] = {
        { "stored", " editorZoom=\"125\" editorWidth=\"1600\" editorHeight=\"1000\"", {}, 125, 1600, 1000 },
        { "zoom 70", " editorZoom=\"70\"", {}, 70, 1440, 960 },
        { "zoom 200", " editorZoom=\"200\" editorWidth=\"8192\" editorHeight=\"1\"", {}, 200, 8192, 1 },
        { "zoom 69", " editorZoom=\"69\" editorWidth=\"1600\" editorHeight=\"1000\"", {}, 0, 0, 0 },
        { "zoom 201", " editorZoom=\"201\"", {}, 0, 0, 0 },
        { "width 0", " editorZoom=\"100\" editorWidth=\"0\"", {}, 100, 1440, 960 },
        { "sizes out of range", " editorZoom=\"100\" editorWidth=\"8193\" editorHeight=\"-5\"", {}, 100, 1440, 960 },
        { "size not a number", " editorZoom=\"100\" editorHeight=\"tall\"", {}, 100, 1440, 960 },
        { "stored zoom wins over the document", " editorZoom=\"90\"", scale ("150"), 90, 1440, 960 },
        { "stored zoom out of range with a document", " editorZoom=\"50\"", scale ("150"), 0, 0, 0 },
        { "document scale 125.4", "", scale ("125.4"), 125, 1440, 960 },
        { "document scale 125.5 rounds away", "", scale ("125.5"), 126, 1440, 960 },
        { "document scale 250", "", scale ("250"), 0, 0, 0 },
        { "document scale as text", "", scale ("\"120\""), 0, 0, 0 },
        { "document without settings", "", juce::JSON::parse ("{\"uiScale\":120}"), 0, 0, 0 },
        { "nothing", "", {}, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto root = xml ("<VantorPluginState" + c.attributes + "/>");
        const auto geometry = restoredEditorGeometry (*root, c.document);
        EXPECT_EQ (geometry.zoom, c.zoom) << c.name;
        EXPECT_EQ (geometry.width, c.width) << c.name;
        EXPECT_EQ (geometry.height, c.height) << c.name;
    }
}
