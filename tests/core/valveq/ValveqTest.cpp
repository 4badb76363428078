/*
 * Measures the Valveq equaliser with steady sines and compares the levels with the depths its
 * calibration is meant to reach. gainDb plays one tone through a prepared runner and takes output
 * over input amplitude; responseDb subtracts the same measurement at default settings, so the
 * fixed response of the amplifier and transformer drops out and only the knobs remain. Tests that
 * need the knob calibration read it from one shared, prepared engine instead. The linear checks
 * rely on a quiet tone, while the drive test uses a loud one to raise harmonics.
 */
#include "Core/Valveq/ValveqEngine.h"
#include "framework/ModuleCatalogue.h"
#include "core/tone/ToneMeasures.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vantor::test;
namespace valveq = vantor::valveq;

namespace
{
constexpr double rate = 96000.0; // no oversampling: the working rate is the host rate
constexpr float quiet = 0.05f;   // the amplifier and transformer stay linear

// With cycles at 0 the helper picks a quarter second of whole cycles, but at least four: 250
// cycles at 1 kHz, 4 cycles (0.4 s) at 10 Hz. It reads onwards from the start sample without a
// bounds check, so the caller must supply that many samples.
double amplitudeOf (const std::vector<float>& x, double hz, size_t from, double cycles = 0.0)
{
    return tone::amplitudeOf (x, hz, rate, from, cycles);
}

/** Gain in dB of a quiet steady sine through valveq with the settings. */
double gainDb (ParameterSettings settings, double hz, float amplitude = quiet)
{
    auto runner = preparedRunner ("valveq", settings, rate);
    const double settle = std::max (0.5, 8.0 / hz); // the 10 Hz transformer and 5 Hz DC blocker settle first
    // The stretch after settling must hold the whole correlation window. At 10 Hz it is 0.8 s, of
    // which four cycles (0.4 s) are read; at 1 kHz the window fills the 0.25 s exactly, and the 64
    // extra samples leave room for rounding.
    const int length = (int) ((settle + std::max (0.25, 8.0 / hz)) * rate) + 64;
    const auto input = signals::sine (hz, rate, length, amplitude);
    const auto out = runner.run (signals::onChannels (input, 2))[0];
    const auto from = (size_t) (settle * rate);
    return 20.0 * std::log10 (amplitudeOf (out, hz, from) / amplitudeOf (input, hz, from));
}

/** The response change the equaliser's knobs make at hz, against every knob at 0. */
double responseDb (ParameterSettings settings, double hz) { return gainDb (settings, hz) - gainDb ({}, hz); }

const valveq::Engine& preparedEngine()
{
    // Built on the first call and shared from then on. Callers get a const reference and only read
    // its knob tables, so the tests do not affect one another through it.
    static const valveq::Engine engine = [] {
        valveq::Engine e;
        e.prepare (rate, 2, true);
        return e;
    }();
    return engine;
}
} // namespace

// Each row changes one parameter, checks the field it should land in, then puts that field back to
// its default and compares the whole record. A parameter that also reached a second field fails
// that last comparison even though its own field is right.
TEST (Valveq, MapsEachParameterByName)
{
    struct Row
    {
        const char* id;
        double plain;
        float valveq::Settings::*field;
    };
    const Row rows[] = {
        { "low-boost", 3.5, &valveq::Settings::lowBoost },       { "low-atten", 7.25, &valveq::Settings::lowAtten },
        { "high-boost", 9.0, &valveq::Settings::highBoost },     { "bandwidth", 1.5, &valveq::Settings::bandwidth },
        { "high-atten", 2.0, &valveq::Settings::highAtten },     { "input-trim", -13.0, &valveq::Settings::inputTrimDb },
        { "output-trim", 21.0, &valveq::Settings::outputTrimDb }, { "headroom", -4.5, &valveq::Settings::headroomDb },
    };
    const auto defaults = valveq::settingsFromParameters (vantor::defaultParameters ("valveq"), false);
    EXPECT_EQ (defaults, valveq::Settings {});
    for (const auto& row : rows)
    {
        EngineRunner runner ("valveq");
        runner.set (row.id, row.plain);
        auto s = valveq::settingsFromParameters (runner.parameters(), false);
        EXPECT_NEAR (s.*row.field, row.plain, 1e-5) << row.id;
        s.*row.field = defaults.*row.field;
        EXPECT_EQ (s, defaults) << row.id << " reached another field";
    }
    struct Choice
    {
        const char* id;
        int index;
        int valveq::Settings::*field;
    };
    for (const auto& c : { Choice { "low-frequency", 3, &valveq::Settings::lowFrequency }, Choice { "high-frequency", 6, &valveq::Settings::highFrequency },
                           Choice { "atten-frequency", 0, &valveq::Settings::attenFrequency } })
    {
        EngineRunner runner ("valveq");
        runner.set (c.id, c.index);
        auto s = valveq::settingsFromParameters (runner.parameters(), false);
        EXPECT_EQ (s.*c.field, c.index) << c.id;
        s.*c.field = defaults.*c.field;
        EXPECT_EQ (s, defaults) << c.id << " reached another field";
    }
    EngineRunner off ("valveq");
    off.set ("eq-in", 0);
    const auto s = valveq::settingsFromParameters (off.parameters(), true);
    EXPECT_FALSE (s.eqIn);
    EXPECT_TRUE (s.bypass);
}

TEST (Valveq, KnobsAtZeroAreFlat)
{
    // responseDb subtracts this very curve, so a default response that is not flat would go
    // unnoticed in the tests built on it.
    for (const double hz : { 20.0, 60.0, 200.0, 1000.0, 4000.0, 10000.0 })
        EXPECT_NEAR (gainDb ({}, hz), 0.0, 0.3) << hz;
    EXPECT_NEAR (gainDb ({}, 18000.0), 0.0, 0.8) << "the output section's gentle roll-off";
    // Switching the equaliser out leaves the response where it was, give or take that roll-off.
    for (const double hz : { 60.0, 1000.0, 10000.0 })
        EXPECT_NEAR (gainDb ({ { "eq-in", 0 } }, hz), gainDb ({}, hz), 0.3) << hz;
}

TEST (Valveq, FullKnobsReachTheirCalibratedDepths)
{
    const auto& knobs = preparedEngine().knobTables();
    EXPECT_NEAR (valveq::knobPosition (knobs.lowBoost, 10.0), 5.581, 0.01);
    EXPECT_NEAR (valveq::knobPosition (knobs.lowAtten, 10.0), 6.292, 0.01);
    EXPECT_NEAR (valveq::knobPosition (knobs.highBoost, 10.0), 7.631, 0.01);
    EXPECT_NEAR (valveq::knobPosition (knobs.highAtten, 10.0), 6.986, 0.01);
    for (const auto* table : { &knobs.lowBoost, &knobs.lowAtten, &knobs.highBoost, &knobs.highAtten })
    {
        // Knob 0 must give position 0 exactly, or a knob at rest would still act. Equal neighbours
        // are allowed but a step back is not, as it would make a knob turned up act less.
        EXPECT_EQ ((*table)[0], 0.0);
        for (size_t i = 1; i < table->size(); ++i)
            EXPECT_GE ((*table)[i], (*table)[i - 1]) << "a calibration runs one way";
    }

    // The section's own resonance, the root of den0 in Hz, is where its bell is highest; a round
    // 8000 Hz could miss the top.
    const double peakHz = std::sqrt (valveq::highBoostSection (valveq::knobPosition (knobs.highBoost, 10.0), 0.0).den0);
    struct Case
    {
        const char* name;
        ParameterSettings settings;
        double hz;
        double db;
    };
    // The 100 CPS cases expect the 60 CPS depth at 10 Hz times a factor: 16.4 Hz for the boost and
    // 17.7 Hz for the attenuation. The two high cases set no frequency choice, so they hold only
    // while the parameter defaults select 8 KCS and 10 KCS.
    const Case cases[] = {
        { "low boost at 60 CPS", { { "low-frequency", 2 }, { "low-boost", 10.0 } }, 10.0, 13.5 },
        { "low atten at 60 CPS", { { "low-frequency", 2 }, { "low-atten", 10.0 } }, 10.0, -17.5 },
        { "low boost at 100 CPS, moved in frequency", { { "low-frequency", 3 }, { "low-boost", 10.0 } }, 10.0 * 1.6435587, 13.5 },
        { "low atten at 100 CPS, moved in frequency", { { "low-frequency", 3 }, { "low-atten", 10.0 } }, 10.0 * 1.7671968, -17.5 },
        { "high boost at 8 KCS, narrow", { { "high-boost", 10.0 }, { "bandwidth", 0.0 } }, peakHz, 18.0 },
        { "high atten at 10 KCS", { { "high-atten", 10.0 } }, 20000.0, -16.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (responseDb (c.settings, c.hz), c.db, 0.5) << c.name;

    // Half the knob is part of the way, in the network's own dB shape.
    const double half = responseDb ({ { "low-frequency", 2 }, { "low-boost", 5.0 } }, 10.0);
    EXPECT_GT (half, 2.0);
    EXPECT_LT (half, 12.0);
}

TEST (Valveq, HighBoostHasTheSameDepthAtEveryFrequency)
{
    // Each choice's peak resonates at the root of its table's a0, at Bandwidth 0 and 10.
    const double a0[7][2] = { { 8689167.6, 8700796.8 }, { 16758768, 16808800 }, { 24940529, 25014490 }, { 62795462, 63472123 },
                              { 97054501, 99616279 }, { 1.4163449e+08, 1.4519638e+08 }, { 2.370665e+08, 2.3900372e+08 } };
    const auto& knobs = preparedEngine().knobTables();
    for (const double knob : { 5.0, 10.0 })
        for (const int wide : { 0, 1 })
        {
            const double bandwidth = wide * 10.0;
            const auto reference = valveq::highBoostSection (valveq::knobPosition (knobs.highBoost, knob), bandwidth);
            const double depth = valveq::levelDb (reference, std::sqrt (reference.den0));
            ASSERT_GT (depth, 1.0);
            // The seven choices share the depth of the one reference section. The a0 values are
            // squares of frequencies in Hz, so choice 0 at Bandwidth 0 is probed at the root of
            // 8689167.6, about 2948 Hz.
            for (int choice = 0; choice < 7; ++choice)
                EXPECT_NEAR (responseDb ({ { "high-frequency", choice }, { "high-boost", knob }, { "bandwidth", bandwidth } },
                                         std::sqrt (a0[choice][wide])),
                             depth, 0.8)
                    << "choice " << choice << " knob " << knob << " bandwidth " << bandwidth;
        }
}

TEST (Valveq, SectionsInteract)
{
    // At 60 CPS the attenuation corner follows the boost: the two together are not the sum of each alone.
    const ParameterSettings boost { { "low-frequency", 2 }, { "low-boost", 10.0 } };
    const ParameterSettings atten { { "low-frequency", 2 }, { "low-atten", 10.0 } };
    const ParameterSettings both { { "low-frequency", 2 }, { "low-boost", 10.0 }, { "low-atten", 10.0 } };
    // Independent sections in series would add in dB and leave 0 here. The sign is dropped, so the
    // check asks for an interaction of more than 1 dB, not for its direction.
    for (const double hz : { 10.0, 40.0, 100.0 })
        EXPECT_GT (std::abs (responseDb (both, hz) - responseDb (boost, hz) - responseDb (atten, hz)), 1.0) << hz;

    // The high boost reshapes the high attenuation the same way.
    const ParameterSettings highBoost { { "high-boost", 10.0 } };
    const ParameterSettings highAtten { { "high-atten", 10.0 } };
    const ParameterSettings highBoth { { "high-boost", 10.0 }, { "high-atten", 10.0 } };
    for (const double hz : { 6000.0, 10000.0 })
        EXPECT_GT (std::abs (responseDb (highBoth, hz) - responseDb (highBoost, hz) - responseDb (highAtten, hz)), 1.5) << hz;
}

TEST (Valveq, HeadroomMovesTheDriveNotTheLevel)
{
    for (const double headroom : { -12.0, 12.0 })
        EXPECT_NEAR (gainDb ({ { "headroom", headroom } }, 1000.0), gainDb ({}, 1000.0), 0.05) << headroom;

    // One second of a loud 1 kHz tone, read from its half-way point. Taking the 3 kHz level
    // relative to the 1 kHz level of the same output keeps plain gain differences out of the
    // figure.
    const auto thirdHarmonicDb = [] (double headroom) {
        auto runner = preparedRunner ("valveq", { { "headroom", headroom } }, rate);
        const auto input = signals::sine (1000.0, rate, (int) rate, 0.9f);
        const auto out = runner.run (signals::onChannels (input, 2))[0];
        return 20.0 * std::log10 (amplitudeOf (out, 3000.0, (size_t) rate / 2) / amplitudeOf (out, 1000.0, (size_t) rate / 2));
    };
    EXPECT_GT (thirdHarmonicDb (12.0), thirdHarmonicDb (-12.0) + 15.0);
    // The difference alone could be met by two levels close to the noise floor, so the driven case
    // must also show a harmonic above -50 dB.
    EXPECT_GT (thirdHarmonicDb (12.0), -50.0);
}

TEST (Valveq, KnobChangesGlideOverTwentyMilliseconds)
{
    // A 12 kHz tone while High Boost jumps from 0 to 10: the level moves over floor (0.02 x 96000) samples.
    const double hz = 12000.0;
    auto runner = preparedRunner ("valveq", { { "bandwidth", 10.0 } }, rate);
    const auto input = signals::sine (hz, rate, (int) rate, quiet);
    const size_t change = 48000;
    // Both pieces are cut from one sine, so the tone runs on without a phase jump at sample 48000
    // and a level change there comes from the knob.
    Channels first { { input.begin(), input.begin() + (long) change } };
    first.push_back (first[0]);
    Channels second { { input.begin() + (long) change, input.end() } };
    second.push_back (second[0]);
    auto out = runner.run (first)[0];
    runner.set ("high-boost", 10.0);
    const auto after = runner.run (second)[0];
    out.insert (out.end(), after.begin(), after.end());

    const auto levelAt = [&] (size_t from) { return 20.0 * std::log10 (amplitudeOf (out, hz, from, 12.0)); }; // 1 ms windows
    const double before = levelAt (change - 2000);
    const double end = levelAt (change + 4000);
    ASSERT_GT (end - before, 8.0);
    // The glide lasts 1920 samples, so offsets 300 and 900 lie 16 % and 47 % into it: the level
    // must have left its start, still be rising and not yet have arrived.
    const double early = levelAt (change + 300);   // 3 ms in
    const double middle = levelAt (change + 900); // about half way
    EXPECT_GT (early, before + 0.2);
    EXPECT_LT (early, end - 2.0);
    EXPECT_GT (middle, early);
    EXPECT_LT (middle, end - 0.5);
    EXPECT_NEAR (levelAt (change + 2100), end, 0.2) << "the glide ends after 1920 samples";

    // A snapping preparation lands at once.
    EXPECT_NEAR (gainDb ({ { "bandwidth", 10.0 }, { "high-boost", 10.0 } }, hz) + 20.0 * std::log10 (quiet), end, 0.2);
}

TEST (Valveq, MonoIsTheMeanOfStereo)
{
    EngineRunner stereo ("valveq"), mono ("valveq");
    // Both runners take the same settings before they are prepared, which leaves the channel count
    // as the only difference between them.
    for (auto* r : { &stereo, &mono })
        r->set ({ { "low-boost", 6.0 }, { "high-boost", 4.0 }, { "high-atten", 3.0 }, { "headroom", 10.0 } });
    ASSERT_TRUE (stereo.prepare (48000.0, 2).wasOk());
    ASSERT_TRUE (mono.prepare (48000.0, 1).wasOk());
    expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (4096, 0.5f, 9));
}
