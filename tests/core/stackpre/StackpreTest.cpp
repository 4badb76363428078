#include "Core/Stackpre/StackpreEngine.h"
#include "core/tone/ToneMeasures.h"
#include "framework/ModuleCatalogue.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vantor::test;
using tone::toDb;
namespace brickwell = vantor::brickwell;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 47;

/** Gain in dB of a steady sine through stackpre with the settings. */
double gainDb (ParameterSettings settings, double hz, float amplitude = 0.05f)
{
    auto runner = preparedRunner ("stackpre", settings, rate);
    const double settle = std::max (0.4, 6.0 / hz);
    const int length = (int) ((settle + std::max (0.25, 8.0 / hz)) * rate) + 64;
    const auto input = signals::sine (hz, rate, length, amplitude);
    const auto out = runner.run (signals::onChannels (input, 2))[0];
    const auto from = (size_t) (settle * rate);
    return toDb (tone::amplitudeOf (out, hz, rate, from) / tone::amplitudeOf (input, hz, rate, from));
}

/** What the settings change at hz against the defaults (every band at 0 dB). */
double responseDb (ParameterSettings settings, double hz) { return gainDb (settings, hz) - gainDb ({}, hz); }

/** Runs the input, changing parameters before the chunks that start at the given samples. */
std::vector<float> runWithChanges (EngineRunner& runner, const std::vector<float>& input,
                                   const std::vector<std::pair<size_t, std::pair<const char*, double>>>& changes)
{
    std::vector<float> out;
    size_t start = 0;
    auto segment = [&] (size_t end) {
        Channels part { { input.begin() + (long) start, input.begin() + (long) end } };
        part.push_back (part[0]);
        const auto done = runner.run (part)[0];
        out.insert (out.end(), done.begin(), done.end());
        start = end;
    };
    for (const auto& [at, change] : changes)
    {
        segment (at);
        runner.set (change.first, change.second);
    }
    segment (input.size());
    return out;
}
} // namespace

TEST (Stackpre, MapsEachParameterByNameOneRowAtATime)
{
    // The record's fields are not in the layout's order (the impedance switch sits by the input): a mapper
    // reading by position would land rows in the wrong fields.
    const auto defaults = brickwell::settingsFromParameters (vantor::defaultParameters ("stackpre"), false);
    EXPECT_EQ (defaults.input, brickwell::line);
    EXPECT_EQ (defaults.inputGainStep, 2);
    EXPECT_TRUE (defaults.eq);
    EXPECT_EQ (defaults.midFrequency, 3);
    EXPECT_EQ (defaults.lowFrequency, 3);

    struct Row
    {
        const char* id;
        double plain;
        std::function<void (brickwell::Settings&)> expect; // writes the expected value into a copy of the defaults
    };
    const Row rows[] = {
        { "input", 1, [] (auto& s) { s.input = brickwell::mic; } },
        { "input-gain", 13, [] (auto& s) { s.inputGainStep = 13; } },
        { "pad", 1, [] (auto& s) { s.pad = true; } },
        { "eq", 0, [] (auto& s) { s.eq = false; } },
        { "phase", 1, [] (auto& s) { s.phaseInverted = true; } },
        { "high-gain", -9.5, [] (auto& s) { s.highGainDb = -9.5f; } },
        { "mid-frequency", 6, [] (auto& s) { s.midFrequency = 6; } },
        { "mid-gain", 12.25, [] (auto& s) { s.midGainDb = 12.25f; } },
        { "low-frequency", 1, [] (auto& s) { s.lowFrequency = 1; } },
        { "low-gain", 7.0, [] (auto& s) { s.lowGainDb = 7.0f; } },
        { "high-pass", 4, [] (auto& s) { s.highPass = 4; } },
        { "output", -17.0, [] (auto& s) { s.outputDb = -17.0f; } },
        { "headroom", 5.5, [] (auto& s) { s.headroomDb = 5.5f; } },
        { "mic-z", 1, [] (auto& s) { s.micLowImpedance = true; } },
    };
    for (const auto& row : rows)
    {
        EngineRunner runner ("stackpre");
        runner.set (row.id, row.plain);
        auto mapped = brickwell::settingsFromParameters (runner.parameters(), false);
        auto expected = defaults;
        row.expect (expected);
        // Continuous values come through the layout's range: compare them closely, then exactly as the rest.
        for (auto field : { &brickwell::Settings::highGainDb, &brickwell::Settings::midGainDb, &brickwell::Settings::lowGainDb,
                            &brickwell::Settings::outputDb, &brickwell::Settings::headroomDb })
        {
            EXPECT_NEAR (mapped.*field, expected.*field, 1e-5f) << row.id;
            mapped.*field = expected.*field;
        }
        EXPECT_EQ (mapped, expected) << row.id;
    }
}

TEST (Stackpre, InputGainStagesFollowTheSteps)
{
    struct Case
    {
        const char* name;
        ParameterSettings settings;
        double db; // against LINE "0 dB"
    };
    const Case cases[] = {
        { "LINE -10 dB", { { "input-gain", 0 } }, -10.0 },
        { "LINE +20 dB", { { "input-gain", 6 } }, 20.0 },
        { "LINE +80 dB plays at +20 dB", { { "input-gain", 18 } }, 20.0 },
        { "LINE ignores the pad and the impedance", { { "input-gain", 4 }, { "pad", 1 }, { "mic-z", 1 } }, 10.0 },
        { "MIC -10 dB plays at +20 dB", { { "input", 1 }, { "input-gain", 0 } }, 20.0 },
        { "MIC +50 dB", { { "input", 1 }, { "input-gain", 12 } }, 50.0 },
        { "MIC +80 dB with the pad", { { "input", 1 }, { "input-gain", 18 }, { "pad", 1 } }, 60.0 },
        { "MIC +40 dB on LO", { { "input", 1 }, { "input-gain", 10 }, { "mic-z", 1 } }, 40.0 + toDb (0.75) },
    };
    // A quiet 1 kHz tone, so even +80 dB stays below the clip; the MIC input coupling differs slightly from LINE's.
    const double reference = gainDb ({}, 1000.0, 1.0e-5f);
    for (const auto& c : cases)
    {
        EngineRunner probe ("stackpre");
        probe.set (c.settings);
        EXPECT_NEAR (brickwell::inputGain (brickwell::settingsFromParameters (probe.parameters(), false)), std::pow (10.0, c.db / 20.0),
                     1e-6 * std::pow (10.0, c.db / 20.0))
            << c.name;
        EXPECT_NEAR (gainDb (c.settings, 1000.0, 1.0e-5f) - reference, c.db, 0.1) << c.name;
    }
}

TEST (Stackpre, PhaseInvertsThroughSilence)
{
    const auto input = signals::sine (1000.0, rate, (int) rate, 0.1f);
    auto normal = preparedRunner ("stackpre", {});
    auto inverted = preparedRunner ("stackpre", { { "phase", 1 } });
    const auto a = normal.run (signals::onChannels (input, 2))[0];
    const auto b = inverted.run (signals::onChannels (input, 2))[0];
    for (size_t n = 4800; n < a.size(); ++n)
        ASSERT_NEAR (b[n], -a[n], 1e-6f) << n;

    // Switched while playing, the polarity turns over 30 ms and passes through silence half way.
    auto runner = preparedRunner ("stackpre", {});
    const auto out = runWithChanges (runner, input, { { 24000, { "phase", 1 } } });
    const double steady = tone::amplitudeOf (out, 1000.0, rate, 19200, 12.0);
    const double halfway = tone::amplitudeOf (out, 1000.0, rate, 24000 + latency + 720 - 24, 1.0);
    EXPECT_LT (halfway, 0.15 * steady);
    EXPECT_LT (tone::largestSecondDifference (out, 23900, 26000), 1.2 * tone::largestSecondDifference (out, 19200, 23900));
    for (size_t n = 30000; n < out.size(); ++n)
        ASSERT_NEAR (out[n], b[n], 1e-5f) << n;
}

TEST (Stackpre, EqualiserBandsReachTheirLevels)
{
    // At 0 dB the bands are identities; mid 1.6 kHz and low 110 Hz (the defaults) have identity networks too.
    for (const double hz : { 50.0, 300.0, 1600.0, 6000.0 })
        EXPECT_NEAR (responseDb ({ { "eq", 0 } }, hz), 0.0, 1.0) << "EQ OFF against flat bands (less the output network) at " << hz;

    struct Case
    {
        const char* name;
        ParameterSettings settings;
        double hz;
        double low, high; // expected range in dB
    };
    const Case cases[] = {
        { "high shelf +16", { { "high-gain", 16.0 } }, 15000.0, 14.0, 20.0 },
        { "high shelf -16", { { "high-gain", -16.0 } }, 15000.0, -20.0, -13.0 },
        { "high shelf leaves the bass", { { "high-gain", 16.0 } }, 60.0, -0.5, 1.0 },
        { "mid +18 at 1.6 kHz", { { "mid-gain", 18.0 } }, 1530.0, 15.0, 19.0 },
        { "mid -18 at 1.6 kHz", { { "mid-gain", -18.0 } }, 1530.0, -19.0, -15.0 },
        { "mid OFF ignores its gain", { { "mid-frequency", 0 }, { "mid-gain", 18.0 } }, 1530.0, -1.0, 1.0 },
        { "mid +18 at 4.8 kHz", { { "mid-frequency", 5 }, { "mid-gain", 18.0 } }, 5000.0, 12.0, 20.0 },
        { "low +16 near DC", { { "low-gain", 16.0 } }, 20.0, 14.0, 17.0 },
        { "low -16 near DC", { { "low-gain", -16.0 } }, 20.0, -17.0, -14.0 },
        { "low OFF ignores its gain", { { "low-frequency", 0 }, { "low-gain", 16.0 } }, 20.0, -0.5, 0.5 },
        { "low +16 leaves the treble", { { "low-gain", 16.0 } }, 8000.0, -1.0, 1.0 },
        { "high pass 300 Hz at 50 Hz", { { "high-pass", 4 } }, 50.0, -60.0, -15.0 },
        { "high pass 300 Hz passes 5 kHz", { { "high-pass", 4 } }, 5000.0, -1.0, 1.0 },
        { "EQ OFF switches the high pass off", { { "high-pass", 4 }, { "eq", 0 } }, 50.0, -0.5, 0.5 },
    };
    for (const auto& c : cases)
    {
        const double db = responseDb (c.settings, c.hz);
        EXPECT_GE (db, c.low) << c.name;
        EXPECT_LE (db, c.high) << c.name;
    }

    // Near DC the low section's boost and cut are inverses (its band is 1 there in both directions).
    for (const double gain : { 8.0, 16.0 })
        EXPECT_NEAR (responseDb ({ { "low-gain", gain } }, 20.0) + responseDb ({ { "low-gain", -gain } }, 20.0), 0.0, 0.5) << gain;
    // The mid networks of the other frequencies shape the response even at 0 dB.
    EXPECT_GT (std::abs (responseDb ({ { "mid-frequency", 4 } }, 3000.0)), 0.05);
}

TEST (Stackpre, ConstantInputIsRemoved)
{
    for (const int input : { 0, 1 })
    {
        auto runner = preparedRunner ("stackpre", { { "input", input }, { "input-gain", input == 1 ? 6 : 2 } });
        const auto out = runner.run (signals::onChannels (std::vector<float> ((size_t) rate * 3, 0.5f), 2))[0];
        EXPECT_GT (measure::peak (out), 0.1f) << "the step comes through first";
        EXPECT_LT (measure::peak (out, (size_t) rate * 2), 1.0e-3f) << "input " << input;
    }
}

TEST (Stackpre, SwitchedChoicesCrossfadeAndASecondChangeWaits)
{
    // Mid +18: at 1.6 kHz the 4.8 kHz tone is hardly boosted; at 4.8 kHz it is; at 0.36 kHz neither is.
    const auto tone48 = signals::sine (4800.0, rate, (int) rate, 0.05f);
    const size_t change = 24000;
    auto runner = preparedRunner ("stackpre", { { "mid-gain", 18.0 } });
    // To 4.8 kHz, and one block later (inside the 30 ms crossfade) on to 0.36 kHz.
    const auto out = runWithChanges (runner, tone48, { { change, { "mid-frequency", 5 } }, { change + 64, { "mid-frequency", 1 } } });

    const auto level = [&] (size_t from) { return toDb (tone::amplitudeOf (out, 4800.0, rate, from, 24.0)); };
    const double before = level (change - 2400);
    const double atFourPointEight = level (change + latency + 1400); // 29 ms in: the first crossfade has nearly ended
    const double settled = level (change + 9600);
    EXPECT_GT (atFourPointEight, before + 8.0) << "the first change played out rather than being cut short";
    EXPECT_LT (settled, atFourPointEight - 8.0) << "the queued change followed";

    // It lands where a fresh engine at 0.36 kHz is.
    auto fresh = preparedRunner ("stackpre", { { "mid-gain", 18.0 }, { "mid-frequency", 1 } });
    const auto reference = fresh.run (signals::onChannels (tone48, 2))[0];
    for (size_t n = change + 9600; n < out.size(); ++n)
        ASSERT_NEAR (out[n], reference[n], 1e-4f) << n;

    // No click on the way: on a 100 Hz tone, whose own second difference is tiny, a jump stands out (a switch
    // without the crossfade reaches several hundred times the steady value; the freshly started idle set
    // rings a little under its fade).
    auto bass = preparedRunner ("stackpre", { { "mid-gain", 18.0 } });
    const auto low = runWithChanges (bass, signals::sine (100.0, rate, (int) rate, 0.1f),
                                     { { change, { "mid-frequency", 5 } }, { change + 64, { "mid-frequency", 1 } } });
    const double steady = std::max (tone::largestSecondDifference (low, change - 4800, change), tone::largestSecondDifference (low, change + 9600, change + 14400));
    EXPECT_LT (tone::largestSecondDifference (low, change, change + 9600), 10.0 * steady);
}

TEST (Stackpre, HeadroomMovesTheClipsNotTheLevel)
{
    for (const double headroom : { -12.0, 12.0 })
        EXPECT_NEAR (responseDb ({ { "headroom", headroom } }, 1000.0), 0.0, 0.05) << headroom;

    const auto thirdHarmonicDb = [] (double headroom) {
        auto runner = preparedRunner ("stackpre", { { "headroom", headroom }, { "input-gain", 6 } });
        const auto out = runner.run (signals::onChannels (signals::sine (1000.0, rate, (int) rate, 0.1f), 2))[0];
        return toDb (tone::amplitudeOf (out, 3000.0, rate, 24000) / tone::amplitudeOf (out, 1000.0, rate, 24000));
    };
    // (Far below the clips the transformer's small-signal term dominates, so only the loud end is compared.)
    EXPECT_GT (thirdHarmonicDb (12.0), thirdHarmonicDb (0.0) + 6.0);
    EXPECT_GT (thirdHarmonicDb (12.0), thirdHarmonicDb (-12.0) + 6.0);
}

TEST (Stackpre, MonoIsTheMeanOfStereo)
{
    EngineRunner stereo ("stackpre"), mono ("stackpre");
    for (auto* r : { &stereo, &mono })
        r->set ({ { "input-gain", 8 }, { "high-gain", 6.0 }, { "low-gain", -9.0 }, { "mid-gain", 4.0 }, { "high-pass", 2 } });
    ASSERT_TRUE (stereo.prepare (rate, 2).wasOk());
    ASSERT_TRUE (mono.prepare (rate, 1).wasOk());
    expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (4096, 0.5f, 9));
}
