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

TEST (ModuleEngine, MetersHoldThirteenFloatsInOrder)
{
    static_assert (sizeof (vantor::ModuleMeters) == 13 * sizeof (float));
    vantor::ModuleMeters m;
    m.levelPeak = 1.0f;
    EXPECT_EQ (reinterpret_cast<const float*> (&m)[12], 1.0f);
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
