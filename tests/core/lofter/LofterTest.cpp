/*
 * Checks how the air processor maps its parameters, reads its knob tables and treats tones, noise,
 * linked channels, bypass and mono input. The output is taken as the input plus what the bands
 * add, all multiplied by a level lift that depends on the knobs. Tests of the bands therefore
 * divide out the known lift and subtract the input before measuring. This works sample by sample
 * because the processor has no latency, which two of the tests confirm.
 */
#include "Core/Lofter/LofterEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

/** What the bands added to a tone: the output with the level gain taken out, minus the input. */
std::vector<float> addedPart (const std::vector<float>& out, const std::vector<float>& in, double liftDb)
{
    std::vector<float> added (in.size());
    // The lift must match the knob setting under test; otherwise a scaled copy of the input stays
    // behind and is measured as if the bands had added it.
    const double gain = dbToGain (liftDb);
    for (size_t n = 0; n < in.size(); ++n)
        added[n] = (float) (out[n] / gain - in[n]);
    return added;
}
} // namespace

TEST (Lofter, MapsEachParameterToItsField)
{
    using vantor::air::Param;
    using vantor::air::Settings;
    const auto& layout = vantor::air::parameterLayout();
    struct Row
    {
        Param param;
        float normalised;
        bool (*check) (const Settings&);
    };
    // Each check also looks at a second field that should have kept its default, so a swapped pair
    // of parameters fails.
    const Row rows[] = {
        { Param::midAir, 0.4f, [] (const Settings& s) { return std::abs (s.midAir - 0.4f) < 1e-6f && s.highAir == 0.0f; } },
        { Param::highAir, 0.7f, [] (const Settings& s) { return std::abs (s.highAir - 0.7f) < 1e-6f && s.midAir == 0.0f; } },
        { Param::link, 1.0f, [] (const Settings& s) { return s.link && s.midAir == 0.0f; } },
        { Param::trim, 0.5f, [] (const Settings& s) { return std::abs (s.trimDb + 6.0f) < 1e-5f && ! s.link; } },
    };
    for (const auto& row : rows)
    {
        // Starting from fresh defaults keeps the change made by one row out of the next.
        auto values = vantor::defaultParameters ("lofter");
        values[vantor::paramPosition (row.param)] = row.normalised;
        EXPECT_TRUE (row.check (vantor::air::settingsFromParameters (values, false))) << layout[vantor::paramPosition (row.param)].id;
    }
    EXPECT_TRUE (vantor::air::settingsFromParameters (vantor::defaultParameters ("lofter"), true).bypass);
}

TEST (Lofter, KnobsReadTheirTablesPiecewiseFromZero)
{
    // The four entries belong to knob positions 0.25, 0.5, 0.75 and 1, with zero implied at
    // position 0. So 0.1 gives 0.4 of the first entry, 0.375 lies midway between 1 and 3, and
    // 0.875 midway between 4 and 8.
    const std::array<double, 4> table { 1.0, 3.0, 4.0, 8.0 };
    struct Case { double knob; double expected; };
    for (const auto& c : { Case { 0.0, 0.0 }, { 0.1, 0.4 }, { 0.25, 1.0 }, { 0.375, 2.0 }, { 0.75, 4.0 }, { 0.875, 6.0 }, { 1.0, 8.0 } })
        EXPECT_NEAR (vantor::air::knobInterpolation (table, c.knob), c.expected, 1e-12) << c.knob;
}

TEST (Lofter, WithBothAmountsAtZeroTheOutputIsTheInputTimesTheTrim)
{
    const auto input = signals::noise (4800, 0.7f, 3);
    for (const double trim : { 0.0, -3.5, -12.0 })
    {
        auto runner = preparedRunner ("lofter", { { "trim", trim } });
        const auto out = runner.run (signals::onChannels (input, 2));
        const float gain = (float) dbToGain (trim);
        // The tolerance scales with the sample, which leaves room for float rounding but not for
        // any added band signal.
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_NEAR (out[1][n], input[n] * gain, 1e-6f * std::abs (input[n]) + 1e-9f) << trim << " dB at " << n;
        EXPECT_EQ (runner.get().latencySamples(), 0);
    }
}

TEST (Lofter, KnobsLiftTheLevelByTheirTables)
{
    // A 40 Hz tone lies far below both high-passes (the bands add it 65 dB down, in opposite phase): what
    // it gains is the level lift alone.
    struct Case { double mid; double high; double liftDb; };
    // Lifts of the two knobs add in dB: both at 100 give about 2.79 dB. A knob at 10 % is 0.4 of
    // the way to the first table point, hence the factor 0.4.
    for (const auto& c : { Case { 50.0, 0.0, 1.0655577 }, { 0.0, 50.0, 1.5581985 }, { 100.0, 100.0, 0.84859917 + 1.9448566 },
                           { 10.0, 0.0, 0.4 * 0.83538232 }, { 0.0, 75.0, 1.8065086 } })
    {
        auto runner = preparedRunner ("lofter", { { "mid-air", c.mid }, { "high-air", c.high } });
        const auto input = signals::sine (40.0, rate, 24000, 0.5f);
        const auto out = runner.run (signals::onChannels (input, 2));
        // Measuring from sample 8192 leaves out the start, before the processor has settled.
        EXPECT_NEAR (measure::toneDb (out[0], 40.0, rate, 8192) - measure::toneDb (input, 40.0, rate, 8192), c.liftDb, 0.01)
            << c.mid << " / " << c.high;
    }
}

TEST (Lofter, EachBandAddsQuietDetailLinearlyAndCompressesLoudDetailByItsRatio)
{
    struct Case
    {
        const char* knob;
        double frequencyHz;
        double liftDb;
        double ratio;
    };
    for (const auto& c : { Case { "high-air", 15000.0, 1.5581985, 7.3458682 }, Case { "mid-air", 6000.0, 1.0655577, 3.9300691 } })
    {
        // Each amplitude gets its own runner, so the level detector does not carry over from the
        // previous tone.
        const auto addedDb = [&] (float amplitude) {
            auto runner = preparedRunner ("lofter", { { c.knob, 50.0 } });
            const auto input = signals::sine (c.frequencyHz, rate, 24000, amplitude);
            const auto out = runner.run (signals::onChannels (input, 2));
            return measure::toneDb (addedPart (out[0], input, c.liftDb), c.frequencyHz, rate, 8192);
        };
        // Below the threshold the band's gain is 1: twice the input adds twice as much.
        EXPECT_NEAR (addedDb (0.004f) - addedDb (0.002f), 6.0206, 0.05) << c.knob;
        // Well above it the added band grows by 1 / ratio of the input's growth.
        EXPECT_NEAR (addedDb (0.4f) - addedDb (0.2f), 6.0206 / c.ratio, 0.1) << c.knob;
    }

    // 50 % high air adds the quiet 15 kHz band at 3.96 times its level: far more than the tone itself.
    auto runner = preparedRunner ("lofter", { { "high-air", 50.0 } });
    const auto input = signals::sine (15000.0, rate, 24000, 0.002f);
    const auto out = runner.run (signals::onChannels (input, 2));
    // The bound of 3 times, or 9.5 dB, lies below the 3.96 to allow for measuring and filter
    // effects.
    EXPECT_GT (measure::toneDb (addedPart (out[0], input, 1.5581985), 15000.0, rate, 8192) - measure::toneDb (input, 15000.0, rate, 8192),
               20.0 * std::log10 (3.0));
}

TEST (Lofter, LinkLetsTheLouderChannelSteerBothBands)
{
    const auto loud = signals::sine (12000.0, rate, 24000, 0.5f);
    // About 44 dB below the loud side, so its own level would call for far less compression.
    const auto quiet = signals::sine (12000.0, rate, 24000, 0.003f);
    double addedRightDb[2] {};
    // The link value doubles as the index of the result: 0 holds the separate case, 1 the linked
    // one.
    for (const int link : { 0, 1 })
    {
        auto runner = preparedRunner ("lofter", { { "high-air", 100.0 }, { "link", link } });
        const auto out = runner.run ({ loud, quiet });
        addedRightDb[link] = measure::toneDb (addedPart (out[1], quiet, 1.9448566), 12000.0, rate, 8192);
    }
    // Linked, the quiet side is compressed as the loud side is (about 24 dB of reduction at 7.3:1).
    EXPECT_LT (addedRightDb[1], addedRightDb[0] - 20.0);
}

TEST (Lofter, BypassFadesToTheUndelayedInputInTenMilliseconds)
{
    auto runner = preparedRunner ("lofter", { { "mid-air", 80.0 }, { "high-air", 80.0 } });
    // Noise is played first so that the bands are active and the fade starts from a processed
    // signal.
    runner.run (signals::onChannels (signals::noise (4800, 0.5f, 2), 2));
    runner.bypassed = true;
    const auto input = signals::noise (2048, 0.5f, 4);
    const auto out = runner.run (signals::onChannels (input, 2));
    // 0.01 s at 48 kHz is 480 samples. Halfway, at sample 240, the output must still differ from
    // the input.
    const int fade = (int) std::lround (0.01 * rate);
    EXPECT_NE (out[0][(size_t) fade / 2], input[(size_t) fade / 2]);
    // From the fade's last sample, 479, the match must be exact. Comparing equal indices also
    // proves that the bypassed signal is not delayed.
    for (size_t n = (size_t) fade - 1; n < input.size(); ++n)
        ASSERT_EQ (out[0][n], input[n]) << n;
    EXPECT_EQ (runner.get().latencySamples(), 0);
}

TEST (Lofter, MonoLeavesTheSecondChannelAlone)
{
    auto runner = preparedRunner ("lofter", { { "high-air", 60.0 } }, rate, 1);
    auto left = signals::noise (64, 0.5f, 1);
    std::vector<float> right (64, 0.25f);
    // The second pointer is valid but the channel count passed below is 1, so a write to it would
    // show as a change from the constant 0.25.
    float* pointers[2] = { left.data(), right.data() };
    ASSERT_TRUE (runner.get().process (pointers, 1, 64, runner.parameters(), false));
    for (const float v : right)
        ASSERT_EQ (v, 0.25f);
}
