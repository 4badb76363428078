#include "core/dynamics/DynamicsMeasures.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantor::test;
using vantor::test::dynamics::toneGainDb;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 47;

EngineRunner glueboxWith (ParameterSettings settings, int channels = 2)
{
    return preparedRunner ("gluebox", settings, rate, channels);
}
} // namespace

TEST (Gluebox, FullScaleSineSettlesOnTheStaticCurve)
{
    auto runner = glueboxWith ({ { "threshold", 20.0 }, { "ratio", 1 } }); // 2:1
    const double gain = toneGainDb (runner, 1.0f);
    const float reduction = runner.lastMeters.gainReductionDb;
    EXPECT_GT (reduction, 0.5f);
    EXPECT_LT (reduction, 28.0f);
    // The meter reports the largest sample reduction; the tone loses about the average.
    EXPECT_LT (gain, -0.5 * reduction);
    EXPECT_GT (gain, -reduction - 0.5);
}

TEST (Gluebox, SteadyLevelSettlesOnEachRatiosStaticCurve)
{
    // The closed loop settles where the reduction g equals the static curve it asks for:
    // g = clamp ((10^(-g/20) x level - a x m) x k / a, 0, 28.334) with a = 10^((threshold + 10) / 20).
    // A steady positive level keeps the detector at exactly that level, so the fixed point is sharp
    // enough to tell neighbouring ratios apart (20:1 and "X" lie about 0.1 dB apart here).
    struct Case
    {
        int ratio;
        double k, m;
        double thresholdDb;
        float level;
    };
    const Case cases[] = {
        { 0, 65.8, 0.0, 0.0, 0.5f },         { 0, 65.8, 0.0, 10.0, 1.0f },
        { 1, 280.05, 0.0, 0.0, 0.5f },       { 1, 280.05, 0.0, 10.0, 1.0f },
        { 2, 1126.8, 0.014402, 0.0, 0.5f },  { 2, 1126.8, 0.014402, 10.0, 1.0f },
        { 3, 1571.4, 0.020093, 0.0, 0.5f },  { 3, 1571.4, 0.020093, 10.0, 1.0f },
        { 4, 2949.6, 0.02698, 0.0, 0.5f },   { 4, 2949.6, 0.02698, 10.0, 1.0f },
        { 5, 4087.2, 0.03184, 0.0, 0.5f },   { 5, 4087.2, 0.03184, 10.0, 1.0f },
        { 6, 4701.3, 0.031838, 0.0, 0.5f },  { 6, 4701.3, 0.031838, 10.0, 1.0f },
    };
    constexpr double toleranceDb = 0.005; // the measured fixed points agree to about 1e-5 dB
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ratio " << c.ratio << ", threshold " << c.thresholdDb << " dB, level " << c.level);
        const double a = std::pow (10.0, (c.thresholdDb + 10.0) / 20.0);
        const auto curve = [&] (double g) {
            return std::clamp ((std::pow (10.0, -g / 20.0) * c.level - a * c.m) * c.k / a, 0.0, 28.334);
        };
        double lo = 0.0, hi = 28.334; // g - curve (g) rises with g: bisect for its zero
        for (int i = 0; i < 100; ++i)
            (0.5 * (lo + hi) - curve (0.5 * (lo + hi)) > 0.0 ? hi : lo) = 0.5 * (lo + hi);
        const double expected = 0.5 * (lo + hi);

        auto runner = glueboxWith ({ { "threshold", c.thresholdDb }, { "ratio", c.ratio }, { "attack", 0 }, { "release", 0 } });
        const auto out = runner.run (signals::onChannels (std::vector<float> ((size_t) rate, c.level), 2));
        double sum = 0.0;
        const size_t from = out[0].size() - 4800;
        for (size_t n = from; n < out[0].size(); ++n)
            sum += out[0][n];
        const double measuredDb = -measure::toDb (sum / (double) (out[0].size() - from) / c.level);
        EXPECT_NEAR (measuredDb, expected, toleranceDb);
        EXPECT_NEAR (runner.lastMeters.gainReductionDb, expected, toleranceDb);
    }
}

TEST (Gluebox, ReductionStopsAtItsCap)
{
    // A steady full-scale level with the fastest attack and a fixed release drives the solve onto the cap.
    auto runner = glueboxWith ({ { "threshold", -20.0 }, { "ratio", 6 }, { "attack", 0 }, { "release", 0 } }); // "X"
    runner.run (signals::onChannels (std::vector<float> ((size_t) rate, 1.0f), 2));
    EXPECT_NEAR (runner.maxGainReductionDb, 28.334f, 0.01f);
    EXPECT_LE (runner.maxGainReductionDb, 28.334f + 1e-4f);
}

TEST (Gluebox, RatiosWithAnOffsetLeaveQuietSignalsAloneAndMakeupIsExact)
{
    // 3:1 at threshold 20 dB starts reducing only above a x m = 0.455: a -20 dBFS tone is untouched.
    auto runner = glueboxWith ({ { "threshold", 20.0 }, { "ratio", 2 }, { "makeup", 6.0 } });
    const double gain = toneGainDb (runner, 0.1f);
    EXPECT_EQ (runner.maxGainReductionDb, 0.0f);
    EXPECT_NEAR (gain, 6.0, 0.02);

    // 1.5:1 has no offset: any signal is reduced a little.
    auto gentle = glueboxWith ({ { "threshold", 20.0 }, { "ratio", 0 } });
    toneGainDb (gentle, 0.1f);
    EXPECT_GT (gentle.maxGainReductionDb, 0.0f);
}

TEST (Gluebox, ExternalKeyOpensTheLoop)
{
    const auto loud = signals::onChannels (signals::sine (1000.0, rate, (int) rate, 1.0f), 2);
    const auto quiet = signals::onChannels (signals::silence ((int) rate), 2);

    // A silent key lets the reduction fall to zero whatever the input.
    auto silentKey = glueboxWith ({ { "threshold", -20.0 }, { "ratio", 3 } });
    silentKey.runWithKey (loud, quiet);
    EXPECT_EQ (silentKey.lastMeters.gainReductionDb, 0.0f);

    // A loud key reduces a quiet input as much as it would reduce the key itself... without feedback,
    // so more than the closed loop does on the same signal.
    auto loudKey = glueboxWith ({ { "threshold", -20.0 }, { "ratio", 3 } });
    loudKey.runWithKey (signals::onChannels (signals::sine (1000.0, rate, (int) rate, 0.01f), 2), loud);
    auto closedLoop = glueboxWith ({ { "threshold", -20.0 }, { "ratio", 3 } });
    closedLoop.run (loud);
    EXPECT_GT (loudKey.lastMeters.gainReductionDb, 1.0f);
    EXPECT_GT (loudKey.lastMeters.gainReductionDb, closedLoop.lastMeters.gainReductionDb);
}

TEST (Gluebox, SwitchingReleaseToAndFromAutoGivesNoStep)
{
    for (int fixedRelease : { 0, 5 })
    {
        auto runner = glueboxWith ({ { "threshold", -10.0 }, { "ratio", 3 }, { "release", 6 } });
        const auto input = signals::onChannels (signals::sine (100.0, rate, (int) rate, 0.8f), 2);
        runner.run (input);
        const float before = runner.gainReductionPerChunk.back();
        runner.set ("release", fixedRelease);
        runner.run (signals::onChannels (signals::sine (100.0, rate, 64 * 4, 0.8f), 2));
        EXPECT_NEAR (runner.gainReductionPerChunk.front(), before, 0.35f) << fixedRelease;
        runner.set ("release", 6);
        const float beforeBack = runner.gainReductionPerChunk.back();
        runner.run (signals::onChannels (signals::sine (100.0, rate, 64 * 4, 0.8f), 2));
        EXPECT_NEAR (runner.gainReductionPerChunk.front(), beforeBack, 0.35f) << fixedRelease;
    }
}

TEST (Gluebox, SidechainFilterTakesTheLowsOutOfTheDetector)
{
    // A 40 Hz tone drives the detector far less once the 185 Hz high-pass is in.
    auto open = glueboxWith ({ { "threshold", -10.0 }, { "ratio", 3 }, { "sidechain-hp", 20.0 } });
    auto filtered = glueboxWith ({ { "threshold", -10.0 }, { "ratio", 3 }, { "sidechain-hp", 185.0 } });
    toneGainDb (open, 0.8f, 40.0);
    toneGainDb (filtered, 0.8f, 40.0);
    EXPECT_GT (open.lastMeters.gainReductionDb, filtered.lastMeters.gainReductionDb + 3.0f);
}

TEST (Gluebox, InOffGlidesToTheDelayedDry)
{
    auto runner = glueboxWith ({ { "threshold", -20.0 }, { "ratio", 4 } });
    const auto input = signals::sine (500.0, rate, 4096, 0.9f);
    runner.set ("in", 0);
    const auto out = runner.run (signals::onChannels (input, 2));
    const int fade = (int) std::lround (0.01 * rate);
    for (int n = fade - 1; n < 4096; ++n)
        ASSERT_EQ (out[0][(size_t) n], input[(size_t) (n - latency)]) << n;
    EXPECT_NE (out[0][(size_t) (fade / 2)], input[(size_t) (fade / 2 - latency)]);
}

TEST (Gluebox, LatencyByImpulse)
{
    for (auto [sampleRate, expected] : { std::pair { 44100.0, 47 }, { 48000.0, 47 }, { 96000.0, 0 }, { 192000.0, 0 } })
    {
        EngineRunner runner ("gluebox");
        ASSERT_TRUE (runner.prepare (sampleRate, 2).wasOk());
        EXPECT_EQ (runner.get().latencySamples(), expected);
        EXPECT_EQ (runner.measureLatency(), expected) << sampleRate;
    }
}

TEST (Gluebox, MonoWritesOnlyTheLeftChannel)
{
    auto runner = glueboxWith ({ { "threshold", -20.0 }, { "ratio", 4 } }, 1);
    std::vector<float> left = signals::sine (1000.0, rate, 64, 1.0f), right (64, 0.3f);
    float* pointers[2] = { left.data(), right.data() };
    ASSERT_TRUE (runner.get().process (pointers, 1, 64, runner.parameters(), false));
    for (float v : right)
        ASSERT_EQ (v, 0.3f);
}

TEST (GlueboxAdapter, ForwardsWhatTheEngineHas)
{
    EngineRunner runner ("gluebox");
    ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
    auto& engine = runner.get();
    EXPECT_TRUE (engine.acceptsSidechain());
    EXPECT_DOUBLE_EQ (engine.tailSeconds(), 0.25);
    EXPECT_TRUE (engine.analysis (false).isVoid());
    EXPECT_TRUE (engine.handleRequest (juce::var(), {}).isVoid());
    engine.setSidechain (nullptr, 2, true); // a null key with a channel count still clears the key
    runner.run (signals::onChannels (signals::sine (1000.0, rate, 4096, 1.0f), 2));
    EXPECT_GT (runner.lastMeters.gainReductionDb, 0.0f); // closed loop again: the input drives the detector
    EXPECT_GT (runner.lastMeters.inputPeak, 0.99f);
    EXPECT_GT (runner.lastMeters.outputPeak, 0.0f);
}
