#include "framework/ModuleEngine.h"

#include <gtest/gtest.h>

namespace
{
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
    juce::DynamicObject::Ptr query = new juce::DynamicObject();
    query->setProperty ("op", "display");
    EXPECT_TRUE (engine.handleRequest (juce::var (query.get()), {}).isVoid());
    engine.setSidechain (nullptr, 0, false); // harmless defaults
    engine.setTempo (120.0, true);
    engine.setLowLatency (true);
    const auto m = engine.meters();
    EXPECT_EQ (m.inputPeak, 0.0f);
    EXPECT_EQ (m.levelPeak, 0.0f);
}

namespace
{
/** Converts to anything: counts how many initialisers an aggregate takes. */
struct AnyField
{
    template <typename T>
    operator T() const;
};

template <typename T, typename... Fields>
constexpr size_t aggregateFieldCount()
{
    if constexpr (requires { T { Fields {}..., AnyField {} }; })
        return aggregateFieldCount<T, Fields..., AnyField>();
    else
        return sizeof... (Fields);
}

using vantor::ModuleMeters;

/** The meter fields a module can fill, in the order the module interface defines them. */
constexpr float ModuleMeters::* meterFields[] = {
    &ModuleMeters::inputPeak,      &ModuleMeters::outputPeak,     &ModuleMeters::auxPeakA,   &ModuleMeters::auxPeakB,
    &ModuleMeters::gainReductionDb, &ModuleMeters::compressorDb,  &ModuleMeters::gateDb,     &ModuleMeters::sibilance,
    &ModuleMeters::truePeak,       &ModuleMeters::tapeRecordPeak, &ModuleMeters::tapeRecordRms, &ModuleMeters::punchPeak,
    &ModuleMeters::levelPeak,
};
} // namespace

// Every field is one of the defined ones, in their order, and each holds its own value: a field added,
// dropped or moved shows here without pinning the struct's bytes.
TEST (ModuleEngine, MetersAreTheDefinedFieldsInOrder)
{
    static_assert (aggregateFieldCount<ModuleMeters>() == std::size (meterFields), "a meter field is not in the list");
    const ModuleMeters inOrder { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f };
    for (size_t i = 0; i < std::size (meterFields); ++i)
    {
        EXPECT_EQ (inOrder.*meterFields[i], (float) (i + 1)) << "field " << i;
        ModuleMeters one;
        one.*meterFields[i] = 0.5f;
        for (size_t j = 0; j < std::size (meterFields); ++j)
            EXPECT_EQ (one.*meterFields[j], i == j ? 0.5f : 0.0f) << "field " << i << " reaches field " << j;
        const ModuleMeters copied = one;
        EXPECT_EQ (copied.*meterFields[i], 0.5f) << "field " << i << " is copied";
    }
    const ModuleMeters fresh;
    for (const auto field : meterFields)
        EXPECT_EQ (fresh.*field, 0.0f);
}

TEST (EngineFactory, NoneForUnknownOrMiscasedIds)
{
    for (const char* id : { "", "Glowlev", "GLUEBOX", "gluebox ", "unknown", "lancet2" })
        EXPECT_EQ (vantor::createModuleEngine (id), nullptr) << id;
}

TEST (EngineFactory, BuiltEnginesComeFromTheRegistry)
{
    auto engine = vantor::createModuleEngine ("gluebox");
    ASSERT_NE (engine, nullptr);
    EXPECT_TRUE (engine->acceptsSidechain());
}
