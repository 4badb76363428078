#include "Core/Azurelev/AzurelevEngine.h"
#include "core/dynamics/DynamicsMeasures.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;
using vantor::test::dynamics::toneGainDb;

namespace
{
constexpr double rate = 48000.0;

EngineRunner azurelevWith (ParameterSettings settings, double sampleRate = rate)
{
    return preparedRunner ("azurelev", settings, sampleRate);
}

/** Attack (to 90 %) and release (to 10 %) of the metered reduction around a one-second burst. */
dynamics::BurstTiming burstTiming (EngineRunner& runner)
{
    runner.run (dynamics::loudBurst ((int) rate, (int) rate * 6));
    return dynamics::burstTiming (runner.gainReductionPerChunk, 4800, (int) rate);
}
} // namespace

TEST (Azurelev, MapsEachParameterToItsField)
{
    const auto& specs = vantor::azurelev::parameterLayout();
    const double plain[] = { -40.0, 6.0, 12.0, 3.0, 2.5, 2.0, 0.0, 65.0, -6.0, 9.0, 2.0, 1.0 };
    std::vector<float> v;
    for (size_t i = 0; i < specs.size(); ++i)
        v.push_back (specs[i].steps >= 2 ? (float) (plain[i] / (specs[i].steps - 1)) : specs[i].normalise (plain[i]));
    const auto s = vantor::azurelev::settingsFromParameters (v, true);
    EXPECT_NEAR (s.thresholdDbfs, -40.0f, 1e-4f);
    EXPECT_NEAR (s.ratio, 6.0f, 1e-4f); // logarithmic
    EXPECT_NEAR (s.outputVolumeDb, 12.0f, 1e-4f);
    EXPECT_NEAR (s.attackMs, 3.0f, 1e-4f);
    EXPECT_NEAR (s.releaseSeconds, 2.5f, 1e-5f);
    EXPECT_EQ (s.timing, 2);
    EXPECT_FALSE (s.linked);
    EXPECT_NEAR (s.parallel, 0.65f, 1e-6f);
    EXPECT_NEAR (s.inputTrimDb, -6.0f, 1e-5f);
    EXPECT_NEAR (s.outputTrimDb, 9.0f, 1e-5f);
    EXPECT_EQ (s.sidechainLowCut, 2);
    EXPECT_TRUE (s.modern);
    EXPECT_TRUE (s.bypass);
}

TEST (Azurelev, WarpTimePassesThroughItsThreePoints)
{
    using vantor::azurelev::warpTime;
    for (auto [x, y] : { std::pair { 0.5, 0.0014 }, { 12.0, 0.0465 }, { 300.0, 0.42 } })
        EXPECT_NEAR (warpTime (x, 0.5, 12.0, 300.0, 0.0014, 0.0465, 0.42), y, y * 1e-9);
    // A power law: halfway in log x is the geometric mean in y.
    EXPECT_NEAR (warpTime (std::sqrt (12.0 * 300.0), 0.5, 12.0, 300.0, 0.0014, 0.0465, 0.42), std::sqrt (0.0465 * 0.42), 1e-9);
}

TEST (Azurelev, SteadyKeyLevelsTraceTheSoftKneeCurve)
{
    // A DC key is a constant detector level, so the fixed followers settle exactly on the static curve:
    // nothing 1.5 dB below the knee threshold, (e + 1.5)^2 / 6 inside the 3 dB knee, e above it, times the slope.
    struct Case { double ratio; double slope; double kneeOffset; };
    for (const auto& c : { Case { 2.0, 0.62, 1.6129 }, { 10.0 / 3.0, 2.0 / 3.0, 1.5 }, { 10.0, 0.90, 1.0820 } })
        for (double e : { -2.0, 0.0, 1.5, 10.0 })
        {
            const double threshold = -24.0;
            auto runner = azurelevWith ({ { "ratio", c.ratio }, { "threshold", threshold }, { "timing", 0 } });
            const float keyLevel = (float) std::pow (10.0, (threshold - c.kneeOffset + e) / 20.0);
            const auto key = signals::onChannels (std::vector<float> ((size_t) rate, keyLevel), 2);
            runner.runWithKey (signals::onChannels (signals::silence ((int) rate), 2), key);
            const double over = e <= -1.5 ? 0.0 : (e < 1.5 ? (e + 1.5) * (e + 1.5) / 6.0 : e);
            EXPECT_NEAR (runner.lastMeters.gainReductionDb, over * c.slope, 0.01) << "ratio " << c.ratio << " e " << e;
        }
}

TEST (Azurelev, SineReductionSitsOnTheCurveAtItsPeaks)
{
    // The detector is the instantaneous level; the manual release holds the reduction near the peaks'.
    for (auto [ratio, expected] : { std::pair { 2.0, 0.62 * 19.61 }, { 10.0, 0.90 * 19.08 } })
    {
        auto runner = azurelevWith ({ { "ratio", ratio } });
        const double gain = toneGainDb (runner, 1.0f);
        EXPECT_NEAR (runner.lastMeters.gainReductionDb, expected, 0.5) << ratio;
        EXPECT_NEAR (gain, -runner.lastMeters.gainReductionDb, 0.3) << ratio;
    }
    auto quiet = azurelevWith ({});
    EXPECT_NEAR (toneGainDb (quiet, 0.01f), 0.0, 0.01);
    EXPECT_EQ (quiet.maxGainReductionDb, 0.0f);
}

TEST (Azurelev, TheThreeTimingSystems)
{
    const auto timing = [] (int system, int voicing) {
        auto runner = azurelevWith ({ { "timing", system }, { "voicing", voicing }, { "attack", 50.0 }, { "release", 2.0 } });
        return burstTiming (runner);
    };
    for (int voicing : { 0, 1 })
    {
        const auto fixed = timing (0, voicing);
        const auto manual = timing (1, voicing);
        const auto both = timing (2, voicing);
        EXPECT_LT (fixed.attack90Ms, 3.0) << voicing;
        EXPECT_LT (fixed.release10Ms, 60.0) << voicing;
        EXPECT_GT (manual.attack90Ms, 40.0) << voicing;
        EXPECT_GT (manual.release10Ms, 800.0) << voicing;
        // "FIX-MAN": the larger reduction of the two, so it attacks like the fixed pair and releases like the knobs.
        EXPECT_LE (both.attack90Ms, fixed.attack90Ms + 1.4) << voicing;
        EXPECT_NEAR (both.release10Ms, manual.release10Ms, 10.0) << voicing;
    }
    // "Hardware" takes the knobs literally: 2 s per 10 dB of release.
    EXPECT_NEAR (timing (1, 0).release10Ms, 0.9 * 8.7 / 10.0 * 2000.0, 80.0);
}

TEST (Azurelev, SwitchingTimingCrossfadesBetweenLiveFollowers)
{
    // Both followers run whatever the choice: 40 ms after a switch the reduction is the new system's own.
    auto manualAll = azurelevWith ({ { "timing", 1 }, { "release", 2.0 } });
    auto switched = azurelevWith ({ { "timing", 0 }, { "release", 2.0 } });
    const auto burst = dynamics::loudBurst ((int) rate / 2, 4800);
    manualAll.run (burst);
    switched.run (burst);
    const float fixedValue = switched.gainReductionPerChunk.back();
    EXPECT_LT (fixedValue, 0.5f); // the fixed pair has let go...
    EXPECT_GT (manualAll.gainReductionPerChunk.back(), 5.0f); // ...the knobs have not

    switched.set ("timing", 1);
    const auto tail = signals::onChannels (signals::sine (1000.0, rate, 4800, 0.01f), 2);
    manualAll.run (tail);
    switched.run (tail);
    const auto& glide = switched.gainReductionPerChunk;
    for (size_t i = 1; i < glide.size(); ++i)
        EXPECT_LT (std::abs (glide[i] - glide[i - 1]), 0.45f) << i; // 128 of 2880 core samples per chunk
    const size_t after40ms = 40 * 48 / 64;
    EXPECT_NEAR (glide[after40ms], manualAll.gainReductionPerChunk[after40ms], 0.05f);
}

TEST (Azurelev, SoundModels)
{
    // "Modern" is a clean gain lifted by 1.024; "Hardware" colours a driven output stage.
    auto hardware = azurelevWith ({ { "voicing", 0 }, { "output-volume", 24.0 }, { "threshold", -2.0 } });
    auto modern = azurelevWith ({ { "voicing", 1 }, { "output-volume", 24.0 }, { "threshold", -2.0 } });
    const auto input = signals::onChannels (signals::sine (1000.0, rate, (int) rate, 0.3f), 2);
    const auto thirdHarmonic = [&] (EngineRunner& runner) {
        const auto out = runner.run (input)[0];
        return measure::toneDb (out, 3000.0, rate, 16384) - measure::toneDb (out, 1000.0, rate, 16384);
    };
    EXPECT_GT (thirdHarmonic (hardware), -35.0);
    EXPECT_LT (thirdHarmonic (modern), -100.0);

    auto quietModern = azurelevWith ({ { "voicing", 1 } });
    EXPECT_NEAR (toneGainDb (quietModern, 0.01f), 20.0 * std::log10 (1.024), 0.01);
}

TEST (Azurelev, ModernLowPassOnlyBelowDoubleRates)
{
    struct Case { double sampleRate; int voicing; double frequency; double low; double high; };
    for (const auto& c : { Case { 48000.0, 1, 19000.0, -0.1, 0.3 }, { 48000.0, 1, 21000.0, -200.0, -60.0 },
                           { 48000.0, 0, 21000.0, -2.0, 0.0 }, { 96000.0, 1, 21000.0, 0.1, 0.3 } })
    {
        auto runner = azurelevWith ({ { "voicing", c.voicing } }, c.sampleRate);
        const double gain = toneGainDb (runner, 0.01f, c.frequency, c.sampleRate);
        EXPECT_GT (gain, c.low) << c.sampleRate << " " << c.voicing << " " << c.frequency;
        EXPECT_LT (gain, c.high) << c.sampleRate << " " << c.voicing << " " << c.frequency;
    }

    // The filter is minimum phase (its energy arrives first) with unity gain at DC.
    vantor::azurelev::MinimumPhaseFir fir;
    vantor::azurelev::designMinimumPhaseFir (fir, 44100.0);
    EXPECT_TRUE (fir.enabled);
    double sum = 0.0, early = 0.0, energy = 0.0;
    for (size_t n = 0; n < fir.taps.size(); ++n)
    {
        sum += fir.taps[n];
        energy += (double) fir.taps[n] * fir.taps[n];
        if (n < 24)
            early += (double) fir.taps[n] * fir.taps[n];
    }
    EXPECT_NEAR (sum, 1.0, 1e-6);
    EXPECT_GT (early / energy, 0.95); // a linear-phase design would centre it on tap 96
    vantor::azurelev::designMinimumPhaseFir (fir, 88200.0);
    EXPECT_FALSE (fir.enabled);
}

TEST (Azurelev, ReturningToModernStartsTheLowPassFromSilence)
{
    vantor::azurelev::Engine engine;
    ASSERT_TRUE (engine.prepare (rate, 2, true));
    vantor::azurelev::Settings s;
    s.modern = true;
    ASSERT_TRUE (engine.applySettings (s, true));
    auto left = signals::noise (4800, 0.5f), right = left;
    float* channels[2] = { left.data(), right.data() };
    ASSERT_TRUE (engine.process (channels, 2, 4800));
    const auto& history = engine.getFir().history[0];
    EXPECT_GT (*std::max_element (history.begin(), history.end()), 0.0f);

    s.modern = false;
    ASSERT_TRUE (engine.applySettings (s, false));
    ASSERT_TRUE (engine.process (channels, 2, 4800)); // the 30 ms glide ends back on "Hardware"
    s.modern = true;
    ASSERT_TRUE (engine.applySettings (s, false));
    for (float v : engine.getFir().history[0])
        ASSERT_EQ (v, 0.0f);
}

TEST (Azurelev, LowCutTakesSevenDecibelsOffAFortyHertzDetector)
{
    // 80 Hz first-order high-pass at 40 Hz: -7 dB, so the reduction falls by 7 dB times the slope (3:1).
    for (bool keyed : { false, true })
    {
        double reduction[2] {};
        for (int cut : { 0, 1 })
        {
            auto runner = azurelevWith ({ { "sidechain-low-cut", cut }, { "attack", 0.5 }, { "release", 10.0 }, { "threshold", -40.0 } });
            const auto tone = signals::onChannels (signals::sine (40.0, rate, (int) rate * 2, 0.5f), 2);
            if (keyed)
                runner.runWithKey (signals::onChannels (signals::silence ((int) rate * 2), 2), tone);
            else
                runner.run (tone);
            reduction[cut] = runner.lastMeters.gainReductionDb;
        }
        EXPECT_NEAR (reduction[0] - reduction[1], 6.99 * 0.655, 0.5) << keyed;
    }
}

TEST (Azurelev, LinkingSharesTheLouderChannelsReduction)
{
    for (auto [linking, linked] : { std::pair { 1, true }, { 0, false } })
    {
        auto runner = azurelevWith ({ { "linking", linking } });
        const auto quiet = signals::sine (1000.0, rate, (int) rate, 0.01f);
        const auto out = runner.run ({ signals::sine (1000.0, rate, (int) rate, 1.0f), quiet });
        const double rightGain = measure::toneDb (out[1], 1000.0, rate, 24000) - measure::toneDb (quiet, 1000.0, rate, 24000);
        if (linked)
            EXPECT_LT (rightGain, -10.0);
        else
            EXPECT_NEAR (rightGain, 0.0, 0.05);
    }
}

TEST (Azurelev, GlidingBetweenModelsSoundsTheSameInAnyBlockSize)
{
    // The core and the output filter each follow the model's glide; the frame runs the filter after the
    // core over runs of samples, which one-sample blocks never make.
    std::vector<std::vector<float>> outputs;
    for (int block : { 1, 64, 32 })
    {
        vantor::azurelev::Engine engine;
        ASSERT_TRUE (engine.prepare (rate, 2, true));
        vantor::azurelev::Settings s;
        ASSERT_TRUE (engine.applySettings (s, true));
        auto left = signals::noise (9600, 0.5f, 3), right = signals::noise (9600, 0.5f, 4);
        for (int start = 0; start < 9600; start += block)
        {
            // "Modern" after about 0.05 s, back to "Hardware" in the middle of that glide, then "Modern"
            // again (at block starts of every size)
            s.modern = start >= 2432 && (start < 3008 || start >= 6016);
            ASSERT_TRUE (engine.applySettings (s, false));
            float* channels[2] = { left.data() + start, right.data() + start };
            ASSERT_TRUE (engine.process (channels, 2, std::min (block, 9600 - start)));
        }
        left.insert (left.end(), right.begin(), right.end());
        outputs.push_back (left);
    }
    EXPECT_EQ (outputs[1], outputs[0]);
    EXPECT_EQ (outputs[2], outputs[0]);
}
