#include "Core/Wobbler/WobblerEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;

/** A stereo input whose sides differ, so the mono sum shows. */
Channels stereoInput (int numSamples)
{
    return { signals::noise (numSamples, 0.4f, 3), signals::sine (330.0, rate, numSamples, 0.3f) };
}

std::vector<float> monoSum (const Channels& in)
{
    std::vector<float> u (in[0].size());
    for (size_t n = 0; n < u.size(); ++n)
        u[n] = (in[0][n] + in[1][n]) * 0.5f;
    return u;
}

/** Largest |x[n] - (u[n] + a (w[n] - u[n]))|. */
float worstAgainst (const std::vector<float>& x, const std::vector<float>& u, const std::vector<float>& w, float a)
{
    float worst = 0.0f;
    for (size_t n = 0; n < x.size(); ++n)
        worst = std::max (worst, std::abs (x[n] - (u[n] + a * (w[n] - u[n]))));
    return worst;
}

std::vector<float> traceOf (EngineRunner& runner)
{
    const auto reply = runner.request ("display");
    std::vector<float> points;
    if (const auto* list = reply["trace"].getArray())
        for (const auto& p : *list)
            points.push_back ((float) (double) p);
    return points;
}

int signChanges (const std::vector<float>& x)
{
    int changes = 0;
    for (size_t n = 1; n < x.size(); ++n)
        changes += (x[n - 1] < 0.0f) != (x[n] < 0.0f);
    return changes;
}
} // namespace

TEST (Wobbler, VibratoWithoutDepthIsAPureFiveMillisecondDelayOfTheMonoSum)
{
    for (double r : { 48000.0, 96000.0 })
    {
        auto runner = preparedRunner ("wobbler", { { "mode", 1 }, { "vibrato-depth", 0.0 } }, r);
        const auto in = Channels { signals::noise (4096, 0.4f, 3), signals::noise (4096, 0.4f, 4) };
        const auto out = runner.run (in);
        const auto u = monoSum (in);
        const auto lag = (size_t) (0.005 * r);
        for (size_t n = 0; n < u.size(); ++n)
        {
            const float expected = n >= lag ? u[n - lag] : 0.0f;
            // u + (wet - u) in float: exact up to one rounding.
            ASSERT_NEAR (out[0][n], expected, 1.0e-7f) << r << " " << n;
            ASSERT_NEAR (out[1][n], expected, 1.0e-7f) << r << " " << n;
        }
    }
}

TEST (Wobbler, RoutingTable)
{
    // Each row's sides as u + a (wet - u), with u the dry mono sum and wet the swept line, read from a
    // reference run of the same mode whose right side is the wet alone. "stereo-routing" choice 0 is
    // "DRY/WET": dry on the left, the blend on the right; choice 1 "MIX" puts one mix on both sides.
    struct Row
    {
        int mode, routing;
        double mix, blend;
        float left, right;
    };
    const Row rows[] = {
        { 0, 0, 50.0, 0.0, 0.0f, 0.0f },   // DRY/WET, blend 0: the dry sum on both sides
        { 0, 0, 50.0, 100.0, 0.0f, 1.0f }, // blend 100 %: left dry, right wet
        { 0, 0, 0.0, 50.0, 0.0f, 0.5f },   // the blend, not the mix, sets the right side
        { 0, 1, 0.0, 100.0, 0.0f, 0.0f },  // MIX 0: the dry sum on both sides, a stereo input leaves as mono
        { 0, 1, 50.0, 0.0, 0.5f, 0.5f },
        { 0, 1, 100.0, 0.0, 1.0f, 1.0f },
        { 1, 0, 0.0, 0.0, 1.0f, 1.0f },    // vibrato: the swept line on both sides, whatever mix and blend
        { 1, 1, 0.0, 0.0, 1.0f, 1.0f },
    };
    const auto in = stereoInput (9600);
    const auto u = monoSum (in);
    for (const auto& row : rows)
    {
        auto configured = [&] (int routing, double mix, double blend) {
            EngineRunner runner ("wobbler");
            runner.set ({ { "mode", row.mode }, { "chorus-intensity", 80.0 }, { "vibrato-depth", 100.0 },
                          { "stereo-routing", routing }, { "mix", mix }, { "dry-wet-blend", blend } });
            EXPECT_TRUE (runner.prepare (rate, 2).wasOk());
            return runner;
        };
        const auto wet = configured (0, 50.0, 100.0).run (in)[1];
        const auto out = configured (row.routing, row.mix, row.blend).run (in);
        const auto label = ::testing::Message() << "mode " << row.mode << " routing " << row.routing << " mix " << row.mix
                                                << " blend " << row.blend;
        EXPECT_LT (worstAgainst (out[0], u, wet, row.left), 2.0e-6f) << label;
        EXPECT_LT (worstAgainst (out[1], u, wet, row.right), 2.0e-6f) << label;
        // The wet differs from the dry, so the rows really tell the paths apart.
        EXPECT_GT (worstAgainst (wet, u, u, 0.0f), 0.1f) << label;
    }

    // The mapper reads the first routing choice as the set switch.
    EXPECT_TRUE (vantor::wobbler::settingsFromParameters (std::vector<float> (8, 0.0f), false).dryWetRouting);
    EXPECT_FALSE (vantor::wobbler::settingsFromParameters (std::vector<float> (8, 1.0f), false).dryWetRouting);
}

TEST (Wobbler, MonoGivesTheMonoMixWhateverTheRouting)
{
    const auto in = stereoInput (9600);
    const auto u = monoSum (in);
    ParameterSettings settings { { "chorus-intensity", 80.0 }, { "stereo-routing", 1 }, { "mix", 100.0 } };
    const auto wet = preparedRunner ("wobbler", settings).run (in)[0];
    for (int routing : { 0, 1 })
    {
        auto mono = preparedRunner ("wobbler", { { "chorus-intensity", 80.0 }, { "stereo-routing", routing }, { "mix", 50.0 } }, rate, 1);
        const auto out = mono.run ({ u });
        EXPECT_LT (worstAgainst (out[0], u, wet, 0.5f), 2.0e-6f) << routing;
    }
}

TEST (Wobbler, InputPadLeavesTheOutputAndLowersTheInputLevelPeakByTenDecibels)
{
    const auto in = signals::onChannels (signals::sine (440.0, rate, 9600, 0.5f), 2);
    auto low = preparedRunner ("wobbler", { { "input-level", 0 } });
    auto high = preparedRunner ("wobbler", { { "input-level", 1 } });
    const auto outLow = low.run (in), outHigh = high.run (in);
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (worstAgainst (outHigh[(size_t) c], outLow[(size_t) c], outLow[(size_t) c], 0.0f), 1.0e-6f) << c;

    const double peakLow = low.request ("display")["inputLevelPeak"];
    const double peakHigh = high.request ("display")["inputLevelPeak"];
    EXPECT_NEAR (peakLow, 0.5, 1.0e-3);
    EXPECT_NEAR (measure::toDb (peakHigh / peakLow), -10.0, 0.01);
    EXPECT_NEAR (low.lastMeters.inputPeak, 0.5f, 1.0e-3f) << "the meter shows the input itself";

    // The held peak goes with the first query: a second one sees only the last block's peak.
    auto runner = preparedRunner ("wobbler", {});
    runner.run (signals::onChannels (signals::concat ({ signals::sine (440.0, rate, 4096, 0.8f), signals::sine (440.0, rate, 64, 0.1f) }), 2));
    EXPECT_NEAR ((double) runner.request ("display")["inputLevelPeak"], 0.8, 1.0e-3);
    EXPECT_NEAR ((double) runner.request ("display")["inputLevelPeak"], 0.1, 1.0e-3);
}

TEST (Wobbler, DisplayTraceFollowsTheSweep)
{
    // The trace is the sweep as a fraction of 3 ms over the last 2 s.
    struct Row
    {
        int mode;
        double intensity, vibratoRate, vibratoDepth;
        int crossings;    // in 2 s: twice the LFO rate in Hz x 2 s
        float amplitude;  // depth / 3 ms
    };
    const Row rows[] = {
        { 1, 40.0, 0.0, 100.0, 2, 1.0f },      // vibrato 0.5 Hz, 3 ms: spans -1..1
        { 1, 40.0, 100.0, 50.0, 40, 0.5f },    // vibrato 10 Hz, 1.5 ms
        { 0, 100.0, 0.0, 100.0, 24, 0.5333f }, // chorus 6 Hz, a fixed 1.6 ms whatever the vibrato depth
    };
    for (const auto& row : rows)
    {
        auto runner = preparedRunner ("wobbler", { { "mode", row.mode }, { "chorus-intensity", row.intensity },
                                                   { "vibrato-rate", row.vibratoRate }, { "vibrato-depth", row.vibratoDepth } });
        runner.run (signals::onChannels (signals::silence (96000 + 64), 2));
        const auto trace = traceOf (runner);
        ASSERT_EQ (trace.size(), 128u);
        const auto [lo, hi] = std::minmax_element (trace.begin(), trace.end());
        EXPECT_NEAR (*hi, row.amplitude, 0.02f * row.amplitude + 0.005f) << row.mode << " " << row.vibratoRate;
        EXPECT_NEAR (*lo, -row.amplitude, 0.02f * row.amplitude + 0.005f) << row.mode << " " << row.vibratoRate;
        EXPECT_NEAR (signChanges (trace), row.crossings, 1) << row.mode << " " << row.vibratoRate;
    }

    // Chorus intensity 0: 0.1 Hz, a fifth of a period in 2 s.
    auto slow = preparedRunner ("wobbler", { { "chorus-intensity", 0.0 } });
    slow.run (signals::onChannels (signals::silence (96000), 2));
    const auto trace = traceOf (slow);
    EXPECT_EQ (signChanges (trace), 0);
    EXPECT_NEAR (*std::max_element (trace.begin(), trace.end()), 0.5333f * std::sin (0.4f * 3.14159265f), 0.01f);
}
