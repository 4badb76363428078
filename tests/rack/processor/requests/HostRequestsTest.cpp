// The request envelope: what a malformed request gets, the op order around the revision guard, the
// catch-up before every recognised op, and the reply members of every op on a fixed rack.
#include "rack/processor/requests/RequestFixtures.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// Member names are held as one string, in reply order and joined by single spaces, because keysOf
// is compared with text of that shape. An added, missing or moved member therefore fails the
// comparison.
const juce::String errorKeys = "ok message ready latencySamples stateRevision";

// Call this after the request has been answered: the last three members are compared with what the
// processor reports at that moment, so the helper fits a prepared or unprepared rack and either
// revision.
void expectError (const juce::var& reply, const juce::String& message, PluginProcessor& processor)
{
    EXPECT_EQ (keysOf (reply), errorKeys);
    EXPECT_FALSE ((bool) reply["ok"]);
    EXPECT_EQ (reply["message"].toString(), message);
    EXPECT_EQ ((bool) reply["ready"], processor.audioPath().isAudioReady());
    EXPECT_EQ ((int) reply["latencySamples"], processor.audioPath().reportedLatencySamples());
    EXPECT_EQ ((juce::int64) reply["stateRevision"], processor.hostState().stateRevisionValue());
}

/** A host write into slot 0 that the edit rack has not caught up with yet. */
void moveSlotFromHost (PluginProcessor& processor, float value)
{
    // Slot 0 must already be bound, or no parameter follows the write. For mix the host value maps
    // one to one, so 0.25 written here reads as 0.25 in the edit rack after a catch-up.
    processor.automation().registry().slot (0)->setValue (value);
}
} // namespace

// The edit value of mix shows how far a request got. It is applied as 0.5 and the host then moves
// its slot to 0.25: a text refused at the envelope leaves 0.5, while one that reaches the op
// lookup has run the catch-up and reads 0.25.
TEST (HostRequests, MalformedRequestsAndUnknownOps)
{
    struct Case
    {
        const char* text;
        const char* message;
        bool caughtUp; // the host-automation catch-up ran before the answer
    };
    // The envelope needs a JSON object with a string under "op". An array, a bare string, a
    // number, null, a missing member, cut-off JSON and empty text all fail it. A string that names
    // no op passes, even an empty one or one differing by case or a trailing space, and is refused
    // later as unsupported.
    const Case cases[] {
        { R"([{"op": "state"}])", requests::invalidRequestText, false },
        { R"("state")", requests::invalidRequestText, false },
        { R"({"op": 5})", requests::invalidRequestText, false },
        { R"({"op": null})", requests::invalidRequestText, false },
        { R"({"operation": "state"})", requests::invalidRequestText, false },
        { R"({"op": "state")", requests::invalidRequestText, false },
        { "", requests::invalidRequestText, false },
        { R"({"op": "Apply"})", requests::unsupportedOperationText, true },
        { R"({"op": "state "})", requests::unsupportedOperationText, true },
        { R"({"op": ""})", requests::unsupportedOperationText, true },
        { R"({"op": "individual-view"})", requests::unsupportedOperationText, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Each case gets its own processor, since a catch-up in one case would already have moved
        // mix to 0.25 for the next.
        auto processor = makeRequestProduct ("");
        ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)")))["ok"]);
        // The binding follows the apply because it names module uuidA, which is not in the rack
        // before then.
        ASSERT_TRUE (processor->automation().bindParameter (uuidA, "mix").wasOk());
        moveSlotFromHost (*processor, 0.25f);
        expectError (ask (*processor, c.text), c.message, *processor);
        // Read after the request, and straight from the edit rack: another request used for
        // reading would run a catch-up itself and hide the difference.
        EXPECT_EQ (editValue (*processor, uuidA, "mix"), c.caughtUp ? 0.25f : 0.5f);
    }
}

TEST (HostRequests, RevisionGuardForApplyAndDocument)
{
    struct Case
    {
        // The text is pasted into the request unquoted, so a row can hold any JSON type. A present
        // member passes as the integer 1 alone: 1.0, the string "1", true and null are refused
        // though some would convert to 1. 4294967297 is 2^32 + 1, which would turn into 1 if it
        // were cut to 32 bits.
        const char* revision; // the member's raw text; empty: no member
        bool passes;
    };
    // The processor's revision is 1 after one host restore.
    const Case cases[] {
        { "", true }, { "1", true }, { "0", false }, { "2", false }, { "-1", false },
        { "1.0", false }, { "1.5", false }, { "\"1\"", false }, { "true", false }, { "null", false },
        { "4294967297", false },
    };
    for (const char* op : { "apply", "document" })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (op) + " " + c.revision);
            auto processor = makeRequestProduct ("");
            // The second processor exists to produce a saved state. Restoring that state is what
            // lifts the revision to 1; an apply leaves the revision where it was.
            auto other = makeRequestProduct ("");
            ASSERT_TRUE ((bool) ask (*other, applyText (glueboxRequest()))["ok"]);
            juce::MemoryBlock chunk;
            other->getStateInformation (chunk);
            processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
            ASSERT_EQ (processor->hostState().stateRevisionValue(), 1);

            // With no revision text the member is left out altogether, which differs from sending
            // null: the first passes, the second is refused.
            const juce::String member = juce::String (c.revision).isEmpty() ? juce::String() : juce::String (R"("stateRevision": )") + c.revision;
            // Both ops try to change something that can be checked afterwards: apply would move
            // mix from the restored 0.5 to 0.75, and document would store a page.
            const juce::String text = juce::String (op) == "apply"
                                        ? applyText (glueboxRequest (R"("mix": 0.75)"), member)
                                        : R"({"op": "document", "document": {"page": 1})" + (member.isEmpty() ? juce::String() : ", " + member) + "}";
            const auto reply = ask (*processor, text);
            if (c.passes)
                EXPECT_TRUE ((bool) reply["ok"]) << reply["message"].toString();
            else
            {
                expectError (reply, requests::staleRevisionText, *processor);
                // Both checks run for either op. The mix value is the telling one for a refused
                // apply, the stored document for a refused document request.
                EXPECT_EQ (editValue (*processor, uuidA, "mix"), 0.5f);
                EXPECT_TRUE (processor->hostState().storedEditorDocument().isVoid());
            }
        }
}

// None of these three values could match a fresh processor's revision, and apply or document would
// be refused with them. The ops here ignore the member, whatever its type.
TEST (HostRequests, GuardRunsOnlyForApplyAndDocument)
{
    auto processor = makeRequestProduct ("");
    for (const char* text : { R"({"op": "state", "stateRevision": -1})", R"({"op": "macros", "stateRevision": "x"})",
                              R"({"op": "automation", "stateRevision": 9})" })
        EXPECT_TRUE ((bool) ask (*processor, text)["ok"]) << text;
}

// The rows share one processor and run in table order, so later rows see what earlier ones left:
// the document row stores a page, the gesture begins before it ends, and the bind row fills the
// slots that the release row frees.
TEST (HostRequests, ReplyMembersOfEveryOpOnAFixedRack)
{
    struct Case
    {
        juce::String text;
        juce::String keys;
    };
    // The state reply has these members with "document" put in after "ok". The replies to document
    // and apply come without "presetChain", which the rows cut out by name together with its
    // trailing space.
    const juce::String stateKeys = "ok editorZoom presetChain latencySamples sampleRate ready globalBypass forcedBypass message activeRequest stateRevision automationRevision";
    const juce::String automationKeys = "ok schemaVersion capacity used stateRevision timing automationRevision bindings activeRequest macroBindings";
    const juce::String macroKeys = "ok macros skipped";
    const Case cases[] {
        { R"({"op": "state"})", "ok document " + stateKeys.fromFirstOccurrenceOf ("ok ", false, false) },
        { R"({"op": "document", "document": {"page": true}})", stateKeys.replace ("presetChain ", "") },
        { applyText (glueboxRequest (R"("mix": 0.25)")), stateKeys.replace ("presetChain ", "") },
        { R"({"op": "bus-level", "id": "main", "gainDb": -3})", "ok active" },
        { R"({"op": "parameter-gesture", "uuid": ")" + juce::String (uuidA) + R"(", "parameter": "mix", "phase": "begin"})", "ok" },
        { R"({"op": "parameter-gesture", "uuid": ")" + juce::String (uuidA) + R"(", "parameter": "mix", "phase": "end", "value": 0.5})", "ok" },
        { R"({"op": "meters"})",
          "ok channelMode inputChannelPeaks outputChannelPeaks inputChannelRms inputBlockRms outputChannelRms inputPeak outputPeak "
          "latencySamples ready globalBypass forcedBypass stateRevision automationRevision macros tempoBpm tempoFromHost "
          "transportPlaying timing busPeaks ducking modules" },
        { R"({"op": "automation"})", automationKeys },
        { R"({"op": "automation-bind", "uuid": ")" + juce::String (uuidA) + R"(", "parameters": ["mix", "ratio"]})", automationKeys },
        { R"({"op": "automation-release", "slots": [2]})", automationKeys },
        { R"({"op": "macros"})", macroKeys },
        { R"({"op": "macro-set", "index": 2, "value": 0.75})", macroKeys },
    };

    auto processor = makeRequestProduct ("");
    // Preparing gives the 48 kHz sample rate read back below, and the latencyMs member in the
    // module meters.
    prepare (*processor);
    ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest()))["ok"]);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Audio is played before each request, so the replies come from a running rack.
        play (*processor, 0.25f, 1);
        const auto reply = ask (*processor, c.text);
        EXPECT_TRUE ((bool) reply["ok"]) << reply["message"].toString();
        EXPECT_EQ (keysOf (reply), c.keys);
    }

    // What the fixed rack reports once the ops above ran.
    const auto state = ask (*processor, R"({"op": "state"})");
    // The page was stored by the second row. The first row's state request ran before it, which is
    // why that reply still had a preset chain.
    EXPECT_EQ (keysOf (state["document"]), "page");
    EXPECT_EQ ((double) state["sampleRate"], 48000.0);
    EXPECT_EQ (keysOf (state["activeRequest"]), "schema engine quality channelMode bypass modules");
    EXPECT_EQ (state["activeRequest"]["modules"][0]["uuid"].toString(), uuidA);
    // The 0.25 from the apply row still stands, although the gesture ended at 0.5.
    EXPECT_EQ ((double) state["activeRequest"]["modules"][0]["parameters"]["mix"], 0.25); // the gesture came before the binding
    const auto automation = ask (*processor, R"({"op": "automation"})");
    // The bind row asked for mix and ratio, and releasing slot 2 freed the second of them. Slot
    // numbers in requests thus count from 1, while registry().slot counts from 0.
    EXPECT_EQ ((int) automation["used"], 1);
    EXPECT_EQ (automation["bindings"][0]["parameter"].toString(), "mix");
    const auto macros = ask (*processor, R"({"op": "macros"})");
    EXPECT_EQ (keysOf (macros["macros"][2]), "index name value bindings targets");
    // The index in macro-set counts from 0, as the array does: index 2 is macros[2].
    EXPECT_EQ ((double) macros["macros"][2]["value"], 0.75);
    const auto meters = ask (*processor, R"({"op": "meters"})");
    EXPECT_EQ (keysOf (meters["modules"][0]), "uuid typeId gainReductionDb outputPeak latencyMs outputRms inputRms");
    // The meters reply lists macros in a shorter form than the macros op, without index and
    // targets.
    EXPECT_EQ (keysOf (meters["macros"][0]), "name value bindings");
    EXPECT_EQ (keysOf (meters["busPeaks"]), "main");
}

TEST (HostRequests, StateReplyCarriesThePresetChainOnlyWithoutADocument)
{
    auto processor = makeRequestProduct ("");
    // These "modules" are plain page data and have nothing to do with the rack's one module. They
    // serve to tell the chain, which keeps them, from the uiState in activeRequest, which drops
    // them.
    const auto chain = R"("uiState": {"name": "Chain", "modules": [1, 2]})";
    ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)", chain)))["ok"]);
    // The document keeps only the listed UiState keys, so the page sees "modules" through the chain alone.
    auto state = ask (*processor, R"({"op": "state"})");
    EXPECT_EQ (keysOf (state["presetChain"]), "name modules");
    EXPECT_EQ (keysOf (state["activeRequest"]["uiState"]), "name");
    ASSERT_TRUE ((bool) ask (*processor, R"({"op": "document", "document": {"page": 1}})")["ok"]);
    state = ask (*processor, R"({"op": "state"})");
    // The member itself is looked for, because reading a missing member and reading a void one
    // give the same empty value.
    EXPECT_FALSE (state.getDynamicObject()->hasProperty ("presetChain"));
}

// Each type's own meter fields come after the two every module has, in the type's order; a type without
// any shows only what every module shows. Unprepared (no live rack) the same keys read 0.
TEST (HostRequests, MeterRepliesCarryEachTypesOwnFields)
{
    struct Row
    {
        const char* typeId;
        // Ends with a space unless empty, so it can be placed between the shared keys without a
        // separator.
        const char* ownKeys;
    };
    const Row rows[] {
        { "gluebox", "" },
        { "duosum", "punchPeak levelPeak " },
        { "lancet", "peakL peakR " },
        { "deskstrip", "compressorDb gateDb " },
        { "sibilex", "sibilance " },
        { "brimlock", "truePeak " },
        { "headrow", "tapeRecordPeak tapeRecordRms " },
        { "bandecho", "" },
        { "stripwell", "members " },
        { "sumline", "" },
    };
    juce::StringArray modules;
    // The row number fills the last twelve digits, so the first module ends in 000000000001 and
    // the tenth in 000000000010. This keeps the uuids distinct and well formed.
    for (size_t i = 0; i < std::size (rows); ++i)
        modules.add (R"({"uuid": "0b7a8f5e-5555-4c3a-9a55-)" + juce::String (i + 1).paddedLeft ('0', 12) + R"(", "typeId": ")"
                     + rows[i].typeId + R"(", "parameters": {}})");
    for (const bool prepared : { false, true })
    {
        SCOPED_TRACE (prepared ? "prepared" : "not prepared");
        auto processor = makeRequestProduct ("");
        ASSERT_TRUE ((bool) ask (*processor, applyText (requestText ({}, modules.joinIntoString (", "))))["ok"]);
        if (prepared)
        {
            prepare (*processor);
            play (*processor, 0.25f);
        }
        const auto meters = ask (*processor, R"({"op": "meters"})");
        const auto* entries = meters["modules"].getArray();
        // getArray gives null when the member is not an array, and the loop below indexes by row,
        // so a null pointer or a wrong size has to end the test first.
        ASSERT_NE (entries, nullptr);
        ASSERT_EQ (entries->size(), (int) std::size (rows));
        for (size_t i = 0; i < std::size (rows); ++i)
        {
            const auto& entry = entries->getReference ((int) i);
            EXPECT_EQ (entry["typeId"].toString(), rows[i].typeId);
            // For lancet on a prepared rack this gives "uuid typeId gainReductionDb outputPeak
            // peakL peakR latencyMs outputRms inputRms". Unprepared, latencyMs drops out and the
            // rest keeps its order.
            EXPECT_EQ (keysOf (entry), juce::String ("uuid typeId gainReductionDb outputPeak ") + rows[i].ownKeys
                                           + (prepared ? "latencyMs " : "") + "outputRms inputRms")
                << rows[i].typeId;
            if (! prepared)
            {
                for (const auto* key : { "punchPeak", "peakL", "compressorDb", "truePeak", "tapeRecordRms", "members" })
                {
                    // Without this check a missing field would convert to 0.0 and pass unnoticed.
                    if (entry.hasProperty (key))
                    {
                        EXPECT_EQ ((double) entry[key], 0.0) << rows[i].typeId << " " << key;
                    }
                }
            }
        }
    }
}
