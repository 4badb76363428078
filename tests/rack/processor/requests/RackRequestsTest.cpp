// The rack state, editing and meter ops against a processor: meters consumed by each poll, "apply"
// in place or by a rebuild, bus faders, gestures, and the combined host-state bound on both paths.
#include "rack/processor/requests/RequestFixtures.h"

#include "state/JsonBounds.h"

using namespace vantor;
using namespace vantor::test;

// Sends JSON requests to a processor and checks both the reply and what the processor holds
// afterwards. Requests go through ask, which dispatches the raw text and parses the reply, so the
// checks see what a page would see. Tests that need live audio first call prepare, then apply a
// rack, then feed blocks with play; the others leave the processor unprepared on purpose. Results
// are read from the edit rack, the audio path, the automation registry and the stored host state,
// since a reply of ok alone does not show what moved. Table-driven tests make a new processor for
// each case, so no case sees the state left by another.
TEST (RackRequests, MetersAreConsumedByEachPoll)
{
    auto processor = makeRequestProduct ("");
    prepare (*processor);
    ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.0)")))["ok"]);
    // The reply is dropped: this poll empties the meters, so the next one covers just the four
    // blocks played after it.
    ask (*processor, R"({"op": "meters"})");

    play (*processor, 0.5f);
    auto first = ask (*processor, R"({"op": "meters"})");
    EXPECT_EQ (first["channelMode"].toString(), "STEREO");
    ASSERT_EQ (first["inputChannelPeaks"].size(), 2);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_NEAR ((double) first["inputChannelPeaks"][c], 0.5, 1.0e-6);
        EXPECT_GT ((double) first["inputChannelRms"][c], 0.3);
        EXPECT_GT ((double) first["outputChannelPeaks"][c], 0.0);
    }
    // Every sample of the square wave is +0.5 or -0.5, so the mean square is 0.25 and the RMS is
    // 0.5, the same number as the peak.
    EXPECT_NEAR ((double) first["inputBlockRms"], 0.5, 1.0e-4);
    EXPECT_GT ((double) first["busPeaks"]["main"][0], 0.0);

    // Straight after: nothing arrived, so peaks read 0 and the RMS values null.
    auto second = ask (*processor, R"({"op": "meters"})");
    for (const char* key : { "inputChannelPeaks", "outputChannelPeaks" })
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ ((double) second[key][c], 0.0) << key;
    // Null has to be told apart from a measured level of 0, and a void var also casts to 0.0, so
    // the test asks isVoid instead of comparing numbers.
    for (const char* key : { "inputChannelRms", "outputChannelRms" })
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE (second[key][c].isVoid()) << key;
    EXPECT_TRUE (second["inputBlockRms"].isVoid());
    EXPECT_EQ ((double) second["busPeaks"]["main"][0], 0.0);
}

// Covers the two shapes a meter reply can take outside a prepared rack: arrays with no channels
// before prepare, and a single-module product that reports its one module.
TEST (RackRequests, MetersOfUnpreparedAndSingleModuleProcessors)
{
    auto unprepared = makeRequestProduct ("");
    auto reply = ask (*unprepared, R"({"op": "meters"})");
    // The key itself must be absent. Reading reply["channelMode"] would give a void var for a
    // missing key and for a null one alike, so the property is looked up on the object.
    EXPECT_FALSE (reply.getDynamicObject()->hasProperty ("channelMode"));
    for (const char* key : { "inputChannelPeaks", "outputChannelPeaks", "inputChannelRms", "outputChannelRms" })
        EXPECT_EQ (reply[key].size(), 0) << key;
    EXPECT_EQ (reply["busPeaks"]["main"].size(), 0);

    auto product = makeRequestProduct ("gluebox");
    prepare (*product, 1);
    play (*product, 0.5f);
    reply = ask (*product, R"({"op": "meters"})");
    EXPECT_EQ (reply["channelMode"].toString(), "MONO");
    // A rack that was polled with nothing new still sends inputBlockRms, as null; here the key is
    // left out altogether.
    EXPECT_FALSE (reply.getDynamicObject()->hasProperty ("inputBlockRms"));
    EXPECT_EQ (reply["inputChannelPeaks"].size(), 1);
    EXPECT_EQ (reply["modules"].size(), 1);
    EXPECT_EQ (reply["modules"][0]["typeId"].toString(), "gluebox");
}

TEST (RackRequests, ApplyUpdatesInPlaceOrRebuildsWithACrossfade)
{
    // Builds a rack of two glueboxes. The first keeps uuidA and takes the given mix; the second
    // takes the given uuid. Changing only mix is therefore a value edit, while changing the second
    // uuid changes which modules the rack holds.
    const auto rack = [] (const char* second, const char* mix) {
        return requestText ({}, R"({"uuid": ")" + juce::String (uuidA) + R"(", "typeId": "gluebox", "parameters": {"mix": )" + mix
                                    + R"(}}, {"uuid": ")" + second + R"(", "typeId": "gluebox", "parameters": {}})");
    };
    auto processor = makeRequestProduct ("");
    prepare (*processor);
    ASSERT_TRUE ((bool) ask (*processor, applyText (rack (uuidB, "0.5")))["ok"]);
    // 40 blocks of 512 are 20480 samples, far beyond the 1440-sample crossfade. With the outgoing
    // rack then retired, any outgoing rack seen later must come from the applies below.
    play (*processor, 0.25f, 40);
    processor->retireOutgoingRack();
    ASSERT_FALSE (processor->audioPath().hasOutgoingRack());
    const int latency = processor->audioPath().reportedLatencySamples();

    // A value change: the same live rack plays on, with the value.
    auto* live = processor->audioPath().liveRack();
    ASSERT_TRUE ((bool) ask (*processor, applyText (rack (uuidB, "0.75")))["ok"]);
    EXPECT_EQ (processor->audioPath().liveRack(), live);
    EXPECT_FALSE (processor->audioPath().hasOutgoingRack());
    EXPECT_EQ (editValue (*processor, uuidA, "mix"), 0.75f);

    // Another module in the second place, at the same latency: a new live rack, the old one crossfaded out.
    ASSERT_TRUE ((bool) ask (*processor, applyText (rack ("11111111-2222-4333-8444-555555555555", "0.75")))["ok"]);
    // The old rack is still held as the outgoing one, so the new rack cannot have been given the
    // same address and the comparison is meaningful.
    EXPECT_NE (processor->audioPath().liveRack(), live);
    EXPECT_EQ (processor->audioPath().reportedLatencySamples(), latency);
    EXPECT_TRUE (processor->audioPath().hasOutgoingRack());
    // 1440 samples are 30 ms at the 48000 Hz that prepare sets by default.
    EXPECT_EQ (processor->audioPath().crossfadeLengthSamples(), 1440);
    // No block has been played since the apply, so nothing has been counted down yet. The
    // remaining count starts above the fade length, which is why this is not a test for equality.
    EXPECT_GT (processor->audioPath().crossfadeRemainingSamples(), 1440);
    EXPECT_EQ (editValue (*processor, uuidA, "mix"), 0.75f);
}

// A refused apply must be all or nothing. Each case first applies a good rack with mix 0.5, then
// sends the bad request, and the 0.5 must still be there with audio ready.
TEST (RackRequests, RefusedApplyLeavesTheRack)
{
    struct Case
    {
        juce::String request;
        juce::String message;
    };
    // The cases cover a value above the normalized range, a boolean that must not pass as the
    // number 1, a channel mode that disagrees with the stereo layout, modules that is not an
    // array, an unknown top-level field, and a request that is not an object.
    const Case cases[] {
        { glueboxRequest (R"("mix": 1.5)"), "Parameter outside its actual normalized range or detents." },
        { glueboxRequest (R"("mix": true)"), "Parameter values must be numeric." },
        { glueboxRequest (R"("mix": 0.5)", R"("channelMode": "MONO")"), "The request channel mode must match the actual host bus layout." },
        { R"({"modules": 3})", "Expected at most 64 modules." },
        { R"({"modules": [], "colour": 1})", "Unsupported native authoring field." },
        { "7", "Expected at most 64 modules." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        auto processor = makeRequestProduct ("");
        prepare (*processor);
        ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)")))["ok"]);
        const auto reply = ask (*processor, applyText (c.request));
        EXPECT_FALSE ((bool) reply["ok"]);
        // For the bare number 7 a refusal is enough and its wording is left open; every other case
        // must match its message exactly.
        EXPECT_TRUE (reply["message"].toString() == c.message || c.request == "7") << reply["message"].toString();
        // A refusal carries just these keys, so a page cannot mistake it for a reply that
        // describes a new rack.
        EXPECT_EQ (keysOf (reply), "ok message ready latencySamples stateRevision");
        EXPECT_EQ (processor->getStatusText(), reply["message"].toString());
        EXPECT_EQ (editValue (*processor, uuidA, "mix"), 0.5f);
        EXPECT_TRUE (processor->audioPath().isAudioReady());
    }
}

TEST (RackRequests, ApplyOfAStereoRequestOnAnUnpreparedMonoLayoutPasses)
{
    // There is no prepare call here. The same MONO request is refused above by a processor
    // prepared in stereo, so the channel mode is held against the layout only in the prepared
    // case.
    auto processor = makeRequestProduct ("");
    EXPECT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)", R"("channelMode": "MONO")")))["ok"]);
}

TEST (RackRequests, BusFaderEdits)
{
    struct Case
    {
        // Raw JSON text placed after the bus id, so a case can send a wrong type, an extra field
        // or, when empty, no gain at all.
        const char* fields;
        bool accepted;
    };
    // Both ends of the range, -60 and 6, are accepted, and half a decibel beyond either is
    // refused. Strings and booleans are not converted to numbers. 4294967297 is 2^32 + 1, which
    // would turn into a valid 1 if it were cut to 32 bits. A stateRevision must match the
    // processor's own, which is still 0 here because an apply does not raise it.
    const Case cases[] {
        { R"("gainDb": -60)", true }, { R"("gainDb": 6)", true }, { R"("gainDb": -3.5)", true },
        { R"("gainDb": 6.5)", false }, { R"("gainDb": -60.5)", false }, { R"("gainDb": "-3")", false },
        { R"("gainDb": true)", false }, { R"("gainDb": 4294967297)", false }, { "", false },
        { R"("gainDb": -3, "stateRevision": 1)", false }, { R"("gainDb": -3, "stateRevision": 0)", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fields);
        auto processor = makeRequestProduct ("");
        prepare (*processor);
        // The main bus starts at -1 dB, a gain that no case sends, so an unchanged fader and a
        // moved one can always be told apart.
        ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)", R"("buses": [{"id": "main", "gainDb": -1, "balance": 0, "mute": false, "solo": false, "bypass": false}])")))["ok"]);
        // The comma is added only when there are fields to follow. Without that the empty case
        // would be malformed JSON and would not test the missing gain.
        const auto reply = ask (*processor, R"({"op": "bus-level", "id": "main")" + juce::String (c.fields[0] != 0 ? ", " : "") + c.fields + "}");
        EXPECT_EQ ((bool) reply["ok"], c.accepted) << reply["message"].toString();
        if (! c.accepted)
        {
            EXPECT_EQ (reply["message"].toString(), "Invalid bus fader edit.");
            EXPECT_EQ (processor->editRackForTesting().graphCopy().buses[0].gainDb, -1.0f);
        }
        else
        {
            EXPECT_TRUE ((bool) reply["active"]);
            // The expected gain is parsed from the same text that was sent and narrowed to float
            // as the graph stores it, so the comparison can be exact.
            EXPECT_EQ (processor->editRackForTesting().graphCopy().buses[0].gainDb,
                       (float) (double) parseJson ("{" + juce::String (c.fields) + "}")["gainDb"]);
        }
    }

    // Unprepared, or a bus the graph does not hold: accepted, nothing moves.
    auto unprepared = makeRequestProduct ("");
    auto reply = ask (*unprepared, R"({"op": "bus-level", "id": "main", "gainDb": -3})");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_FALSE ((bool) reply["active"]);
    auto prepared = makeRequestProduct ("");
    prepare (*prepared);
    reply = ask (*prepared, R"({"op": "bus-level", "id": "nowhere", "gainDb": -3})");
    EXPECT_TRUE ((bool) reply["ok"]);
    EXPECT_FALSE ((bool) reply["active"]);
}

// Walks a gesture through its phases. Only mix is bound to an automation slot; ratio stays
// unbound, to show what an end for another parameter does.
TEST (RackRequests, ParameterGestures)
{
    auto processor = makeRequestProduct ("");
    ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5, "ratio": 0.5)")))["ok"]);
    ASSERT_TRUE (processor->automation().bindParameter (uuidA, "mix").wasOk());
    const auto gesture = [&] (const juce::String& fields) {
        return ask (*processor, R"({"op": "parameter-gesture", "uuid": ")" + juce::String (uuidA) + "\", " + fields + "}");
    };

    // The processor is at revision 0, so a begin that names revision 3 is refused, and
    // activeGesture stays at -1, meaning that no gesture is open.
    EXPECT_EQ (gesture (R"("parameter": "mix", "phase": "begin", "stateRevision": 3)")["message"].toString(),
               "The session changed during the gesture.");
    EXPECT_EQ (processor->automation().activeGesture(), -1);
    EXPECT_EQ (gesture (R"("parameter": "mix", "phase": "middle")")["message"].toString(), "Unknown parameter gesture phase.");
    EXPECT_EQ (gesture (R"("parameter": "mix", "phase": 1)")["message"].toString(), "Unknown parameter gesture phase.");

    // An end for a parameter that is not the active gesture changes nothing.
    EXPECT_TRUE ((bool) gesture (R"("parameter": "ratio", "phase": "end", "value": 0.9)")["ok"]);
    EXPECT_EQ (editValue (*processor, uuidA, "ratio"), 0.5f);

    EXPECT_TRUE ((bool) gesture (R"("parameter": "mix", "phase": "begin")")["ok"]);
    // The active gesture is reported as the slot index; mix was the first parameter bound, so it
    // is 0.
    EXPECT_EQ (processor->automation().activeGesture(), 0);
    EXPECT_TRUE ((bool) gesture (R"("parameter": "mix", "phase": "end", "value": 0.25)")["ok"]);
    EXPECT_EQ (processor->automation().activeGesture(), -1);
    EXPECT_EQ (editValue (*processor, uuidA, "mix"), 0.25f);
    // The end value has to reach both the edit rack and the host-facing slot. If only one were
    // written, the page and the host would disagree about mix.
    EXPECT_EQ (processor->automation().registry().slot (0)->getValue(), 0.25f);

    // An end without a number ends the gesture and keeps the value.
    EXPECT_TRUE ((bool) gesture (R"("parameter": "mix", "phase": "begin")")["ok"]);
    // "0.75" in quotes is a string and is not converted, so mix stays at the 0.25 left by the
    // previous gesture. The gesture must close all the same, or activeGesture would stay at 0.
    EXPECT_TRUE ((bool) gesture (R"("parameter": "mix", "phase": "end", "value": "0.75")")["ok"]);
    EXPECT_EQ (processor->automation().activeGesture(), -1);
    EXPECT_EQ (editValue (*processor, uuidA, "mix"), 0.25f);
}

TEST (RackRequests, CombinedHostStateBoundOnTheInPlacePath)
{
    // Markup characters grow fourfold in XML, so these texts pass the JSON and rack-state bounds while
    // together they make the host state larger than 8 MiB.
    const auto text = [] (int length) { return juce::String::repeatedString ("<", length); };
    const auto named = [] (const juce::String& name) { return R"("uiState": {"name": ")" + name + "\"}"; };
    struct Case
    {
        const char* name;
        juce::String storedDocument; // stored through "document" before the apply; empty: none
        juce::String extra;          // beside "request"
        juce::String uiState;        // the rack document's UiState name
    };
    // One < becomes the four bytes of an XML entity, and 8 MiB is 8388608 bytes. 2200000
    // characters grow to 8.8 million bytes, over the bound alone. 1200000 grow to 4.8 million and
    // 950000 to 3.8 million: each fits by itself, but together they make 8.6 million.
    const Case cases[] {
        { "document alone", {}, R"("document": {"text": ")" + text (2200000) + "\"}", "a" },
        { "document beside a large UiState", {}, R"("document": {"text": ")" + text (1200000) + "\"}", text (950000) },
        { "UiState beside the stored document", text (1200000), {}, text (950000) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeRequestProduct ("");
        prepare (*processor);
        ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)", named ("a"))))["ok"]);
        // Runs before the snapshots below, so the stored document counts as part of the state that
        // the refused apply must leave alone.
        if (c.storedDocument.isNotEmpty())
        {
            ASSERT_TRUE ((bool) ask (*processor, R"({"op": "document", "document": {"text": ")" + c.storedDocument + "\"}}")["ok"]);
        }
        const auto documentBefore = processor->hostState().storedEditorDocument();
        auto* live = processor->audioPath().liveRack();

        // The module and its uuid are unchanged and only mix and the UiState differ, so this apply
        // is one for the in-place path. The bound has to be checked before anything is written,
        // because the old mix, document and UiState must all survive.
        const auto reply = ask (*processor, applyText (glueboxRequest (R"("mix": 0.75)", named (c.uiState)), c.extra));
        EXPECT_EQ (reply["message"].toString(), "Combined host state exceeds 8 MiB.");
        EXPECT_EQ (processor->audioPath().liveRack(), live);
        EXPECT_EQ (editValue (*processor, uuidA, "mix"), 0.5f);
        // Compared as JSON text, because juce::var compares objects by identity and not by
        // content.
        EXPECT_EQ (oneLineJson (processor->hostState().storedEditorDocument()), oneLineJson (documentBefore));
        EXPECT_EQ (processor->editRackForTesting().uiStateJson(), R"({"name": "a"})");

        // What the host saves still restores.
        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        auto fresh = makeRequestProduct ("");
        fresh->setStateInformation (chunk.getData(), (int) chunk.getSize());
        // A new processor starts at revision 0 and a restored state raises it to 1, so this shows
        // that the chunk was taken and not turned down.
        EXPECT_EQ (fresh->hostState().stateRevisionValue(), 1) << fresh->getStatusText();
        EXPECT_EQ (editValue (*fresh, uuidA, "mix"), 0.5f);
    }
}

TEST (RackRequests, InPlaceApplyRefreshesTheStoredSize)
{
    // A large UiState taken in place, then a document through "document": the size measured in
    // place keeps the combined bound honest, so the saved chunk always restores.
    const auto named = [] (const juce::String& name) { return R"("uiState": {"name": ")" + name + "\"}"; };
    auto processor = makeRequestProduct ("");
    prepare (*processor);
    ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)", named ("a"))))["ok"]);
    auto* live = processor->audioPath().liveRack();
    // Same module, so this is taken in place, as the unchanged pointer confirms. The UiState grows
    // from one character to about 3.8 million bytes once escaped.
    ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.75)", named (juce::String::repeatedString ("<", 950000)))))["ok"]);
    EXPECT_EQ (processor->audioPath().liveRack(), live);
    // The document adds about 4.8 million bytes, 8.6 million in total. Measured against the size
    // from the first apply it would seem to fit, so the refusal proves that the in-place apply
    // updated the stored size.
    const auto refused = ask (*processor, R"({"op": "document", "document": {"text": ")" + juce::String::repeatedString ("<", 1200000) + "\"}}");
    EXPECT_EQ (refused["message"].toString(), "Combined host state exceeds 8 MiB.");

    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);
    auto fresh = makeRequestProduct ("");
    fresh->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (fresh->hostState().stateRevisionValue(), 1) << fresh->getStatusText();
    // The refused document must not undo the apply before it: the saved chunk holds 0.75, not the
    // first 0.5.
    EXPECT_EQ (editValue (*fresh, uuidA, "mix"), 0.75f);
}

// Settles who wins when a page sends a whole rack after the host has moved a bound parameter. If
// the sent value equals the base, the page did not touch it and the host's value stays; otherwise
// the sent value is taken.
TEST (RackRequests, LaneBaseKeepsWhatHostAutomationMoved)
{
    struct Case
    {
        const char* sent;  // the page's mix
        const char* base;  // what the page last saw; empty: no laneBase
        float expected;
    };
    // In the first row 0.5 is sent over a base of 0.5, so the host's 0.25 survives. In the last
    // row 0.3 and 0.30000001 both round to the same float, about 0.3000000119, so they count as
    // equal; compared as doubles they would differ and the host's move would be lost.
    const Case cases[] {
        { "0.5", "0.5", 0.25f },  // the page still sends what it saw: the automated value wins
        { "0.75", "0.5", 0.75f }, // the page changed it: the page wins
        { "0.5", "", 0.5f },      // no base: as sent
        { "0.5", "0.4", 0.5f },   // the base does not match what is sent
        { "0.3", "0.30000001", 0.25f }, // equal as the floats the page stores, though not as doubles
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.sent) + " over " + c.base);
        auto processor = makeRequestProduct ("");
        ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)")))["ok"]);
        ASSERT_TRUE (processor->automation().bindParameter (uuidA, "mix").wasOk());
        processor->automation().registry().slot (0)->setValue (0.25f); // a host lane moves it
        // laneBase is an object keyed by module uuid and then by parameter id. It sits beside
        // "request" in the apply, not inside the rack document.
        const juce::String laneBase = juce::String (c.base).isEmpty()
                                        ? juce::String()
                                        : R"("laneBase": {")" + juce::String (uuidA) + R"(": {"mix": )" + c.base + "}}";
        const auto reply = ask (*processor, applyText (glueboxRequest (R"("mix": )" + juce::String (c.sent)), laneBase));
        ASSERT_TRUE ((bool) reply["ok"]) << reply["message"].toString();
        EXPECT_EQ (editValue (*processor, uuidA, "mix"), c.expected);
    }
}
