#include "Core/Brimlock/BrimlockEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <tuple>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;

/** The largest value of x read 4x oversampled (windowed-sinc interpolation, 64 taps), from sample from on. */
double truePeak4x (const std::vector<float>& x, size_t from)
{
    double largest = 0.0;
    for (size_t n = from + 32; n + 32 < x.size(); ++n)
        for (int phase = 0; phase < 4; ++phase)
        {
            double sum = 0.0;
            for (int k = -31; k <= 32; ++k)
            {
                const double t = k - phase / 4.0;
                const double sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (M_PI * t) / (M_PI * t);
                const double window = 0.5 + 0.5 * std::cos (M_PI * t / 33.0);
                sum += x[(size_t) ((long) n + k)] * sinc * window;
            }
            largest = std::max (largest, std::abs (sum));
        }
    return largest;
}

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
} // namespace

TEST (Brimlock, MapsEachParameterToItsField)
{
    using vantor::limiter::Param;
    using vantor::limiter::Settings;
    const auto defaults = vantor::limiter::settingsFromParameters (vantor::defaultParameters ("brimlock"), false);
    struct Row { Param param; float normalised; Settings expected; };
    auto with = [&] (auto change) { auto s = defaults; change (s); return s; };
    const auto& layout = vantor::limiter::parameterLayout();
    const Row rows[] = {
        { Param::threshold, layout[0].normalise (-20.0), with ([] (Settings& s) { s.thresholdDb = -20.0f; }) },
        { Param::outCeiling, layout[1].normalise (-3.0), with ([] (Settings& s) { s.ceilingDbfs = -3.0f; }) },
        { Param::release, 0.0f, with ([] (Settings& s) { s.releaseMs = 1.0f; }) },
        { Param::autoRelease, 0.0f, with ([] (Settings& s) { s.autoRelease = false; }) },
        { Param::truePeak, 0.0f, with ([] (Settings& s) { s.truePeak = false; }) },
        { Param::lookahead, 1.0f, with ([] (Settings& s) { s.lookaheadMs = 5.0f; }) },
        { Param::stereoLink, 0.0f, with ([] (Settings& s) { s.stereoLink = 0.0f; }) },
        { Param::gainLink, 1.0f, with ([] (Settings& s) { s.gainLink = true; }) },
    };
    for (const auto& row : rows)
    {
        auto values = vantor::defaultParameters ("brimlock");
        values[vantor::paramPosition (row.param)] = row.normalised;
        const auto s = vantor::limiter::settingsFromParameters (values, false);
        EXPECT_NEAR (s.thresholdDb, row.expected.thresholdDb, 1e-4f) << vantor::paramPosition (row.param);
        EXPECT_NEAR (s.ceilingDbfs, row.expected.ceilingDbfs, 1e-4f) << vantor::paramPosition (row.param);
        EXPECT_NEAR (s.releaseMs, row.expected.releaseMs, 1e-3f) << vantor::paramPosition (row.param);
        EXPECT_NEAR (s.lookaheadMs, row.expected.lookaheadMs, 1e-5f) << vantor::paramPosition (row.param);
        EXPECT_NEAR (s.stereoLink, row.expected.stereoLink, 1e-6f) << vantor::paramPosition (row.param);
        EXPECT_EQ (s.autoRelease, row.expected.autoRelease) << vantor::paramPosition (row.param);
        EXPECT_EQ (s.truePeak, row.expected.truePeak) << vantor::paramPosition (row.param);
        EXPECT_EQ (s.gainLink, row.expected.gainLink) << vantor::paramPosition (row.param);
    }
}

TEST (Brimlock, LatencyIsTheCapacityPlusFifteenWhateverTheLookahead)
{
    struct Case { double sampleRate; bool lowLatency; double lookaheadMs; int latency; int lookahead; int first; int second; };
    for (const auto& c : { Case { 48000.0, false, 1.0, 255, 48, 24, 25 }, { 44100.0, false, 0.5, 236, 22, 11, 12 },
                           { 192000.0, false, 5.0, 975, 960, 480, 481 }, { 48000.0, true, 1.0, 63, 48, 24, 25 },
                           { 44100.0, true, 5.0, 59, 44, 22, 23 }, { 48000.0, false, 5.0, 255, 240, 120, 121 } })
    {
        vantor::limiter::Engine engine;
        engine.setLowLatency (c.lowLatency);
        ASSERT_TRUE (engine.prepare (c.sampleRate, 2, true));
        auto s = vantor::limiter::Settings {};
        s.lookaheadMs = (float) c.lookaheadMs;
        ASSERT_TRUE (engine.applySettings (s, true));
        EXPECT_EQ (engine.latencySamples(), c.latency) << c.sampleRate << " " << c.lowLatency << " " << c.lookaheadMs;
        EXPECT_EQ (engine.lookaheadSamples(), c.lookahead) << c.sampleRate << " " << c.lowLatency << " " << c.lookaheadMs;
        EXPECT_EQ (engine.firstAverageLength(), c.first);
        EXPECT_EQ (engine.secondAverageLength(), c.second);
    }

    // Measured by an impulse under the ceiling; a lookahead change while running keeps the latency.
    auto runner = preparedRunner ("brimlock", { { "threshold", -1.0 } });
    EXPECT_EQ (runner.measureLatency(), 255);
    runner.set ("lookahead", 4.0);
    EXPECT_EQ (runner.measureLatency(), 255);
    // The low-latency flag waits for the next preparation.
    runner.get().setLowLatency (true);
    EXPECT_EQ (runner.get().latencySamples(), 255);
    ASSERT_TRUE (runner.get().prepare (rate, 64, 2, runner.parameters(), false).wasOk());
    EXPECT_EQ (runner.get().latencySamples(), 63);
}

TEST (Brimlock, BelowTheThresholdOnlyTheDriveActsAndGainLinkTakesItBack)
{
    const auto input = signals::sine (1000.0, rate, 24000, (float) dbToGain (-10.0));
    struct Case { ParameterSettings settings; double gainDb; };
    for (const auto& c : { Case { {}, 5.0 }, Case { { { "gain-link", 1 } }, 0.0 },
                           Case { { { "threshold", -3.0 }, { "out-ceiling", -6.0 }, { "gain-link", 1 } }, 0.0 },
                           Case { { { "threshold", -3.0 }, { "out-ceiling", -6.0 } }, -3.0 } })
    {
        auto runner = preparedRunner ("brimlock", c.settings);
        const auto out = runner.run (signals::onChannels (input, 2));
        EXPECT_NEAR (measure::toneDb (out[0], 1000.0, rate, 8192) - measure::toneDb (input, 1000.0, rate, 8192), c.gainDb, 0.01);
        EXPECT_LT (runner.maxGainReductionDb, 1e-6f);
    }

    // Gain link makes limiting heard at equal loudness: the same settings 5 dB lower.
    const auto loud = signals::onChannels (signals::sine (1000.0, rate, 24000, 1.0f), 2);
    auto plain = preparedRunner ("brimlock", {});
    auto linked = preparedRunner ("brimlock", { { "gain-link", 1 } });
    const auto a = plain.run (loud), b = linked.run (loud);
    EXPECT_NEAR (measure::rmsDb (a[0], 12000) - measure::rmsDb (b[0], 12000), 5.0, 0.01);
}

TEST (Brimlock, SamplePeaksNeverPassTheCeiling)
{
    const int length = 48000;
    std::vector<float> square ((size_t) length), bursts = signals::silence (length);
    for (int n = 0; n < length; ++n)
        square[(size_t) n] = (n / 40) % 2 == 0 ? 0.9f : -0.9f;
    const auto noise = signals::noise (length, 1.0f, 3);
    for (int n = 0; n < length; ++n)
        if ((n / 3000) % 2 == 1)
            bursts[(size_t) n] = 2.0f * noise[(size_t) n];
    struct Signal { const char* name; std::vector<float> samples; };
    const Signal signalsToLimit[] = {
        { "full-scale 1 kHz", signals::sine (1000.0, rate, length, 1.0f) },
        { "+6 dB 11 kHz", signals::sine (11000.0, rate, length, 2.0f, 0.7) },
        { "quarter rate at 45 degrees", signals::sine (12000.0, rate, length, 1.0f, M_PI / 4.0) },
        { "full-scale noise", noise },
        { "square", square },
        { "noise bursts from silence", bursts },
    };
    struct Setting { const char* name; ParameterSettings values; };
    const Setting settings[] = {
        { "defaults", {} },
        { "hard, fast, true peak off", { { "threshold", -20.0 }, { "release", 1.0 }, { "auto-release", 0 }, { "true-peak", 0 } } },
        { "shortest lookahead", { { "lookahead", 0.5 }, { "out-ceiling", -3.0 } } },
        { "longest lookahead, unlinked", { { "lookahead", 5.0 }, { "stereo-link", 0.0 }, { "release", 1000.0 } } },
    };
    for (const auto& setting : settings)
        for (const auto& signal : signalsToLimit)
        {
            auto runner = preparedRunner ("brimlock", setting.values);
            const auto out = runner.run ({ signal.samples, signals::sine (300.0, rate, length, 0.5f) });
            const auto spec = vantor::paramSpecs ("brimlock")[1];
            const double ceilingDb = spec.denormalise (runner.parameters()[1]);
            const size_t settled = 2048; // latency and the 30 ms ramps
            const float samplePeak = measure::peak (out[0], settled);
            EXPECT_LE (samplePeak, (float) dbToGain (ceilingDb) * (1.0f + 1e-6f)) << setting.name << ", " << signal.name;
            const double overshootDb = 20.0 * std::log10 (truePeak4x (out[0], settled) / dbToGain (ceilingDb));
            std::cout << "[ brimlock ] " << setting.name << ", " << signal.name << ": sample peak "
                      << 20.0 * std::log10 (samplePeak) - ceilingDb << " dB, 4x true peak " << overshootDb << " dB re ceiling\n";
        }
}

TEST (Brimlock, TheTruePeakMeterReadsBetweenSamplesWhetherOrNotTheDetectorDoes)
{
    // A quarter-rate sine at 45 degrees: every sample at 0.707 of the peak.
    const auto input = signals::sine (12000.0, rate, 9600, 0.5f, M_PI / 4.0);
    for (const int truePeak : { 0, 1 })
    {
        auto runner = preparedRunner ("brimlock", { { "threshold", 0.0 }, { "out-ceiling", 0.0 }, { "true-peak", truePeak } });
        runner.run (signals::onChannels (input, 2));
        EXPECT_NEAR (runner.meter ("truePeak"), 0.5f, 0.005f) << truePeak;
        EXPECT_NEAR (runner.lastMeters.outputPeak, 0.3536f, 0.001f) << truePeak;
    }

    // Over the ceiling only between samples: caught with true peak on, not with it off.
    const auto between = signals::sine (12000.0, rate, 24000, 1.2f, M_PI / 4.0); // samples at 0.849
    for (const int truePeak : { 0, 1 })
    {
        auto runner = preparedRunner ("brimlock", { { "threshold", -1.0 }, { "true-peak", truePeak } });
        runner.run (signals::onChannels (between, 2));
        if (truePeak == 1)
        {
            EXPECT_GT (runner.lastMeters.gainReductionDb, 1.5f);
            EXPECT_LT (runner.meter ("truePeak"), (float) dbToGain (-1.0) * 1.01f);
        }
        else
        {
            EXPECT_EQ (runner.lastMeters.gainReductionDb, 0.0f);
            EXPECT_NEAR (runner.meter ("truePeak"), 1.2f, 0.01f);
        }
    }
}

TEST (Brimlock, ALoweredCeilingScreensWhatIsAlreadyInTheDetector)
{
    // Samples at 0.354 with peaks of 0.5 between them: nothing to do under a 0 dB ceiling. The ceiling falls
    // to -8 dB (0.398) just as the tone stops, so only the tone's last samples, already in the detector's
    // history when the change comes, are over it, and only between samples.
    const auto tone = signals::sine (12000.0, rate, 4800, 0.5f, M_PI / 4.0);
    auto runner = preparedRunner ("brimlock", { { "threshold", 0.0 }, { "out-ceiling", 0.0 } });
    runner.run (signals::onChannels (tone, 2));
    ASSERT_EQ (runner.maxGainReductionDb, 0.0f);
    runner.set ({ { "threshold", -8.0 }, { "out-ceiling", -8.0 } }); // the drive stays at 0 dB
    runner.run (signals::onChannels (std::vector<float> (4800, 0.0f), 2));
    EXPECT_GT (runner.maxGainReductionDb, 1.0f) << "the history's peaks between samples passed unscreened";
}

TEST (Brimlock, StereoLinkSharesTheReduction)
{
    const auto loud = signals::sine (1000.0, rate, 24000, 1.0f);
    const auto quiet = signals::sine (700.0, rate, 24000, 0.1f);
    for (const auto& [link, quietGainDb] : { std::pair { 0.0, 5.0 }, { 100.0, 5.0 - 7.0 } }) // 1.0 driven +5 dB meets -1 dB: 6 dB
    {
        auto runner = preparedRunner ("brimlock", { { "stereo-link", link } });
        const auto out = runner.run ({ loud, quiet });
        const double gain = measure::toneDb (out[1], 700.0, rate, 8192) - measure::toneDb (quiet, 700.0, rate, 8192);
        if (link == 0.0)
        {
            EXPECT_NEAR (gain, quietGainDb, 0.01);
        }
        else
        {
            EXPECT_NEAR (gain, 5.0 - 6.0, 0.6);
        }
    }
}

TEST (Brimlock, FullLinkSoundsAsANearlyFullOneThroughLinkChanges)
{
    // Linked, unlinked, linked again: the quiet channel takes the loud one's reduction, lets it go and
    // takes what is left of it again. A full link (one gain computed for both channels while their states are equal) must
    // sound as a link a hair below full (each channel computed on its own), whatever came before.
    // A burst on the loud channel for a fifth of a second, then a slow release (one second, no
    // automatic stage) that the link change meets half way.
    auto loud = signals::sine (1000.0, rate, 72000, 1.0f);
    std::fill (loud.begin() + 9600, loud.end(), 0.0f);
    const auto quiet = signals::sine (700.0, rate, 72000, 0.1f);
    const auto outputFor = [&] (double link) {
        auto runner = preparedRunner ("brimlock", { { "stereo-link", link }, { "release", 1000.0 }, { "auto-release", 0.0 } });
        Channels out (2);
        for (const auto& [from, to, phaseLink] : { std::tuple { 0, 19200, link }, { 19200, 38400, 0.0 }, { 38400, 72000, link } })
        {
            runner.set ("stereo-link", phaseLink);
            const auto part = runner.run ({ { loud.begin() + from, loud.begin() + to }, { quiet.begin() + from, quiet.begin() + to } });
            for (size_t c = 0; c < 2; ++c)
                out[c].insert (out[c].end(), part[c].begin(), part[c].end());
        }
        return out;
    };
    const auto full = outputFor (100.0), nearlyFull = outputFor (99.9999);
    for (size_t c = 0; c < 2; ++c)
    {
        float largest = 0.0f;
        for (size_t i = 0; i < full[c].size(); ++i)
            largest = std::max (largest, std::abs (full[c][i] - nearlyFull[c][i]));
        EXPECT_LT (largest, 1.0e-5f) << "channel " << c;
    }
}

TEST (Brimlock, LookaheadMovesWhileRunningWithoutAPeakThrough)
{
    auto runner = preparedRunner ("brimlock", { { "threshold", -12.0 } });
    const auto noise = signals::noise (4800, 1.0f, 5);
    float largest = 0.0f;
    for (const double lookahead : { 1.0, 5.0, 0.5, 3.0, 0.5, 5.0 })
    {
        runner.set ("lookahead", lookahead);
        const auto out = runner.run (signals::onChannels (noise, 2));
        largest = std::max (largest, measure::peak (out[0], 2048));
        EXPECT_EQ (runner.get().latencySamples(), 255);
    }
    EXPECT_LE (largest, (float) dbToGain (-1.0) * (1.0f + 1e-6f));
}

TEST (Brimlock, ARebuildRightAfterAResetKeepsTheRunningAveragesExact)
{
    // Loud from the first sample, and a lookahead change after fewer samples than the new averages are
    // long: both the per-sample update and the rebuild read ring positions from before the start. Then a
    // quiet tone must come out at exactly the drive gain, long before the periodic recomputation (8192
    // samples) could mend drifted sums. The rates and capacities include rings whose size does not
    // divide 2^64 evenly with a small remainder (48 and 88.2 kHz at low latency), where a position taken
    // through unsigned wrap lands on a slot already written.
    struct Case { double sampleRate; bool lowLatency; double lookaheadMs; };
    for (const auto& c : { Case { 48000.0, true, 0.7 }, { 88200.0, true, 0.6 }, { 48000.0, true, 1.0 }, { 48000.0, false, 5.0 },
                           { 44100.0, false, 2.0 }, { 96000.0, false, 5.0 } })
        for (const bool rebuild : { false, true })
        {
            EngineRunner runner ("brimlock");
            runner.set ({ { "release", 1.0 }, { "auto-release", 0 }, { "threshold", -12.0 } });
            runner.get().setLowLatency (c.lowLatency);
            ASSERT_TRUE (runner.get().prepare (c.sampleRate, 64, 2, runner.parameters(), false).wasOk());
            const auto first = runner.run (signals::onChannels (signals::noise (8, 1.0f, 8), 2));
            if (rebuild)
                runner.set ("lookahead", c.lookaheadMs);
            const auto quiet = signals::sine (1000.0, c.sampleRate, 4096, 0.05f);
            const auto out = runner.run (signals::onChannels (signals::concat ({ signals::noise (4000, 1.0f, 9), quiet }), 2));
            const std::string name = std::to_string (c.sampleRate) + " Hz, low latency " + std::to_string (c.lowLatency)
                                     + (rebuild ? ", rebuilt at " + std::to_string (c.lookaheadMs) + " ms" : "");
            const float ceiling = (float) dbToGain (-1.0) * (1.0f + 1e-6f);
            EXPECT_LE (measure::peak (first[0]), ceiling) << name;
            EXPECT_LE (measure::peak (out[0]), ceiling) << name;
            const auto latency = (size_t) runner.get().latencySamples();
            for (size_t n = 4000 + 2048 + latency; n < out[0].size(); ++n)
                ASSERT_NEAR (out[0][n], quiet[n - 4000 - latency] * dbToGain (11.0), 1e-5) << name << " at " << n;
        }
}

TEST (Brimlock, RingPositionsBackNeverWrap)
{
    using vantor::limiter::ringPositionBack;
    struct Case { uint64_t count, back, size, expected; };
    for (const auto& c : { Case { 0, 24, 968, 944 }, { 5, 24, 968, 949 }, { 24, 24, 968, 0 }, { 1000, 24, 968, 8 }, { 968, 968, 968, 0 } })
        EXPECT_EQ (ringPositionBack (c.count, c.back, c.size), c.expected) << c.count << " - " << c.back;
}

TEST (Brimlock, BypassReachesTheDelayedInputInTenMilliseconds)
{
    auto runner = preparedRunner ("brimlock", { { "threshold", -20.0 } });
    runner.run (signals::onChannels (signals::noise (4800, 1.0f, 2), 2));
    runner.bypassed = true;
    const auto input = signals::noise (4096, 1.0f, 3);
    const auto out = runner.run (signals::onChannels (input, 2));
    EXPECT_NE (out[1][300], input[300 - 255]); // still fading
    for (size_t n = 479; n < input.size(); ++n)
        ASSERT_EQ (out[1][n], input[n - 255]) << n;
}
