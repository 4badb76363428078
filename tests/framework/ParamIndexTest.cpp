/*
 * Checks that a table of parameter rows and an enum naming those rows stay in step, and that
 * values are read correctly through the enumerators. The matching is settled by static_assert, so
 * a row that drifts from its enumerator stops the build before a test can run. The runtime tests
 * turn the rows into specs with buildParamSpecs, then read values, check ranges or look at the
 * choice lists through them.
 */
#include "framework/ParamIndex.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
using vantor::paramScale::linear;
using vantor::paramScale::logarithmic;
using vantor::RawParamSpec;

// The order is the order of the rows, and count comes last so that its value is the number of rows
// a table must have.
enum class Param : size_t { gain, sidechainHpf, voice1Pan, mode, count };

// An id matches its enumerator once the separators are dropped and the letter after them is
// capitalised: "sidechain-hpf" reads as sidechainHpf and "voice.1.pan" as voice1Pan.
constexpr RawParamSpec rows[] = {
    { "gain", "Gain", "dB", -12.0, 12.0, 0.0, 0, linear, {} },
    { "sidechain-hpf", "Sidechain HPF", "Hz", 20.0, 500.0, 20.0, 0, logarithmic, {} },
    { "voice.1.pan", "Voice 1 Pan", "%", -100.0, 100.0, 0.0, 0, linear, {} },
    { "mode", "Mode", "enum", 0.0, 2.0, 1.0, 3, linear, { "A", "B", "C" } },
};
static_assert (vantor::rowsMatchIndex<Param> (rows));

// The same rows with one moved, one missing, one extra and one renamed: each must fail the check.
constexpr RawParamSpec moved[] = { rows[1], rows[0], rows[2], rows[3] };
constexpr RawParamSpec missing[] = { rows[0], rows[1], rows[3] };
constexpr RawParamSpec extra[] = { rows[0], rows[1], rows[2], rows[3], rows[3] };
// The number of rows is right here, so only the comparison of the ids can refuse it.
constexpr RawParamSpec renamed[] = { rows[0], { "sidechain-lpf", "", "", 0.0, 1.0, 0.0, 0, linear, {} }, rows[2], rows[3] };
static_assert (! vantor::rowsMatchIndex<Param> (moved));
static_assert (! vantor::rowsMatchIndex<Param> (missing));
static_assert (! vantor::rowsMatchIndex<Param> (extra));
static_assert (! vantor::rowsMatchIndex<Param> (renamed));

// Keyed by another field: these display names read as the enumerators too, the units do not.
static_assert (vantor::rowsMatchIndex<Param> (rows, &RawParamSpec::name));
static_assert (! vantor::rowsMatchIndex<Param> (rows, &RawParamSpec::unit));

// Explicit pairs for ids that cannot spell an enumerator.
enum class Numbered : size_t { first, second, count };
constexpr RawParamSpec numbered[] = { { "2", "", "", 0.0, 1.0, 0.0, 0, linear, {} }, { "3", "", "", 0.0, 1.0, 0.0, 0, linear, {} } };
static_assert (vantor::rowsMatchIds<Numbered> (numbered, { { Numbered::first, "2" }, { Numbered::second, "3" } }));
// The pairs must follow the rows in both halves: here the ids are in order but the enumerators are
// not, and below it is the other way round.
static_assert (! vantor::rowsMatchIds<Numbered> (numbered, { { Numbered::second, "2" }, { Numbered::first, "3" } }));
static_assert (! vantor::rowsMatchIds<Numbered> (numbered, { { Numbered::first, "3" }, { Numbered::second, "2" } }));
} // namespace

TEST (ParamIndex, ValuesAreReadThroughTheNamedRow)
{
    const auto specs = vantor::buildParamSpecs (rows);
    // One normalised value per row, in row order.
    const std::array<float, 4> values { 0.25f, 0.5f, 1.0f, 0.5f };
    const vantor::ParamValues<Param> p { specs, values };

    EXPECT_EQ (p.normalised (Param::sidechainHpf), 0.5f);
    EXPECT_EQ (p.plain (Param::gain), (float) specs[0].denormalise (0.25f));
    EXPECT_EQ (p.plain (Param::sidechainHpf), (float) specs[1].denormalise (0.5f));
    // A normalised 1 lands on the row's maximum: -100 + 1 * 200 = 100.
    EXPECT_EQ (p.plain (Param::voice1Pan), 100.0f);
    EXPECT_EQ (p.step (Param::mode), 1);
    EXPECT_TRUE (p.isOn (Param::mode));
    // Comparing addresses shows that the reader refers to the caller's specs instead of copying
    // them, so they must outlive it.
    EXPECT_EQ (&p.spec (Param::voice1Pan), &specs[2]);
}

TEST (ParamIndex, RangeChecksFollowTheRow)
{
    const auto specs = vantor::buildParamSpecs (rows);
    EXPECT_TRUE (vantor::insidePlainRange (specs, Param::gain, -12.0f));
    EXPECT_TRUE (vantor::insidePlainRange (specs, Param::gain, 12.0f));
    EXPECT_FALSE (vantor::insidePlainRange (specs, Param::gain, 12.001f));
    EXPECT_FALSE (vantor::insidePlainRange (specs, Param::sidechainHpf, 19.9f));
    // Not a number fails the check instead of slipping through the comparisons.
    EXPECT_FALSE (vantor::insidePlainRange (specs, Param::gain, std::nanf ("")));

    EXPECT_TRUE (vantor::isStepOf (specs, Param::mode, 0));
    EXPECT_TRUE (vantor::isStepOf (specs, Param::mode, 2));
    EXPECT_FALSE (vantor::isStepOf (specs, Param::mode, 3));
    EXPECT_FALSE (vantor::isStepOf (specs, Param::mode, -1));
}

TEST (ParamIndex, SharedChoicesFillAnEmptyInlineList)
{
    static constexpr const char* shared[] = { "x", "y" };
    static constexpr RawParamSpec choiceRows[] = {
        { "a", "A", "enum", 0.0, 1.0, 1.0, 2, linear, {}, shared },
        { "b", "B", "enum", 0.0, 1.0, 0.0, 2, linear, { "p", "q" }, shared },
    };
    const auto specs = vantor::buildParamSpecs (choiceRows);
    EXPECT_EQ (specs[0].choices, juce::StringArray ({ "x", "y" }));
    EXPECT_EQ (specs[0].defaultText, "y");
    // A row with its own inline list keeps it and ignores the shared one.
    EXPECT_EQ (specs[1].choices, juce::StringArray ({ "p", "q" }));
}
