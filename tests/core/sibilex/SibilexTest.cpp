/*
 * Runs the sibilex de-esser engine on synthetic signals and checks its parameter mapping, latency,
 * detector decision, gain routing, key input and bypass. The detector compares the share of energy
 * inside its band with a threshold set by the sensitivity, and that decision sends the signal to
 * the tonal or the sibilance gain. Most tests prepare a fresh runner, feed it steady tones and
 * read either the meter left at the end or the tone level in the last half of the output, where
 * start-up effects are over. The expected delay of 600 samples that recurs here is half the
 * default smoothing at 48 kHz.
 */
#include "Core/Sibilex/SibilexEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;
// At 48 kHz the last half of such a signal is 12000 samples, which holds whole periods of the 1,
// 10 and 12 kHz tones measured below.
constexpr int halfSecond = 24000;

/** A 1 kHz tone (below the detector band) and a 10 kHz tone (inside it) whose energies give the band
    the share asked for of a total level of about -10 dBFS. */
std::vector<float> withBandShare (double share, int length = halfSecond)
{
    const float total = 0.3f;
    // Energy goes with amplitude squared, so the square roots make the two energies add up to the
    // same total for any share. At a share of 0.25 the amplitudes are 0.3 x 0.866 = 0.26 and 0.3 x
    // 0.5 = 0.15, whose squares 0.0675 and 0.0225 stand in the ratio 3 to 1.
    auto low = signals::sine (1000.0, rate, length, total * (float) std::sqrt (1.0 - share));
    const auto high = signals::sine (10000.0, rate, length, total * (float) std::sqrt (share));
    for (size_t n = 0; n < low.size(); ++n)
        low[n] += high[n];
    return low;
}

/** The decision (the sibilance meter) after the signal ran through a fresh engine with the settings. */
float decisionAfter (const std::vector<float>& signal, ParameterSettings settings)
{
    // The detector remembers its last decision, so a runner reused between signals would let one
    // case influence the next.
    auto runner = preparedRunner ("sibilex", settings);
    runner.run (signals::onChannels (signal, 2));
    // The meter is read once after the run, so it tells the decision at the signal's end; a signal
    // joined from two parts reports the state after the second.
    return runner.meter ("sibilance");
}

/** Level of a tone in the last half of a stereo output's left channel. */
double toneIn (const Channels& out, double frequencyHz) { return measure::toneDb (out[0], frequencyHz, rate, out[0].size() / 2); }
} // namespace

TEST (Sibilex, MapsEachParameterToItsField)
{
    using vantor::deesser::Param;
    using vantor::deesser::Settings;
    struct FloatRow { Param param; double plain; float Settings::*field; };
    // The plain values differ from the defaults, so that a row landing in the wrong field shows
    // up.
    for (const auto& row : { FloatRow { Param::sensitivity, 70.0, &Settings::sensitivity }, { Param::smoothing, 10.0, &Settings::smoothingMs },
                             { Param::tonal, -30.0, &Settings::tonalDb }, { Param::sibilance, 6.0, &Settings::sibilanceDb },
                             { Param::mix, 40.0, &Settings::mixPercent }, { Param::output, -12.0, &Settings::outputDb },
                             { Param::frequency, 9000.0, &Settings::frequencyHz }, { Param::detectorLow, 1200.0, &Settings::detectorLowHz },
                             { Param::detectorHigh, 12000.0, &Settings::detectorHighHz },
                             { Param::detectorAttack, 5.0, &Settings::detectorAttackMs }, { Param::detectorRelease, 250.0, &Settings::detectorReleaseMs } })
    {
        auto values = vantor::defaultParameters ("sibilex");
        const auto position = vantor::paramPosition (row.param);
        // The engine takes normalised positions; the layout's own range converts the plain value,
        // and the mapping has to convert it back.
        values[position] = vantor::deesser::parameterLayout()[position].normalise (row.plain);
        const auto s = vantor::deesser::settingsFromParameters (values, false);
        EXPECT_NEAR (s.*row.field, row.plain, 1e-3 * std::abs (row.plain)) << position;
        // Only the named field moved (the defaults read back through the layout, as the rack sends them).
        auto expected = vantor::deesser::settingsFromParameters (vantor::defaultParameters ("sibilex"), false);
        // Copying the measured value takes the rounding of the normalise round trip out of the
        // comparison, so the equality below is exact for the remaining fields.
        expected.*row.field = s.*row.field;
        EXPECT_EQ (s, expected) << position;
    }
    struct SwitchRow { Param param; bool Settings::*field; };
    for (const auto& row : { SwitchRow { Param::tonalSolo, &Settings::tonalSolo }, { Param::sibilanceSolo, &Settings::sibilanceSolo },
                             { Param::bandMode, &Settings::split }, { Param::detectorAudition, &Settings::audition } })
    {
        auto values = vantor::defaultParameters ("sibilex");
        values[vantor::paramPosition (row.param)] = 1.0f;
        auto expected = vantor::deesser::settingsFromParameters (vantor::defaultParameters ("sibilex"), false);
        expected.*row.field = true;
        EXPECT_EQ (vantor::deesser::settingsFromParameters (values, false), expected) << vantor::paramPosition (row.param);
    }
    // Bypass is not a parameter of the layout: it reaches the settings through the second
    // argument.
    EXPECT_TRUE (vantor::deesser::settingsFromParameters (vantor::defaultParameters ("sibilex"), true).bypass);
}

TEST (Sibilex, LatencyIsHalfTheSmoothingUnlessLowLatency)
{
    struct Case { double sampleRate; double smoothingMs; bool lowLatency; int expected; };
    // The latency is sample rate x smoothing / 2, rounded to the nearest sample: 44100 x 0.025 / 2
    // = 551.25 gives 551, and 44100 x 0.050 / 2 = 1102.5 gives 1103. With low latency the
    // smoothing no longer counts and the result is 0.
    for (const auto& c : { Case { 48000.0, 25.0, false, 600 }, { 48000.0, 50.0, false, 1200 }, { 48000.0, 0.0, false, 0 },
                           { 44100.0, 25.0, false, 551 }, { 44100.0, 50.0, false, 1103 }, { 192000.0, 50.0, false, 4800 },
                           { 48000.0, 25.0, true, 0 }, { 96000.0, 50.0, true, 0 } })
    {
        EngineRunner runner ("sibilex");
        runner.set ("smoothing", c.smoothingMs);
        // The flag must be set before prepare, which is where it takes effect; this is why the
        // runner is built by hand here.
        runner.get().setLowLatency (c.lowLatency);
        ASSERT_TRUE (runner.get().prepare (c.sampleRate, 64, 2, runner.parameters(), false).wasOk());
        EXPECT_EQ (runner.get().latencySamples(), c.expected) << c.sampleRate << " Hz, " << c.smoothingMs << " ms, low " << c.lowLatency;
        if (! c.lowLatency)
        {
            // The reported figure must match the delay really heard, or a host compensating by it
            // would misalign the track. The 8192 samples leave room for the longest case, 4800.
            EXPECT_EQ (runner.measureLatency (8192), c.expected) << c.sampleRate << " Hz, " << c.smoothingMs << " ms";
        }
    }
}

TEST (Sibilex, ASmoothingChangeWaitsForTheNextPreparation)
{
    auto runner = preparedRunner ("sibilex", {});
    auto moved = runner.parameters();
    // Position 1 is the smoothing, here moved from its default of 25 ms to 10 ms.
    moved[1] = vantor::deesser::parameterLayout()[1].normalise (10.0);
    auto left = signals::noise (64, 0.5f, 1), right = left;
    const auto before = left;
    float* pointers[2] = { left.data(), right.data() };
    // A block whose smoothing differs from the prepared one is refused: process returns false,
    // leaves the audio as it was and keeps the old latency.
    EXPECT_FALSE (runner.get().process (pointers, 2, 64, moved, false));
    EXPECT_EQ (left, before);
    EXPECT_EQ (runner.get().latencySamples(), 600);

    // The low-latency flag, too, acts only through a preparation.
    runner.get().setLowLatency (true);
    EXPECT_TRUE (runner.get().process (pointers, 2, 64, runner.parameters(), false));
    EXPECT_EQ (runner.get().latencySamples(), 600);

    // Both pending changes take effect here, and low latency wins over the 10 ms of smoothing.
    ASSERT_TRUE (runner.get().prepare (rate, 64, 2, moved, false).wasOk());
    EXPECT_EQ (runner.get().latencySamples(), 0);
    runner.get().setLowLatency (false);
    ASSERT_TRUE (runner.get().prepare (rate, 64, 2, moved, false).wasOk());
    // 48000 x 0.010 / 2 = 240.
    EXPECT_EQ (runner.get().latencySamples(), 240);
    EXPECT_TRUE (runner.get().process (pointers, 2, 64, moved, false));
}

TEST (Sibilex, SensitivitySetsTheShareTheBandMustHold)
{
    struct Law { float sensitivity; double threshold; };
    // The points lie on an exponential: ten more points of sensitivity multiply the threshold by
    // about 0.42. At 34.46 it reaches 1, the whole signal, so below that setting even a signal
    // entirely inside the band falls short.
    for (const auto& c : { Law { 0.0f, 19.14 }, { 34.46f, 1.0 }, { 50.0f, 0.2642 }, { 100.0f, 0.00365 } })
        EXPECT_NEAR (vantor::deesser::decisionThreshold (c.sensitivity), c.threshold, 0.002 * c.threshold) << c.sensitivity;

    struct Case { double sensitivity; double share; bool sibilant; };
    // By that law the threshold is about 0.26 at 50 %, 0.62 at 40 %, 1.47 at 30 % and 0.009 at 90
    // %. That is why a share of 0.5 fails at 40 % while 0.03 is enough at 90 %.
    for (const auto& c : { Case { 50.0, 0.40, true }, { 50.0, 0.15, false }, { 40.0, 0.5, false }, { 40.0, 0.75, true },
                           { 30.0, 0.98, false }, { 90.0, 0.03, true } })
        EXPECT_NEAR (decisionAfter (withBandShare (c.share), { { "sensitivity", c.sensitivity } }), c.sibilant ? 1.0f : 0.0f, 1e-3f)
            << c.sensitivity << " % at a share of " << c.share;

    // Silence never counts as sibilant.
    EXPECT_EQ (decisionAfter (signals::silence (halfSecond), { { "sensitivity", 100.0 } }), 0.0f);
}

TEST (Sibilex, OnceSibilantTheShareMayFallHalfADecibelBelowTheThreshold)
{
    // 0.25 lies between 0.89 x 0.2636 and 0.2636: it holds a decision already taken but does not take one.
    EXPECT_EQ (decisionAfter (withBandShare (0.25), {}), 0.0f);
    EXPECT_NEAR (decisionAfter (signals::concat ({ withBandShare (0.5), withBandShare (0.25) }), {}), 1.0f, 1e-3f);
    EXPECT_EQ (decisionAfter (signals::concat ({ withBandShare (0.5), withBandShare (0.2) }), {}), 0.0f);
}

TEST (Sibilex, TonalAndSibilanceGainsAndSolosPickTheirParts)
{
    const auto tonalSignal = signals::sine (1000.0, rate, halfSecond, 0.3f);
    const auto sibilantSignal = signals::sine (10000.0, rate, halfSecond, 0.3f);
    struct Case
    {
        const char* name;
        ParameterSettings settings;
        // Whether the 1 kHz and the 10 kHz tone should come through. Split with tonal solo, the 10
        // kHz tone keeps just its low-passed remainder, so the loop checks no level for it.
        bool tonalPasses, sibilantPasses;
    };
    const Case cases[] = {
        { "tonal at -96 dB", { { "tonal", -96.0 } }, false, true },
        { "sibilance at -96 dB", { { "sibilance", -96.0 } }, true, false },
        { "sibilance solo", { { "sibilance-solo", 1 } }, false, true },
        { "tonal solo", { { "tonal-solo", 1 } }, true, false },
        { "both solos", { { "tonal-solo", 1 }, { "sibilance-solo", 1 } }, true, true },
        { "split, sibilance solo", { { "sibilance-solo", 1 }, { "band-mode", 1 } }, false, true },
        { "split, tonal solo", { { "tonal-solo", 1 }, { "band-mode", 1 } }, true, true }, // the sibilant part keeps its low band
    };
    for (const auto& c : cases)
        for (const auto* signal : { &tonalSignal, &sibilantSignal })
        {
            auto runner = preparedRunner ("sibilex", c.settings);
            const auto out = runner.run (signals::onChannels (*signal, 2));
            const double frequency = signal == &tonalSignal ? 1000.0 : 10000.0;
            // Both levels are taken over the last half of a steady tone, so the engine's delay
            // does not enter the difference.
            const double gainDb = toneIn (out, frequency) - measure::toneDb (*signal, frequency, rate, halfSecond / 2);
            const bool passes = signal == &tonalSignal ? c.tonalPasses : c.sibilantPasses;
            if (! passes)
            {
                EXPECT_LT (gainDb, -60.0) << c.name << " at " << frequency << " Hz";
            }
            else if (! (signal == &sibilantSignal && std::string (c.name) == "split, tonal solo"))
            {
                // Split, the part above is the input minus its low-pass, which rises a little above 0 dB
                // an octave over the split frequency.
                const bool split = std::string (c.name).starts_with ("split");
                // Split allows 0 to 2 dB, unsplit 0.1 dB either way.
                EXPECT_NEAR (gainDb, split ? 1.0 : 0.0, split ? 1.0 : 0.1) << c.name << " at " << frequency << " Hz";
            }
        }

    // Split, the sibilant part loses only its band above the split frequency: a 10 kHz tone goes, a 1 kHz
    // tone riding with it stays.
    auto split = preparedRunner ("sibilex", { { "sibilance", -96.0 }, { "band-mode", 1 }, { "frequency", 2500.0 } });
    // A share of 0.9 makes the detector decide for sibilant, so the 1 kHz tone passes through the
    // sibilant path too and the split alone can save it.
    const auto mixed = withBandShare (0.9);
    const auto out = split.run (signals::onChannels (mixed, 2));
    EXPECT_NEAR (toneIn (out, 1000.0) - measure::toneDb (mixed, 1000.0, rate, halfSecond / 2), 0.0, 0.5);
    EXPECT_LT (toneIn (out, 10000.0) - measure::toneDb (mixed, 10000.0, rate, halfSecond / 2), -20.0); // two octaves up a 12 dB/octave low-pass

    // A silenced tonal part reads as 100 dB of reduction on the meter.
    auto silenced = preparedRunner ("sibilex", { { "tonal", -96.0 } });
    silenced.run (signals::onChannels (tonalSignal, 2));
    EXPECT_NEAR (silenced.lastMeters.gainReductionDb, 100.0f, 1e-3f);
}

TEST (Sibilex, AuditionPlaysTheDetectorBandDelayedLikeTheAudio)
{
    for (const auto& [frequency, passes] : { std::pair { 1000.0, false }, { 12000.0, true } })
    {
        // With both parts at -96 dB, a tone that still comes out at full level can come only from
        // the detector band.
        auto runner = preparedRunner ("sibilex", { { "detector-audition", 1 }, { "tonal", -96.0 }, { "sibilance", -96.0 } });
        const auto tone = signals::sine (frequency, rate, halfSecond, 0.3f);
        const auto out = runner.run (signals::onChannels (tone, 2));
        const double gainDb = toneIn (out, frequency) - measure::toneDb (tone, frequency, rate, halfSecond / 2);
        if (passes)
            EXPECT_NEAR (gainDb, 0.0, 0.2) << frequency;
        else
            EXPECT_LT (gainDb, -40.0) << frequency;
    }
    // An impulse comes out of the band where the audio would: the look-ahead delays both.
    auto runner = preparedRunner ("sibilex", { { "detector-audition", 1 }, { "detector-low", 500.0 } });
    EXPECT_NEAR (runner.measureLatency (4096), 600, 3);
}

TEST (Sibilex, WithAKeyTheDetectorListensOnlyToTheKey)
{
    const auto tonal = signals::onChannels (signals::sine (1000.0, rate, halfSecond, 0.3f), 2);
    const auto sibilantKey = signals::onChannels (signals::sine (10000.0, rate, halfSecond, 0.3f), 1); // mono key
    // The tonal gain is cut, so the 1 kHz audio survives only if the key, not the audio, makes the
    // decision.
    auto keyed = preparedRunner ("sibilex", { { "tonal", -96.0 } });
    const auto out = keyed.runWithKey (tonal, sibilantKey);
    EXPECT_NEAR (keyed.meter ("sibilance"), 1.0f, 1e-3f);
    EXPECT_NEAR (toneIn (out, 1000.0) - measure::toneDb (tonal[0], 1000.0, rate, halfSecond / 2), 0.0, 0.1);
    // The mono key must steer the right channel as well. It is wrapped as a one-channel output
    // because toneIn reads the first channel.
    EXPECT_NEAR (toneIn ({ out[1] }, 1000.0) - measure::toneDb (tonal[0], 1000.0, rate, halfSecond / 2), 0.0, 0.1);

    auto unkeyed = preparedRunner ("sibilex", { { "tonal", -96.0 } });
    // The counterpart without a key: a tone near -10 dB cut by 96 dB ends near -106 dB.
    EXPECT_LT (toneIn (unkeyed.run (tonal), 1000.0), -100.0);
}

TEST (Sibilex, MixAndBypassUseTheDelayedInput)
{
    const auto input = signals::noise (4096, 0.5f, 9);
    auto dryOnly = preparedRunner ("sibilex", { { "mix", 0.0 }, { "tonal", -40.0 } });
    auto out = dryOnly.run (signals::onChannels (input, 2));
    // The first 600 samples come from the still empty delay, so the comparison starts after them.
    // It is exact, so no trace of the -40 dB tonal gain may leak into the dry path.
    for (size_t n = 600; n < input.size(); ++n)
        ASSERT_EQ (out[1][n], input[n - 600]) << n;

    auto bypassed = preparedRunner ("sibilex", { { "tonal", -40.0 } });
    // This run fills the delay with other noise while the gain is active, so that the bypass then
    // switches in mid-signal. The same runner continues without a new preparation, and its first
    // 600 output samples still belong to this noise.
    bypassed.run (signals::onChannels (signals::noise (4800, 0.5f, 1), 2));
    bypassed.bypassed = true;
    out = bypassed.run (signals::onChannels (input, 2));
    // The fade (480 samples) ends before the new input reaches the delayed output.
    EXPECT_NE (out[0][100], 0.0f);
    for (size_t n = 600; n < input.size(); ++n)
        ASSERT_EQ (out[0][n], input[n - 600]) << n;
}
