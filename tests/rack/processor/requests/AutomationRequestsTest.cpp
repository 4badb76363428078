// Binding and releasing host-automation slots from the page, with the progress kept before a failing
// entry, and the macro ops with their typing rules.
#include "rack/processor/requests/RequestFixtures.h"

#include "framework/ParamSpec.h"
#include "rack/automation/AutomationSlots.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// One module entry for the list that rackOf takes. The arguments go in without escaping, so they
// must hold no quotes or backslashes. Parameters stay empty because these tests care about slots,
// not values.
juce::String moduleOf (const char* uuid, const char* typeId)
{
    return R"({"uuid": ")" + juce::String (uuid) + R"(", "typeId": ")" + typeId + R"(", "parameters": {}})";
}

// Asks the automation code about each parameter instead of taking the whole spec list, since a
// type can have parameters that no slot may carry, such as linked-notes of chorwell. One such id
// in a bind request would have the whole request refused.
juce::StringArray automatableIds (const char* typeId)
{
    juce::StringArray ids;
    for (const auto& spec : paramSpecs (typeId))
        if (automation::parameterIndex (typeId, toView (spec.id)) >= 0)
            ids.add (spec.id);
    return ids;
}

// Turns the ids into a JSON array in their given order, duplicates included; an empty list becomes
// [].
juce::String quotedList (const juce::StringArray& ids)
{
    juce::StringArray quoted;
    for (const auto& id : ids)
        quoted.add ("\"" + id + "\"");
    return "[" + quoted.joinIntoString (", ") + "]";
}

// The parameters argument is raw JSON, so a case can pass an empty list or a list with a number in
// it as easily as a proper one.
juce::String bindText (const char* uuid, const juce::String& parameters)
{
    return R"({"op": "automation-bind", "uuid": ")" + juce::String (uuid) + R"(", "parameters": )" + parameters + "}";
}

// Builds an open rack through the same apply request the page sends, so the modules keep the uuids
// the tests address them by. The check is an EXPECT because ASSERT cannot be used in a function
// that returns a value; a failed apply is reported and the test goes on.
std::unique_ptr<PluginProcessor> rackOf (const juce::String& modules)
{
    auto processor = makeRequestProduct ("");
    const auto reply = ask (*processor, applyText (requestText ({}, modules)));
    EXPECT_TRUE ((bool) reply["ok"]) << reply["message"].toString();
    return processor;
}
} // namespace

TEST (AutomationRequests, BindTable)
{
    // The slot counts below rest on this number, so a change to lancet's parameters stops the test
    // here instead of failing row after row.
    const auto lancet = automatableIds ("lancet");
    ASSERT_EQ (lancet.size(), 542);
    // Repeats of the first ten ids fill the list from 542 to 640 entries. It still names 542
    // different parameters, and the row expects 542 used slots: a repeated id takes no second one.
    juce::StringArray many (lancet);
    while (many.size() < 640)
        many.add (lancet[many.size() % 10]);
    juce::StringArray tooMany (many);
    tooMany.add ("band.1.gain");

    struct Case
    {
        const char* name;
        juce::String request;
        juce::String message; // empty: accepted
        int used;             // bound slots afterwards
    };
    const juce::String sizeText = "automation-bind needs a module UUID and 1 to 512 parameter IDs.";
    // A refused request binds nothing at all. In the row with "colour" the valid band.1.gain comes
    // first, yet the count afterwards is 0, so the ids are checked before the first slot is taken.
    const Case cases[] {
        { "every lancet id", bindText (uuidA, quotedList (lancet)), {}, 542 },
        { "640 entries, duplicates", bindText (uuidA, quotedList (many)), {}, 542 },
        { "641 entries", bindText (uuidA, quotedList (tooMany)), sizeText, 0 },
        { "empty list", bindText (uuidA, "[]"), sizeText, 0 },
        { "no list", R"({"op": "automation-bind", "uuid": ")" + juce::String (uuidA) + "\"}", sizeText, 0 },
        { "uuid a number", R"({"op": "automation-bind", "uuid": 5, "parameters": ["mix"]})", sizeText, 0 },
        { "unknown module", bindText ("11111111-2222-4333-8444-555555555555", R"(["mix"])"),
          "Module UUID not found or its engine is unavailable.", 0 },
        { "one unknown id among valid", bindText (uuidA, R"(["band.1.gain", "colour", "band.2.gain"])"),
          "Unknown parameter ID for lancet.", 0 },
        { "an id that is not a string", bindText (uuidA, R"(["band.1.gain", 3])"), "Unknown parameter ID for lancet.", 0 },
        { "two lancets need more than is free", bindText (uuidB, quotedList (lancet)), {}, 542 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each row gets a new processor, so its count starts from no bound slots.
        auto processor = rackOf (moduleOf (uuidA, "lancet") + ", " + moduleOf (uuidB, "lancet"));
        juce::var reply;
        // This row is picked out by its name and checks its own message; the empty message in the
        // table is not used for it. Renaming the row in one place only would send it down the
        // general branch.
        if (juce::String (c.name) == "two lancets need more than is free")
        {
            // The first lancet takes 542 slots and leaves 482, which adds up to 1024 in all. The
            // second needs 542, so its request is refused whole and the count stays at 542 instead
            // of rising to 1024.
            ASSERT_TRUE ((bool) ask (*processor, bindText (uuidA, quotedList (lancet)))["ok"]);
            reply = ask (*processor, c.request);
            EXPECT_EQ (reply["message"].toString(),
                       "Not enough free host automation slots (482 free, 542 needed). Release unused or inactive slots first.");
        }
        else
        {
            reply = ask (*processor, c.request);
            EXPECT_EQ (reply["message"].toString(), c.message);
            EXPECT_EQ ((bool) reply["ok"], c.message.isEmpty());
            if (c.message.isEmpty())
            {
                EXPECT_EQ ((int) reply["used"], c.used);
            }
        }
        // Counted in the registry for refused requests too, because their reply says nothing about
        // slots that were bound on the way.
        EXPECT_EQ (processor->automation().registry().boundCount(), c.used);
    }
}

TEST (AutomationRequests, BindingWhatIsBoundNeedsNoFreeSlot)
{
    // A single-module product binds every slot to its module from the start.
    auto processor = makeRequestProduct ("chorwell");
    const auto uuid = processor->editRackForTesting().moduleRefs().front().uuid;
    const int slots = processor->automation().registry().slotCount();
    auto ids = automatableIds ("chorwell");
    // With every slot taken, the request below can only succeed if parameters that are already
    // bound are left out of the number of slots needed.
    ASSERT_EQ (processor->automation().registry().boundCount(), slots);
    const auto bound = ask (*processor, bindText (uuid.toRawUTF8(), quotedList (ids)));
    EXPECT_TRUE ((bool) bound["ok"]) << bound["message"].toString();
    EXPECT_EQ ((int) bound["capacity"], slots);

    // The scale-note mask is a parameter of the type but no slot may carry it.
    const auto refused = ask (*processor, bindText (uuid.toRawUTF8(), R"(["mix", "linked-notes"])"));
    EXPECT_EQ (refused["message"].toString(), "Unknown parameter ID for chorwell.");
}

// Release works in two passes. All numbers are checked first, so [1, 4] releases nothing; then the
// slots go one by one, and a repeated number fails when its turn comes because its slot is free by
// then. For [2, 3, 2, 1] that leaves slot 1 bound.
TEST (AutomationRequests, ReleaseTable)
{
    struct Case
    {
        const char* slots;   // raw JSON of the "slots" member; empty: none
        const char* message; // empty: accepted
        int used;            // of 3 bound slots, bound afterwards
    };
    const char* sizeText = "automation-release needs 1 to 1024 slot numbers.";
    const char* slotText = "Unknown or free automation slot.";
    // Numbers must be JSON integers: 1.0 is refused just like 1.5 and the string "1". A missing
    // list, an empty one and a bare number get the size message instead.
    const Case cases[] {
        { "[1]", "", 2 },
        { "[3, 1]", "", 1 },
        { "[1, 1]", slotText, 2 },       // the first release stays
        { "[2, 3, 2, 1]", slotText, 1 }, // releases before the repeat stay, the rest does not run
        { "[0]", slotText, 3 },
        { "[1, 4]", slotText, 3 },       // slot 4 is free: checked before anything is released
        { "[1.0]", slotText, 3 },
        { "[1.5]", slotText, 3 },
        { "[\"1\"]", slotText, 3 },
        { "[1025]", slotText, 3 },
        { "[-1]", slotText, 3 },
        { "[]", sizeText, 3 },
        { "", sizeText, 3 },
        { "1", sizeText, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slots);
        auto processor = rackOf (moduleOf (uuidA, "gluebox"));
        // These three take slots 1 to 3 as requests number them, so slot 4 is the first free one.
        for (const char* id : { "mix", "ratio", "attack" })
            ASSERT_TRUE (processor->automation().bindParameter (uuidA, id).wasOk());
        const auto revision = processor->automation().automationRevisionNumber();
        // An empty entry leaves the member out of the request altogether, which is a different
        // case from sending an empty list.
        const juce::String member = juce::String (c.slots).isEmpty() ? juce::String() : ", \"slots\": " + juce::String (c.slots);
        const auto reply = ask (*processor, R"({"op": "automation-release")" + member + "}");
        EXPECT_EQ (reply["message"].toString(), juce::String (c.message));
        EXPECT_EQ (processor->automation().registry().boundCount(), c.used);
        // Each slot released raises the revision by one, even when the request fails later on: [2,
        // 3, 2, 1] adds two, and a request refused by the first check adds none.
        EXPECT_EQ (processor->automation().automationRevisionNumber(), revision + (3 - c.used));
        // When a release stops part of the way, the message must also reach the status text. Rows
        // that released nothing are not checked for it.
        if (juce::String (c.message) == slotText && c.used < 3)
        {
            EXPECT_EQ (processor->getStatusText(), slotText);
        }
    }
}

TEST (AutomationRequests, ReleasingTheActiveGestureEndsIt)
{
    auto processor = rackOf (moduleOf (uuidA, "gluebox"));
    ASSERT_TRUE (processor->automation().bindParameter (uuidA, "mix").wasOk());
    ASSERT_TRUE ((bool) ask (*processor, R"({"op": "parameter-gesture", "uuid": ")" + juce::String (uuidA)
                                             + R"(", "parameter": "mix", "phase": "begin"})")["ok"]);
    // The registry counts slots from 0 while requests count from 1, so gesture 0 here and slot 1
    // in the release below are the same slot. -1 means no gesture is active.
    ASSERT_EQ (processor->automation().activeGesture(), 0);
    EXPECT_TRUE ((bool) ask (*processor, R"({"op": "automation-release", "slots": [1]})")["ok"]);
    EXPECT_EQ (processor->automation().activeGesture(), -1);
    EXPECT_EQ (processor->automation().registry().liveTarget (0), 0);
}

TEST (AutomationRequests, ASecondBeginEndsTheFirstGestureForTheHost)
{
    // Counts what the host would be told about one parameter, so each slot gets a listener of its
    // own.
    struct GestureCount final : juce::AudioProcessorParameter::Listener
    {
        int starts = 0, ends = 0;
        void parameterValueChanged (int, float) override {}
        // The conditional picks one of the two counters itself, not a copy, and the increment then
        // applies to that counter.
        void parameterGestureChanged (int, bool starting) override { (starting ? starts : ends)++; }
    };
    auto processor = rackOf (moduleOf (uuidA, "gluebox"));
    ASSERT_TRUE (processor->automation().bindParameter (uuidA, "mix").wasOk());
    ASSERT_TRUE (processor->automation().bindParameter (uuidA, "ratio").wasOk());
    GestureCount first, second;
    processor->automation().registry().slot (0)->addListener (&first);
    processor->automation().registry().slot (1)->addListener (&second);
    const auto begin = [&] (const char* parameter) {
        return (bool) ask (*processor, R"({"op": "parameter-gesture", "uuid": ")" + juce::String (uuidA)
                                           + R"(", "parameter": ")" + parameter + R"(", "phase": "begin"})")["ok"];
    };
    // Neither begin is followed by an end from the page. EXPECT rather than ASSERT, because an
    // early return would skip the removal of the listeners below.
    EXPECT_TRUE (begin ("mix"));
    EXPECT_TRUE (begin ("ratio"));
    // The listeners are destroyed before the processor, which was declared first and still has the
    // ratio gesture open. They must be off the slots by then, or a late gesture call would reach a
    // dead object.
    processor->automation().registry().slot (0)->removeListener (&first);
    processor->automation().registry().slot (1)->removeListener (&second);
    EXPECT_EQ (first.starts, 1);
    EXPECT_EQ (first.ends, 1) << "the host would see the first gesture never end";
    EXPECT_EQ (second.starts, 1);
    EXPECT_EQ (second.ends, 0);
    EXPECT_EQ (processor->automation().activeGesture(), 1);
}

// The two fields are typed differently: the index must be a JSON integer from 0 to 3, while the
// value is converted to a number first and then checked against 0 to 1.
TEST (AutomationRequests, MacroSetTyping)
{
    struct Case
    {
        const char* fields;
        bool accepted;
        float value; // macro 1 afterwards
    };
    // 4294967297 is 2^32 + 1 and would turn into the valid index 1 if cut to 32 bits, so the range
    // has to be checked on the full number. Refused rows expect 0.5, the value a macro has in a
    // new processor.
    const Case cases[] {
        { R"("index": 1, "value": 0)", true, 0.0f },
        { R"("index": 1, "value": 1)", true, 1.0f },
        { R"("index": 1, "value": 0.25)", true, 0.25f },
        { R"("index": 1)", true, 0.0f },            // a missing value reads 0
        { R"("index": 1, "value": "0.75")", true, 0.75f }, // converted to a number
        { R"("index": 1, "value": 1.01)", false, 0.5f },
        { R"("index": 1, "value": -0.01)", false, 0.5f },
        { R"("index": 1.0, "value": 0.25)", false, 0.5f },
        { R"("index": "1", "value": 0.25)", false, 0.5f },
        { R"("index": 4, "value": 0.25)", false, 0.5f },
        { R"("index": -1, "value": 0.25)", false, 0.5f },
        { R"("index": 4294967297, "value": 0.25)", false, 0.5f },
        { R"("value": 0.25)", false, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fields);
        auto processor = makeRequestProduct ("");
        const auto reply = ask (*processor, R"({"op": "macro-set", )" + juce::String (c.fields) + "}");
        EXPECT_EQ ((bool) reply["ok"], c.accepted);
        if (! c.accepted)
        {
            EXPECT_EQ (reply["message"].toString(), "Invalid macro index or value outside 0 to 1.");
        }
        else
        {
            // The accepted values are all exact in binary, so the reply's double and the table's
            // float can be compared without a tolerance.
            EXPECT_EQ ((double) reply["macros"][1]["value"], (double) c.value);
        }
        EXPECT_EQ (processor->automation().macroParameter (1).getValue(), c.value);
    }
}

TEST (AutomationRequests, MacrosReplyListsTargets)
{
    auto processor = makeRequestProduct ("");
    // Wraps the target fields of a binding together with its three anchor values, so the two
    // bindings below differ only in the parameter they name.
    const auto binding = [] (const juce::String& fields) {
        return "{" + fields + R"(, "anchorsNormalized": [0, 0.5, 1]})";
    };
    // One macro with two bindings on the same module. "mix" exists on gluebox and "colour" does
    // not, so one binding is kept and the other has to be dropped without failing the apply.
    const auto uiState = R"("uiState": {"macros": [{"name": "Drive", "bindings": [)"
                       + binding (R"("moduleUuid": ")" + juce::String (uuidA) + R"(", "parameter": "mix")") + ", "
                       + binding (R"("moduleUuid": ")" + juce::String (uuidA) + R"(", "parameter": "colour")") + "]}]}";
    ASSERT_TRUE ((bool) ask (*processor, applyText (glueboxRequest (R"("mix": 0.5)", uiState)))["ok"]);
    const auto reply = ask (*processor, R"({"op": "macros"})");
    // All four macros are listed in index order although the state names only the first.
    ASSERT_EQ (reply["macros"].size(), 4);
    for (int m = 0; m < 4; ++m)
        EXPECT_EQ ((int) reply["macros"][m]["index"], m);
    EXPECT_EQ (reply["macros"][0]["name"].toString(), "Drive");
    EXPECT_EQ ((int) reply["macros"][0]["bindings"], 1);
    ASSERT_EQ (reply["macros"][0]["targets"].size(), 1);
    EXPECT_EQ (keysOf (reply["macros"][0]["targets"][0]), "uuid parameter");
    EXPECT_EQ (reply["macros"][0]["targets"][0]["uuid"].toString(), uuidA);
    EXPECT_EQ (reply["macros"][0]["targets"][0]["parameter"].toString(), "mix");
    EXPECT_EQ ((int) reply["skipped"], 1); // the binding of an unknown parameter was dropped
}
