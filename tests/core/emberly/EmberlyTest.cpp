/*
 * Checks the saturation engine at two levels: its mathematics directly through heat functions, and
 * whole renders through a runner set up with named parameters. The numerical tests compare the
 * log-cosh integral, the antiderivatives and the second-order average with independently computed
 * values. The audio tests feed a sine or noise into a prepared runner and compare level, harmonics
 * or exact samples, mostly on the second half of a one-second tone so that start-up is left out.
 * Settings must be in place before the first block, while the crossfade test changes one between
 * two blocks of the same runner.
 */
#include "Core/Emberly/EmberlyEngine.h"
#include "framework/ModuleCatalogue.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vantor::test;
namespace heat = vantor::heat;

namespace
{
constexpr double rate = 48000.0;
// In samples: with the mix at zero, output sample 47 must hold input sample 0.
constexpr int latency = 47;
// About 0.126, or -18 dB relative to 1.0. The loss in a saturating curve depends on the level
// going in, so the loudness tests have to use this same peak.
const float calibrationPeak = (float) std::pow (10.0, -0.9); // the level the compensation was measured on

/** The integral of ln cosh from 0 to x by composite Simpson on a fine grid, independent of the table. */
double referenceIntegral (double x)
{
    // Simpson's weights run 1, 4, 2, ..., 4, 1, which needs an even number of intervals. A
    // negative x makes h negative and so returns the negative integral, which the second-order
    // average test relies on.
    const int n = 20000;
    const double h = x / n;
    double sum = heat::lnCosh (0.0) + heat::lnCosh (x);
    for (int i = 1; i < n; ++i)
        sum += heat::lnCosh (i * h) * (i % 2 == 1 ? 4.0 : 2.0);
    return sum * h / 3.0;
}

/** Harmonic level relative to the fundamental, in dB, of a steady stretch. */
double harmonicDb (const std::vector<float>& out, double fundamentalHz, int harmonic, size_t from)
{
    // Both levels come from the same stretch, so any output gain cancels out. A result of -40 dB
    // means a harmonic at 1 % of the fundamental's amplitude.
    return measure::toneDb (out, fundamentalHz * harmonic, rate, from) - measure::toneDb (out, fundamentalHz, rate, from);
}

Channels stereoSine (double hz, float amplitude, double seconds = 1.0)
{
    return signals::onChannels (signals::sine (hz, rate, (int) (rate * seconds), amplitude), 2);
}
} // namespace

TEST (Emberly, MapsEachParameterByName)
{
    // One row at a time, every other parameter at its default, so a field read from the wrong row shows.
    struct Row
    {
        const char* id;
        double plain;
        // The member pointer lets one loop both read the field a row should reach and put it back.
        float heat::Settings::*field;
        float expected;
    };
    const Row rows[] = {
        { "drive", 17.5, &heat::Settings::driveDb, 17.5f },       { "tone", -4.5, &heat::Settings::toneDb, -4.5f },
        { "mix", 30.0, &heat::Settings::mix, 0.3f },              { "output", -12.0, &heat::Settings::outputDb, -12.0f },
        { "low-cut", 200.0, &heat::Settings::lowCutHz, 200.0f },  { "high-cut", 5000.0, &heat::Settings::highCutHz, 5000.0f },
        { "asymmetry", 40.0, &heat::Settings::asymmetry, 0.4f },  { "bias", 80.0, &heat::Settings::bias, 0.8f },
    };
    const auto defaults = heat::settingsFromParameters (vantor::defaultParameters ("emberly"), false);
    EXPECT_EQ (defaults.style, heat::warm);
    EXPECT_TRUE (defaults.levelCompensation);
    for (const auto& row : rows)
    {
        // A fresh runner for each row keeps the previous row's value from carrying over.
        EngineRunner runner ("emberly");
        runner.set (row.id, row.plain);
        auto s = heat::settingsFromParameters (runner.parameters(), false);
        EXPECT_NEAR (s.*row.field, row.expected, std::abs (row.expected) * 1e-5f + 1e-6f) << row.id;
        // The field is restored only after its own check. The whole struct must then equal the
        // defaults, so a parameter that also moved a second field fails here.
        s.*row.field = defaults.*row.field;
        EXPECT_EQ (s, defaults) << row.id << " reached another field";
    }
    for (int style : { 1, 2, 3 })
    {
        EngineRunner runner ("emberly");
        runner.set ("style", style);
        EXPECT_EQ (heat::settingsFromParameters (runner.parameters(), false).style, style);
    }
    EngineRunner off ("emberly");
    off.set ("level-compensation", 0);
    // Bypass comes from the second argument, not from a parameter, so it must come through
    // unchanged beside the switched-off compensation.
    EXPECT_FALSE (heat::settingsFromParameters (off.parameters(), true).levelCompensation);
    EXPECT_TRUE (heat::settingsFromParameters (off.parameters(), true).bypass);
}

TEST (Emberly, LogCoshTableAndIntegralAreAccurate)
{
    const auto& table = heat::logCoshTable();
    EXPECT_EQ (&table, &heat::logCoshTable()) << "one table for every instance";
    EXPECT_EQ (table.integral[0], 0.0);

    // Inside the table (grid points and between them) and beyond it, where the tail is exact.
    for (const double x : { 1.0 / 128.0, 0.3, 1.0, 1.7, 3.14159, 5.55, 8.0, 11.99, 12.0 })
    {
        const double reference = referenceIntegral (x);
        EXPECT_NEAR (heat::logCoshIntegral (x), reference, 1e-9) << x;
        // ln cosh is even, so its integral from 0 must change sign with x.
        EXPECT_NEAR (heat::logCoshIntegral (-x), -reference, 1e-9) << "odd in x: " << x;
    }
    // For large x the integral is x^2 / 2 - x ln 2 + pi^2 / 24 (the log1p term's whole area).
    for (const double x : { 12.5, 20.0, 64.0, 300.0 })
        EXPECT_NEAR (heat::logCoshIntegral (x), x * x / 2.0 - x * std::numbers::ln2 + std::numbers::pi * std::numbers::pi / 24.0,
                     1e-9 * std::max (1.0, x * x))
            << x;
}

TEST (Emberly, AntiderivativesDifferentiateToTheirCurves)
{
    for (const auto& [m, e] : { std::pair { 1.0, 0.3 }, { 2.0, 0.12 }, { 1.0, -0.2 } })
        for (const double x : { -3.0, -0.4, 0.0, 0.25, 1.5, 6.0 })
        {
            const double h = 1e-5;
            // A central difference errs by the order of h squared, about 1e-10 here, and rounding
            // adds a similar amount, so the 1e-7 tolerance leaves room for both.
            const double slope = (heat::tanhAntiderivative (x + h, m, e) - heat::tanhAntiderivative (x - h, m, e)) / (2.0 * h);
            // Subtracting tanh (e) puts the curve through zero at x = 0, and the divisor gives it
            // slope 1 there whatever m and e are.
            const double curve = (std::tanh (m * x + e) - std::tanh (e)) / (m * (1.0 - std::tanh (e) * std::tanh (e)));
            EXPECT_NEAR (slope, curve, 1e-7) << "m " << m << " e " << e << " x " << x;
        }
}

TEST (Emberly, SecondOrderAverageHoldsAtEveryGuard)
{
    // Deep in the rails: the flat value, exactly.
    EXPECT_EQ (heat::tanhAdaa2 (12.0, 13.0, 40.0), 1.0);
    // The arguments are deliberately out of order and one sits exactly on -12, so the rail case
    // must include its edge and not depend on order.
    EXPECT_EQ (heat::tanhAdaa2 (-12.0, -30.0, -12.5), -1.0);

    struct Case
    {
        const char* name;
        double a0, a1, a2;
    };
    // Argument triples at and around every quotient's guard; a missing guard gives a NaN or rounding noise.
    const Case cases[] = {
        { "all equal", 0.7, 0.7, 0.7 },
        { "first pair within 1e-4", 0.7, 0.7 + 5e-5, 0.71 },
        { "second pair within 1e-4", 0.7, 0.71, 0.71 + 5e-5 },
        { "ends within 1e-3, middle off", 0.7, 0.75, 0.7005 },
        { "ends within 1e-3, middle close", 0.7, 0.7002, 0.7004 },
        { "ends just past 1e-3", 0.7, 0.7006, 0.7011 },
        { "straddling the table edge", 11.9, 12.0, 12.1 },
        { "one rail to the other", -13.0, 0.0, 13.0 },
    };
    for (const auto& c : cases)
    {
        const double value = heat::tanhAdaa2 (c.a0, c.a1, c.a2);
        ASSERT_TRUE (std::isfinite (value)) << c.name;
        // An average of tanh cannot leave -1 to 1; the 1e-9 only allows for rounding.
        EXPECT_LE (std::abs (value), 1.0 + 1e-9) << c.name;
        // A second-order average of tanh lies near tanh of the arguments' mean where they are close.
        const double mean = (c.a0 + c.a1 + c.a2) / 3.0;
        // This leaves out only the rail-to-rail row, whose ends are 26 apart. The table-edge row
        // spans 0.2 and is still compared, with tanh (12).
        if (std::abs (c.a0 - c.a2) < 0.3)
        {
            EXPECT_NEAR (value, std::tanh (mean), 2e-3) << c.name;
        }
    }
    // Far apart, against the definition through an independent integral.
    const double a0 = 2.0, a1 = 0.5, a2 = -1.0;
    // Each quotient is the mean of ln cosh between two arguments. Their difference over the outer
    // span, doubled, averages its derivative, tanh. The factor 2 sets the scale: far out on the
    // positive side the quotients differ by (a0 - a2) / 2, which gives exactly 1.
    const double s1 = (referenceIntegral (a0) - referenceIntegral (a1)) / (a0 - a1);
    const double s2 = (referenceIntegral (a1) - referenceIntegral (a2)) / (a1 - a2);
    EXPECT_NEAR (heat::tanhAdaa2 (a0, a1, a2), 2.0 * (s1 - s2) / (a0 - a2), 1e-8);
}

TEST (Emberly, CompensationTableIsMeasuredOnTheCalibrationSine)
{
    const auto table = heat::measureCompensation();
    // Entries are linear gains, indexed by style and then by drive in whole dB from 0 to 24. HOT's
    // 3.026 at 24 dB therefore makes up about 9.6 dB of lost level.
    EXPECT_NEAR (table[heat::warm][0], 1.0025, 5e-4);
    EXPECT_NEAR (table[heat::warm][24], 1.588, 2e-3);
    EXPECT_NEAR (table[heat::hot][24], 3.026, 3e-3);
    EXPECT_NEAR (table[heat::console][24], 1.040, 2e-3);
    // IRON gets no make-up gain at any drive, which is why the loudness tests below leave it out.
    for (const double entry : table[heat::iron])
        EXPECT_EQ (entry, 1.0);
    for (int style : { heat::warm, heat::hot })
        for (size_t d = 1; d < 25; ++d)
            EXPECT_GT (table[(size_t) style][d], table[(size_t) style][d - 1]) << "more drive loses more level, style " << style;
}

TEST (Emberly, CompensationKeepsTheLoudnessAtAnyDrive)
{
    const auto input = stereoSine (1000.0, calibrationPeak);
    const double inputDb = measure::rmsDb (input[0], (size_t) rate / 2);
    for (int style : { heat::warm, heat::hot, heat::console })
        for (const double drive : { 0.0, 6.0, 12.5, 18.0, 24.0 })
        {
            // 12.5 dB falls between two table entries, so values between whole dB are tested too.
            // The 10 Hz low cut lets the 1 kHz tone reach the model, and the full mix leaves no
            // dry signal to hide a level error.
            auto runner = preparedRunner ("emberly", { { "style", style }, { "drive", drive }, { "mix", 100.0 }, { "low-cut", 10.0 } });
            const auto out = runner.run (input);
            EXPECT_NEAR (measure::rmsDb (out[0], (size_t) rate / 2), inputDb, 0.5) << "style " << style << " drive " << drive;
            if (drive >= 12.0)
            {
                // Loudness kept, but not by staying clean: the curve's low-order harmonics are there.
                const double second = harmonicDb (out[0], 1000.0, 2, (size_t) rate / 2);
                // The stronger of the two harmonics is judged, since a style may favour even or
                // odd ones.
                const double third = harmonicDb (out[0], 1000.0, 3, (size_t) rate / 2);
                EXPECT_GT (std::max (second, third), -40.0) << "style " << style << " drive " << drive;
            }
        }
}

TEST (Emberly, DriveWithCompensationOffRaisesTheLevel)
{
    const auto input = stereoSine (1000.0, calibrationPeak);
    // Returns the change in level from input to output in dB. Each call builds its own runner, so
    // no filter or fade state passes between the cases.
    const auto levelChange = [&] (bool compensated, double drive, int style) {
        auto runner = preparedRunner ("emberly", { { "style", style }, { "drive", drive }, { "mix", 100.0 }, { "low-cut", 10.0 },
                                                   { "level-compensation", compensated ? 1 : 0 } });
        const auto out = runner.run (input);
        return measure::rmsDb (out[0], (size_t) rate / 2) - measure::rmsDb (input[0], (size_t) rate / 2);
    };
    for (int style : { heat::warm, heat::hot, heat::console })
    {
        const double off = levelChange (false, 24.0, style);
        EXPECT_LT (off, 24.0) << "the saturation loss comes off, style " << style;
        // The level may fall short of 24 dB by the loss in the table plus 1 dB. For HOT that is 24
        // - 9.6 - 1, so the output must rise by more than about 13.4 dB.
        EXPECT_GT (off, 24.0 - 20.0 * std::log10 (heat::measureCompensation()[(size_t) style][24]) - 1.0) << style;
        EXPECT_NEAR (levelChange (true, 24.0, style), 0.0, 0.5) << style;
    }
    // A quiet tone hardly saturates: the full drive shows.
    auto quiet = preparedRunner ("emberly", { { "drive", 24.0 }, { "mix", 100.0 }, { "level-compensation", 0 } });
    // 24 dB is a factor of about 15.8, so this tone peaks near 0.016 after the drive, where tanh
    // is almost straight.
    const auto small = stereoSine (1000.0, 0.001f);
    EXPECT_NEAR (measure::rmsDb (quiet.run (small)[0], (size_t) rate / 2) - measure::rmsDb (small[0], (size_t) rate / 2), 24.0, 0.3);
}

TEST (Emberly, MixZeroIsTheDelayedDryTimesTheOutputGain)
{
    const auto input = signals::onChannels (signals::noise (8192, 0.8f, 3), 2);
    for (int style : { heat::warm, heat::hot, heat::console, heat::iron })
    {
        // The drive is at its highest and compensation at its default, so a trace of either in the
        // dry path would break the exact comparison below.
        auto runner = preparedRunner ("emberly", { { "style", style }, { "drive", 24.0 }, { "mix", 0.0 }, { "output", -7.0 } });
        const auto out = runner.run (input);
        // The exponential equals 10 to the power dB / 20, so -7 dB gives about 0.447. The samples
        // are compared exactly, so this gain has to round to the very float the engine applies;
        // another formula for it could differ in the last bit.
        const float gain = std::exp (heat::settingsFromParameters (runner.parameters(), false).outputDb * 0.115129255f);
        for (size_t c = 0; c < 2; ++c)
            for (size_t n = 0; n < input[c].size(); ++n)
            {
                // The first 47 outputs must be silent, and the test also keeps the index from
                // running below zero.
                const float dry = n >= (size_t) latency ? input[c][n - latency] : 0.0f;
                ASSERT_EQ (out[c][n], dry * gain) << "style " << style << " channel " << c << " sample " << n;
            }
    }
}

TEST (Emberly, LowCutKeepsTheBassOutOfTheModel)
{
    const auto run = [] (double hz, float amplitude) {
        auto runner = preparedRunner ("emberly", { { "style", heat::hot }, { "drive", 24.0 }, { "mix", 100.0 }, { "low-cut", 500.0 } });
        return runner.run (stereoSine (hz, amplitude))[0];
    };
    // 50 Hz lies a decade below the cut: it takes the clean path untouched.
    const auto bass = run (50.0, 0.5f);
    const auto bassIn = signals::sine (50.0, rate, (int) rate, 0.5f);
    // Comparing the 50 Hz component alone keeps harmonics out of the level; the two checks below
    // limit those separately.
    EXPECT_NEAR (measure::toneDb (bass, 50.0, rate, (size_t) rate / 2), measure::toneDb (bassIn, 50.0, rate, (size_t) rate / 2), 0.3);
    EXPECT_LT (harmonicDb (bass, 50.0, 3, (size_t) rate / 2), -45.0);
    EXPECT_LT (harmonicDb (bass, 50.0, 2, (size_t) rate / 2), -45.0);
    // 2 kHz is above it and saturates.
    EXPECT_GT (std::max (harmonicDb (run (2000.0, 0.5f), 2000.0, 3, (size_t) rate / 2), harmonicDb (run (2000.0, 0.5f), 2000.0, 2, (size_t) rate / 2)),
               -30.0);
}

TEST (Emberly, StyleSwitchCrossfadesWithoutAClick)
{
    // A steady tone, WARM, then HOT from the block at 0.5 s; a hard switch would jump by the models' difference.
    const auto input = stereoSine (500.0, 0.5f, 1.0);
    // Unbroken renders of the whole tone in one style, which line up sample for sample with the
    // switched render.
    const auto settle = [&] (int style) {
        auto runner = preparedRunner ("emberly", { { "style", style }, { "drive", 18.0 }, { "mix", 100.0 } });
        return runner.run (input)[0];
    };
    const auto warmOut = settle (heat::warm);
    const auto hotOut = settle (heat::hot);

    auto runner = preparedRunner ("emberly", { { "style", heat::warm }, { "drive", 18.0 }, { "mix", 100.0 } });
    const size_t half = (size_t) rate / 2;
    Channels first { { input[0].begin(), input[0].begin() + (long) half }, { input[1].begin(), input[1].begin() + (long) half } };
    Channels second { { input[0].begin() + (long) half, input[0].end() }, { input[1].begin() + (long) half, input[1].end() } };
    // One runner takes both halves without being prepared again, so its state carries over and the
    // style change is the only event at the join.
    auto out = runner.run (first)[0];
    runner.set ("style", heat::hot);
    const auto after = runner.run (second)[0];
    out.insert (out.end(), after.begin(), after.end());

    // A second difference stays small on a smooth wave and large at a step. The 500 Hz sine at 0.5
    // gives about 0.002, while a jump of 0.02 shows up almost in full. Starting at from + 2 keeps
    // every read inside the window.
    const auto largestSecondDifference = [] (const std::vector<float>& x, size_t from, size_t to) {
        double largest = 0.0;
        for (size_t n = from + 2; n < to; ++n)
            largest = std::max (largest, (double) std::abs (x[n] - 2.0f * x[n - 1] + x[n - 2]));
        return largest;
    };
    double modelsDiffer = 0.0;
    for (size_t n = half; n < half + 2400; ++n)
        modelsDiffer = std::max (modelsDiffer, (double) std::abs (warmOut[n] - hotOut[n]));
    ASSERT_GT (modelsDiffer, 0.02) << "the two styles must sound different for the test to mean anything";

    // The limit comes from both styles' own steady output, 100 ms of each, so their harmonics are
    // not mistaken for a click.
    const double steady = std::max (largestSecondDifference (warmOut, half - 4800, half), largestSecondDifference (hotOut, half, half + 4800));
    EXPECT_LT (largestSecondDifference (out, half - 100, half + 4800), steady * 1.25 + 1e-4);

    // Halfway through the 30 ms both models are heard; after it HOT alone, once the residual's 5 Hz DC
    // blocker has forgotten WARM's offset.
    const size_t middle = half + latency + 720;
    EXPECT_GT (std::abs (out[middle] - hotOut[middle]) + std::abs (out[middle] - warmOut[middle]), 0.0f);
    double late = 0.0;
    // 14400 samples are 300 ms. A first-order filter at 5 Hz has a time constant of about 32 ms,
    // so more than nine of them have passed.
    for (size_t n = half + 14400; n < out.size(); ++n)
        late = std::max (late, (double) std::abs (out[n] - hotOut[n]));
    // The limit scales with how far apart the two styles are, with a small floor for rounding.
    EXPECT_LT (late, 0.02 * modelsDiffer + 1e-4);
}

TEST (Emberly, IronStaysCloseToTheInputAboveTheBass)
{
    auto runner = preparedRunner ("emberly", { { "style", heat::iron }, { "drive", 0.0 }, { "mix", 100.0 } });
    const auto input = stereoSine (2000.0, 0.5f);
    const auto out = runner.run (input)[0];
    EXPECT_NEAR (measure::toneDb (out, 2000.0, rate, (size_t) rate / 2), measure::toneDb (input[0], 2000.0, rate, (size_t) rate / 2), 0.1);
    // -60 dB is a third harmonic at 0.1 % of the tone.
    EXPECT_LT (harmonicDb (out, 2000.0, 3, (size_t) rate / 2), -60.0);
}

TEST (Emberly, MonoIsTheMeanOfStereo)
{
    EngineRunner stereo ("emberly"), mono ("emberly");
    // Asymmetry and bias are set together with a high drive, so the comparison covers the model
    // where it treats the two polarities differently.
    for (auto* r : { &stereo, &mono })
        r->set ({ { "style", heat::hot }, { "drive", 15.0 }, { "asymmetry", 30.0 }, { "bias", 50.0 } });
    // Both runners must be prepared before the comparison, and they differ only in channel count;
    // a failure stops the test here.
    ASSERT_TRUE (stereo.prepare (rate, 2).wasOk());
    ASSERT_TRUE (mono.prepare (rate, 1).wasOk());
    expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (4096, 0.5f, 9));
}
