// Every registered engine, driven the way the audio thread drives it, neither allocates nor locks:
// parameter changes (coefficient work), key input, bypass, tempo and meters included.
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"
#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

namespace
{
/** A valid vector with every value moved away from its default, so the engine has coefficients to redo. */
std::vector<float> movedParameters (std::string_view type)
{
    // Values and specs are read by the same index, so both lists must hold a type's parameters in
    // the same order.
    auto values = vantor::defaultParameters (type);
    const auto specs = vantor::paramSpecs (type);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto& spec = specs[i];
        // A stepped value moves to the next step and wraps: with 3 steps, index 0 becomes 1/2 =
        // 0.5 and index 2 becomes 0. A continuous value moves by 0.3 towards the far half, so it
        // stays within 0 to 1: 0.5 gives 0.8, 0.9 gives about 0.6.
        const float moved = spec.steps >= 2 ? (float) ((spec.stepIndex (values[i]) + 1) % spec.steps) / (float) (spec.steps - 1)
                                            : (values[i] > 0.5f ? values[i] - 0.3f : values[i] + 0.3f);
        values[i] = moved;
    }
    return values;
}
} // namespace

TEST (RealtimeSafety, EveryRegisteredEngineProcessesWithoutAllocatingOrLocking)
{
    int engines = 0;
    for (const auto& row : vantor::moduleCatalogue)
    {
        for (double rate : { 48000.0, 96000.0 })
        {
            auto engine = vantor::createModuleEngine (row.typeId);
            if (engine == nullptr)
                continue;
            ++engines;
            const auto defaults = vantor::defaultParameters (row.typeId);
            const auto moved = movedParameters (row.typeId);
            // Preparation and all the buffers come before the probe starts, so what they allocate
            // is not counted.
            ASSERT_TRUE (engine->prepare (rate, 64, 2, defaults, false).wasOk()) << row.typeId;

            auto left = vantor::test::signals::noise (64, 0.5f, 3), right = vantor::test::signals::noise (64, 0.5f, 4);
            const auto keyLeft = vantor::test::signals::noise (64, 0.9f, 5);
            float* channels[2] = { left.data(), right.data() };
            const float* key[2] = { keyLeft.data(), keyLeft.data() };

            const auto report = vantor::test::countRealtimeViolations ([&] {
                for (int block = 0; block < 40; ++block)
                {
                    // Five blocks of defaults alternate with five of moved values, so the
                    // parameters change every fifth block while counting.
                    const auto& values = block % 10 < 5 ? defaults : moved;
                    // Bypass covers blocks 15 to 19 and 35 to 39. It switches on amid moved
                    // values, and at block 20 it switches off together with a parameter and tempo
                    // change.
                    const bool bypassed = block % 20 >= 15;
                    engine->setTempo (block < 20 ? 120.0 : 97.0, false);
                    // Even blocks get a key and odd ones none, so both paths run under each
                    // parameter set.
                    if (block % 2 == 0)
                        engine->setSidechain (key, 2, true);
                    engine->process (channels, 2, 64, values, bypassed);
                    engine->setSidechain (nullptr, 0, false);
                    (void) engine->meters();
                    (void) engine->latencySamples();
                }
            });
            EXPECT_TRUE (report.clean()) << row.typeId << " at " << rate << ": " << report.description;
        }
    }
    // Rows without an engine are skipped, so this keeps the test from passing with nothing
    // exercised.
    EXPECT_GT (engines, 0);
}
