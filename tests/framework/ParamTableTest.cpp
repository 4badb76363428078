/*
 * Declares a probe parameter list once as a macro and expands it into the enum, the record's
 * fields, the raw rows and the field list, then ties them together in a ParamTable. Static asserts
 * check the counts, field types and defaults while compiling. The tests then map normalised values
 * to a record and compare it with direct reads through ParamValues, check which records are in
 * range, and look at the shared layout.
 */
#include "framework/ParamTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace probe
{
using namespace vantor;

// A nested record whose members are reached by path from the parameter list, so it is written by
// hand and not generated.
struct Voice
{
    float pan = 0.25f; // the record's own default, not the row's
    bool muted = false;
};

using StartsAtHalf = law::StartingAt<law::Fraction, 1, 2>;

// Entries come in three kinds. A field entry gives an enumerator, a law, a generated member and a
// row; a bound entry feeds a member that already exists, such as voices[1].pan; a row entry has no
// member at all. Their order fixes the enumerators and the row positions alike.
#define PROBE_PARAMETERS(field, bound, row)                                                                           \
    field (gain, law::Plain, gainDb, "gain", "Gain", "dB", -12.0, 12.0, 3.0, 0, paramScale::linear, {})              \
    field (cutoff, law::Plain, cutoffHz, "cutoff", "Cutoff", "Hz", 20.0, 20000.0, 1000.0, 0, paramScale::logarithmic, \
           {})                                                                                                        \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {})                  \
    field (width, law::Hundredths, width, "width", "Width", "%", 0.0, 200.0, 80.0, 0, paramScale::linear, {})        \
    field (mode, law::Step, mode, "mode", "Mode", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "A", "B", "C" })   \
    field (voices, law::StepFrom<1>, voiceCount, "voices", "Voices", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear,   \
           { "1", "2", "3", "4" })                                                                                    \
    field (enable, law::Switch, enabled, "enable", "Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear,           \
           { "OFF", "ON" })                                                                                           \
    field (routing, law::FirstChoice, linked, "routing", "Routing", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,    \
           { "LINKED", "DUAL" })                                                                                      \
    field (depth, StartsAtHalf, depth, "depth", "Depth", "%", 0.0, 100.0, 10.0, 0, paramScale::linear, {})           \
    bound (voice2Pan, law::Fraction, voices[1].pan, "voice.2.pan", "Voice 2 Pan", "%", -100.0, 100.0, -40.0, 0,      \
           paramScale::linear, {})                                                                                    \
    bound (voice2Mute, law::Switch, voices[1].muted, "voice.2.mute", "Voice 2 Mute", "enum", 0.0, 1.0, 0.0, 2,       \
           paramScale::linear, { "OFF", "ON" })                                                                       \
    row (sync, "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })

VANTOR_PARAM_INDEX (Param, PROBE_PARAMETERS);

struct Settings
{
    // Expands to one member for each field entry. The members that bound entries point at are
    // declared by hand below.
    VANTOR_PARAM_FIELDS (PROBE_PARAMETERS)
    std::array<Voice, 2> voices {};
    bool synced = false; // mapped by hand from the row without a field
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (PROBE_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));
// Nine field entries, two bound ones and one plain row.
static_assert (paramCount<Param> == 12);

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, PROBE_PARAMETERS);
static_assert (std::tuple_size_v<std::remove_cvref_t<decltype (fields)>> == 11); // the hand-mapped row has none

using Table = ParamTable<Param, Settings, rows, fields>;

// The fields take their types from their laws and their defaults from the rows, read the way the laws read them.
static_assert (std::is_same_v<decltype (Settings::gainDb), float> && std::is_same_v<decltype (Settings::mode), int>
               && std::is_same_v<decltype (Settings::enabled), bool>);
// The defaults show the laws at work: 35 % becomes 0.35, 80 % becomes 0.8, voices at step 1 counts
// from 1 and gives 2, and routing at step 0 gives linked. Depth starts at 0.5 because its law
// names 1/2, although its row says 10 %.
static_assert (Settings {}.gainDb == 3.0f && Settings {}.cutoffHz == 1000.0f && Settings {}.mix == 0.35f
               && Settings {}.width == 0.8f && Settings {}.mode == 1 && Settings {}.voiceCount == 2 && Settings {}.enabled
               && Settings {}.linked && Settings {}.depth == 0.5f);
} // namespace probe

namespace
{
using probe::Param;
using probe::Table;

// Builds a full list of normalised values: each row's default first, then the given overrides
// placed by enumerator, so a case names just what it changes.
std::vector<float> valuesAt (std::initializer_list<std::pair<Param, float>> set)
{
    std::vector<float> v;
    for (const auto& spec : Table::layout())
        v.push_back (spec.defaultNormalised);
    for (const auto& [index, value] : set)
        v[vantor::paramPosition (index)] = value;
    return v;
}

TEST (ParamTable, EveryLawReadsWhatParamValuesReads)
{
    const std::vector<std::vector<float>> cases {
        valuesAt ({}),
        valuesAt ({ { Param::gain, 0.0f }, { Param::cutoff, 1.0f }, { Param::mix, 0.3f }, { Param::width, 0.7f } }),
        valuesAt ({ { Param::gain, 0.123f }, { Param::cutoff, 0.377f }, { Param::mode, 1.0f }, { Param::voices, 1.0f } }),
        // 80 %: where the two fraction laws give different floats.
        valuesAt ({ { Param::mix, 0.8f }, { Param::width, 0.4f }, { Param::depth, 0.8f } }),
        valuesAt ({ { Param::enable, 0.0f }, { Param::routing, 1.0f }, { Param::voice2Pan, 0.05f }, { Param::voice2Mute, 1.0f } }),
    };
    for (const auto& v : cases)
    {
        const auto p = Table::values (v);
        // The record is compared exactly with direct reads of the same values, so the mapping may
        // not round differently from ParamValues. The second argument becomes the record's bypass.
        const auto s = Table::settings (v, true);
        EXPECT_EQ (s.gainDb, p.plain (Param::gain));
        EXPECT_EQ (s.cutoffHz, p.plain (Param::cutoff));
        // Fraction multiplies by 0.01f while Hundredths divides by 100, and the two are not
        // interchangeable bit for bit.
        EXPECT_EQ (s.mix, p.plain (Param::mix) * 0.01f);
        EXPECT_EQ (s.width, p.plain (Param::width) / 100.0f);
        EXPECT_EQ (s.mode, p.step (Param::mode));
        EXPECT_EQ (s.voiceCount, p.step (Param::voices) + 1);
        EXPECT_EQ (s.enabled, p.isOn (Param::enable));
        EXPECT_EQ (s.linked, p.step (Param::routing) == 0);
        // StartingAt changes the initial value alone; reading still goes through the law it wraps.
        EXPECT_EQ (s.depth, p.plain (Param::depth) * 0.01f);
        // For the override of 0.05 the plain value is -100 + 0.05 * 200 = -90, which the law turns
        // into about -0.9.
        EXPECT_EQ (s.voices[1].pan, p.plain (Param::voice2Pan) * 0.01f);
        EXPECT_EQ (s.voices[1].muted, p.isOn (Param::voice2Mute));
        EXPECT_TRUE (s.bypass);
        // What no row feeds keeps the record's own value.
        EXPECT_EQ (s.voices[0].pan, 0.25f);
        EXPECT_FALSE (s.synced);
    }
    // The fraction laws differ where a percentage times 0.01f is not the percentage over 100.
    EXPECT_NE (80.0f * 0.01f, 80.0f / 100.0f);
}

TEST (ParamTable, TheRangeCheckIsEachRowsRangeAsItsLawReadsIt)
{
    // The mapped defaults have to pass first, otherwise the refusals below would prove nothing.
    const auto mapped = Table::settings (valuesAt ({}), false);
    EXPECT_TRUE (Table::inRange (mapped));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        void (*spoil) (probe::Settings&);
    };
    // Each case spoils one member. The limits are those of the row after its law: width runs to 2
    // because its row ends at 200 %, and voiceCount runs from 1 to 4 because its law adds 1 to
    // steps 0 to 3.
    const Case refused[] = {
        { "plain above max", [] (probe::Settings& s) { s.gainDb = 12.5f; } },
        { "plain not a number", [] (probe::Settings& s) { s.cutoffHz = std::numeric_limits<float>::quiet_NaN(); } },
        { "fraction above 1", [] (probe::Settings& s) { s.mix = 1.01f; } },
        { "hundredths above 2", [] (probe::Settings& s) { s.width = 2.01f; } },
        { "step past the last", [] (probe::Settings& s) { s.mode = 3; } },
        { "step negative", [] (probe::Settings& s) { s.mode = -1; } },
        { "count below its first", [] (probe::Settings& s) { s.voiceCount = 0; } },
        { "count past its last", [] (probe::Settings& s) { s.voiceCount = 5; } },
        { "bound field outside", [] (probe::Settings& s) { s.voices[1].pan = -1.5f; } },
    };
    for (const auto& c : refused)
    {
        // A fresh copy for each case keeps one spoiled member from causing the next refusal.
        auto s = mapped;
        c.spoil (s);
        EXPECT_FALSE (Table::inRange (s)) << c.what;
    }
    // Ends of the ranges and fields no row feeds pass.
    auto s = mapped;
    s.gainDb = -12.0f;
    s.mix = 1.0f;
    s.width = 2.0f;
    s.voiceCount = 4;
    s.voices[1].pan = -1.0f;
    // No row feeds the first voice, so even NaN there does not fail the check.
    s.voices[0].pan = nan;
    EXPECT_TRUE (Table::inRange (s));
}

TEST (ParamTable, TheLayoutIsTheRowsBuiltOnce)
{
    const auto& layout = Table::layout();
    ASSERT_EQ (layout.size(), vantor::paramCount<Param>);
    // The same address on both calls means that the layout is shared and callers may hold on to
    // the reference.
    EXPECT_EQ (&layout, &Table::layout());
    EXPECT_EQ (layout[vantor::paramPosition (Param::voice2Pan)].id, "voice.2.pan");
    EXPECT_EQ (layout[vantor::paramPosition (Param::sync)].defaultText, "OFF");
    // The row's default of 3 dB in -12 to 12 gives (3 + 12) / 24 = 0.625.
    EXPECT_FLOAT_EQ (layout[vantor::paramPosition (Param::gain)].defaultNormalised, 0.625f);
}
} // namespace
