/*
 * Runs the two opto levellers through test tones and bursts and checks their settings, knob
 * curves, gain reduction, timing and output stages. The first two tests call the mapping and curve
 * functions directly, while the others build a runner with chosen settings and feed it audio.
 * Reduction is read from the meters that the runner keeps after a run, so the tone must be played
 * before they are read. Fresh runners are built for each setting or level, because the cell
 * remembers what it has heard. Settings not named in a test stay at their defaults.
 */
#include "Core/Leveler/LevelerEngine.h"
#include "core/dynamics/DynamicsMeasures.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;
// hfId tells these apart by their first letter, so another type starting with g would be given the
// valve unit's parameter id.
constexpr const char* levellers[] = { "glowlev", "steadylev" };

EngineRunner levellerWith (const char* type, ParameterSettings settings)
{
    return preparedRunner (type, settings, rate);
}

const char* hfId (const char* type) { return type[0] == 'g' ? "hf-emphasis" : "hf-contour"; }

/** Gain of a steady tone in dB, measured after the cell has settled (the valve cell has a 5 s stage). */
double toneGainDb (EngineRunner& runner, float amplitude, double frequency = 1000.0)
{
    // The runner keeps its meter readings after this call, so callers may drop the returned gain
    // and read lastMeters instead.
    return dynamics::toneGainDb (runner, amplitude, frequency, rate, 4);
}
} // namespace

TEST (Leveler, EachLayoutMapsToTheSharedRecord)
{
    // Values are matched to specs by position alone, so a row must follow the layout's order and
    // must not be longer than it.
    const auto normalisedRow = [] (const vantor::ParamSpecList& specs, std::initializer_list<double> plain) {
        std::vector<float> v;
        size_t i = 0;
        for (double p : plain)
            v.push_back (specs[i++].normalise (p));
        return v;
    };

    // "glowlev": peak reduction, gain, mode, hf, stereo behaviour, mix, trims, calibration, headroom.
    const auto valve = vantor::opto::valveSettingsFromParameters (
        normalisedRow (vantor::opto::valveParameterLayout(), { 62.0, 40.0, 1.0, 25.0, 1.0, 80.0, -3.0, 4.5, 6.0, -9.0 }), true);
    // Peak reduction and gain keep their 0 to 100 scale, while hf and mix become fractions: 25
    // turns into 0.25 and 80 into 0.8. The bypass flag comes from the second argument, not from
    // the row.
    EXPECT_NEAR (valve.peakReduction, 62.0f, 1e-4f);
    EXPECT_NEAR (valve.gain, 40.0f, 1e-4f);
    EXPECT_TRUE (valve.limit);
    EXPECT_NEAR (valve.hf, 0.25f, 1e-6f);
    EXPECT_FALSE (valve.linked); // "Dual mono"
    EXPECT_NEAR (valve.mix, 0.8f, 1e-6f);
    EXPECT_NEAR (valve.inputTrimDb, -3.0f, 1e-5f);
    EXPECT_NEAR (valve.outputTrimDb, 4.5f, 1e-5f);
    EXPECT_NEAR (valve.calibrationDb, 6.0f, 1e-5f);
    EXPECT_NEAR (valve.headroomDb, -9.0f, 1e-5f);
    EXPECT_TRUE (valve.bypass);

    // "steadylev" keeps mix last and has neither calibration nor headroom.
    const auto solid = vantor::opto::solidStateSettingsFromParameters (
        normalisedRow (vantor::opto::solidStateParameterLayout(), { 10.0, 70.0, 0.0, 90.0, 0.0, 12.0, -20.0, 30.0 }), false);
    EXPECT_NEAR (solid.peakReduction, 10.0f, 1e-4f);
    EXPECT_NEAR (solid.gain, 70.0f, 1e-4f);
    EXPECT_FALSE (solid.limit);
    EXPECT_NEAR (solid.hf, 0.9f, 1e-6f);
    EXPECT_TRUE (solid.linked);
    // The trims come before mix in this layout. Read in the valve order, the 12 meant for the
    // input trim would land in mix.
    EXPECT_NEAR (solid.inputTrimDb, 12.0f, 1e-5f);
    EXPECT_NEAR (solid.outputTrimDb, -20.0f, 1e-5f);
    EXPECT_NEAR (solid.mix, 0.3f, 1e-6f);
    // No value in the row feeds these two, so they must be exactly zero and not merely close.
    EXPECT_EQ (solid.calibrationDb, 0.0f);
    EXPECT_EQ (solid.headroomDb, 0.0f);
    EXPECT_FALSE (solid.bypass);
}

TEST (Leveler, KnobCurvesAreCalibrated)
{
    using vantor::opto::curveGain;
    for (const auto* voicing : { &vantor::opto::valveVoicing, &vantor::opto::solidStateVoicing })
    {
        // The layouts' default gain position is unity.
        EXPECT_NEAR (measure::toDb (curveGain (voicing->gainCurve, voicing->defaultGain)), 0.0, 0.02);
        // Below the first point the knob fades linearly to silence.
        const float first = voicing->gainCurve.positions[0];
        // The fade is linear in gain, not in dB: half the position gives half the gain, about 6 dB
        // less.
        EXPECT_NEAR (curveGain (voicing->gainCurve, 0.5f * first) / curveGain (voicing->gainCurve, first), 0.5f, 1e-6f);
        EXPECT_EQ (curveGain (voicing->gainCurve, 0.0f), 0.0f);
        EXPECT_NEAR (measure::toDb (curveGain (voicing->gainCurve, 100.0f)), voicing->gainCurve.levelsDb[7], 1e-4);
    }
    // Position 35 pins each unit's detector drive to a fixed level, so an edit to either table
    // that moves this point shows up here.
    EXPECT_NEAR (measure::toDb (curveGain (vantor::opto::valveVoicing.peakReductionCurve, 35.0f)), 16.85, 0.01);
    EXPECT_NEAR (measure::toDb (curveGain (vantor::opto::solidStateVoicing.peakReductionCurve, 35.0f)), 8.12, 0.01);
}

TEST (Leveler, FeedbackLevellingRaisesTheOutputLessThanTheInput)
{
    struct Case { const char* type; double peakReduction; };
    for (const auto& c : { Case { "glowlev", 35.0 }, { "glowlev", 70.0 }, { "steadylev", 50.0 }, { "steadylev", 70.0 } })
    {
        double previousGain = 1.0;
        // Starting below zero lets the first level pass the strict comparison even if it causes no
        // reduction at all.
        double previousReduction = -1.0;
        // The amplitudes are 10 dB apart, which is the 10.0 used for the output rise below.
        for (float amplitude : { 0.1f, 0.316f, 1.0f })
        {
            auto runner = levellerWith (c.type, { { "peak-reduction", c.peakReduction } });
            const double gain = toneGainDb (runner, amplitude);
            const double reduction = runner.lastMeters.gainReductionDb;
            EXPECT_NEAR (gain, -reduction, 0.1) << c.type; // the meter shows what the tone loses
            EXPECT_GT (reduction, previousReduction) << c.type << " " << amplitude;
            // The rise is compared once the previous level was already being reduced; before that
            // the output may follow the input by nearly the full 10 dB. If the gain goes from -2
            // to -7 dB, the output rises by 10 - 7 + 2 = 5 dB. This guard also keeps the starting
            // value of previousGain out of the sum.
            if (previousReduction > 0.5)
            {
                // +10 dB in: the output still rises (the detector hears the reduced signal), but by less.
                const double outputRise = 10.0 + gain - previousGain;
                EXPECT_GT (outputRise, 0.5) << c.type << " " << amplitude;
                EXPECT_LT (outputRise, 8.0) << c.type << " " << amplitude;
            }
            previousGain = gain;
            previousReduction = reduction;
        }
    }
}

TEST (Leveler, KnobsAtZeroLeaveNoReductionOrNoSignal)
{
    for (const char* type : levellers)
    {
        // The default gain position is unity, so with no detector drive even a full-scale tone
        // must pass at 0 dB.
        auto noDrive = levellerWith (type, { { "peak-reduction", 0.0 } });
        EXPECT_NEAR (toneGainDb (noDrive, 1.0f), 0.0, 0.05) << type;
        EXPECT_LT (noDrive.maxGainReductionDb, 1e-6f) << type;

        auto noGain = levellerWith (type, { { "gain", 0.0 } });
        const auto out = noGain.run (signals::onChannels (signals::sine (1000.0, rate, 9600, 0.5f), 2));
        // The first 0.1 s is left out of the check; after it the output must be exactly zero, not
        // just quiet.
        EXPECT_EQ (measure::peak (out[0], 4800), 0.0f) << type;
    }
}

TEST (Leveler, LimitModeReducesMoreOnlyAtHighLevels)
{
    for (const char* type : levellers)
    {
        // extra just selects which bound applies: above zero asks for more than 5 dB of added
        // reduction, and zero allows less than 1.5 dB. Its size is not compared with anything.
        for (auto [amplitude, extra] : { std::pair { 0.1f, 0.0 }, { 1.0f, 0.4 } })
        {
            auto compress = levellerWith (type, { { "peak-reduction", 70.0 }, { "mode", 0 } });
            auto limit = levellerWith (type, { { "peak-reduction", 70.0 }, { "mode", 1 } });
            toneGainDb (compress, amplitude);
            toneGainDb (limit, amplitude);
            const double difference = limit.lastMeters.gainReductionDb - compress.lastMeters.gainReductionDb;
            if (extra > 0.0)
                EXPECT_GT (difference, 5.0) << type;
            else
                EXPECT_LT (difference, 1.5) << type;
        }
    }
}

TEST (Leveler, AttackIsQuickAndReleaseDependsOnTheProgramme)
{
    for (const char* type : levellers)
    {
        double release10[2] {};
        double attack90 = 0.0;
        int i = 0;
        // A burst of 0.1 s and one of 5 s; their order fixes which slot of release10 each one
        // fills.
        for (int burst : { 4800, (int) rate * 5 })
        {
            auto runner = levellerWith (type, { { "peak-reduction", 60.0 } });
            runner.run (dynamics::loudBurst (burst, (int) rate * 10));
            const auto timing = dynamics::burstTiming (runner.gainReductionPerChunk, 4800, burst);
            // Overwritten on each pass, so the attack checked below belongs to the 5 s burst.
            attack90 = timing.attack90Ms;
            release10[i++] = timing.release10Ms;
        }
        EXPECT_LT (attack90, 30.0) << type;
        EXPECT_GT (release10[0], 150.0) << type;              // hundreds of ms after a short burst...
        // Together with the bound above, this asks for at least 375 ms after the long burst.
        EXPECT_GT (release10[1], 2.5 * release10[0]) << type; // ...seconds after a long one
    }
}

TEST (Leveler, StereoBehaviourLinksOrSeparatesTheChannels)
{
    for (const char* type : levellers)
    {
        for (auto [behaviour, linked] : { std::pair { 0, true }, { 1, false } })
        {
            auto runner = levellerWith (type, { { "peak-reduction", 70.0 }, { "stereo-behavior", behaviour } });
            const auto loud = signals::sine (1000.0, rate, (int) rate * 4, 0.5f);
            // 40 dB below the loud side, so reduction seen on this channel when linked must come
            // from the other one.
            const auto quiet = signals::sine (1000.0, rate, (int) rate * 4, 0.005f);
            const auto out = runner.run ({ loud, quiet });
            const size_t from = (size_t) rate * 3;
            // Measured over the last second, after three seconds for the cell to settle. The
            // default gain is unity, so the level change equals the reduction: more than 8 dB when
            // linked, less than 1 dB when separate.
            const double rightGain = measure::toneDb (out[1], 1000.0, rate, from) - measure::toneDb (quiet, 1000.0, rate, from);
            if (linked)
                EXPECT_LT (rightGain, -8.0) << type;
            else
                EXPECT_GT (rightGain, -1.0) << type;
        }
    }
}

TEST (Leveler, HfAmountTakesTheLowsOutOfTheDetector)
{
    for (const char* type : levellers)
    {
        auto flat = levellerWith (type, {});
        auto emphasised = levellerWith (type, { { hfId (type), 100.0 } });
        // Both runners hear the same 100 Hz tone at default peak reduction, so the HF amount is
        // the sole difference between them.
        toneGainDb (flat, 0.5f, 100.0);
        toneGainDb (emphasised, 0.5f, 100.0);
        EXPECT_GT (flat.lastMeters.gainReductionDb, 3.0f) << type;
        EXPECT_LT (emphasised.lastMeters.gainReductionDb, 0.1f) << type;

        // High tones keep driving the detector.
        auto high = levellerWith (type, { { hfId (type), 100.0 } });
        toneGainDb (high, 0.5f, 8000.0);
        EXPECT_GT (high.lastMeters.gainReductionDb, 2.0f) << type;
    }
}

TEST (Leveler, ValveCalibrationAndHeadroomMoveTheDetector)
{
    auto plain = levellerWith ("glowlev", {});
    auto hot = levellerWith ("glowlev", { { "calibration", 12.0 } });
    auto roomy = levellerWith ("glowlev", { { "headroom", 12.0 } });
    for (auto* runner : { &plain, &hot, &roomy })
        toneGainDb (*runner, 0.3f);
    // The bounds are well under the 12 dB setting because the detector hears the reduced signal,
    // so part of a level change is taken back by the cell.
    EXPECT_GT (hot.lastMeters.gainReductionDb, plain.lastMeters.gainReductionDb + 5.0f);
    EXPECT_LT (roomy.lastMeters.gainReductionDb, plain.lastMeters.gainReductionDb - 3.0f);

    // Headroom moves gain from the input to the output: a quiet tone comes out at the same level.
    auto quietPlain = levellerWith ("glowlev", { { "peak-reduction", 0.0 } });
    // Peak reduction is at zero so that the cell cannot hide a mismatch between the gain removed
    // at the input and the gain restored at the output.
    auto quietRoomy = levellerWith ("glowlev", { { "peak-reduction", 0.0 }, { "headroom", 12.0 } });
    EXPECT_NEAR (toneGainDb (quietRoomy, 0.01f), toneGainDb (quietPlain, 0.01f), 0.05);
}

TEST (Leveler, TheTwoOutputAmplifiersDifferInCharacter)
{
    // The valve stage is biased (even harmonics) and has a soft ceiling; the solid-state clipper is symmetric.
    const auto run = [] (const char* type, double gainPosition) {
        // With no peak reduction the cell stays idle, and what is heard is the output amplifier
        // alone.
        auto runner = levellerWith (type, { { "peak-reduction", 0.0 }, { "gain", gainPosition } });
        return runner.run (signals::onChannels (signals::sine (1000.0, rate, (int) rate, 1.0f), 2))[0];
    };
    const auto secondHarmonic = [] (const std::vector<float>& out) {
        // Taken relative to the fundamental, so the gain of each unit cancels out. The first half
        // second is skipped.
        return measure::toneDb (out, 2000.0, rate, 24000) - measure::toneDb (out, 1000.0, rate, 24000);
    };
    // 40 dB means a second harmonic share at least 100 times larger in the valve unit.
    EXPECT_GT (secondHarmonic (run ("glowlev", 21.1)), secondHarmonic (run ("steadylev", 46.5)) + 40.0);

    // 37.7 dB of makeup into the valve stage: the ceiling holds the output near 1.6.
    EXPECT_LT (measure::peak (run ("glowlev", 100.0), 24000), 2.0f);
}
