// The host chunk through the processor: refusals that leave everything running as it was, the
// combined 8 MiB bound, the equal-state shortcut, content carried through a restore, the editor
// document and geometry, and a saved state coming back in a fresh processor with the same audio.

#include "plugin/HostStateKit.h"
#include "state/JsonBounds.h"
#include "state/StateFixtures.h"
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "rack/RackTestEngines.h"
#include "state/InputGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor::test
{
namespace
{
// Pastes its arguments in as raw XML. rootAttributes must start with a space, since it follows
// engine="Vantor" directly, and children land ahead of the rack state. An empty presetText gives a
// root with no rack state, which one refusal case relies on.
juce::String hostState (const juce::String& presetText, const juce::String& rootAttributes = {},
                        const juce::String& children = {})
{
    // Several cases edit this text with replace, looking for engine="Vantor" or the closing "?>"
    // of the prolog, so a change of spelling here would quietly turn their broken input back into
    // a valid one.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VantorPluginState schemaVersion=\"1\" engine=\"Vantor\"" + rootAttributes
         + ">" + children + presetText + "</VantorPluginState>";
}

/** The type the refusal test's factory builds no engine for; every other type gets its real engine. */
const juce::String typeWithoutEngine = "sibilex";

// Walks the catalogue instead of listing names, so a module added there joins the list with no
// edit to the tests.
std::vector<std::string> everyTypeBut (const juce::String& left)
{
    std::vector<std::string> types;
    for (const auto& row : moduleCatalogue)
        if (juce::String (std::string (row.typeId)) != left)
            types.emplace_back (row.typeId);
    return types;
}

// The JSON goes in unescaped: plain quotes are legal in element text, but a caller must escape &
// and < itself or the whole chunk stops being XML.
juce::String editorState (const juce::String& json) { return "<EditorState encoding=\"json\">" + json + "</EditorState>"; }

/** A JSON object of count distinct keys, as it stands inside XML text. */
juce::String distinctKeysJson (int count)
{
    // Built in a std::string: appending to a juce::String copies it each time, which for 8 MiB of keys
    // took the test minutes.
    std::string json ("{");
    // An entry takes 16 bytes plus its digits, so 24 is enough for indexes of up to eight digits,
    // and 32 covers the opening brace and the 18 bytes of the closing key. The string therefore
    // grows without reallocating.
    json.reserve ((size_t) count * 24 + 32);
    for (int i = 0; i < count; ++i)
        json.append ("&quot;k").append (std::to_string (i)).append ("&quot;:0,");
    // The closing key has no comma after it and brings the total to count + 1: a count of 2 gives
    // k0, k1 and end. Passing the limit itself as count therefore lands one key above it.
    json.append ("&quot;end&quot;:0}");
    return juce::String (json);
}

// Takes uuidA, so a second module in the same rack needs another uuid such as uuidB; two modules
// with one uuid are refused as duplicates.
const juce::String glueModule = module (uuidA, "gluebox", {},
                                        "<Parameters><Parameter id=\"threshold\" value=\"0.25\"/>"
                                        "<Parameter id=\"makeup\" value=\"0.4\"/></Parameters>");
// Built from glueModule during static initialisation, which runs from top to bottom within a
// source file, so it has to stay below glueModule.
const juce::String validPreset = preset (glueModule);

/** An open rack running a restored state: two modules at 2x, an editor document, a stored geometry
    and content of its own on the root. */
std::unique_ptr<PluginProcessor> runningRack()
{
    // Prepared before the restore, so that the restore builds a running rack at once; the other
    // way round the status would stay at "host preparation pending" until prepareToPlay.
    auto processor = makeProduct ("");
    processor->prepareToPlay (48000.0, 256);
    // The flavour and note attributes are there to be carried, and the geometry and editor
    // document give the saved chunk something to lose, so RunningState can notice a refusal that
    // drops any of them.
    const auto text = hostState (preset (glueModule + module (uuidB, "snapcomp"), " quality=\"2x\" flavour=\"kept\""),
                                 " editorZoom=\"110\" editorWidth=\"1500\" editorHeight=\"900\" note=\"kept\"",
                                 editorState ("{\"settings\": {\"uiScale\": 120}, \"name\": \"running\"}"));
    // The checks after this are EXPECT and not ASSERT because a fatal assertion returns without a
    // value, which does not compile in a function that returns the processor. Tests that count
    // revisions start from the 1 checked here.
    restoreState (*processor, wrapChunk (text));
    EXPECT_TRUE (processor->audioPath().isAudioReady()) << processor->getStatusText();
    EXPECT_EQ (processor->hostState().stateRevisionValue(), 1);
    return processor;
}

// The outer object counts as one of the depth containers: a depth of 3 gives {"a": [[]]}. The case
// named 65 levels passes 66, which puts the innermost array at level 65 when the object is level
// 0.
juce::String nestedJson (int depth)
{
    return "{\"a\": " + juce::String::repeatedString ("[", depth - 1) + juce::String::repeatedString ("]", depth - 1) + "}";
}

// Entity e0 is ten characters and each later one is ten copies of the one before, so e1 stands for
// 100 characters and e9 for 10^10. A reader that expanded it in full would need about 10 GB, while
// the text itself stays tiny.
juce::String entityBomb()
{
    juce::String bomb = "<?xml version=\"1.0\"?><!DOCTYPE VantorPluginState [<!ENTITY e0 \"xxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i)
        bomb << "<!ENTITY e" << i << " \"" << juce::String::repeatedString ("&e" + juce::String (i - 1) + ";", 10) << "\">";
    // The prolog of hostState is cut off because a document may have one XML declaration, which
    // must come before the DOCTYPE. The reference to e9 is then placed inside the root, just
    // before the rack state, where a parser would have to expand it.
    return bomb + "]>" + hostState (validPreset).fromFirstOccurrenceOf ("?>", false, false).replace ("<VantorPreset", "&e9;<VantorPreset");
}

/** Exactly 8 MiB of chunk: the wrapping around a host state padded out by an attribute the reader ignores. */
juce::MemoryBlock chunkOfExactly8MiB (const juce::String& presetText = validPreset)
{
    // Measured with an empty pad attribute already in place, so the attribute's own name and
    // quotes are counted and just its content is left to fill.
    const auto bare = hostState (presetText, " pad=\"\"");
    // The 9 is what wrapChunk adds: two 4-byte integers and the closing zero byte. With a bare
    // text of 500 bytes the pad is 8388608 - 9 - 500 = 8388099 characters, one byte each in UTF-8.
    const auto pad = (int) (maxHostStateBytes - 9 - (juce::int64) bare.getNumBytesAsUTF8());
    auto chunk = wrapChunk (hostState (presetText, " pad=\"" + juce::String::repeatedString ("p", pad) + "\""));
    EXPECT_EQ ((juce::int64) chunk.getSize(), maxHostStateBytes);
    return chunk;
}

// The texts are compared whole with the status, so a change of wording in the processor has to be
// made here too. The first covers a chunk turned down by its pointer or size, the second one whose
// wrapping or XML cannot be read.
const juce::String missing = "Missing or oversized host state; previous state preserved.";
const juce::String invalid = "Invalid native host state; previous state preserved.";
const juce::String schema = "Unsupported Vantor host-state schema; previous state preserved.";
const juce::String containers = "Missing or duplicate host-state containers.";
const juce::String encoding = "Unsupported editor-state encoding.";
const juce::String bounds = "JSON must contain finite values and remain within depth/node bounds.";
const juce::String presetSchema = "Unsupported Vantor schema; original state left untouched";
} // namespace

// Each fixture is refused at its own step; where a later step could refuse it too, the fixture breaks
// that step as well, so the order shows. After every refusal nothing running has changed and the
// status text is the refusal.
TEST (HostState, RefusalsInTheirOrderLeaveEverythingRunning)
{
    // Asks JUCE's parser for its own message on the same text, so the expected refusal follows the
    // library's wording instead of a copy of it.
    const auto parserMessage = [] (const juce::String& text) {
        juce::var ignored;
        return juce::JSON::parse (text, ignored).getErrorMessage();
    };
    const juce::String valid = module (uuidA, "gluebox");
    // No later line names this object: it works by being constructed here, ahead of the processor.
    // It looks unused, but the cases that expect "Registry has no matching engine factory" depend
    // on it.
    const ScriptedFactory factory ({}, everyTypeBut (typeWithoutEngine), { typeWithoutEngine.toStdString() });
    // The Graph element is left open on purpose; each case that uses it appends its own entries
    // and the closing tag.
    const juce::String bus = "<Graph><Bus id=\"main\"/>";
    // A complete element, so that a case can break exactly one thing: one puts it in twice,
    // another takes out attackMs.
    const juce::String ducking = "<Ducking source=\"input\" port=\"main-input\" depthDb=\"4\" thresholdDb=\"-30\" attackMs=\"5\" releaseMs=\"200\"/>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock chunk;
        juce::String message;
        // Passes a null pointer together with the chunk's real, non-zero size, so it is the
        // pointer that is refused and not an empty length. It stands last with a default so that
        // the other rows can leave it out.
        bool nullData = false;
    };
    // Rows follow the order of the checks: chunk, root, containers, editor document, rack state,
    // applying. A row marked "also" holds a second fault from a later step, and its message proves
    // which step spoke first. For example, an unknown quality is reported ahead of a missing
    // engine, and a missing engine ahead of the combined size. The last row passes the limit on
    // the incoming chunk, then fails on the size of the state as it would be written.
    const Case cases[] = {
        // The chunk itself.
        { "no data", wrapChunk (hostState (validPreset)), missing, true },
        { "zero bytes", {}, missing },
        { "one byte over 8 MiB", [] { auto c = chunkOfExactly8MiB(); c.append ("", 1); return c; }(), missing },
        { "not the wrapping", [] { juce::MemoryBlock c; c.append ("<VantorPluginState/>", 20); return c; }(), invalid },
        { "unparsable", wrapChunk ("<VantorPluginState schemaVersion=\"1\"><VantorPreset"), invalid },
        { "entity bomb", wrapChunk (entityBomb()), invalid },
        { "200000 levels of XML",
          wrapChunk (hostState (validPreset, {}, juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000))),
          invalid },
        // The host-state root.
        { "schema 2, also no containers", wrapChunk ("<VantorPluginState schemaVersion=\"2\"/>"), schema },
        { "engine in lower case", wrapChunk (hostState (validPreset).replace ("engine=\"Vantor\"", "engine=\"vantor\"")), schema },
        { "no rack state", wrapChunk (hostState ({}, {}, editorState ("null"))), containers },
        { "two rack states, also a bad encoding",
          wrapChunk (hostState (validPreset + validPreset, {}, "<EditorState encoding=\"xml\"/>")), containers },
        { "two editor states", wrapChunk (hostState (validPreset, {}, editorState ("null") + editorState ("null"))), containers },
        // The editor document, before the rack state is looked at.
        { "encoding base64, also a bad rack state",
          wrapChunk (hostState (preset (valid, " bypass=\"2\""), {}, "<EditorState encoding=\"base64\">e30=</EditorState>")), encoding },
        { "editor JSON unparsable, also a bad rack state",
          wrapChunk (hostState (preset (valid, " bypass=\"2\""), {}, editorState ("{\"a\": }"))), parserMessage ("{\"a\": }") },
        { "editor document an array", wrapChunk (hostState (validPreset, {}, editorState ("[1, 2]"))), "Expected a JSON object." },
        { "editor document 65 levels deep", wrapChunk (hostState (validPreset, {}, editorState (nestedJson (66)))), bounds },
        { "editor document 200000 levels deep", wrapChunk (hostState (validPreset, {}, editorState (nestedJson (200000)))), bounds },
        // Each distinct key would be interned before the node count is checked, so their number is screened first.
        { "editor document of more distinct keys than JSON may hold", wrapChunk (hostState (validPreset, {}, editorState (distinctKeysJson (maxOutsideJsonKeyNames)))),
          bounds },
        { "editor document of distinct keys up to 8 MiB", [&] {
              // The size of everything except the document's content, including the 9 bytes of
              // wrapping, so the next line can work out how many keys still fit.
              const auto rest = wrapChunk (hostState (validPreset, {}, editorState ("{}"))).getSize();
              // About 364,600 keys result, so indexes have at most six digits and an entry at most
              // 22 bytes; dividing by 23 and taking off 40 keeps the chunk below 8 MiB. Once
              // &quot; is decoded the JSON is still about 4.26 million characters, above 4 MiB as
              // well, yet the bounds message is the one expected.
              return wrapChunk (hostState (validPreset, {}, editorState (distinctKeysJson ((int) ((8388608 - rest) / 23) - 40))));
          }(), bounds },
        { "editor document above 4 MiB",
          wrapChunk (hostState (validPreset, {}, editorState ("{\"text\": \"" + juce::String::repeatedString ("x", 4194304) + "\"}"))),
          "JSON exceeds 4 MiB." },
        // The rack state, one fixture per refusal of its reader.
        { "preset schema 3", wrapChunk (hostState (preset (valid).replace ("schemaVersion=\"2\"", "schemaVersion=\"3\""))), presetSchema },
        { "preset without engine", wrapChunk (hostState (preset (valid).replace (" engine=\"Vantor\"", ""))), presetSchema },
        { "preset above 4 MiB",
          wrapChunk (hostState (preset (valid, " bypass=\"2\" pad=\"" + juce::String::repeatedString ("x", 4194304) + "\""))),
          "Vantor state exceeds 4 MiB" },
        { "preset bypass 2", wrapChunk (hostState (preset (valid, " bypass=\"2\""))),
          "Invalid bypass or duplicate/missing Modules container" },
        { "65 modules", wrapChunk (hostState (preset ([] {
              juce::String modules;
              // 65 is one above the capacity. Each module gets a fresh uuid so that the
              // duplicate-uuid refusal cannot be what stops this state.
              for (int i = 0; i < 65; ++i)
                  modules += module (juce::Uuid().toDashedString(), "gluebox");
              return modules;
          }()))),
          "Development graph capacity 64 exceeded" },
        { "key both", wrapChunk (hostState (preset (module (uuidA, "gluebox", " key=\"both\"")))), "A module key is self or external." },
        { "external key without a detector", wrapChunk (hostState (preset (module (uuidA, "emberly", " key=\"external\"")))),
          "emberly has no detector to follow an external sidechain key." },
        { "duplicate uuid", wrapChunk (hostState (preset (valid + valid))), "Missing, malformed or duplicate module UUID" },
        { "typeId missing", wrapChunk (hostState (preset (module (uuidA, "")))), "Module typeId is required" },
        { "parameter schema 01", wrapChunk (hostState (preset (module (uuidA, "gluebox", " parameterSchema=\"01\"")))),
          "Unsupported module prepared configuration" },
        { "two Parameters", wrapChunk (hostState (preset (module (uuidA, "gluebox", {}, "<Parameters/><Parameters/>")))),
          "Invalid bypass or duplicate Parameters container" },
        { "parameter twice",
          wrapChunk (hostState (preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"0.5\"/>"
                                                                      "<Parameter id=\"mix\" value=\"0.5\"/></Parameters>")))),
          "Duplicate module parameter" },
        { "parameter nan", wrapChunk (hostState (preset (module (uuidA, "gluebox", {}, "<Parameters><Parameter id=\"mix\" value=\"nan\"/></Parameters>")))),
          "Invalid module parameter value" },
        { "migrated value off its grid",
          wrapChunk (hostState (preset (module (uuidA, "snapcomp", " parameterSchema=\"1\"",
                                                "<Parameters><Parameter id=\"ratio\" value=\"0.1\"/></Parameters>")))),
          "Invalid value for ratio" },
        { "input gain 25", wrapChunk (hostState (preset (valid, " inputGainDb=\"25\""))), "Invalid input or output gain." },
        { "output pan -2", wrapChunk (hostState (preset (valid, " outputPan=\"-2\""))), "Invalid rack output mix or pan." },
        { "two Graphs", wrapChunk (hostState (preset (valid, {}, "<Graph/><Graph/>"))), "Duplicate Graph container." },
        { "unknown Graph entry", wrapChunk (hostState (preset (valid, {}, bus + "<Send/></Graph>"))), "Unknown Graph entry." },
        { "bus level 7", wrapChunk (hostState (preset (valid, {}, "<Graph><Bus id=\"main\" gainDb=\"7\"/></Graph>"))), "Invalid bus attributes." },
        { "two Duckings", wrapChunk (hostState (preset (valid, {}, "<Graph><Bus id=\"main\">" + ducking + ducking + "</Bus></Graph>"))),
          "Unknown or duplicate bus entry." },
        { "ducking without attack",
          wrapChunk (hostState (preset (valid, {}, "<Graph><Bus id=\"main\">" + ducking.replace (" attackMs=\"5\"", "") + "</Bus></Graph>"))),
          "Invalid ducking attributes." },
        { "send port unknown",
          wrapChunk (hostState (preset (valid, {}, bus + "<Route id=\"s\" source=\"input\" port=\"post\" destination=\"output\"/></Graph>"))),
          "Invalid send attributes." },
        { "module on a missing bus", wrapChunk (hostState (preset (module (uuidA, "gluebox", " bus=\"aux\"")))),
          "A module refers to a bus that does not exist." },
        { "schema 1 with a send",
          wrapChunk (hostState (preset (valid, {}, bus + "<Route id=\"s\" source=\"input\" port=\"main-input\" destination=\"output\"/></Graph>")
                                    .replace ("schemaVersion=\"2\"", "schemaVersion=\"1\""))),
          "Schema 1 cannot carry a signal graph; original state left untouched" },
        // Applying it.
        { "quality 3x, also a module without engine", wrapChunk (hostState (preset (module (uuidA, typeWithoutEngine), " quality=\"3x\""))),
          "Rack quality is 1x, 2x or 4x." },
        { "a module whose engine cannot be prepared, also over 8 MiB in all",
          chunkOfExactly8MiB (preset (module (uuidA, typeWithoutEngine))), "Registry has no matching engine factory" },
        { "8 MiB chunk whose indented state is larger", chunkOfExactly8MiB(), "Combined host state exceeds 8 MiB." },
    };

    // One processor goes through all the cases, so the rack rendered after the loop has survived
    // every refusal in turn.
    auto processor = runningRack();
    for (const auto& c : cases)
    {
        // Taken again for each case. The status text is not part of the record, because a refusal
        // is expected to change it.
        const auto before = RunningState::of (*processor);
        // Called directly because restoreState takes pointer and size from the same block and
        // could not pass null with a non-zero size.
        processor->setStateInformation (c.nullData ? nullptr : c.chunk.getData(), (int) c.chunk.getSize());
        EXPECT_EQ (processor->getStatusText(), c.message) << c.name;
        before.expectUnchanged (*processor, c.name);
    }

    // And the rack still plays what it played before.
    const auto out = renderThrough (*processor, noiseSignal (2, 4096, 7), 256);
    // Measures the last 8 of the 16 blocks, which leaves the first 2048 samples for latency and
    // settling. Noise spread evenly over ±0.5 has an RMS of about 0.29, so 0.01 is a wide margin
    // that still catches silence.
    EXPECT_GT (out.getRMSLevel (0, 2048, 2048), 0.01f);
}

// A product for one effect accepts a rack of exactly one module of its own type, and turns down
// anything else without disturbing the rack it is running.
TEST (HostState, SingleModuleProductRefusesAnotherRack)
{
    auto processor = makeProduct ("gluebox");
    processor->prepareToPlay (48000.0, 256);
    restoreState (*processor, wrapChunk (hostState (validPreset)));
    ASSERT_TRUE (processor->audioPath().isAudioReady()) << processor->getStatusText();

    // Three ways to miss: the wrong type, the right type with a second module beside it, and no
    // module at all. The second gluebox has uuidB, otherwise the duplicate uuid would be a reason
    // to refuse as well.
    const juce::String other[] = { preset (module (uuidA, "snapcomp")), preset (glueModule + module (uuidB, "gluebox")), preset ({}) };
    for (const auto& text : other)
    {
        const auto before = RunningState::of (*processor);
        restoreState (*processor, wrapChunk (hostState (text)));
        EXPECT_EQ (processor->getStatusText(), "This effect requires its own single-module state.");
        before.expectUnchanged (*processor, text);
    }
}

// Checks both sides of the limit on the incoming chunk: 8388608 bytes are read and 8388609 are
// refused.
TEST (HostState, ChunkOfExactly8MiBIsRead)
{
    auto processor = runningRack();
    const auto text = hostState (validPreset, " note=\"padded\"");
    auto chunk = wrapChunk (text);
    // The length written by wrapChunk still describes the short text, so the padding counts
    // towards the chunk's size but not towards the state. Padding inside the text, as
    // chunkOfExactly8MiB does it, would run into the combined limit instead.
    chunk.setSize ((size_t) maxHostStateBytes, true); // zeros after the text, which the length leaves out

    restoreState (*processor, chunk);
    EXPECT_TRUE (processor->getStatusText().startsWith ("Native serial audio ready: 1 module(s)")) << processor->getStatusText();
    // One from runningRack and one from this restore; the refusal further down must leave it at 2.
    EXPECT_EQ (processor->hostState().stateRevisionValue(), 2);
    EXPECT_EQ (chunkXml (saveState (*processor))->getStringAttribute ("note"), "padded");

    // Appends the terminating zero of the empty literal, which makes the chunk one byte too large.
    chunk.append ("", 1);
    restoreState (*processor, chunk);
    EXPECT_EQ (processor->getStatusText(), missing);
    EXPECT_EQ (processor->hostState().stateRevisionValue(), 2);
}

TEST (HostState, SavedStateRestoresInAFreshProcessor)
{
    auto original = runningRack();
    // The ratio is the double nearest to 0.1 + 0.2 and needs 17 significant digits; written with
    // 15 it would come back as 0.3, a different number.
    original->hostState().storeEditorDocument (juce::JSON::parse ("{\"settings\": {\"uiScale\": 120}, \"name\": \"saved\", \"ratio\": 0.30000000000000004}"));
    const auto saved = saveState (*original);

    auto restored = makeProduct ("");
    // Restored before prepareToPlay, so the state is accepted and held, and the rack becomes ready
    // once the sample rate and block size are known.
    restoreState (*restored, saved);
    EXPECT_EQ (restored->getStatusText(), "State accepted; host preparation pending.");
    restored->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (restored->audioPath().isAudioReady()) << restored->getStatusText();

    EXPECT_EQ (restored->getStatusText(), original->getStatusText());
    EXPECT_EQ (restored->audioPath().reportedLatencySamples(), original->audioPath().reportedLatencySamples());
    EXPECT_EQ (hostParameterValues (*restored), hostParameterValues (*original));
    EXPECT_EQ (oneLineJson (restored->hostState().storedEditorDocument()), oneLineJson (original->hostState().storedEditorDocument()));
    // These are the root attributes runningRack restored, so they have now passed through two
    // restores and a save.
    const auto geometry = restored->hostState().editorGeometry();
    EXPECT_EQ (geometry.zoom, 110);
    EXPECT_EQ (geometry.width, 1500);
    EXPECT_EQ (geometry.height, 900);

    // Null test: the same input gives the same output, sample for sample.
    const auto input = noiseSignal (2, 48000, 11);
    // Neither processor has rendered anything yet. Playing audio through just one of them before
    // this point would leave different histories in their engines and could spoil the exact
    // comparison. The 48000 samples are 187 full blocks and one of 128, so a short last block is
    // covered too.
    const auto a = renderThrough (*original, input, 256);
    const auto b = renderThrough (*restored, input, 256);
    // Two silent outputs would also differ by zero, so the signal is checked before the
    // difference.
    EXPECT_GT (a.getRMSLevel (0, 0, a.getNumSamples()), 0.01f);
    EXPECT_EQ (largestDifference (a, b), 0.0f);

    // Written again, read again, written again: the same bytes.
    const auto once = saveState (*restored);
    // Left unprepared on purpose: the bytes must come out the same whether or not the processor
    // has been prepared.
    auto third = makeProduct ("");
    restoreState (*third, once);
    EXPECT_TRUE (saveState (*third) == once);
    // Compared as XML and not as bytes; the false means that attributes must also stand in the
    // same order.
    EXPECT_TRUE (chunkXml (once)->getChildByName ("VantorPreset")->isEquivalentTo (chunkXml (saved)->getChildByName ("VantorPreset"), false));
}

TEST (HostState, ContentNotReadHereIsCarried)
{
    auto processor = makeProduct ("");
    // Puts unknown content at each level: attributes and an element on the root, an attribute and
    // a child in the editor state, an attribute and an element in the rack state. Each is looked
    // up again in the saved chunk.
    const auto text = hostState (preset (glueModule, " flavour=\"kept\"", "<UiState encoding=\"json\">{\"name\": \"x\"}</UiState>"),
                                 " future=\"2\" engine2=\"x\"",
                                 "<Plans level=\"3\"><Step/></Plans>"
                                 "<EditorState encoding=\"json\" origin=\"page\">{\"a\": 1}<Note>kept</Note></EditorState>");
    restoreState (*processor, wrapChunk (text));
    ASSERT_EQ (processor->getStatusText(), "State accepted; host preparation pending.");

    const auto written = chunkXml (saveState (*processor));
    EXPECT_EQ (written->getStringAttribute ("future"), "2");
    EXPECT_EQ (written->getStringAttribute ("engine2"), "x");
    ASSERT_NE (written->getChildByName ("Plans"), nullptr);
    EXPECT_NE (written->getChildByName ("Plans")->getChildByName ("Step"), nullptr);
    const auto* editor = written->getChildByName ("EditorState");
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getStringAttribute ("origin"), "page");
    EXPECT_NE (editor->getChildByName ("Note"), nullptr);
    // getAllSubText joins the text of all descendants, so the carried Note comes first and the
    // document's text after it, with nothing following.
    EXPECT_EQ (editor->getAllSubText().fromFirstOccurrenceOf ("kept", false, false), "{\"a\": 1}");
    const auto* rack = written->getChildByName ("VantorPreset");
    EXPECT_EQ (rack->getStringAttribute ("flavour"), "kept");
    EXPECT_NE (rack->getChildByName ("UiState"), nullptr);
    // The restored root already held a rack state; saving has to replace it and not add a second,
    // which the next restore would refuse as a duplicate container.
    EXPECT_EQ (countChildrenWithTag (*written, "VantorPreset"), 1);
}

// JUCE 7's one-line writer, which its own chunk wrapping uses, dereferences a null line break on an
// element that follows text and has children or several attributes: carried content like this must
// still be saved.
TEST (HostState, MixedContentIsSaved)
{
    auto processor = makeProduct ("");
    // The first Item follows text and has two attributes, the 70-character one being longer than
    // the 60 at which JUCE's writer wraps by default; the second follows text and has children.
    // The stray x before Parameters puts the same mixture inside the rack state.
    const auto mixed = "<Notes>kept<Item a=\"" + juce::String::repeatedString ("1", 70) + "\" b=\"2\"><Sub/>tail</Item>"
                       "more<Item><Sub><Deeper/></Sub></Item></Notes>";
    restoreState (*processor, wrapChunk (hostState (preset (module (uuidA, "gluebox", {}, "x<Parameters><Parameter id=\"mix\" value=\"0.5\"/></Parameters>")),
                                                    {}, mixed)));
    ASSERT_EQ (processor->getStatusText(), "State accepted; host preparation pending.");
    const auto saved = saveState (*processor);
    const auto written = chunkXml (saved);
    ASSERT_NE (written, nullptr);
    EXPECT_TRUE (written->getChildByName ("Notes")->isEquivalentTo (xml (mixed).get(), false));

    auto again = makeProduct ("");
    restoreState (*again, saved);
    // Saving what was just restored must give the same bytes, so carried text does not gain
    // whitespace with each round.
    EXPECT_TRUE (saveState (*again) == saved);
}

// A void document can mean that no editor has stored one or that the chunk held null. Whether the
// restored chunk had the element tells the two apart.
TEST (HostState, EditorStateIsWrittenOnlyWhenThereIsOne)
{
    auto fresh = makeProduct ("");
    EXPECT_EQ (chunkXml (saveState (*fresh))->getChildByName ("EditorState"), nullptr);

    // A restored chunk that had one keeps it, with a void document written as null.
    auto restored = makeProduct ("");
    // The spaces around null are there to show that the document is written afresh: what comes
    // back is null without them.
    restoreState (*restored, wrapChunk (hostState (validPreset, {}, editorState (" null "))));
    EXPECT_TRUE (restored->hostState().storedEditorDocument().isVoid());
    const auto written = chunkXml (saveState (*restored));
    const auto* editor = written->getChildByName ("EditorState");
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAllSubText(), "null");
    EXPECT_EQ (editor->getStringAttribute ("encoding"), "json");
}

TEST (HostState, EqualStateRebuildsNothingAndSnapsTheParameters)
{
    auto processor = makeProduct ("gluebox");
    processor->prepareToPlay (48000.0, 256);
    auto& bypass = *processor->getParameters()[0];
    auto& key = *processor->getParameters()[1];
    // The parameters are fetched by position, so this makes sure that index 1 really is the
    // external key before the test relies on it.
    ASSERT_EQ (key.getName (64), "External Sidechain");
    // Values between off and on, as a host may send them. They stay as they are while saving; the
    // state stores just on or off, so the restore brings 0.7 back as 1 and 0.3 as 0.
    bypass.setValue (0.7f);
    key.setValue (0.3f);
    const auto chunk = saveState (*processor);
    const auto* live = processor->audioPath().liveRack();
    const auto status = processor->getStatusText();

    restoreState (*processor, chunk);
    // Comparing the address of the live rack shows whether it was replaced, which a comparison of
    // its contents could not.
    EXPECT_EQ (processor->audioPath().liveRack(), live) << "nothing was rebuilt";
    EXPECT_EQ (processor->hostState().stateRevisionValue(), 0);
    EXPECT_EQ (processor->getStatusText(), status);
    EXPECT_EQ (bypass.getValue(), 1.0f);
    EXPECT_EQ (key.getValue(), 0.0f);

    // A different state is applied and counted.
    auto changed = chunkXml (chunk);
    // The attribute has no meaning to the rack, but the state is no longer equal, which is enough
    // to rebuild and to raise the revision from 0 to 1.
    changed->getChildByName ("VantorPreset")->setAttribute ("note", "new");
    restoreState (*processor, wrapChunk (changed->toString (juce::XmlElement::TextFormat().singleLine())));
    EXPECT_NE (processor->audioPath().liveRack(), live);
    EXPECT_EQ (processor->hostState().stateRevisionValue(), 1);
}

TEST (HostState, ExternalKeyAndBypassComeFromTheState)
{
    auto processor = makeProduct ("gluebox");
    auto& bypass = *processor->getParameters()[0];
    auto& key = *processor->getParameters()[1];

    // The processor is not prepared, so both parameter values must come from the restore itself
    // and not from a running rack. The key is read from the root, the bypass from the rack state.
    restoreState (*processor, wrapChunk (hostState (preset (glueModule, " bypass=\"1\""), " externalKey=\"1\"")));
    EXPECT_EQ (bypass.getValue(), 1.0f);
    EXPECT_EQ (key.getValue(), 1.0f);
    const auto written = chunkXml (saveState (*processor));
    EXPECT_EQ (written->getStringAttribute ("externalKey"), "1");
    EXPECT_EQ (written->getChildByName ("VantorPreset")->getStringAttribute ("bypass"), "1");

    // Follows a state that turned both on, so the zeros show that a missing attribute resets a
    // parameter instead of leaving its last value.
    restoreState (*processor, wrapChunk (hostState (validPreset)));
    EXPECT_EQ (bypass.getValue(), 0.0f);
    EXPECT_EQ (key.getValue(), 0.0f) << "an absent externalKey is off";

    // The open rack has no external-key parameter and writes no such attribute.
    auto open = makeProduct ("");
    EXPECT_FALSE (chunkXml (saveState (*open))->hasAttribute ("externalKey"));
}

TEST (HostState, EditorGeometryFollowsTheRestoredStateByRevision)
{
    auto processor = makeProduct ("");
    // A zoom of 0 means that no geometry is stored, and then no attribute is written.
    EXPECT_EQ (processor->hostState().editorGeometry().zoom, 0);
    EXPECT_FALSE (chunkXml (saveState (*processor))->hasAttribute ("editorZoom"));

    // A copy that keeps the revision from before the restore, standing in for an editor that is
    // slow to react.
    const auto stale = processor->hostState().editorGeometry();
    // The width is given as 0 and the height is left out; both fall back, to 1440 and 960, while
    // the zoom of 150 is kept.
    restoreState (*processor, wrapChunk (hostState (validPreset, " editorZoom=\"150\" editorWidth=\"0\"")));
    auto geometry = processor->hostState().editorGeometry();
    EXPECT_EQ (geometry.zoom, 150);
    EXPECT_EQ (geometry.width, 1440);
    EXPECT_EQ (geometry.height, 960);
    EXPECT_EQ (geometry.revision, stale.revision + 1);

    // An editor that read the record before the restore cannot overwrite it.
    processor->hostState().setEditorGeometry ({ 90, 800, 600, stale.revision });
    EXPECT_EQ (processor->hostState().editorGeometry().zoom, 150);
    // The revision is current here, so it is the zoom of 201 that gets the record ignored. The
    // next call succeeds with the same revision, so the ignored one did not advance it.
    processor->hostState().setEditorGeometry ({ 201, 800, 600, geometry.revision });
    EXPECT_EQ (processor->hostState().editorGeometry().zoom, 150);
    processor->hostState().setEditorGeometry ({ 90, 800, 600, geometry.revision });
    EXPECT_EQ (processor->hostState().editorGeometry().zoom, 90);

    const auto written = chunkXml (saveState (*processor));
    EXPECT_EQ (written->getIntAttribute ("editorZoom"), 90);
    EXPECT_EQ (written->getIntAttribute ("editorWidth"), 800);
    EXPECT_EQ (written->getIntAttribute ("editorHeight"), 600);

    // Without a stored zoom the document's own scale decides.
    restoreState (*processor, wrapChunk (hostState (validPreset, {}, editorState ("{\"settings\": {\"uiScale\": 125.4}}"))));
    // The 125.4 becomes the whole number 125, and the 90 set a moment ago does not outlive the
    // restore.
    EXPECT_EQ (processor->hostState().editorGeometry().zoom, 125);
}

TEST (HostState, EditorDocumentStore)
{
    auto processor = runningRack();
    const auto document = juce::JSON::parse ("{\"name\": \"stored\", \"list\": [1, 2, 3]}");
    ASSERT_TRUE (processor->hostState().storeEditorDocument (document).wasOk());
    // A juce::var shares its object by reference count, so this changes every holder of the same
    // object. The stored name stays as it was only if the store made a deep copy.
    document.getDynamicObject()->setProperty ("name", "changed afterwards");
    EXPECT_EQ (processor->hostState().storedEditorDocument()["name"].toString(), "stored") << "the store keeps its own copy";

    const auto written = chunkXml (saveState (*processor));
    const auto* editor = written->getChildByName ("EditorState");
    juce::var back;
    // Read back from the saved element and not from the store, so the written form is checked as
    // well.
    ASSERT_TRUE (readEditorState (*editor, back).wasOk());
    EXPECT_EQ (back["name"].toString(), "stored");

    const auto before = RunningState::of (*processor);
    // Well-formed JSON, but with an array at the top. The refusal must reach both the caller and
    // the status text, and the document stored above must still be in the saved chunk.
    const auto refused = processor->hostState().storeEditorDocument (juce::var (juce::Array<juce::var> { 1 }));
    EXPECT_EQ (refused.getErrorMessage(), "Expected a JSON object.");
    EXPECT_EQ (processor->getStatusText(), "Expected a JSON object.");
    before.expectUnchanged (*processor, "array document");
}

// The combined bound holds for every way a state comes in, not just the host chunk: a restored tree of
// 5 MiB leaves no room for a 3.5 MiB editor document, whether the page stores it or a state brings it.
TEST (HostState, CombinedBoundCoversEveryLoad)
{
    auto processor = makeProduct ("");
    // The padding sits on the host-state root, because a rack state above 4 MiB is refused by
    // itself.
    restoreState (*processor, wrapChunk (hostState (validPreset, " pad=\"" + juce::String::repeatedString ("p", 5 << 20) + "\"")));
    ASSERT_EQ (processor->getStatusText(), "State accepted; host preparation pending.");
    ASSERT_TRUE (processor->hostState().storeEditorDocument (juce::JSON::parse ("{\"small\": 1}")).wasOk());

    auto* big = new juce::DynamicObject();
    // 3670016 is 3.5 times 1048576. Added to the 5242880 of padding it makes 8912896, above the
    // 8388608 allowed, although each part fits alone.
    big->setProperty ("text", juce::String::repeatedString ("x", 3670016));
    // The var takes ownership through the object's reference count, so big needs no delete.
    const juce::var bigDocument (big);
    // Rules out the document's own limits, so that the refusals below can come from the combined
    // size.
    ASSERT_TRUE (checkJsonBounds (bigDocument).wasOk());

    const auto before = RunningState::of (*processor);
    EXPECT_EQ (processor->hostState().storeEditorDocument (bigDocument).getErrorMessage(), "Combined host state exceeds 8 MiB.");
    EXPECT_EQ (processor->hostState().storedEditorDocument()["small"], juce::var (1));
    before.expectUnchanged (*processor, "document store");

    // The new rack state is tiny, but the root kept from the earlier restore still counts, so the
    // document does not fit this way either.
    EXPECT_EQ (processor->applyRackState (*xml (validPreset), { ApplySource::editorLoad, bigDocument }).getErrorMessage(),
               "Combined host state exceeds 8 MiB.");
    before.expectUnchanged (*processor, "rack state with a document");

    // Without the document the same rack state fits.
    EXPECT_TRUE (processor->loadPreset (*xml (validPreset)).wasOk()) << processor->getStatusText();
}
} // namespace vantor::test
