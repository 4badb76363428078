/*
 * Checks how migrateParameters rewrites a normalised value list saved under an older parameter
 * schema. A test starts from the type's defaults, sets the values it cares about, and passes the
 * list with the type id and old schema number; the list is changed in place and the juce::Result
 * carries any refusal. Results are read back either as raw normalised numbers or through the
 * spec's denormalise. Only the Sibilex test hands over stored XML, because its expected values
 * depend on the old "threshold" and "range" entries; the others pass null.
 */
#include "framework/ParamSpec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Builds a Module element with a Parameters child holding the two old entries; the caller owns the
// tree. A null value still creates the entry with its id but leaves the "value" attribute off,
// which is how the missing-value case arises.
std::unique_ptr<juce::XmlElement> storedSibilex (const char* threshold, const char* range)
{
    auto module = std::make_unique<juce::XmlElement> ("Module");
    auto* parameters = module->createNewChildElement ("Parameters");
    auto add = [&] (const char* id, const char* value) {
        auto* p = parameters->createNewChildElement ("Parameter");
        p->setAttribute ("id", id);
        if (value != nullptr)
            p->setAttribute ("value", value);
    };
    add ("threshold", threshold);
    add ("range", range);
    return module;
}
} // namespace

TEST (Migration, SibilexFromSchema1)
{
    const auto specs = vantor::paramSpecs ("sibilex");
    // Values and specs are read by position below, so the ids at 0 and 3 are pinned first; a
    // reordered layout stops the test here instead of comparing the wrong parameter.
    ASSERT_GE (specs.size(), 4u);
    ASSERT_EQ (specs[0].id, "sensitivity");
    ASSERT_EQ (specs[3].id, "sibilance");

    struct Case { const char* name; std::unique_ptr<juce::XmlElement> module; double sensitivity; double sibilance; };
    // Without stored parameters the result is 50 and -6, whether the element is null or merely
    // lacks its child. With 6 dB of range stored, sibilance is that range negated, -6, and
    // sensitivity is 50 + 300 / 36, about 58.33.
    Case cases[] = {
        { "no element", nullptr, 50.0, -6.0 },
        { "no Parameters child", std::make_unique<juce::XmlElement> ("Module"), 50.0, -6.0 },
        { "stored -30 dB, 6 dB", storedSibilex ("0.5", "0.25"), 50.0 + 6.0 * 50.0 / 36.0, -6.0 },
        { "missing value reads -1, clamped to 0", storedSibilex (nullptr, "0"), 100.0, 0.0 },
    };
    for (auto& c : cases)
    {
        auto values = vantor::defaultParameters ("sibilex");
        const auto result = vantor::migrateParameters ("sibilex", 1, values, c.module.get());
        ASSERT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
        EXPECT_NEAR (specs[0].denormalise (values[0]), c.sensitivity, 1e-3) << c.name;
        EXPECT_NEAR (specs[3].denormalise (values[3]), c.sibilance, 1e-4) << c.name;
    }

    // Three values end before index 3, where sibilance lives. The null element was accepted in the
    // first case above, so the refusal comes from the list's length.
    std::vector<float> partial (3, 0.5f);
    EXPECT_EQ (vantor::migrateParameters ("sibilex", 1, partial, nullptr).getErrorMessage(),
               "sibilex: schema 1 migration needs the full parameter list");
}

TEST (Migration, TonaraScaleKeepsItsOldPosition)
{
    const int scale = vantor::paramIndex ("tonara", "scale");
    ASSERT_GE (scale, 0);
    // The old position shrinks to a quarter: 1.0 becomes 0.25 and 0.5 becomes 0.125, while 0 stays
    // put.
    for (auto [stored, migrated] : { std::pair { 0.0f, 0.0f }, { 0.5f, 0.125f }, { 1.0f, 0.25f } })
    {
        auto values = vantor::defaultParameters ("tonara");
        values[(size_t) scale] = stored;
        ASSERT_TRUE (vantor::migrateParameters ("tonara", 1, values, nullptr).wasOk());
        EXPECT_FLOAT_EQ (values[(size_t) scale], migrated);
    }
    // A list of length scale ends one short of index scale, the smallest shortfall that must be
    // refused.
    std::vector<float> tooShort ((size_t) scale, 0.0f);
    EXPECT_EQ (vantor::migrateParameters ("tonara", 1, tooShort, nullptr).getErrorMessage(),
               "tonara: schema 1 migration needs the scale parameter");
}

TEST (Migration, SnapcompWidensInputAndOutput)
{
    const int input = vantor::paramIndex ("snapcomp", "input");
    const int output = vantor::paramIndex ("snapcomp", "output");
    ASSERT_GE (input, 0);
    ASSERT_GE (output, 0);

    // Both parameters follow (48 * v + 12) / 60: the old bottom, 0, lands on 12 / 60 = 0.2, and
    // the old top, 1, stays at 60 / 60 = 1.
    auto values = vantor::defaultParameters ("snapcomp");
    values[(size_t) input] = 0.0f;
    values[(size_t) output] = 1.0f;
    ASSERT_TRUE (vantor::migrateParameters ("snapcomp", 1, values, nullptr).wasOk());
    EXPECT_FLOAT_EQ (values[(size_t) input], 0.2f);
    EXPECT_FLOAT_EQ (values[(size_t) output], 1.0f);

    // "output" missing: the message names both, and "input" has already been rewritten.
    std::vector<float> partial ((size_t) std::max (input, output), 0.5f);
    // The partial list stops just before the later of the two indices, so "output" is the absent
    // one only when it follows "input"; in the other order nothing is checked.
    if (input < output)
    {
        EXPECT_EQ (vantor::migrateParameters ("snapcomp", 1, partial, nullptr).getErrorMessage(),
                   "snapcomp: schema 1 migration needs INPUT and OUTPUT");
        // From 0.5 this is 36 / 60 = 0.6, so a failed migration does not leave the caller's list
        // as it was.
        EXPECT_FLOAT_EQ (partial[(size_t) input], (48.0f * 0.5f + 12.0f) / 60.0f);
    }
}

TEST (Migration, LancetSchemas)
{
    const auto specs = vantor::paramSpecs ("lancet");
    ASSERT_EQ (specs.size(), 542u);
    // Each band takes seven consecutive values, with Q at offset 5, so band 1 reads index 12.
    auto q = [&] (const std::vector<float>& v, int band) { return specs[(size_t) (7 * band + 5)].denormalise (v[(size_t) (7 * band + 5)]); };
    // Shape sits at offset 1 of the band and is a choice index over 8, so low cut, 3, is stored as
    // 0.375.
    auto setShape = [&] (std::vector<float>& v, int band, int shape) { v[(size_t) (7 * band + 1)] = shape / 8.0f; };

    const auto defaults = vantor::defaultParameters ("lancet");
    auto bellAndShelf = defaults;
    setShape (bellAndShelf, 0, 0); // bell
    setShape (bellAndShelf, 1, 1); // low shelf
    setShape (bellAndShelf, 2, 3); // low cut
    const double attack = specs[240].denormalise (defaults[240]);
    const double release = specs[241].denormalise (defaults[241]);

    // From schema 2 the attack halves, the release grows by 1.62 and a shelf's Q is raised to a
    // fixed power, each clamped to its range. Bell and cut bands keep their Q.
    auto fromTwo = bellAndShelf;
    ASSERT_TRUE (vantor::migrateParameters ("lancet", 2, fromTwo, nullptr).wasOk());
    EXPECT_NEAR (specs[240].denormalise (fromTwo[240]), std::clamp (attack * 0.5, 0.5, 500.0), 1e-3);
    EXPECT_NEAR (specs[241].denormalise (fromTwo[241]), std::clamp (release * 1.62, 5.0, 5000.0), 1e-2);
    EXPECT_NEAR (q (fromTwo, 0), q (bellAndShelf, 0), 1e-4);                                  // bell untouched from 2
    EXPECT_NEAR (q (fromTwo, 1), std::clamp (std::pow (q (bellAndShelf, 1), 1.0660980810234542), 0.05, 40.0), 1e-3);
    EXPECT_NEAR (q (fromTwo, 2), q (bellAndShelf, 2), 1e-4);

    // From schema 1 a bell's Q is multiplied by the square root of 2. A shelf goes through two
    // steps, 2 * Q * Q and then the schema 2 power, with a clamp after each: Q 1 gives 2, then
    // about 2.094.
    auto fromOne = bellAndShelf;
    ASSERT_TRUE (vantor::migrateParameters ("lancet", 1, fromOne, nullptr).wasOk());
    EXPECT_NEAR (q (fromOne, 0), std::clamp (q (bellAndShelf, 0) * std::sqrt (2.0), 0.05, 40.0), 1e-3);
    const double shelfQ = std::clamp (2.0 * q (bellAndShelf, 1) * q (bellAndShelf, 1), 0.05, 40.0);
    EXPECT_NEAR (q (fromOne, 1), std::clamp (std::pow (shelfQ, 1.0660980810234542), 0.05, 40.0), 1e-3);
    EXPECT_NEAR (q (fromOne, 2), q (bellAndShelf, 2), 1e-4);

    std::vector<float> partial (100, 0.5f);
    EXPECT_EQ (vantor::migrateParameters ("lancet", 2, partial, nullptr).getErrorMessage(),
               "lancet: schema 2 migration needs the full parameter list");
}

// Passing a type's current schema, such as 3 for lancet, is an error and not a silent success, so
// a caller has to compare schemas before asking for a migration.
TEST (Migration, NoOtherConversions)
{
    struct Case { const char* type; int schema; const char* message; };
    const Case cases[] = {
        { "gluebox", 1, "gluebox: no migration from parameter schema 1" },
        { "sibilex", 2, "sibilex: no migration from parameter schema 2" },
        { "lancet", 3, "lancet: no migration from parameter schema 3" },
        { "tonara", 0, "tonara: no migration from parameter schema 0" },
    };
    for (const auto& c : cases)
    {
        auto values = vantor::defaultParameters (c.type);
        EXPECT_EQ (vantor::migrateParameters (c.type, c.schema, values, nullptr).getErrorMessage(), c.message);
    }
}
