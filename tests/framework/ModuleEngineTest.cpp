/*
 * Checks the ModuleEngine interface, its meter struct and the engine factory without running
 * audio. A bare subclass shows what the base class answers when an engine overrides nothing
 * optional. The meter tests view ModuleMeters as one numbered list, three common readings followed
 * by the type's own slots, using readings to copy it out and reading to write one entry. Meter
 * tables then map keys to those own slots, and the factory tests cover which ids produce an
 * engine.
 */
#include "framework/ModuleEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
// Overrides just prepare, process and meters, so the other calls in the test below reach the base
// class.
class MinimalEngine final : public vantor::ModuleEngine
{
public:
    juce::Result prepare (double, int, int, std::span<const float>, bool) override { return juce::Result::ok(); }
    bool process (float* const*, int, int, std::span<const float>, bool) override { return true; }
    vantor::ModuleMeters meters() const override { return {}; }
};
} // namespace

TEST (ModuleEngine, DefaultsOfAMinimalEngine)
{
    MinimalEngine engine;
    EXPECT_EQ (engine.latencySamples(), 0);
    EXPECT_DOUBLE_EQ (engine.tailSeconds(), 0.25);
    EXPECT_FALSE (engine.acceptsSidechain());
    EXPECT_TRUE (engine.analysis (true).isVoid());
    // The Ptr holds a reference of its own, so the object outlives the temporary juce::var built
    // from its raw pointer.
    juce::DynamicObject::Ptr query = new juce::DynamicObject();
    query->setProperty ("op", "display");
    EXPECT_TRUE (engine.handleRequest (juce::var (query.get()), {}).isVoid());
    engine.setSidechain (nullptr, 0, false); // harmless defaults
    engine.setTempo (120.0, true);
    engine.setLowLatency (true);
    const auto m = engine.meters();
    EXPECT_EQ (m.inputPeak, 0.0f);
    EXPECT_EQ (m.own[0], 0.0f);
}

namespace
{
/** Converts to anything: counts how many initialisers an aggregate takes. */
struct AnyField
{
    // Declared without a body because it is only named inside a requires expression, which is
    // never evaluated.
    template <typename T>
    operator T() const;
};

template <typename T, typename... Fields>
constexpr size_t aggregateFieldCount()
{
    // Tries one more initialiser than it has so far and recurses while T still accepts it.
    // ModuleMeters takes four, since own is filled as a single field by one AnyField; the fifth is
    // rejected and 4 is returned.
    if constexpr (requires { T { Fields {}..., AnyField {} }; })
        return aggregateFieldCount<T, Fields..., AnyField>();
    else
        return sizeof... (Fields);
}

using vantor::ModuleMeters;

/** Every reading of a block's meters, in the order the module interface defines them: the peaks,
    the gain reduction, then the type's own slots. */
std::vector<float> readings (const ModuleMeters& m)
{
    std::vector<float> all { m.inputPeak, m.outputPeak, m.gainReductionDb };
    all.insert (all.end(), m.own.begin(), m.own.end());
    return all;
}

// Gives write access in the same order as readings, so index 3 is own[0]. The two functions must
// change together.
float& reading (ModuleMeters& m, size_t i)
{
    float* const fields[] = { &m.inputPeak, &m.outputPeak, &m.gainReductionDb };
    return i < std::size (fields) ? *fields[i] : m.own[i - std::size (fields)];
}
} // namespace

// Every field is one of the defined ones, in their order, and each holds its own value: a field added,
// dropped or moved shows here without pinning the struct's bytes.
TEST (ModuleEngine, MetersAreTheDefinedFieldsInOrder)
{
    static_assert (aggregateFieldCount<ModuleMeters>() == 4, "a meter field is not in the list");
    constexpr size_t count = 3 + vantor::maxOwnMeterFields;
    // Entry i holds i + 1, so swapped fields show as a wrong number. Were there more than four own
    // slots, the extra ones would be 0 and fail as well.
    const ModuleMeters inOrder { 1.0f, 2.0f, 3.0f, { 4.0f, 5.0f, 6.0f, 7.0f } };
    ASSERT_EQ (readings (inOrder).size(), count);
    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ (readings (inOrder)[i], (float) (i + 1)) << "field " << i;
        ModuleMeters one;
        // Writing a single entry and reading them all back shows that no two entries share
        // storage.
        reading (one, i) = 0.5f;
        for (size_t j = 0; j < count; ++j)
            EXPECT_EQ (readings (one)[j], i == j ? 0.5f : 0.0f) << "field " << i << " reaches field " << j;
        const ModuleMeters copied = one;
        EXPECT_EQ (readings (copied)[i], 0.5f) << "field " << i << " is copied";
    }
    for (const auto value : readings (ModuleMeters {}))
        EXPECT_EQ (value, 0.0f);
}

// A type's table finds its keys, gives 0 for others, and refuses tables a reply could not show.
TEST (ModuleEngine, MeterTablesFindTheirKeys)
{
    using vantor::MeterFieldSpec;
    constexpr std::array<MeterFieldSpec, 2> table { { { .key = "first" }, { .key = "second" } } };
    // Looking up a slot must work at compile time, so a static_assert is used here instead of a
    // runtime check.
    static_assert (vantor::meterSlot (table, "second") == 1);
    ModuleMeters m;
    m.own[0] = 0.25f;
    m.own[1] = 0.75f;
    EXPECT_EQ (vantor::ownMeter (m, table, "first"), 0.25f);
    EXPECT_EQ (vantor::ownMeter (m, table, "second"), 0.75f);
    // An unknown key reads as 0, the same as a silent meter; only findMeterField tells the two
    // apart, with -1.
    EXPECT_EQ (vantor::ownMeter (m, table, "third"), 0.0f);
    EXPECT_EQ (vantor::findMeterField (table, "third"), -1);

    EXPECT_TRUE (vantor::isWellFormedMeterTable (table));
    constexpr std::array<MeterFieldSpec, 2> repeated { { { .key = "first" }, { .key = "first" } } };
    constexpr std::array<MeterFieldSpec, 1> everyModules { { { .key = "outputPeak" } } };
    constexpr std::array<MeterFieldSpec, 1> unnamed { { { .key = "" } } };
    constexpr std::array<MeterFieldSpec, 5> tooMany { { { .key = "a" }, { .key = "b" }, { .key = "c" }, { .key = "d" }, { .key = "e" } } };
    // The refusals in turn: a key used twice, a key that clashes with a reading every module has,
    // an empty key, and five fields where there are four slots.
    EXPECT_FALSE (vantor::isWellFormedMeterTable (repeated));
    EXPECT_FALSE (vantor::isWellFormedMeterTable (everyModules));
    EXPECT_FALSE (vantor::isWellFormedMeterTable (unnamed));
    EXPECT_FALSE (vantor::isWellFormedMeterTable (tooMany));
}

TEST (EngineFactory, NoneForUnknownOrMiscasedIds)
{
    // Ids must match exactly here too: wrong case, a trailing space or a longer name gives null,
    // not a nearest match.
    for (const char* id : { "", "Glowlev", "GLUEBOX", "gluebox ", "unknown", "lancet2" })
        EXPECT_EQ (vantor::createModuleEngine (id), nullptr) << id;
}

TEST (EngineFactory, BuiltEnginesComeFromTheRegistry)
{
    auto engine = vantor::createModuleEngine ("gluebox");
    ASSERT_NE (engine, nullptr);
    // The base class answers false, so true can only come from an engine with its own override.
    EXPECT_TRUE (engine->acceptsSidechain());
}
