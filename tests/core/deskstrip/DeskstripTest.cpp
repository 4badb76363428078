/*
 * Checks the channel strip engine against closed formulas for its input stage, compressor curve
 * and gate laws, and against its own unprocessed input. Most tests build a prepared runner from a
 * few named settings, push a synthetic signal through it and compare the settled output level with
 * the meters the last run left behind. A steady key drives the dynamics while a very quiet tone
 * passes through the audio path, so the gain can be read without the tone itself moving the
 * detector. Runners keep their state between runs, and the tests on switching and bypass rely on
 * that.
 */
#include "Core/Deskstrip/DeskstripEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;

std::vector<float> constant (int n, float v) { return std::vector<float> ((size_t) n, v); }

/** Gain (dB) a quiet 1 kHz tone receives once a steady key of the given level has settled the dynamics. */
double keyedGainDb (EngineRunner& runner, float keyLevel, int keyChannels = 1, int seconds = 3)
{
    // With the default 3 seconds n is 144000 and the measurement starts at sample 127616, so the
    // dynamics have about 2.66 seconds to settle. At least one second is needed: with zero, the
    // unsigned subtraction of 16384 below would wrap.
    const int n = (int) rate * seconds;
    const auto tone = signals::sine (1000.0, rate, n, 0.001f);
    // Any channel count other than 1 gives a silent left side with the level on the right, so a
    // detector that read just the first channel would see no key.
    Channels key = keyChannels == 1 ? Channels { constant (n, keyLevel) } : Channels { constant (n, 0.0f), constant (n, keyLevel) };
    const auto out = runner.runWithKey (signals::onChannels (tone, 2), key);
    const size_t from = (size_t) n - 16384;
    // Both levels are taken over the same window with the same measure, so its scale and any
    // window effect cancel and only the strip's gain remains.
    return measure::toneDb (out[0], 1000.0, rate, from) - measure::toneDb (tone, 1000.0, rate, from);
}

// Reference model of the compressor's reduction in dB, as a positive number without make-up gain.
// For 4:1 at threshold 0 the curve has offset -6.79, knee 26.8 and slope 0.70, so a 0 dB key lies
// 6.79 dB over, inside the knee, and gives 0.70 x 20.19² / 53.6, about 5.3 dB.
double staticCompressionDb (double levelDb, double thresholdDb, double ratio)
{
    // The argument order differs from this function's own: the curve takes the ratio first and the
    // threshold second. Both are doubles, so a swap would compile.
    const auto c = vantor::deskstrip::compressorCurve (ratio, thresholdDb);
    const double over = levelDb - (thresholdDb + c.thresholdOffsetDb), w = c.kneeWidthDb;
    if (over >= w / 2.0)
        return c.slope * over;
    // The quadratic is zero at the knee's lower edge and reaches slope x w / 2 at the upper edge,
    // which is what the straight line gives there, so the curve has no step at either end.
    if (over > -w / 2.0)
        return c.slope * (over + w / 2.0) * (over + w / 2.0) / (2.0 * w);
    return 0.0;
}
} // namespace

TEST (Deskstrip, MapsIndicesSwitchesAndValuesByName)
{
    using vantor::deskstrip::Settings;
    struct Row
    {
        const char* id;
        float normalised;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        bool (*check) (const Settings&);
    };
    const Row rows[] = {
        { "revision", 1.0f, [] (const Settings& s) { return s.revision == 1; } },
        { "gate-mode", 0.5f, [] (const Settings& s) { return s.gateMode == 1; } },
        { "gate-mode", 1.0f, [] (const Settings& s) { return s.gateMode == 2; } },
        { "routing", 1.0f / 3.0f, [] (const Settings& s) { return s.routing == 1; } },
        { "routing", 1.0f, [] (const Settings& s) { return s.routing == 3; } },
        { "filter-in", 0.0f, [] (const Settings& s) { return ! s.filterIn && s.eqIn; } },
        { "hf-bell", 1.0f, [] (const Settings& s) { return s.hfBell && ! s.lfBell; } },
        { "sidechain-filters", 1.0f, [] (const Settings& s) { return s.sidechainFilters; } },
        { "high-pass", 1.0f, [] (const Settings& s) { return s.highPassHz == 350.0f; } },
        { "comp-ratio", 0.0f, [] (const Settings& s) { return s.compRatio == 1.0f; } },
        { "gate-range", 0.5f, [] (const Settings& s) { return s.gateRangeDb == 20.0f; } },
        { "output", 0.75f, [] (const Settings& s) { return s.outputDb == 10.0f && s.inputDb == 0.0f; } },
    };
    for (const auto& row : rows)
    {
        // Each row starts again from the defaults and changes one slot, so a check that also looks
        // at a neighbour, such as eqIn beside filterIn, catches a value written to the wrong
        // field.
        auto values = vantor::defaultParameters ("deskstrip");
        values[(size_t) vantor::paramIndex ("deskstrip", row.id)] = row.normalised;
        EXPECT_TRUE (row.check (vantor::deskstrip::settingsFromParameters (values, false))) << row.id << " = " << row.normalised;
    }
    const auto defaults = vantor::deskstrip::settingsFromParameters (vantor::defaultParameters ("deskstrip"), false);
    EXPECT_NEAR (defaults.hfFrequencyHz, 8000.0f, 0.01f);
    EXPECT_NEAR (defaults.compRatio, 4.0f, 1e-4f);
    EXPECT_TRUE (defaults.filterIn && defaults.eqIn && ! defaults.compEnable && defaults.revision == 0 && defaults.routing == 0);
}

TEST (Deskstrip, DefaultsPassTheInputStageAloneAtTheOversamplersLatency)
{
    for (const auto& [sampleRate, latency] : { std::pair { 44100.0, 47 }, std::pair { 96000.0, 0 } })
    {
        auto runner = preparedRunner ("deskstrip", {}, sampleRate);
        EXPECT_EQ (runner.get().latencySamples(), latency);
        const auto out = runner.run (signals::onChannels (constant (4096, 0.5f), 2));
        // The input stage adds 0.00252 times the square of the sample, and nothing else in the
        // strip changes the level at its defaults. Sample 4000 is far past the 47 samples of delay
        // and the onset.
        const float expected = 0.5f + 0.00252f * 0.25f; // about 0.50063
        EXPECT_NEAR (out[0][4000], expected, 2e-5f) << sampleRate;
        EXPECT_NEAR (out[1][4000], expected, 2e-5f) << sampleRate;
        if (latency > 0)
        {
            // The first runner already holds 4096 samples of signal, so the delay is measured on
            // one that has processed nothing.
            auto fresh = preparedRunner ("deskstrip", {}, sampleRate);
            EXPECT_EQ (fresh.measureLatency(), latency);
        }
        else
        {
            EXPECT_NEAR (out[0][0], expected, 2e-5f); // not delayed at all
        }
    }
}

TEST (Deskstrip, InputStageBendsTowardsItsAsymmetricLimits)
{
    using vantor::deskstrip::inputStage;
    EXPECT_NEAR (inputStage (0.5), 0.5 + 0.00252 * 0.25, 1e-12);
    // The added square is positive for either sign, so it pulls a negative sample towards zero:
    // -0.5 becomes about -0.49937. That is the asymmetry at low level; the bounds below pin it
    // near the limits, about 1.51 upwards and -1.46 downwards.
    EXPECT_NEAR (inputStage (-0.5), -0.5 + 0.00252 * 0.25, 1e-12);
    EXPECT_LT (inputStage (1.5), 1.52);
    EXPECT_GT (inputStage (1.5), 1.4);
    EXPECT_GT (inputStage (-1.5), -1.46);
    EXPECT_LT (inputStage (-1.5), -1.3);
    EXPECT_LT (inputStage (64.0), 1.52);
    EXPECT_GT (inputStage (64.0), 1.51);
    EXPECT_GT (inputStage (-64.0), -1.46);
    EXPECT_LT (inputStage (-64.0), -1.45);
}

TEST (Deskstrip, CompressorFollowsItsStaticCurveDrivenByAKey)
{
    const auto curve = vantor::deskstrip::compressorCurve (4.0, 0.0);
    EXPECT_NEAR (curve.thresholdOffsetDb, -6.79, 0.01);
    EXPECT_NEAR (curve.kneeWidthDb, 26.8, 0.05);
    EXPECT_NEAR (curve.slope, 0.70, 0.01);
    EXPECT_NEAR (curve.makeUpDb, 1.51, 0.01);

    struct Case
    {
        double thresholdDb, ratio;
        float keyLevel;
    };
    // The first three keys sit at -60, about -10.5 and 0 dB against a knee that spans roughly
    // -20.2 to 6.6 dB, so they cover no reduction at all and two points inside the knee. The
    // remaining cases move the threshold and ratio.
    for (const auto& c : { Case { 0.0, 4.0, 0.001f }, Case { 0.0, 4.0, 0.3f }, Case { 0.0, 4.0, 1.0f }, Case { -20.0, 10.0, 0.5f },
                           Case { 10.0, 40.0, 4.0f }, Case { -10.0, 2.0, 0.2f } })
    {
        auto runner = preparedRunner ("deskstrip", { { "comp-enable", 1 }, { "comp-threshold", c.thresholdDb }, { "comp-ratio", c.ratio } });
        const double reduction = staticCompressionDb (20.0 * std::log10 (c.keyLevel), c.thresholdDb, c.ratio);
        const double makeUp = vantor::deskstrip::compressorCurve (c.ratio, c.thresholdDb).makeUpDb;
        // The audio gain contains the make-up while the meter below shows the reduction alone. The
        // -60 dB key therefore expects a gain of +1.51 dB with a meter reading of zero.
        EXPECT_NEAR (keyedGainDb (runner, c.keyLevel), makeUp - reduction, 0.05) << c.thresholdDb << " dB, " << c.ratio << ":1, key " << c.keyLevel;
        EXPECT_NEAR (runner.meter ("compressorDb"), reduction, 0.02);
        EXPECT_EQ (runner.meter ("gateDb"), 0.0f);
        EXPECT_EQ (runner.lastMeters.gainReductionDb, runner.meter ("compressorDb"));
    }
}

TEST (Deskstrip, ExpanderAndGatesFollowTheirStaticLaws)
{
    struct Case
    {
        int mode;
        float keyLevel;
        double expectedDb; // attenuation
    };
    // Threshold -30 dB, range 40 dB: floor 53.88 dB. EXPAND: (-30 - 21.59 - L) x 1.111 up to the floor;
    // the gates close fully below -46.5 dB.
    const Case cases[] = {
        { 0, 0.1f, 0.0 },   { 0, 0.001f, (-30.0 - 21.59 + 60.0) * 1.111 }, { 0, 0.0001f, (-30.0 - 21.59 + 80.0) * 1.111 },
        { 0, 1.0e-6f, 53.88 }, { 1, 0.01f, 0.0 },                              { 1, 0.004f, 53.88 },
        { 2, 0.004f, 53.88 }, { 2, 0.01f, 0.0 },
    };
    // In the expander rows a -60 dB key gives about 9.3 dB and a -80 dB key about 31.6 dB, while
    // -120 dB would give 76 dB and is held at the floor. For the gates, 0.01 is -40 dB and stays
    // open although it is below the threshold, and 0.004 is about -48 dB and closes.
    for (const auto& c : cases)
    {
        auto runner = preparedRunner ("deskstrip", { { "gate-enable", 1 }, { "gate-mode", c.mode } });
        EXPECT_NEAR (keyedGainDb (runner, c.keyLevel), -c.expectedDb, 0.05) << "mode " << c.mode << ", key " << c.keyLevel;
        EXPECT_NEAR (runner.meter ("gateDb"), c.expectedDb, 0.02);
        EXPECT_EQ (runner.meter ("compressorDb"), 0.0f);
        EXPECT_EQ (runner.lastMeters.gainReductionDb, runner.meter ("gateDb"));
    }

    // "GATE 1" and "GATE 2" are the same gate.
    const auto input = signals::concat ({ signals::sine (300.0, rate, 9600, 0.5f), signals::sine (300.0, rate, 19200, 0.003f) });
    // The input drops from about -6 dB to about -50.5 dB after 0.2 seconds, past the closing
    // level, so the exact comparison covers the gate's closing as well as its open state.
    auto one = preparedRunner ("deskstrip", { { "gate-enable", 1 }, { "gate-mode", 1 } });
    auto two = preparedRunner ("deskstrip", { { "gate-enable", 1 }, { "gate-mode", 2 } });
    EXPECT_EQ (one.run (signals::onChannels (input, 2)), two.run (signals::onChannels (input, 2)));
}

TEST (Deskstrip, AStereoKeyIsDetectedOnItsLouderSideEvenForAMonoStrip)
{
    // The last argument makes the strip mono while the key keeps two channels. The level is on the
    // key's right side alone, so reading the left one would leave the meter at zero.
    auto stereo = preparedRunner ("deskstrip", { { "comp-enable", 1 } }, rate, 1);
    const int n = (int) rate * 3;
    const auto tone = signals::sine (1000.0, rate, n, 0.001f);
    const auto out = stereo.runWithKey ({ tone }, { constant (n, 0.0f), constant (n, 1.0f) });
    const double reduction = staticCompressionDb (0.0, 0.0, 4.0);
    EXPECT_NEAR (stereo.meter ("compressorDb"), reduction, 0.02);

    // A one-channel key feeds both detector channels.
    auto monoKey = preparedRunner ("deskstrip", { { "comp-enable", 1 } });
    // The returned gain is not needed here; the call is made for the meter value it leaves in the
    // runner.
    keyedGainDb (monoKey, 1.0f, 1);
    EXPECT_NEAR (monoKey.meter ("compressorDb"), reduction, 0.02);
}

TEST (Deskstrip, RoutingDecidesWhetherTheEqualiserFeedsTheDetector)
{
    // A 100 Hz tone below the gate's closing level (-20 - 16.5 dB); the LF shelf lifts it about 12 dB.
    const auto input = signals::sine (100.0, rate, 48000, 0.01f);
    auto levelWith = [&input] (int routing) {
        auto runner = preparedRunner ("deskstrip", { { "gate-enable", 1 }, { "gate-mode", 1 }, { "gate-threshold", -20.0 },
                                                     { "lf-gain", 15.0 }, { "lf-frequency", 200.0 }, { "routing", routing } });
        // The first half second is left out so that the gate and the shelf have settled. No key is
        // given, so the routing alone decides which version of the tone the detector hears.
        return measure::rmsDb (runner.run (signals::onChannels (input, 2))[0], 24000);
    };
    // The tone is at -40 dB and the gate closes below -36.5 dB. Lifted to about -28 dB it clears
    // that level, unlifted it does not, so the two routings end on opposite sides.
    const double afterEq = levelWith (0), beforeEq = levelWith (3);
    EXPECT_GT (beforeEq, -40.0);       // the boosted tone opens the gate
    EXPECT_LT (afterEq, beforeEq - 45); // the detector hears the tone unboosted: the gate stays closed
}

TEST (Deskstrip, SidechainFiltersMoveTheFiltersIntoTheDetector)
{
    // A loud 40 Hz tone against a 350 Hz high-pass.
    const auto input = signals::sine (40.0, rate, 96000, 0.9f);
    struct Case
    {
        int filterIn, sidechain;
        bool audioFiltered, detectorFiltered;
    };
    // The last case shows that the filter switch has priority: with it off, asking for side-chain
    // filtering filters neither the audio nor the detector.
    for (const auto& c : { Case { 1, 0, true, false }, Case { 1, 1, false, true }, Case { 0, 1, false, false } })
    {
        // The compressor stays off in this runner, so any level change comes from the filters in
        // the audio path.
        auto plain = preparedRunner ("deskstrip", { { "high-pass", 350.0 }, { "filter-in", c.filterIn }, { "sidechain-filters", c.sidechain } });
        const double audioDb = measure::rmsDb (plain.run (signals::onChannels (input, 2))[0], 48000) - measure::rmsDb (input, 48000);
        if (c.audioFiltered)
            EXPECT_LT (audioDb, -15.0);
        else
            EXPECT_NEAR (audioDb, 0.0, 0.1);

        auto compressed = preparedRunner ("deskstrip", { { "high-pass", 350.0 }, { "filter-in", c.filterIn }, { "sidechain-filters", c.sidechain },
                                                         { "comp-enable", 1 }, { "routing", 0 } });
        compressed.run (signals::onChannels (input, 2));
        // The compressor's default threshold is 0 dB at 4:1, so its soft knee starts near -20 dB
        // and the full tone at about -1 dB is clearly reduced. Filtered, the tone has to fall
        // nearly to the bottom of the knee to stay under 0.1 dB.
        if (c.detectorFiltered)
            EXPECT_LT (compressed.meter ("compressorDb"), 0.1f);
        else
            EXPECT_GT (compressed.meter ("compressorDb"), 2.0f);
    }
}

TEST (Deskstrip, WithBothDynamicsOffTheMetersReadZeroAndTheGainIsOne)
{
    auto runner = preparedRunner ("deskstrip", { { "comp-enable", 1 }, { "gate-enable", 1 } });
    runner.run (signals::onChannels (signals::sine (300.0, rate, 9600, 0.9f), 2));
    EXPECT_GT (runner.meter ("compressorDb"), 0.0f);
    // The same runner is switched off after it has shown reduction, so a meter that merely kept
    // its last value would fail below.
    runner.set ({ { "comp-enable", 0 }, { "gate-enable", 0 } });
    // At this level the square term of the input stage is about 2.5 millionths of the sample, too
    // little to disturb a comparison to 0.01 dB.
    const auto input = signals::sine (300.0, rate, 9600, 0.001f);
    const auto out = runner.run (signals::onChannels (input, 2));
    EXPECT_EQ (runner.meter ("compressorDb"), 0.0f);
    EXPECT_EQ (runner.meter ("gateDb"), 0.0f);
    EXPECT_EQ (runner.lastMeters.gainReductionDb, 0.0f);
    EXPECT_NEAR (measure::toneDb (out[0], 300.0, rate, 1024), measure::toneDb (input, 300.0, rate, 1024), 0.01);
}

TEST (Deskstrip, BypassFadesToTheDelayedDryWithoutTheInputGain)
{
    auto runner = preparedRunner ("deskstrip", { { "input", 10.0 }, { "hf-gain", 12.0 } });
    const auto input = signals::noise (9600, 0.3f, 4);
    runner.run (signals::onChannels (input, 2));
    runner.bypassed = true;
    const auto out = runner.run (signals::onChannels (input, 2));
    // The fade lasts 10 ms, which is 480 samples. The comparison starts 47 samples later, at 527,
    // where the output must equal the delayed input exactly, without the 10 dB of input gain or
    // the shelf.
    const size_t fade = (size_t) std::lround (0.01 * rate);
    for (size_t n = fade + 47; n < input.size(); ++n)
        ASSERT_EQ (out[0][n], input[n - 47]) << n;
}

TEST (Deskstrip, MonoRunsTheLeftChannelOnly)
{
    // One settings list goes to both runners, so they differ in their channel count alone.
    const ParameterSettings settings { { "hf-gain", 6.0 }, { "lmf-gain", -4.0 }, { "high-pass", 80.0 }, { "comp-enable", 1 }, { "comp-threshold", -15.0 } };
    auto stereo = preparedRunner ("deskstrip", settings);
    auto mono = preparedRunner ("deskstrip", settings, rate, 1);
    expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (9600, 0.8f, 9));
}
