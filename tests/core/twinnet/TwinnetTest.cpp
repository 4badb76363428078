#include "Core/Twinnet/TwinnetEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;

/** Fully wet, no detune, drift or filters: each voice is one tap at amount x (window / 4 + its delay). */
EngineRunner plainVoices (ParameterSettings extra, double sampleRate = rate, int channels = 2)
{
    EngineRunner runner ("twinnet");
    runner.set ({ { "amount", 100.0 }, { "detune", 0.0 }, { "mod-depth", 0.0 }, { "low-cut", 20.0 }, { "high-cut", 20000.0 },
                  { "mix", 100.0 } });
    runner.set (extra);
    EXPECT_TRUE (runner.prepare (sampleRate, channels).wasOk());
    return runner;
}

float at (const std::vector<float>& x, size_t n, size_t lag) { return n >= lag ? x[n - lag] : 0.0f; }

/** Frequency of the strongest bin of a 2^16-point stretch, refined by a parabola through its neighbours. */
double peakFrequency (const std::vector<float>& x, size_t from)
{
    const int order = 16;
    const auto spectrum = measure::spectrumDb (x, from, order);
    const auto best = (size_t) (std::max_element (spectrum.begin() + 1, spectrum.end() - 1) - spectrum.begin());
    const double l = spectrum[best - 1], c = spectrum[best], r = spectrum[best + 1];
    const double offset = 0.5 * (l - r) / (l - 2.0 * c + r);
    return ((double) best + offset) * rate / (double) (1 << order);
}
} // namespace

TEST (Twinnet, WithoutDetuneEachVoiceIsAPureDelay)
{
    // Delay 20 ms: the first voice sits at 10 ms + 20 ms on the left, the second at 10 + 20 + 10 ms on the
    // right (the window's quarter is 10 ms). The delay glides over 50 ms, snapped by the preparation.
    for (double r : { 48000.0, 96000.0 })
    {
        auto runner = plainVoices ({}, r);
        const auto input = signals::noise (12000, 0.4f, 9);
        const auto out = runner.run ({ input, input });
        const auto leftLag = (size_t) (0.030 * r), rightLag = (size_t) (0.040 * r);
        float worst = 0.0f;
        for (size_t n = 0; n < input.size(); ++n)
        {
            worst = std::max (worst, std::abs (out[0][n] - at (input, n, leftLag)));
            worst = std::max (worst, std::abs (out[1][n] - at (input, n, rightLag)));
        }
        EXPECT_LT (worst, 1.0e-6f) << r;
    }
}

TEST (Twinnet, WidthAndMonoNormaliseByPanEnergy)
{
    // Voice 1 (30 ms) and voice 2 (40 ms) with their pan gains, over sqrt of each side's pan energy.
    struct Row
    {
        double width;
        int channels;
        float left1, left2, right1, right2; // gains of voice 1 and 2 on each side
    };
    const float half = 1.0f / std::sqrt (2.0f), quarterEnergy = 1.0f / std::sqrt (1.25f);
    const Row rows[] = {
        { 100.0, 2, 1.0f, 0.0f, 0.0f, 1.0f },                                   // hard apart, nothing to normalise
        { 0.0, 2, half, half, half, half },                                     // both in both, over sqrt 2
        { 50.0, 2, quarterEnergy, 0.5f * quarterEnergy, 0.5f * quarterEnergy, quarterEnergy },
        { 100.0, 1, half, half, 0.0f, 0.0f },                                   // mono: no pan, over sqrt 2
    };
    const auto input = signals::noise (12000, 0.4f, 9);
    for (const auto& row : rows)
    {
        auto runner = plainVoices ({ { "width", row.width } }, rate, row.channels);
        const auto out = runner.run (signals::onChannels (input, row.channels));
        float worst = 0.0f;
        for (size_t n = 0; n < input.size(); ++n)
        {
            const float v1 = at (input, n, 1440), v2 = at (input, n, 1920);
            worst = std::max (worst, std::abs (out[0][n] - (row.left1 * v1 + row.left2 * v2)));
            if (row.channels == 2)
                worst = std::max (worst, std::abs (out[1][n] - (row.right1 * v1 + row.right2 * v2)));
        }
        EXPECT_LT (worst, 2.0e-6f) << row.width << " " << row.channels;
    }
}

TEST (Twinnet, AmountZeroLeavesTwoSamplesOfDelayWhateverTheDetuneAndDrift)
{
    auto runner = plainVoices ({ { "amount", 0.0 }, { "detune", 50.0 }, { "mod-depth", 100.0 }, { "mod-rate", 5.0 },
                                 { "voice.1.gain", -6.0 } });
    const auto input = signals::noise (12000, 0.4f, 9);
    const auto out = runner.run ({ input, input });
    const float gain = std::exp (0.115129255f * -6.0f);
    float worst = 0.0f;
    for (size_t n = 0; n < input.size(); ++n)
    {
        worst = std::max (worst, std::abs (out[0][n] - gain * at (input, n, 2)));
        worst = std::max (worst, std::abs (out[1][n] - at (input, n, 2)));
    }
    EXPECT_LT (worst, 2.0e-6f);
}

TEST (Twinnet, DetuneScalesWithAmount)
{
    // The shifter's window shrinks with the amount, and with it the rate its taps sweep: a voice set to
    // +50 cents is heard at +50 cents at full amount and close to half that at half amount.
    struct Row
    {
        double amount, globalDetune, voiceDetune;
        double cents;
    };
    const Row rows[] = {
        { 100.0, 0.0, 50.0, 50.0 },
        { 50.0, 0.0, 50.0, 1200.0 * std::log2 (1.0 + 0.5 * (std::exp2 (50.0 / 1200.0) - 1.0)) },
        { 100.0, 30.0, 0.0, 30.0 },   // the global detune lifts voice 1
        { 100.0, 30.0, -10.0, 20.0 }, // and adds to its own
    };
    const double f0 = 1000.0;
    const auto input = signals::sine (f0, rate, 96000, 0.5f);
    for (const auto& row : rows)
    {
        auto runner = plainVoices ({ { "amount", row.amount }, { "detune", row.globalDetune }, { "voice.1.detune", row.voiceDetune } });
        const auto out = runner.run ({ input, input });
        const double cents = 1200.0 * std::log2 (peakFrequency (out[0], 24000) / f0);
        EXPECT_NEAR (cents, row.cents, 1.0) << row.amount << " " << row.globalDetune << " " << row.voiceDetune;
    }

    // The second voice goes the other way.
    auto runner = plainVoices ({ { "detune", 30.0 } });
    const auto out = runner.run ({ input, input });
    EXPECT_NEAR (1200.0 * std::log2 (peakFrequency (out[1], 24000) / f0), -30.0, 1.0);
}

TEST (Twinnet, DisplayReportsEachVoicesPeakContribution)
{
    auto runner = plainVoices ({ { "voice.2.gain", -6.0 }, { "width", 50.0 } });
    const auto reply = runner.request ("display");
    ASSERT_NE (reply.getDynamicObject(), nullptr);
    EXPECT_EQ (reply.getDynamicObject()->getProperties().size(), 1);
    ASSERT_NE (reply["levels"].getArray(), nullptr);
    ASSERT_EQ (reply["levels"].getArray()->size(), 2);
    EXPECT_EQ ((double) reply["levels"][0], 0.0) << "nothing processed yet";
    EXPECT_EQ ((double) reply["levels"][1], 0.0);

    // After gain and pan, before the normalisation: a 0.5 sine, voice 2 at -6 dB; at width 50 % the louder
    // side of each voice carries it at full pan gain.
    runner.run (signals::onChannels (signals::sine (200.0, rate, 9600, 0.5f), 2));
    const auto levels = runner.request ("display")["levels"];
    EXPECT_NEAR ((double) levels[0], 0.5, 0.002);
    EXPECT_NEAR ((double) levels[1], 0.5 * std::exp (0.115129255 * -6.0), 0.002);
    EXPECT_EQ ((double) runner.request ("unknown").isVoid(), 1.0);
}

TEST (Twinnet, CutsShapeTheVoicesOnly)
{
    // 4th-order cuts: an octave outside each corner is about 24 dB down in the wet, the dry untouched.
    struct Row
    {
        double lowCut, highCut, tone;
        double wetDb; // relative to no filtering
    };
    const Row rows[] = {
        { 1000.0, 20000.0, 500.0, -24.0 },
        { 20.0, 2000.0, 4000.0, -24.0 },
        { 1000.0, 20000.0, 1000.0, -3.0 }, // at the corner
        { 1000.0, 2000.0, 1414.0, -0.53 }, // half an octave inside both corners
    };
    for (const auto& row : rows)
    {
        const auto input = signals::sine (row.tone, rate, 24000, 0.5f);
        auto open = plainVoices ({});
        auto shaped = plainVoices ({ { "low-cut", row.lowCut }, { "high-cut", row.highCut } });
        const double difference = measure::rmsDb (shaped.run ({ input, input })[0], 12000) - measure::rmsDb (open.run ({ input, input })[0], 12000);
        EXPECT_NEAR (difference, row.wetDb, 1.0) << row.tone;
    }
}
