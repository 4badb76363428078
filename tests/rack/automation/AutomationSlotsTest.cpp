// The slot parameter and its registry on their own: value words and stamps, the editor hold window on
// an injected clock, display names and labels from bindings, value texts, the lane events of the debug
// log, and the real-time rule for setValue.

#include "rack/automation/AutomationDebugLog.h"
#include "rack/automation/AutomationSlots.h"
#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace vantor::test
{
namespace
{
using namespace vantor::automation;

// The registry takes the clock as a bare function, so the fake time has to live at namespace
// scope. The value carries over from one test to the next: a test that needs an absolute time
// assigns it first.
std::atomic<juce::uint32> fakeNow { 1000 };
juce::uint32 fakeClock() noexcept
{
    return fakeNow.load();
}

/** A registry with its slots, owned here as the host parameter tree would own them. */
struct OpenRegistry
{
    explicit OpenRegistry (int slots = 8)
    {
        registry.clear (slots, false);
        for (int i = 0; i < slots; ++i)
            owned.push_back (registry.makeSlot (i, nullptr));
        registry.setClock (&fakeClock);
    }
    ~OpenRegistry() { registry.setClock (nullptr); }

    Slot& slot (int i) { return *owned[(size_t) i]; }

    // Members are destroyed in reverse order, so the slots in owned go before the registry that
    // made them. Swapping the two lines would leave slots alive after their registry.
    Registry registry;
    std::vector<std::unique_ptr<Slot>> owned;
};

void setFrom (ChangeSource source, Slot& slot, float value)
{
    // setValue has to run while this scope is open. It needs a name: an unnamed temporary would be
    // gone before the next line.
    restoreChangeSource scope (source);
    slot.setValue (value);
}

ParamSpec spec (double min, double max, int steps, const char* unit = "", int scale = 0, juce::StringArray choices = {})
{
    ParamSpec s;
    s.id = "p";
    s.name = "P";
    s.label = "P";
    s.unit = unit;
    s.min = min;
    s.max = max;
    s.steps = steps;
    s.scale = scale;
    s.choices = choices;
    return s;
}
} // namespace

TEST (AutomationSlots, QuantiseAndEditorHoldTexts)
{
    EXPECT_EQ (quantise (std::nanf (""), 0), 0.0f);
    EXPECT_EQ (quantise (1.5f, 0), 1.0f);
    EXPECT_EQ (quantise (-0.2f, 0), 0.0f);
    EXPECT_EQ (quantise (0.3f, 5), 0.25f);
    EXPECT_EQ (quantise (0.375f, 5), 0.5f) << "halves away from zero";
    EXPECT_EQ (quantise (0.3f, 1), 0.3f) << "one step is continuous";

    // The text has to be digits throughout: a unit, a sign or a leading space gives 0. Large
    // numbers are cut to 5000, including one too big for a 32-bit integer.
    const std::pair<const char*, int> holds[] = { { "250", 250 }, { "0", 0 },   { "9000", 5000 }, { "", 0 },
                                                  { "250ms", 0 }, { "-5", 0 },  { " 250", 0 },    { "99999999999999", 5000 } };
    for (const auto& [text, expected] : holds)
        EXPECT_EQ (parseEditorHold (text), expected) << '"' << text << '"';
    EXPECT_EQ (parseEditorHold (nullptr), 0);
}

TEST (AutomationSlots, EveryStoreBumpsTheStampAndTheRegistryCounter)
{
    OpenRegistry open;
    auto& slot = open.slot (2);
    const auto counter = open.registry.changeCounter();
    setFrom (ChangeSource::internal, slot, 0.25f);
    setFrom (ChangeSource::host, slot, 0.25f);
    EXPECT_EQ (Slot::stampOf (slot.valueWord()), 2u) << "an equal value is a new write too";
    EXPECT_EQ (Slot::valueOf (slot.valueWord()), 0.25f);
    EXPECT_EQ (open.registry.changeCounter(), counter + 2);

    // A word replaced only when nobody wrote in between.
    const auto word = slot.valueWord();
    // The word read above carries stamp 2. The first replacement matches it and stores stamp 9, so
    // the second, still comparing with stamp 2, fails and leaves 0.5 in place.
    EXPECT_TRUE (slot.replaceWord (word, Slot::makeWord (9, 0.5f)));
    EXPECT_FALSE (slot.replaceWord (word, Slot::makeWord (10, 0.75f)));
    EXPECT_EQ (slot.getValue(), 0.5f);
}

TEST (AutomationSlots, EditorHoldDropsHostValuesForItsWindow)
{
    OpenRegistry open;
    open.registry.setEditorHoldMs (250);
    open.registry.setDebugLog (true);
    auto& slot = open.slot (0);

    fakeNow = 0xfffffff0u; // the window straddles the clock's wrap
    setFrom (ChangeSource::editor, slot, 0.5f);
    EXPECT_TRUE (slot.isHoldActive());

    // The clock started 16 ms below the wrap and now reads 84. The elapsed time has to be an
    // unsigned 32-bit difference: 84 - 0xfffffff0 gives 100.
    fakeNow += 100;
    setFrom (ChangeSource::host, slot, 0.9f);
    EXPECT_EQ (slot.getValue(), 0.5f) << "dropped 100 ms after the edit";
    // The write index is one past the newest event. A dropped host value is logged too, with the
    // held flag set.
    const auto dropped = open.registry.laneEvent (open.registry.laneWriteIndex() - 1);
    EXPECT_TRUE (Registry::laneHeld (dropped));
    EXPECT_EQ (laneText (dropped), "host lane 0 = 0.900000  LEFT OUT (editor hold)");

    // An internal write does not restart the window either. Had it done so at 100 ms, the window
    // would run to 350 ms and the host value written at 300 ms below would be dropped.
    setFrom (ChangeSource::internal, slot, 0.6f);
    EXPECT_EQ (slot.getValue(), 0.6f) << "the state code is never held";

    fakeNow += 200; // 300 ms after the edit
    setFrom (ChangeSource::host, slot, 0.8f);
    EXPECT_EQ (slot.getValue(), 0.8f);
    EXPECT_FALSE (slot.isHoldActive());
    const auto stored = open.registry.laneEvent (open.registry.laneWriteIndex() - 1);
    EXPECT_FALSE (Registry::laneHeld (stored));
    // An event keeps only the low 20 bits of the clock, so its time repeats after 1048576 ms,
    // about 17 minutes.
    EXPECT_EQ (Registry::laneClock (stored), (fakeNow.load()) & 0xfffffu);
    EXPECT_EQ (Registry::laneSlot (stored), 0);

    // Without a hold length an editor edit opens no window.
    open.registry.setEditorHoldMs (0);
    setFrom (ChangeSource::editor, open.slot (1), 0.5f);
    setFrom (ChangeSource::host, open.slot (1), 0.1f);
    EXPECT_EQ (open.slot (1).getValue(), 0.1f);
}

TEST (AutomationSlots, LaneEventsOnlyWhileTheDebugLogIsOn)
{
    OpenRegistry open (1024);
    setFrom (ChangeSource::host, open.slot (0), 0.5f);
    EXPECT_EQ (open.registry.laneWriteIndex(), 0u);

    open.registry.setDebugLog (true);
    fakeNow = 0x12345678u;
    // Index 1023 is the last slot and needs ten bits, so it would come back changed from a
    // narrower slot field.
    setFrom (ChangeSource::host, open.slot (1023), 0.125f);
    const auto event = open.registry.laneEvent (0);
    EXPECT_EQ (Registry::laneSlot (event), 1023);
    EXPECT_EQ (Registry::laneClock (event), 0x45678u);
    EXPECT_EQ (Registry::laneValue (event), 0.125f);
    // 0x12345678 cut to its low 20 bits is 0x45678, which is 284280 in decimal.
    EXPECT_EQ (debugLine (Registry::laneClock (event), laneText (event)), "284280 host lane 1023 = 0.125000\r\n");
}

TEST (AutomationSlots, SetValueIsRealtimeSafeFromEverySource)
{
    OpenRegistry open;
    open.registry.setDebugLog (true);
    open.registry.setEditorHoldMs (250);
    setFrom (ChangeSource::editor, open.slot (0), 0.5f);
    // No scope is open here, so these writes count as host. The editor edit above opened the
    // window of slot 0: the first write is dropped, and after 1000 ms, past the 250 ms hold, the
    // last one is stored.
    EXPECT_REALTIME_SAFE ({
        open.slot (0).setValue (0.7f); // held
        open.slot (1).setValue (0.3f); // logged and stored
        open.slot (1).setValue (std::nanf (""));
        fakeNow += 1000;
        open.slot (0).setValue (0.2f); // the window has closed
    });
    EXPECT_EQ (open.slot (0).getValue(), 0.2f);
}

TEST (AutomationSlots, NamesLabelsAndDefaultsFollowTheBinding)
{
    OpenRegistry open (16);
    auto& registry = open.registry;
    // Display numbers start at 1, so index 11 shows as 0012. The argument of getName is a maximum
    // length.
    EXPECT_EQ (open.slot (11).getName (64), "Free 0012");
    EXPECT_EQ (open.slot (11).getName (4), "Free");
    EXPECT_EQ (open.slot (11).getName (0), "");

    const Binding makeup { "0b3f1d2e-1111-4a2b-9c3d-00000000ab9f", "gluebox", "makeup", 1 };
    EXPECT_TRUE (registry.setBinding (11, makeup, statusBound));
    EXPECT_FALSE (registry.setBinding (11, makeup, statusBound)) << "nothing changed";
    // AB9F is the end of the module uuid in capitals, which tells two modules of one type apart.
    EXPECT_EQ (open.slot (11).getName (64), "Gluebox AB9F MAKEUP");
    EXPECT_EQ (open.slot (11).getLabel(), "dB");
    EXPECT_NE (registry.slotSpec (11), nullptr);
    EXPECT_FLOAT_EQ (open.slot (11).getDefaultValue(), 0.25f) << "0 dB on -5..15";

    const Binding attack { makeup.moduleUuid, "gluebox", "attack", 1 };
    registry.setBinding (12, attack, statusBound);
    EXPECT_EQ (open.slot (12).getLabel(), "") << "choice parameters show no unit";
    EXPECT_EQ (open.slot (12).getText (0.0f, 64), "0.1 ms");

    EXPECT_TRUE (registry.setStatus (11, statusMissingModule));
    EXPECT_EQ (open.slot (11).getName (64), "(inactive) Gluebox AB9F MAKEUP");
    EXPECT_EQ (open.slot (11).getLabel(), "");
    // The binding stays in place while its module is missing, but slotSpec turns null, so label,
    // default and value text lose the parameter's description.
    EXPECT_EQ (registry.slotSpec (11), nullptr);
    EXPECT_EQ (open.slot (11).getDefaultValue(), 0.0f);
    EXPECT_EQ (open.slot (11).getText (0.5f, 64), "0.500") << "an inactive slot shows the bare value";

    const Binding unknown { makeup.moduleUuid, "nosuchtype", "knob", 1 };
    registry.setBinding (13, unknown, statusBound);
    EXPECT_EQ (open.slot (13).getName (64), "nosuchtype AB9F knob");

    EXPECT_EQ (registry.findBinding (makeup.moduleUuid, "gluebox", "makeup", 1), 11);
    EXPECT_EQ (registry.findBinding (makeup.moduleUuid, "gluebox", "makeup", 2), -1);
    // Slot 11 counts although its module is missing, and so does slot 13 with its unknown type.
    // Freeing a slot, as the next line does, takes it out of the count.
    EXPECT_EQ (registry.boundCount(), 3);
    registry.setBinding (11, {}, statusFree);
    EXPECT_EQ (open.slot (11).getName (64), "Free 0012");
    EXPECT_EQ (registry.findBinding (makeup.moduleUuid, "gluebox", "makeup", 1), -1);
    EXPECT_EQ (registry.boundCount(), 2);

    // A single-module registry names the parameter alone.
    Registry single;
    single.clear (4, true);
    const auto specs = paramSpecs ("gluebox");
    auto slot = single.makeSlot (1, &specs[1]);
    // With a description the slot takes its id from the parameter. Both specs and single are
    // declared before slot, so they outlive it.
    EXPECT_EQ (slot->getParameterID(), "effect.makeup");
    single.setBinding (1, { "0b3f1d2e-1111-4a2b-9c3d-00000000ab9f", "gluebox", "makeup", 1 }, statusBound);
    EXPECT_EQ (slot->getName (64), "MAKEUP");
}

TEST (AutomationSlots, ValueTextsByTheParameterDescription)
{
    const auto continuous = spec (0.0, 2000.0, 0, "Hz");
    struct Case
    {
        float plain;
        const char* text;
    };
    // The number of decimals depends on the size: 1.234 shows two, 12.345 one, 1234.567 again two
    // and 123456 none.
    for (const auto& c : { Case { 1234.567f, "1234.57" }, Case { 12.345f, "12.3" }, Case { 1.234f, "1.23" },
                           Case { 123456.0f, "123456" }, Case { 0.0f, "0.00" } })
    {
        const auto wide = spec (0.0, 200000.0, 0, "Hz");
        EXPECT_EQ (valueText (&wide, wide.normalise (c.plain)), c.text) << c.plain;
    }
    EXPECT_EQ (valueText (&continuous, continuous.normalise (1234.567)), "1234.57");
    const auto negative = spec (-20.0, 20.0, 0, "dB");
    EXPECT_EQ (valueText (&negative, negative.normalise (-12.345)), "-12.3");

    const auto stepped = spec (0.0, 10.0, 11, "step");
    EXPECT_EQ (valueText (&stepped, 0.36f), "4") << "3.6 snaps to the grid";

    const auto toggle = spec (0.0, 1.0, 2, "boolean");
    EXPECT_EQ (valueText (&toggle, 0.6f), "ON");
    EXPECT_EQ (valueText (&toggle, 0.4f), "OFF");
    const auto choice = spec (0.0, 2.0, 3, "enum", 0, { "Soft", "Hard", "Brick" });
    EXPECT_EQ (valueText (&choice, 1.0f), "Brick");
    EXPECT_EQ (valueText (nullptr, 0.12345f), "0.123");

    // Choices match without regard to case or outer spaces. "Hard" is index 1 of 0..2, so its
    // normalised value is 0.5.
    EXPECT_EQ (valueFromText (&choice, " hard "), 0.5f);
    EXPECT_EQ (valueFromText (&toggle, "On"), 1.0f);
    EXPECT_EQ (valueFromText (&toggle, "1"), 1.0f);
    EXPECT_EQ (valueFromText (&toggle, "yes"), 0.0f);
    // The unit after the number is ignored: (10 + 20) / 40 = 0.75.
    EXPECT_FLOAT_EQ (valueFromText (&negative, "10 dB"), 0.75f);
    EXPECT_EQ (valueFromText (&negative, "99"), 1.0f) << "clamped to the range";
    EXPECT_EQ (valueFromText (&stepped, "3.6"), 0.4f);
    const auto logarithmic = spec (20.0, 20000.0, 0, "Hz", 1);
    // -3 lies below the 20 Hz minimum and has no logarithm, so it has to land on 0 and not on a
    // NaN.
    EXPECT_EQ (valueFromText (&logarithmic, "-3"), 0.0f);
    EXPECT_FLOAT_EQ (valueFromText (&logarithmic, "20000"), 1.0f);
    EXPECT_EQ (valueFromText (nullptr, "0.4"), 0.4f);
    EXPECT_EQ (valueFromText (nullptr, "7"), 1.0f);
}
} // namespace vantor::test

namespace vantor::test
{
TEST (AutomationSlots, AChangeSourceScopeBelongsToTheThreadThatOpenedIt)
{
    using automation::ChangeSource;
    EXPECT_EQ (automation::currentChangeSource(), ChangeSource::host);
    {
        automation::restoreChangeSource internal (ChangeSource::internal);
        EXPECT_EQ (automation::currentChangeSource(), ChangeSource::internal);
        {
            // Scopes nest: the inner one puts back internal when it ends, not the host default.
            automation::restoreChangeSource editor (ChangeSource::editor);
            EXPECT_EQ (automation::currentChangeSource(), ChangeSource::editor);
            // A host audio thread writing meanwhile is the host, whatever the message thread does.
            ChangeSource seenElsewhere = ChangeSource::internal;
            // The result variable starts as internal, so the check below can only pass if the
            // thread wrote host into it. Joining first makes the read free of a data race.
            std::thread audio ([&] { seenElsewhere = automation::currentChangeSource(); });
            audio.join();
            EXPECT_EQ (seenElsewhere, ChangeSource::host);
        }
        EXPECT_EQ (automation::currentChangeSource(), ChangeSource::internal);
    }
    EXPECT_EQ (automation::currentChangeSource(), ChangeSource::host);
}
} // namespace vantor::test
