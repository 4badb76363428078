#include "Core/Snapcomp/SnapcompEngine.h"
#include "core/dynamics/DynamicsMeasures.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;
using vantor::test::dynamics::toneGainDb;

namespace
{
constexpr double rate = 48000.0;

EngineRunner snapcompWith (ParameterSettings settings, int channels = 2)
{
    EngineRunner runner ("snapcomp");
    runner.set ("input", -24.0); // the unity mark, so the detector sees the input +6 dB
    runner.set (settings);
    EXPECT_TRUE (runner.prepare (rate, channels).wasOk());
    return runner;
}
} // namespace

TEST (Snapcomp, MapsEachParameterToItsField)
{
    const auto& specs = vantor::fet::parameterLayout();
    std::vector<float> v (specs.size());
    const double plain[] = { -41.0, -12.5, 6.5, 2.0, 0.0, 0.0, 150.0, 40.0, -7.5 };
    for (size_t i = 0; i < specs.size(); ++i)
        v[i] = specs[i].normalise (plain[i]);
    v[4] = 3.0f / 4.0f; // "20:1"
    v[5] = 1.0f;        // "Blacky"

    const auto s = vantor::fet::settingsFromParameters (v, true);
    EXPECT_NEAR (s.inputMark, -41.0f, 1e-4f);
    EXPECT_NEAR (s.outputMark, -12.5f, 1e-4f);
    EXPECT_NEAR (s.attackPosition, 6.5f, 1e-5f);
    EXPECT_NEAR (s.releasePosition, 2.0f, 1e-5f);
    EXPECT_EQ (s.ratio, 3);
    EXPECT_EQ (s.model, 1);
    EXPECT_NEAR (s.sidechainHpfHz, 150.0f, 1e-2f); // logarithmic
    EXPECT_NEAR (s.mix, 0.4f, 1e-6f);
    EXPECT_NEAR (s.headroomDb, -7.5f, 1e-5f);
    EXPECT_TRUE (s.bypass);

    // The module's defaults are the layout's: the input knob starts at -36, not at the record's -24.
    const auto defaults = vantor::fet::settingsFromParameters (vantor::defaultParameters ("snapcomp"), false);
    EXPECT_FLOAT_EQ (defaults.inputMark, -36.0f);
    EXPECT_FLOAT_EQ (defaults.outputMark, -24.0f);
    EXPECT_EQ (vantor::fet::Settings {}.inputMark, -24.0f);
}

TEST (Snapcomp, KnobTimesInterpolateGeometricallyAndTheSolverFindsTheStaticCurve)
{
    const std::array<float, 5> times { 2.16f, 1.85f, 1.21f, 0.52f, 0.07f };
    EXPECT_NEAR (vantor::fet::knobPositionTime (times, 1.75), std::sqrt (2.16 * 1.85), 1e-5);
    EXPECT_NEAR (vantor::fet::knobPositionTime (times, 0.0), 2.16, 1e-6); // clamped to position 1
    EXPECT_NEAR (vantor::fet::knobPositionTime (times, 9.0), 0.07, 1e-6);
    // A very fast step lands on g = (R - 1) (x - g), i.e. g = x (R - 1) / R; the knee adds its bend near 0.
    EXPECT_NEAR (vantor::fet::solveFeedbackReduction (0.0, 10000.0, 20.0, 3.0, 0.0), 15.0, 1e-3);
    EXPECT_NEAR (vantor::fet::solveFeedbackReduction (0.0, 10000.0, -5.0, 3.0, 2.0), 0.0, 1e-9);
}

TEST (Snapcomp, ReductionSettlesOnEachRevisionsStaticCurve)
{
    // Above the knee the reduction follows (R - 1) / R of the detector overshoot, the detector hearing the
    // input +6 dB; R and the thresholds are each revision's own.
    struct Case { int model; int ratio; double r; double threshold; };
    for (const auto& c : { Case { 0, 0, 6.0, -30.4 }, { 0, 3, 38.0, -24.71 }, { 1, 0, 5.9, -28.75 }, { 1, 2, 17.0, -24.69 } })
        for (float amplitude : { 0.1f, 0.3f, 1.0f })
        {
            auto runner = snapcompWith ({ { "model", c.model }, { "ratio", c.ratio } });
            toneGainDb (runner, amplitude);
            const double overshoot = 20.0 * std::log10 (2.0 * amplitude) - c.threshold;
            EXPECT_NEAR (runner.lastMeters.gainReductionDb, overshoot * (c.r - 1.0) / c.r, 1.0)
                << "model " << c.model << " ratio " << c.ratio << " amplitude " << amplitude;
        }

    // Well below threshold nothing is reduced and the tone gains each revision's output calibration.
    for (auto [model, calibration] : { std::pair { 0, 10.62 }, { 1, 9.0 } })
    {
        auto runner = snapcompWith ({ { "model", model } });
        EXPECT_NEAR (toneGainDb (runner, 0.003f), calibration, 0.05) << model;
        EXPECT_EQ (runner.maxGainReductionDb, 0.0f);
    }
}

TEST (Snapcomp, AttackAtZeroSwitchesTheReductionOff)
{
    auto runner = snapcompWith ({ { "attack", 0.3 }, { "ratio", 3 } });
    const double gain = toneGainDb (runner, 0.1f); // 13 dB of reduction with the detector on
    EXPECT_EQ (runner.maxGainReductionDb, 0.0f);
    EXPECT_NEAR (gain, 10.62, 0.5); // the gain stages still act
    toneGainDb (runner, 1.0f);
    EXPECT_EQ (runner.maxGainReductionDb, 0.0f);
}

TEST (Snapcomp, AttackAndReleaseFollowTheirKnobs)
{
    struct Timing { double attackMs; double releaseMs; float afterLong150ms; float afterShort150ms; };
    const auto measureAt = [&] (double attack, double release) {
        Timing t {};
        for (int loud : { (int) rate, 960 })
        {
            auto runner = snapcompWith ({ { "attack", attack }, { "release", release } });
            runner.run (dynamics::loudBurst (loud, (int) rate * 3, 9600));
            const auto& gr = runner.gainReductionPerChunk;
            const size_t end = 9600 / 64 + (size_t) loud / 64;
            if (loud == (int) rate)
            {
                const auto timing = dynamics::burstTiming (gr, 9600, loud);
                t.attackMs = timing.attack90Ms;
                t.releaseMs = timing.release10Ms;
                t.afterLong150ms = gr[end + 150 * 48 / 64];
            }
            else
                t.afterShort150ms = gr[end + 150 * 48 / 64];
        }
        return t;
    };

    const auto slow = measureAt (1.0, 1.0);
    const auto fast = measureAt (7.0, 7.0);
    EXPECT_GT (slow.attackMs, 5.0);
    EXPECT_LT (fast.attackMs, 1.5);
    EXPECT_GT (slow.releaseMs, 2000.0);
    EXPECT_LT (fast.releaseMs, 600.0);

    // The fastest release is quicker than the memory time, so the memory holds part of the reduction:
    // a long burst releases more slowly than a short one.
    EXPECT_GT (fast.afterLong150ms, fast.afterShort150ms + 1.5f);
}

TEST (Snapcomp, InputKnobFadesToSilenceBelowItsLastMark)
{
    const auto outputDb = [] (double mark) {
        auto runner = snapcompWith ({ { "input", mark }, { "attack", 0.0 } });
        return toneGainDb (runner, 0.05f);
    };
    EXPECT_NEAR (outputDb (-54.0), outputDb (-47.85) + 20.0 * std::log10 (0.5), 0.05);
    EXPECT_LT (outputDb (-60.0), -150.0);
}

TEST (Snapcomp, RatioAllDistortsMoreThanItsNeighbour)
{
    const auto secondHarmonicDb = [] (int ratio) {
        auto runner = snapcompWith ({ { "ratio", ratio } });
        const auto out = runner.run (signals::onChannels (signals::sine (1000.0, rate, (int) rate * 2, 0.3f), 2));
        return measure::toneDb (out[0], 2000.0, rate, (size_t) rate) - measure::toneDb (out[0], 1000.0, rate, (size_t) rate);
    };
    EXPECT_GT (secondHarmonicDb (4), secondHarmonicDb (2) + 4.0); // "ALL" against "12:1"
}

TEST (Snapcomp, RevisionSwitchCrossesOverThirtyMilliseconds)
{
    auto runner = snapcompWith ({});
    const float amplitude = 0.005f; // below threshold: the two revisions differ only in their calibration
    runner.run (signals::onChannels (signals::sine (1000.0, rate, 24000, amplitude), 2));
    runner.set ("model", 1);
    const auto out = runner.run (signals::onChannels (signals::sine (1000.0, rate, 9600, amplitude), 2))[0];

    const auto windowPeakDb = [&] (int startMs) { // one period of the tone
        float p = 0.0f;
        for (int n = startMs * 48; n < startMs * 48 + 48; ++n)
            p = std::max (p, std::abs (out[(size_t) n]));
        return measure::toDb (p / amplitude);
    };
    EXPECT_NEAR (windowPeakDb (0), 10.62, 0.1);  // still "Bluey" (the delay of the oversampler)
    EXPECT_NEAR (windowPeakDb (16), 9.81, 0.25); // halfway
    EXPECT_NEAR (windowPeakDb (60), 9.0, 0.1);   // "Blacky"
    float largestStep = 0.0f;
    for (size_t n = 1; n < out.size(); ++n)
        largestStep = std::max (largestStep, std::abs (out[n] - out[n - 1]));
    EXPECT_LT (largestStep, 2.0f * (float) M_PI * 1000.0f / (float) rate * amplitude * 3.5f);
}

TEST (Snapcomp, SidechainHighPassTakesTheLowsOutOfTheDetector)
{
    auto open = snapcompWith ({ { "sidechain-hpf", 20.0 } });
    auto filtered = snapcompWith ({ { "sidechain-hpf", 500.0 } });
    for (auto* runner : { &open, &filtered })
        runner->run (signals::onChannels (signals::sine (40.0, rate, (int) rate, 0.3f), 2));
    EXPECT_GT (open.lastMeters.gainReductionDb, filtered.lastMeters.gainReductionDb + 10.0f);
}

TEST (Snapcomp, HeadroomMovesGainFromTheInputToTheOutput)
{
    auto plain = snapcompWith ({});
    auto roomy = snapcompWith ({ { "headroom", 12.0 } });
    EXPECT_NEAR (toneGainDb (roomy, 0.002f), toneGainDb (plain, 0.002f), 0.05);
    toneGainDb (plain, 0.5f);
    toneGainDb (roomy, 0.5f);
    EXPECT_NEAR (plain.lastMeters.gainReductionDb - roomy.lastMeters.gainReductionDb, 12.0 * 5.0 / 6.0, 1.0);
}
