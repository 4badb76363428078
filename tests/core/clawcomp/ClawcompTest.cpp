/*
 * Exercises the compressor through its parameter mapping, its reduction curves and its finished
 * output. The first two are called directly, while the rest is measured by playing tones or bursts
 * through a prepared runner and reading the output level or the reduction meters afterwards. One
 * helper builds these runners, overriding a few parameters and leaving the others at their
 * defaults. Settings that are compared each get a runner of their own, so no envelope state
 * carries over from one to the other.
 */
#include "Core/Clawcomp/ClawcompEngine.h"
#include "core/dynamics/DynamicsMeasures.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;
using vantor::test::dynamics::toneGainDb;

namespace
{
constexpr double rate = 48000.0;

// Values are given in plain units: a choice by its index, so "ratio" 4 is "6:1", and a knob by its
// position. Parameters left out keep their defaults, and the default ratio is also 4.
EngineRunner clawcompWith (ParameterSettings settings, double sampleRate = rate)
{
    return preparedRunner ("clawcomp", settings, sampleRate);
}

/** Per-chunk reduction around a one-second 0.5 burst between quiet stretches. */
std::vector<float> burstReduction (EngineRunner& runner, int tailSeconds)
{
    // Pass a runner that has not run yet: the chunk indices below count from the start of this
    // signal, and an envelope left from an earlier run would bend the curve.
    runner.run (dynamics::loudBurst ((int) rate, (int) rate * tailSeconds));
    return runner.gainReductionPerChunk;
}

// Counted in 64-sample chunks with 4800 samples of lead-in, the burst fills chunks 75 to 824. If
// the lead-in or the chunk size changes, these must follow, or the timing tests look at the wrong
// stretch.
constexpr size_t burstStart = 4800 / 64;
constexpr size_t burstEnd = burstStart + 48000 / 64;
} // namespace

TEST (Clawcomp, MapsEachParameterToItsField)
{
    const auto& specs = vantor::distress::parameterLayout();
    // One value per parameter in layout order, so this array has to grow and reorder with the
    // layout. Choices are given as indices: the final 6 comes out as 28 dB of headroom.
    const double plain[] = { 3.5, 8.0, 1.5, 9.25, 6.0, 2.0, 1.0, 0.0, 1.0, 1.0, 35.0, 6.0 };
    std::vector<float> v;
    // A stepped parameter normalises to index / (steps - 1), so index 2 of three steps becomes
    // 1.0; a continuous one uses its own spec's scaling.
    for (size_t i = 0; i < specs.size(); ++i)
        v.push_back (specs[i].steps >= 2 ? (float) (plain[i] / (specs[i].steps - 1)) : specs[i].normalise (plain[i]));
    const auto s = vantor::distress::settingsFromParameters (v, true);
    EXPECT_NEAR (s.inputPosition, 3.5f, 1e-5f);
    EXPECT_NEAR (s.attackPosition, 8.0f, 1e-5f);
    EXPECT_NEAR (s.releasePosition, 1.5f, 1e-5f);
    EXPECT_NEAR (s.outputPosition, 9.25f, 1e-5f);
    EXPECT_EQ (s.ratio, 6);
    EXPECT_EQ (s.distortion, 2);
    EXPECT_TRUE (s.audioHighPass);
    EXPECT_FALSE (s.detectorHighPass);
    EXPECT_TRUE (s.detectorHighShelf);
    EXPECT_TRUE (s.link);
    EXPECT_NEAR (s.mix, 0.35f, 1e-6f);
    EXPECT_EQ (s.headroomDb, 28.0f);
    // Bypass comes from the mapper's second argument, not from the value list.
    EXPECT_TRUE (s.bypass);

    const auto defaults = vantor::distress::settingsFromParameters (vantor::defaultParameters ("clawcomp"), false);
    EXPECT_EQ (defaults.headroomDb, 16.0f);
    EXPECT_EQ (defaults.ratio, 4);
}

TEST (Clawcomp, CurvesInterpolateAndExtrapolateAboveFullScale)
{
    using vantor::distress::reductionTarget;
    const auto at = [] (double dbfs) { return std::pow (10.0, dbfs / 20.0); };
    EXPECT_NEAR (reductionTarget (1, at (0.0)), 15.938, 1e-9);
    // Halfway in dB between the points at -3 and 0 dBFS, which gives 14.763 dB.
    EXPECT_NEAR (reductionTarget (1, at (-1.5)), 0.5 * (13.588 + 15.938), 1e-9);
    // Past the last point the final segment's slope carries on: 15.938 - 13.588 = 2.35 dB of
    // reduction for 3 dB of level, so 18.288 dB here.
    EXPECT_NEAR (reductionTarget (1, -at (3.0)), 15.938 + 2.35, 1e-9); // "2:1" at +3 dBFS, either polarity
    EXPECT_NEAR (reductionTarget (7, at (-6.0)), 14.113, 1e-9);
    EXPECT_EQ (reductionTarget (1, at (-61.0)), 0.0);
    EXPECT_EQ (reductionTarget (0, at (6.0)), 0.0); // "1:1"
}

TEST (Clawcomp, ReductionFollowsEachRatiosCurve)
{
    // A full-scale tone's peaks sit at v = 20; the envelope eases off between them, so a little under the table.
    struct Case { int ratio; double atFullScale; };
    for (const auto& c : { Case { 1, 15.938 }, { 4, 17.459 }, { 5, 21.019 }, { 7, 20.037 } })
    {
        auto runner = clawcompWith ({ { "ratio", c.ratio }, { "input", 5.0 } });
        toneGainDb (runner, 1.0f);
        // The window is lopsided because the envelope can only sag below the table value: "2:1"
        // has to land between 14.738 and 15.948 dB.
        EXPECT_LT (runner.lastMeters.gainReductionDb, c.atFullScale + 0.01) << c.ratio;
        EXPECT_GT (runner.lastMeters.gainReductionDb, c.atFullScale - 1.2) << c.ratio;
    }
    // Below a ratio's knee (-24 dBFS for "6:1") nothing is reduced; "2:1" reduces a little everywhere.
    auto quiet = clawcompWith ({ { "ratio", 4 } });
    // An amplitude of 0.03 is about -30.5 dBFS, some 6 dB under the knee.
    toneGainDb (quiet, 0.03f);
    EXPECT_LT (quiet.lastMeters.gainReductionDb, 0.01f);
    auto gentle = clawcompWith ({ { "ratio", 1 } });
    toneGainDb (gentle, 0.03f);
    EXPECT_GT (gentle.lastMeters.gainReductionDb, 0.2f);
}

TEST (Clawcomp, OneToOneOnlyColours)
{
    auto runner = clawcompWith ({ { "ratio", 0 } });
    // Defaults: input 0 dB, output +6.345 dB, headroom 16 dB.
    EXPECT_NEAR (toneGainDb (runner, 0.01f), 6.345, 0.02);
    // The returned gain is dropped; this run only drives the detector to a level where the other
    // ratios reduce heavily.
    toneGainDb (runner, 1.0f);
    EXPECT_EQ (runner.maxGainReductionDb, 0.0f);
}

TEST (Clawcomp, HeadroomMovesTwelveDecibelsFromOutputToInput)
{
    auto plain = clawcompWith ({ { "ratio", 0 } });
    auto roomy = clawcompWith ({ { "ratio", 0 }, { "headroom", 6 } }); // "28 dB"
    // For a tone this quiet, 12 dB more at the input and 12 dB less at the output cancel, so the
    // overall gain must not move.
    EXPECT_NEAR (toneGainDb (roomy, 0.001f), toneGainDb (plain, 0.001f), 0.02);

    // The detector now hears the input 12 dB hotter: "6:1" at -12 dBFS reduces like at 0 dBFS.
    auto hot = clawcompWith ({ { "ratio", 4 }, { "headroom", 6 } });
    auto reference = clawcompWith ({ { "ratio", 4 } });
    // 0.25 is -12.04 dBFS, which the extra 12 dB lifts to within 0.04 dB of the reference tone.
    toneGainDb (hot, 0.25f);
    toneGainDb (reference, 1.0f);
    EXPECT_NEAR (hot.lastMeters.gainReductionDb, reference.lastMeters.gainReductionDb, 0.3);
}

TEST (Clawcomp, AttackAndReleaseFollowTheirKnobs)
{
    // Milliseconds from a chunk until the reduction crosses half of what it had reached at the end
    // of the burst. Each chunk lasts 64 / 48 = 1.33 ms, so "under 1.5" allows one chunk and "over
    // 10" needs eight. If the crossing never comes, the result is the time left in the recording.
    const auto halfway = [] (const std::vector<float>& gr, size_t from, bool rising) {
        const float settled = gr[burstEnd - 1];
        size_t i = from;
        while (i < gr.size() && (rising ? gr[i] < 0.5f * settled : gr[i] > 0.5f * settled))
            ++i;
        return (double) (i - from) * 64.0 / 48.0;
    };
    auto fastAttack = clawcompWith ({ { "attack", 0.0 } });
    auto slowAttack = clawcompWith ({ { "attack", 10.5 } });
    auto fastRelease = clawcompWith ({ { "release", 0.0 } });
    auto slowRelease = clawcompWith ({ { "release", 10.5 } });
    EXPECT_LT (halfway (burstReduction (fastAttack, 1), burstStart, true), 1.5);
    EXPECT_GT (halfway (burstReduction (slowAttack, 1), burstStart, true), 10.0);
    const double quick = halfway (burstReduction (fastRelease, 3), burstEnd, false);
    const double slow = halfway (burstReduction (slowRelease, 3), burstEnd, false);
    EXPECT_LT (quick, 120.0);
    EXPECT_GT (slow, 3.0 * quick);
}

TEST (Clawcomp, TenToOneHoldsItsReduction)
{
    // "10:1" releases its fast part twice as quickly but holds 0.6 of the level on a one-second law.
    auto sixToOne = clawcompWith ({ { "ratio", 4 } });
    auto tenToOne = clawcompWith ({ { "ratio", 5 } });
    const auto six = burstReduction (sixToOne, 2);
    const auto ten = burstReduction (tenToOne, 2);
    const size_t after = burstEnd + 750; // one second on
    // Dividing by each ratio's own reduction at the end of the burst compares the share still
    // held, since the two ratios reduce by different amounts.
    EXPECT_GT (ten[after] / ten[burstEnd - 1], 3.0f * six[after] / six[burstEnd - 1]);
}

TEST (Clawcomp, DistortionModesAddTheirHarmonics)
{
    // Returns the second and third harmonic relative to the fundamental, so a mode's change in
    // overall level drops out. "1:1" keeps gain reduction from adding distortion of its own.
    const auto harmonics = [] (int mode) {
        auto runner = clawcompWith ({ { "ratio", 0 }, { "distortion", mode }, { "output", 5.0 } });
        const auto out = runner.run (signals::onChannels (signals::sine (1000.0, rate, (int) rate, 0.5f), 2))[0];
        const double f = measure::toneDb (out, 1000.0, rate, 16384);
        return std::pair { measure::toneDb (out, 2000.0, rate, 16384) - f, measure::toneDb (out, 3000.0, rate, 16384) - f };
    };
    const auto clean = harmonics (0), dist2 = harmonics (1), dist3 = harmonics (2);
    EXPECT_GT (dist2.first, clean.first + 4.0);
    EXPECT_GT (dist3.first, clean.first + 8.0);
    EXPECT_GT (dist3.second, clean.second + 15.0);
    EXPECT_GT (dist3.second, dist2.second + 10.0);
}

TEST (Clawcomp, DetectorFiltersShapeWhatTheDetectorHears)
{
    struct Case { const char* id; double frequency; bool keyed; double change; };
    for (const auto& c : { Case { "detector-hp", 40.0, false, -5.0 }, { "detector-hp", 40.0, true, -5.0 }, // the key is high-passed too
                           { "detector-hf", 6500.0, false, 3.0 }, { "detector-hf", 200.0, false, -2.0 } })
    {
        double reduction[2] {};
        for (int on : { 0, 1 })
        {
            auto runner = clawcompWith ({ { c.id, on } });
            const auto loud = signals::onChannels (signals::sine (c.frequency, rate, (int) rate, 0.3f), 2);
            // The main input stays at 0.01 here, so the reduction can only come from the loud key.
            if (c.keyed)
                runner.runWithKey (signals::onChannels (signals::sine (c.frequency, rate, (int) rate, 0.01f), 2), loud);
            else
                runner.run (loud);
            reduction[on] = runner.lastMeters.gainReductionDb;
        }
        const double change = reduction[1] - reduction[0];
        // The sign of the expected change picks the side of the bound: -5 means at least 5 dB less
        // reduction with the filter on, +3 at least 3 dB more.
        if (c.change < 0.0)
            EXPECT_LT (change, c.change) << c.id << " " << c.frequency << " keyed " << c.keyed;
        else
            EXPECT_GT (change, c.change) << c.id << " " << c.frequency;
    }
}

TEST (Clawcomp, AudioHighPassAndSoftLimit)
{
    auto open = clawcompWith ({ { "ratio", 0 } });
    auto filtered = clawcompWith ({ { "ratio", 0 }, { "audio-hp", 1 } });
    EXPECT_LT (toneGainDb (filtered, 0.05f, 30.0), toneGainDb (open, 0.05f, 30.0) - 8.0);
    EXPECT_NEAR (toneGainDb (filtered, 0.05f, 1000.0), toneGainDb (open, 0.05f, 1000.0), 0.1);

    // 19 dB of output gain on a full-scale tone: smoothly limited to 1.1 at the core rate (tanh saturates); oversampled,
    // the decimation filter's ringing adds a few thousandths on top.
    for (auto [sampleRate, ceiling] : { std::pair { 96000.0, 1.1f }, { 48000.0, 1.11f } })
    {
        auto loud = clawcompWith ({ { "ratio", 0 }, { "output", 10.5 } }, sampleRate);
        const auto out = loud.run (signals::onChannels (signals::sine (1000.0, sampleRate, 9600, 1.0f), 2))[0];
        EXPECT_LE (measure::peak (out, 4800), ceiling) << sampleRate;
        // The lower bound proves that the tone really was pushed into the limiter, so the ceiling
        // check above means something.
        EXPECT_GT (measure::peak (out, 4800), 1.0f) << sampleRate;
    }
}

TEST (Clawcomp, StereoLinkSharesTheDetector)
{
    for (auto [linkChoice, linked] : { std::pair { 1, true }, { 0, false } })
    {
        auto runner = clawcompWith ({ { "link", linkChoice } });
        const auto quiet = signals::sine (1000.0, rate, (int) rate, 0.01f);
        const auto out = runner.run ({ signals::sine (1000.0, rate, (int) rate, 1.0f), quiet });
        // The right channel's own gain: with the link on, the loud left channel must pull it below
        // 6.345 - 8 = -1.655 dB, otherwise only the default output gain remains.
        const double rightGain = measure::toneDb (out[1], 1000.0, rate, 24000) - measure::toneDb (quiet, 1000.0, rate, 24000);
        if (linked)
            EXPECT_LT (rightGain, 6.345 - 8.0); // the mid of the pair is still far above the knee
        else
            EXPECT_NEAR (rightGain, 6.345, 0.05);
    }
}
