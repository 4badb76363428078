/*
 * Pins down how a raw row becomes a ParamSpec, how the spec converts between normalised and plain
 * values, and what the per-type layouts, validation, lookup and latency predicates answer. The
 * first tests use small specs built by hand. The later ones walk the module catalogue, so the
 * tables of expected lengths and type sets here must change together with the catalogue and its
 * layouts.
 */
#include "framework/ModuleCatalogue.h"
#include "framework/ParamSpec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using vantor::ParamSpec;

namespace
{
// Fills in just the fields that the conversions and step checks under test depend on. Scale 1 is
// logarithmic, and a step count of 0 means continuous.
ParamSpec makeSpec (double min, double max, int scale, int steps = 0)
{
    ParamSpec spec;
    spec.id = "p";
    spec.min = min;
    spec.max = max;
    spec.scale = scale;
    spec.steps = steps;
    return spec;
}
} // namespace

TEST (ParamSpec, DefaultConstructed)
{
    const ParamSpec spec;
    EXPECT_TRUE (spec.id.isEmpty());
    EXPECT_EQ (spec.defaultNormalised, 0.0f);
    EXPECT_EQ (spec.steps, 0);
    EXPECT_EQ (spec.min, 0.0);
    EXPECT_EQ (spec.max, 1.0);
    EXPECT_EQ (spec.scale, 0);
    EXPECT_TRUE (spec.choices.isEmpty());
}

TEST (ParamSpec, BuildsLabelDefaultAndText)
{
    static const vantor::RawParamSpec rows[] = {
        { "gain", "Gain", "dB", -12.0, 12.0, 0.5, 0, 0, {} },
        { "trim", "Trim", "dB", -12.0, 12.0, -1.0, 0, 0, {} },
        { "freq", "Low freq", "Hz", 20.0, 20000.0, 1000.0, 0, 1, {} },
        { "mode", "Mode", "enum", 0.0, 2.0, 1.0, 3, 0, { "A", "B", "C" } },
        { "bad", "Bad", "enum", 0.0, 2.0, 5.0, 3, 0, { "A", "B", "C" } },
        { "third", "Third", "", 0.0, 1.0, 1.0 / 3.0, 0, 0, {} },
    };
    // The default text of a row with choices is the choice at the default's index, while other
    // rows print the number itself.
    const auto specs = vantor::buildParamSpecs (rows);
    ASSERT_EQ (specs.size(), 6u);
    EXPECT_EQ (specs[0].label, "GAIN");
    EXPECT_EQ (specs[2].label, "LOW FREQ");
    EXPECT_EQ (specs[0].defaultText, "0.5");
    EXPECT_EQ (specs[1].defaultText, "-1");
    EXPECT_EQ (specs[2].defaultText, "1000");
    EXPECT_EQ (specs[3].defaultText, "B");
    EXPECT_EQ (specs[4].defaultText, "");         // index outside the choices
    EXPECT_EQ (specs[5].defaultText, "0.333333"); // six significant digits
    // Step 1 in the range 0 to 2 sits halfway, so the normalised default is 0.5.
    EXPECT_FLOAT_EQ (specs[3].defaultNormalised, 0.5f);
    // On a logarithmic row the position is a ratio of logarithms: log (1000 / 20) / log (20000 /
    // 20), about 0.566.
    EXPECT_NEAR (specs[2].defaultNormalised, std::log (50.0) / std::log (1000.0), 1e-6);
}

TEST (ParamSpec, DenormaliseHasExactEndpointsAndNoClamp)
{
    // The logarithmic curve is min * (max / min) ^ n, here 20 * 1000 ^ n, so the middle is the
    // geometric mean, about 632.5 Hz. The ends are compared exactly, so a change to the formula
    // must not bring rounding error into them.
    const auto logHz = makeSpec (20.0, 20000.0, 1);
    EXPECT_EQ (logHz.denormalise (0.0f), 20.0);
    EXPECT_EQ (logHz.denormalise (1.0f), 20000.0);
    EXPECT_NEAR (logHz.denormalise (0.5f), std::sqrt (20.0 * 20000.0), 1e-6);
    EXPECT_NEAR (logHz.denormalise (2.0f), 20.0 * 1000.0 * 1000.0, 1e-3); // extrapolates
    EXPECT_TRUE (std::isnan (logHz.denormalise (std::nanf (""))));

    const auto linear = makeSpec (-20.0, 20.0, 0);
    EXPECT_EQ (linear.denormalise (0.0f), -20.0);
    EXPECT_EQ (linear.denormalise (1.0f), 20.0);
    EXPECT_DOUBLE_EQ (linear.denormalise (0.25f), -10.0);
    // Values below 0 extrapolate too: -20 + (-0.5 * 40) = -40. Callers that need a bounded result
    // have to check the input themselves.
    EXPECT_DOUBLE_EQ (linear.denormalise (-0.5f), -40.0);
}

TEST (ParamSpec, NormaliseIsTheInverseAndDoesNotClamp)
{
    const auto logHz = makeSpec (20.0, 20000.0, 1);
    EXPECT_NEAR (logHz.normalise (std::sqrt (20.0 * 20000.0)), 0.5f, 1e-6);
    EXPECT_NEAR (logHz.normalise (20.0), 0.0f, 1e-7);
    // 2 Hz is one decade below the minimum and the range spans three decades, which gives -1/3.
    EXPECT_NEAR (logHz.normalise (2.0), -1.0f / 3.0f, 1e-6);

    const auto linear = makeSpec (-5.0, 15.0, 0);
    // The offset from the minimum is divided by the span: (0 + 5) / 20 = 0.25, and 25 gives 30 /
    // 20 = 1.5.
    EXPECT_FLOAT_EQ (linear.normalise (0.0), 0.25f);
    EXPECT_FLOAT_EQ (linear.normalise (25.0), 1.5f);
    EXPECT_FLOAT_EQ (makeSpec (0, 1, 7).normalise (0.75), 0.75f); // any scale but 1 is linear
}

TEST (ParamSpec, ValidNormalisedValues)
{
    const auto threeStep = makeSpec (0, 2, 0, 3);
    const auto continuous = makeSpec (0, 1, 0, 0);
    struct Case { const ParamSpec* spec; float value; bool valid; };
    // Three steps allow 0, 0.5 and 1. The two values close to 0.5 bracket the tolerance: 0.0000005
    // away still counts as on the grid, 0.0000015 away does not. A continuous spec takes anything
    // from 0 to 1, but neither NaN nor infinity.
    const Case cases[] = {
        { &threeStep, 0.0f, true },        { &threeStep, 0.5f, true },        { &threeStep, 1.0f, true },
        { &threeStep, 0.25f, false },      { &threeStep, 0.5000015f, false }, { &threeStep, 0.5000005f, true },
        { &continuous, 0.123f, true },     { &continuous, -0.0001f, false },  { &continuous, 1.0001f, false },
        { &continuous, std::nanf (""), false }, { &continuous, INFINITY, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.spec->isValidNormalised (c.value), c.valid) << c.value << " steps " << c.spec->steps;
}

TEST (ParamSpec, StepIndexRoundsHalvesAwayFromZero)
{
    // Seven steps scale the value by 6 before rounding, so 2.5 / 6 becomes 2.5 and then 3, where
    // rounding to even would give 2.
    const auto sevenStep = makeSpec (0, 6, 0, 7);
    EXPECT_EQ (sevenStep.stepIndex (4.0f / 6.0f), 4);
    EXPECT_EQ (sevenStep.stepIndex (0.5f / 6.0f), 1); // 0.5 rounds up, not to even
    EXPECT_EQ (sevenStep.stepIndex (2.5f / 6.0f), 3);
    // NaN falls back to the first step, which keeps the result usable as an index.
    EXPECT_EQ (sevenStep.stepIndex (std::nanf ("")), 0);
}

// Every type's list as transcribed: its specified length, unique ids, and a default vector that validates.
TEST (ParameterLayouts, EveryTypeHasItsLengthUniqueIdsAndValidDefaults)
{
    // Adding or removing a parameter means changing its type's number here.
    const std::map<std::string, size_t> lengths {
        { "tonara", 10 },    { "stackpre", 14 }, { "lancet", 542 },   { "sibilex", 15 },  { "snapcomp", 9 },
        { "deskstrip", 31 }, { "valveq", 12 },   { "glowlev", 10 },   { "azurelev", 12 }, { "clawcomp", 12 },
        { "ferrox", 18 },    { "emberly", 10 },  { "lofter", 4 },     { "chorwell", 40 }, { "nether", 11 },
        { "edgecut", 4 },    { "twinnet", 17 },  { "throngel", 30 },  { "bandecho", 16 }, { "headrow", 20 },
        { "wobbler", 8 },    { "plexhall", 15 }, { "glimmer", 28 },   { "wraith", 15 },   { "brimlock", 8 },
        { "steadylev", 8 },  { "gluebox", 8 },   { "stripwell", 12 }, { "sumline", 9 },   { "duosum", 9 },
        { "shuntcomp", 23 },
    };
    // Equal sizes catch a type listed here but gone from the catalogue. The opposite case makes
    // lengths.at throw below, which also fails the test.
    ASSERT_EQ (lengths.size(), vantor::moduleCatalogue.size());
    for (const auto& row : vantor::moduleCatalogue)
    {
        const std::string type (row.typeId);
        const auto specs = vantor::paramSpecs (row.typeId);
        EXPECT_EQ (specs.size(), lengths.at (type)) << type;

        std::set<std::string> ids;
        for (const auto& spec : specs)
        {
            EXPECT_TRUE (ids.insert (spec.id.toStdString()).second) << type << " repeats " << spec.id;
            // A stepped parameter may go without choices, but a list that exists needs one entry
            // for each step.
            EXPECT_TRUE (spec.choices.isEmpty() || spec.choices.size() == spec.steps) << type << " " << spec.id;
            // A logarithmic range needs a positive minimum, because the conversion takes the
            // logarithm of a ratio to it.
            EXPECT_TRUE (spec.scale != 1 || (spec.min > 0.0 && spec.max > spec.min)) << type << " " << spec.id;
        }

        const auto defaults = vantor::defaultParameters (row.typeId);
        // Stops here on a mismatch, since validation would then report just the wrong count and
        // hide the real cause.
        ASSERT_EQ (defaults.size(), specs.size()) << type;
        const auto result = vantor::validateParameters (row.typeId, defaults, 2);
        EXPECT_TRUE (result.wasOk()) << type << ": " << result.getErrorMessage();
    }
    // An unknown type yields empty lists, not an error.
    EXPECT_TRUE (vantor::paramSpecs ("nothing").empty());
    EXPECT_TRUE (vantor::defaultParameters ("nothing").empty());
}

TEST (ParameterValidation, MessagesInTheirOrder)
{
    auto values = vantor::defaultParameters ("gluebox");
    ASSERT_EQ (values.size(), 8u);

    const char* countText = "Module parameter count does not match its descriptor";
    // An unknown type is refused even though its empty value list is as long as its empty spec
    // list.
    EXPECT_EQ (vantor::validateParameters ("nothing", {}, 2).getErrorMessage(), countText);
    auto shorter = values;
    shorter.pop_back();
    EXPECT_EQ (vantor::validateParameters ("gluebox", shorter, 2).getErrorMessage(), countText);
    // The layout test puts this type at 542 parameters, so 641 is the too-long case.
    std::vector<float> tooMany (641, 0.0f);
    EXPECT_EQ (vantor::validateParameters ("lancet", tooMany, 2).getErrorMessage(), countText);

    values[2] = 0.1f; // off the attack grid
    values[6] = 2.0f; // out of range, but later in the list
    // The first bad value in list order decides the message, so index 2 is named and index 6 goes
    // unreported.
    EXPECT_EQ (vantor::validateParameters ("gluebox", values, 2).getErrorMessage(), "Invalid value for attack");
    EXPECT_FALSE (vantor::isValidParameterSet ("gluebox", values, 2));
    EXPECT_TRUE (vantor::isValidParameterSet ("gluebox", vantor::defaultParameters ("gluebox"), 1));
}

TEST (ParameterLookup, IndexOfParameterIds)
{
    EXPECT_EQ (vantor::paramIndex ("gluebox", "threshold"), 0);
    EXPECT_EQ (vantor::paramIndex ("gluebox", "in"), 7);
    // Ids are matched with their case, and anything not found gives -1, as does an unknown type.
    EXPECT_EQ (vantor::paramIndex ("gluebox", "Threshold"), -1);
    EXPECT_EQ (vantor::paramIndex ("gluebox", "nothing"), -1);
    EXPECT_EQ (vantor::paramIndex ("nothing", "threshold"), -1);
    EXPECT_EQ (vantor::paramIndex ("sibilex", "smoothing"), 1);
    EXPECT_EQ (vantor::paramIndex ("tonara", "mode"), 8);
    EXPECT_EQ (vantor::paramIndex ("shuntcomp", "oversampling"), 21);
    for (const auto& row : vantor::moduleCatalogue)
    {
        const auto specs = vantor::paramSpecs (row.typeId);
        // Takes every seventh spec as a sample. Ids are unique within a type, so a lookup has to
        // return the very position the id came from.
        for (size_t i = 0; i < specs.size(); i += 7)
            EXPECT_EQ (vantor::paramIndex (row.typeId, vantor::toView (specs[i].id)), (int) i) << row.typeId;
    }
}

TEST (ParameterPredicates, SidechainAndLatencyTypes)
{
    // Both sets are complete: a catalogue type that is absent from one must answer false, so a new
    // type that answers true has to be added.
    const std::set<std::string> keyed { "lancet", "gluebox", "deskstrip", "snapcomp", "sibilex",
                                        "glimmer", "glowlev", "steadylev", "azurelev", "clawcomp" };
    const std::set<std::string> latency { "lancet", "sibilex", "tonara", "shuntcomp" };
    for (const auto& row : vantor::moduleCatalogue)
    {
        const std::string type (row.typeId);
        EXPECT_EQ (vantor::typeAcceptsSidechain (row.typeId), keyed.count (type) == 1) << type;
        EXPECT_EQ (vantor::hasParameterDependentLatency (row.typeId), latency.count (type) == 1) << type;
    }
}

TEST (ParameterPredicates, SameLatency)
{
    const std::vector<float> one { 0.5f };
    auto sibilexA = vantor::defaultParameters ("sibilex");
    auto sibilexB = sibilexA;
    // Parameter 0 has no bearing on this type's latency, so the two lists still count as equal.
    sibilexB[0] = 0.9f;
    EXPECT_TRUE (vantor::sameLatency ("sibilex", sibilexA, sibilexB));
    // Index 1 is "smoothing". Picking whichever end the default is not at makes sure that the
    // value really changes.
    sibilexB[1] = sibilexA[1] == 1.0f ? 0.0f : 1.0f;
    EXPECT_FALSE (vantor::sameLatency ("sibilex", sibilexA, sibilexB));
    // A list too short to hold the deciding parameter never counts as the same latency, even
    // against itself.
    EXPECT_FALSE (vantor::sameLatency ("sibilex", one, one));

    // The lengths sit on either side of the last index that is read: "mode" of tonara is at 8, so
    // 9 values suffice and 8 do not; "oversampling" of shuntcomp is at 21, so 22 suffice and 21 do
    // not. A full layout is not required.
    const std::vector<float> nine (9, 0.25f), eight (8, 0.25f), twentyTwo (22, 0.5f), twentyOne (21, 0.5f);
    EXPECT_TRUE (vantor::sameLatency ("tonara", nine, nine));
    EXPECT_FALSE (vantor::sameLatency ("tonara", eight, eight));
    EXPECT_TRUE (vantor::sameLatency ("shuntcomp", twentyTwo, twentyTwo));
    EXPECT_FALSE (vantor::sameLatency ("shuntcomp", twentyOne, twentyOne));
    // Where latency does not depend on parameters, neither the values nor the list lengths matter.
    EXPECT_TRUE (vantor::sameLatency ("lofter", one, std::vector<float> { 0.1f, 0.2f }));

    const auto lancet = vantor::defaultParameters ("lancet");
    EXPECT_TRUE (vantor::sameLatency ("lancet", lancet, lancet));
    EXPECT_FALSE (vantor::sameLatency ("lancet", lancet, one));
}
