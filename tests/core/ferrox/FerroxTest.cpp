#include "Core/Ferrox/FerroxEngine.h"
#include "core/tone/ToneMeasures.h"
#include "framework/ModuleCatalogue.h"
#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <algorithm>

using namespace vantor::test;
namespace tape = vantor::tape;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 57; // 10 samples of the model at the host rate plus the 2x pair's 47

Channels stereoSine (double hz, float amplitude, double seconds = 1.0)
{
    return signals::onChannels (signals::sine (hz, rate, (int) (rate * seconds), amplitude), 2);
}

/** Level in dB of one frequency over cycles of it (by default a quarter second's worth) from sample from. */
double levelDb (const std::vector<float>& x, double hz, size_t from, double cycles = 0.0)
{
    return tone::toDb (tone::amplitudeOf (x, hz, rate, from, cycles));
}

bool allZero (const Channels& c)
{
    for (const auto& ch : c)
        for (float v : ch)
            if (v != 0.0f)
                return false;
    return true;
}

/** A prepared engine run directly, for the refusals the adapter would hide. */
tape::Engine preparedEngine (int channels = 2)
{
    tape::Engine e;
    EXPECT_TRUE (e.prepare (rate, channels, true));
    EXPECT_TRUE (e.applySettings (tape::Settings {}, true));
    return e;
}
} // namespace

TEST (Ferrox, MapsEachParameterByName)
{
    // One row at a time, every other parameter at its default, so a field read from the wrong row shows.
    struct Row
    {
        const char* id;
        double plain;
        // expects the field, then puts back the default's value
        void (*check) (const tape::Settings& mapped, const tape::Settings& defaults, tape::Settings& copy);
    };
    // The layout's defaults come back through the normalised values within float rounding.
    const auto defaults = tape::settingsFromParameters (vantor::defaultParameters ("ferrox"), false);
#define FERROX_FIELD(field, expected) [] (const tape::Settings& s, const tape::Settings& d, tape::Settings& copy) { EXPECT_NEAR ((double) s.field, (double) (expected), 1e-5); copy.field = d.field; }
    const Row rows[] = {
        { "input", 13.5, FERROX_FIELD (inputDb, 13.5) },           { "output", -20.0, FERROX_FIELD (outputDb, -20.0) },
        { "ips", 2, FERROX_FIELD (speed, 2) },                      { "tape", 3, FERROX_FIELD (tape, 3) },
        { "cal", 0, FERROX_FIELD (cal, 0) },                        { "path", 1, FERROX_FIELD (path, tape::input) },
        { "bias", 4.0, FERROX_FIELD (biasVolts, 4.0) },             { "hf-record-eq", 7.0, FERROX_FIELD (hfRecordEq, 7.0) },
        { "auto-cal-enable", 0, FERROX_FIELD (autoCal, false) },    { "sync-lf", 2.0, FERROX_FIELD (syncLf, 2.0) },
        { "sync-hf", 9.0, FERROX_FIELD (syncHf, 9.0) },             { "repro-lf", 1.0, FERROX_FIELD (reproLf, 1.0) },
        { "repro-hf", 6.0, FERROX_FIELD (reproHf, 6.0) },           { "emphasis", 1, FERROX_FIELD (emphasis, 1) },
        { "noise", 1, FERROX_FIELD (noise, true) },                 { "hum", -17.0, FERROX_FIELD (humDb, -17.0) },
        { "hiss", 21.0, FERROX_FIELD (hissDb, 21.0) },              { "hum-frequency", 0, FERROX_FIELD (humFrequency, 0) },
    };
#undef FERROX_FIELD
    EXPECT_EQ (defaults.path, tape::repro);
    EXPECT_TRUE (defaults.autoCal);
    EXPECT_NEAR (defaults.biasVolts, 10.18f, 1e-5f);
    ASSERT_EQ (std::size (rows), vantor::defaultParameters ("ferrox").size());
    for (const auto& row : rows)
    {
        EngineRunner runner ("ferrox");
        runner.set (row.id, row.plain);
        const auto s = tape::settingsFromParameters (runner.parameters(), false);
        auto copy = s;
        row.check (s, defaults, copy);
        EXPECT_EQ (copy, defaults) << row.id << " reached another field";
    }
    EXPECT_TRUE (tape::settingsFromParameters (vantor::defaultParameters ("ferrox"), true).bypass);
}

TEST (Ferrox, LatencyLinesUpEveryPathWithTheDry)
{
    for (double r : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (int path : { tape::input, tape::sync, tape::repro })
        {
            auto runner = preparedRunner ("ferrox", { { "path", path } }, r);
            const int expected = r < 88000.0 ? latency : 20;
            EXPECT_EQ (runner.get().latencySamples(), expected) << r;
            EXPECT_EQ (runner.measureLatency(), expected) << r << " path " << path;
        }
}

TEST (Ferrox, InputPathIsTheElectronicsAlone)
{
    auto runner = preparedRunner ("ferrox", { { "path", tape::input } });
    const auto in = stereoSine (1000.0, 0.1f);
    const auto out = runner.run (in);
    // Against the delayed dry only the 4.9 Hz high-pass's phase and a faint second harmonic remain.
    const auto residual = measure::withoutDelayedDry (out[0], in[0], latency);
    EXPECT_LT (measure::rmsDb (residual, 24000) - measure::rmsDb (in[0], 24000), -38.0);
    EXPECT_NEAR (levelDb (out[0], 2000.0, 24000) - levelDb (out[0], 1000.0, 24000), -20.0 * std::log10 (1.0 / (0.5 * 0.004 * 0.1)), 1.0);

    // Far above the knee the electronics round off just short of 1.585 (at a rate that needs no
    // oversampling, whose filters would ring on the edges).
    auto loud = preparedRunner ("ferrox", { { "path", tape::input }, { "input", 24.0 } }, 96000.0);
    const auto clipped = loud.run (stereoSine (1000.0, 0.5f, 0.5));
    EXPECT_LT (measure::peak (clipped[0], 12000), 1.5852f * 1.01f); // the high-pass tilts the flat tops a little
    EXPECT_GT (measure::peak (clipped[0], 12000), 1.55f);
}

TEST (Ferrox, SmallSignalsCrossEveryTapeAndStandardAligned)
{
    struct Case
    {
        int speed, emphasis;
    };
    const Case standards[] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 2, 0 } };
    for (int tapeIndex = 0; tapeIndex < tape::tapeCount; ++tapeIndex)
        for (const auto& st : standards)
        {
            const std::string name = "tape " + std::to_string (tapeIndex) + " speed " + std::to_string (st.speed) + " emphasis " + std::to_string (st.emphasis);
            auto level = [&] (double hz, int cal) {
                auto runner = preparedRunner ("ferrox", { { "tape", tapeIndex }, { "ips", st.speed }, { "emphasis", st.emphasis }, { "cal", cal } });
                return levelDb (runner.run (stereoSine (hz, 0.01f, 0.75))[0], hz, 24000) + 40.0;
            };
            // Aligned: the operating level moves the tape's drive but a small signal returns at its own level.
            EXPECT_NEAR (level (1000.0, 1), 0.0, 0.5) << name;
            EXPECT_NEAR (level (1000.0, 3), level (1000.0, 0), 0.05) << name;
            EXPECT_NEAR (level (5000.0, 1), 0.0, 1.5) << name;
            EXPECT_NEAR (level (200.0, 1), 0.0, 2.0) << name;
            // The faster the tape, the higher the head bump sits; at 30 IPS it lifts 50 Hz.
            if (st.speed == 2)
            {
                EXPECT_GT (level (50.0, 1), 2.5) << name;
            }
            // At 7.5 IPS the top octave falls away.
            if (st.speed == 0)
            {
                EXPECT_LT (level (16000.0, 1), -0.6) << name;
            }
        }
}

TEST (Ferrox, TapeSaturatesAtHighLevels)
{
    auto runner = preparedRunner ("ferrox", { { "input", 18.0 } });
    const auto out = runner.run (stereoSine (1000.0, 0.5f, 0.5));
    const double fundamental = levelDb (out[0], 1000.0, 12000);
    EXPECT_LT (fundamental, tone::toDb (0.5 * 7.94) - 3.0); // compressed well below the clean gain
    EXPECT_GT (levelDb (out[0], 3000.0, 12000) - fundamental, -40.0); // odd harmonics
}

TEST (Ferrox, AutoCalibrationHoldsTheAlignmentKnobsAtNominal)
{
    const auto in = signals::onChannels (signals::noise (24000, 0.3f, 5), 2);
    const auto reproReference = preparedRunner ("ferrox", {}).run (in);
    const auto syncReference = preparedRunner ("ferrox", { { "path", tape::sync } }).run (in);
    const ParameterSettings moved[] = {
        { { "bias", 4.0 } },
        { { "bias", 15.5 } },
        { { "hf-record-eq", 0.0 } },
        { { "hf-record-eq", 10.0 } },
        { { "repro-lf", 0.0 } },
        { { "repro-hf", 10.0 } },
        { { "sync-lf", 3.0 }, { "path", tape::sync } },
        { { "sync-hf", 0.0 }, { "path", tape::sync } },
        { { "bias", 0.0 }, { "hf-record-eq", 9.0 }, { "repro-lf", 2.0 }, { "repro-hf", 1.0 } },
    };
    for (const auto& settings : moved)
    {
        auto runner = preparedRunner ("ferrox", settings);
        const bool onSync = settings.size() == 2 && settings.begin()[1].first == std::string ("path");
        const auto& reference = onSync ? syncReference : reproReference;
        EXPECT_EQ (runner.run (in), reference) << settings.begin()->first;
        // With auto calibration off the same knobs are heard.
        runner.set ("auto-cal-enable", 0);
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        EXPECT_NE (runner.run (in), reference) << settings.begin()->first;
    }
    // Off, but every knob at its nominal position: the sections and the bias deviation stay out.
    EXPECT_EQ (preparedRunner ("ferrox", { { "auto-cal-enable", 0 } }).run (in), reproReference);
}

TEST (Ferrox, AlignmentKnobsShapeTheirBands)
{
    struct Case
    {
        ParameterSettings settings;
        double hz;
        double atLeastDb; // change against auto calibration, sign gives the direction
    };
    const Case cases[] = {
        { { { "auto-cal-enable", 0 }, { "repro-hf", 10.0 } }, 12000.0, 2.0 },
        { { { "auto-cal-enable", 0 }, { "repro-hf", 0.0 } }, 12000.0, -4.0 },
        { { { "auto-cal-enable", 0 }, { "hf-record-eq", 10.0 } }, 12000.0, 3.0 },
        { { { "auto-cal-enable", 0 }, { "bias", 3.1 } }, 1000.0, -6.0 }, // under-biased tape loses level
        // The sync head's knobs only act on the sync path.
        { { { "auto-cal-enable", 0 }, { "path", tape::sync }, { "sync-hf", 10.0 } }, 12000.0, 2.0 },
    };
    for (const auto& c : cases)
    {
        const double aligned = levelDb (preparedRunner ("ferrox", {}).run (stereoSine (c.hz, 0.01f, 0.5))[0], c.hz, 12000);
        const double moved = levelDb (preparedRunner ("ferrox", c.settings).run (stereoSine (c.hz, 0.01f, 0.5))[0], c.hz, 12000);
        if (c.atLeastDb > 0.0)
        {
            EXPECT_GT (moved - aligned, c.atLeastDb) << c.settings.begin()[1].first;
        }
        else
        {
            EXPECT_LT (moved - aligned, c.atLeastDb) << c.settings.begin()[1].first;
        }
    }
    const auto in = stereoSine (12000.0, 0.01f, 0.25);
    EXPECT_EQ (preparedRunner ("ferrox", {}).run (in),
               preparedRunner ("ferrox", { { "auto-cal-enable", 0 }, { "path", tape::repro }, { "sync-hf", 10.0 }, { "sync-lf", 0.0 } }).run (in));
}

TEST (Ferrox, BiasBeyondTheTableTakesItsEndRows)
{
    const auto in = signals::onChannels (signals::noise (12000, 0.3f, 9), 2);
    auto run = [&] (double volts) { return preparedRunner ("ferrox", { { "auto-cal-enable", 0 }, { "bias", volts } }).run (in); };
    EXPECT_EQ (run (0.0), run (2.0)); // both below the lowest row
    // The reference row keeps the bias model running, yet it deviates from the nominal tape only faintly.
    const auto nominal = run (10.18);
    const auto reference = run (10.176);
    EXPECT_NE (reference, nominal);
    std::vector<float> difference (nominal[0].size());
    for (size_t n = 0; n < difference.size(); ++n)
        difference[n] = reference[0][n] - nominal[0][n];
    EXPECT_LT (measure::rmsDb (difference, 2000) - measure::rmsDb (nominal[0], 2000), -60.0);
}

TEST (Ferrox, ModelChangesCrossfadeAndLevelsGlide)
{
    // 16 kHz at 7.5 IPS: the tape path loses it, the input path keeps it, so the fade is easy to follow.
    auto runner = preparedRunner ("ferrox", { { "ips", 0 }, { "tape", 0 }, { "path", tape::repro } });
    const auto steady = runner.run (stereoSine (16000.0, 0.1f, 0.5));
    const double tapeLevel = levelDb (steady[0], 16000.0, 12000);
    runner.set ("path", tape::input);
    const auto after = runner.run (stereoSine (16000.0, 0.1f, 0.5));
    const double inputLevel = levelDb (after[0], 16000.0, 12000);
    ASSERT_GT (inputLevel - tapeLevel, 3.0);

    // 30 ms at the 96 kHz working rate is 1440 host samples.
    const double late = levelDb (after[0], 16000.0, 64 + latency + 1440 + 64, 12.0);
    // Still on the way 5, 15 and 25 ms in (the two designs differ in phase, so midway they partly cancel).
    for (size_t at : { 240, 720, 1200 })
    {
        EXPECT_LT (levelDb (after[0], 16000.0, at + latency, 12.0), inputLevel - 0.5) << at;
    }
    EXPECT_NEAR (late, inputLevel, 0.05);
    // No click: the sharpest step stays that of the steady tone.
    EXPECT_LT (tone::largestSecondDifference (after[0], 0, 4000), 1.05 * tone::largestSecondDifference (after[0], 8000, 12000));

    // Input gain glides over 30 ms.
    runner.set ("input", 12.0);
    const auto louder = runner.run (stereoSine (1000.0, 0.01f, 0.25));
    EXPECT_LT (measure::peak (std::vector<float> (louder[0].begin() + latency + 1, louder[0].begin() + latency + 200)), 0.02f);
    EXPECT_NEAR (levelDb (louder[0], 1000.0, 4000, 40.0), tone::toDb (0.01 * 3.98), 0.5);
}

TEST (Ferrox, AModelChangeFadesFromOneSteadyModelToTheOther)
{
    // Two changes: the second design goes into the set that last ran half a second ago, so it must start
    // from the running states, not from the ones that set was left with. Low and high tones, so that long
    // and short filter memories both show.
    constexpr int segment = 24000; // a multiple of the 64-sample chunk
    std::vector<float> mono ((size_t) segment * 3);
    for (size_t n = 0; n < mono.size(); ++n)
        mono[n] = (float) (0.2 * std::sin (2.0 * M_PI * 73.0 * (double) n / rate) + 0.1 * std::sin (2.0 * M_PI * 5030.0 * (double) n / rate));
    const auto input = signals::onChannels (mono, 2);
    const auto part = [&] (int k) {
        Channels c (2);
        for (int ch = 0; ch < 2; ++ch)
            c[(size_t) ch].assign (input[(size_t) ch].begin() + k * segment, input[(size_t) ch].begin() + (k + 1) * segment);
        return c;
    };
    const auto steadyRun = [&] (int tapeType) {
        auto runner = preparedRunner ("ferrox", { { "ips", 1 }, { "tape", tapeType }, { "path", tape::repro } });
        std::vector<float> out;
        for (int k = 0; k < 3; ++k)
        {
            const auto o = runner.run (part (k));
            out.insert (out.end(), o[0].begin(), o[0].end());
        }
        return out;
    };
    const auto a = steadyRun (0), b = steadyRun (3);

    auto runner = preparedRunner ("ferrox", { { "ips", 1 }, { "tape", 0 }, { "path", tape::repro } });
    std::vector<float> out;
    for (int k = 0; k < 3; ++k)
    {
        if (k > 0)
            runner.set ("tape", k == 1 ? 3 : 0);
        const auto o = runner.run (part (k));
        out.insert (out.end(), o[0].begin(), o[0].end());
    }

    // 30 ms at the 96 kHz working rate is 1440 host samples; where the fade shows at the output is found
    // as the offset that fits best (the down-sampler smears the ramp over a few samples).
    constexpr int fade = 1440;
    const auto worstMiss = [&] (const std::vector<float>& from, const std::vector<float>& to, int start, int offset) {
        double worst = 0.0;
        for (int n = start; n < start + offset + fade + 200; ++n)
        {
            const double f = std::clamp ((double) (n - start - offset) / fade, 0.0, 1.0);
            worst = std::max (worst, std::abs ((double) out[(size_t) n] - ((1.0 - f) * from[(size_t) n] + f * to[(size_t) n])));
        }
        return worst;
    };
    for (const auto& [start, from, to] : { std::tuple { segment, &a, &b }, std::tuple { 2 * segment, &b, &a } })
    {
        double best = 1.0;
        for (int offset = 0; offset <= 2 * latency; ++offset)
            best = std::min (best, worstMiss (*from, *to, start, offset));
        EXPECT_LT (best, 0.005) << "the change at " << start << " (signal peak 0.3; from stale states the miss is near 0.015)";
    }
}

TEST (Ferrox, PendingDesignsRunOnTheAudioThreadWithoutAllocating)
{
    auto e = preparedEngine();
    std::vector<float> left (64, 0.25f), right (64, -0.25f);
    float* channels[2] = { left.data(), right.data() };
    tape::Settings s {};
    for (int change = 0; change < 6; ++change)
    {
        s.path = change % 2 == 0 ? tape::input : tape::sync;
        s.tape = change % 4;
        s.autoCal = change < 3;
        s.biasVolts = 6.0f;
        RealtimeGuard guard;
        ASSERT_TRUE (e.applySettings (s, false));
        EXPECT_TRUE (e.hasPendingDesign() || e.isCrossfading());
        for (int block = 0; block < 30; ++block)
            ASSERT_TRUE (e.process (channels, 2, 64));
        EXPECT_EQ (guard.violations(), 0) << change;
    }
    // A change that arrives during a crossfade waits for it; only the latest is designed.
    s.path = tape::repro;
    ASSERT_TRUE (e.applySettings (s, false));
    ASSERT_TRUE (e.process (channels, 2, 1));
    EXPECT_TRUE (e.isCrossfading());
    s.tape = 0;
    ASSERT_TRUE (e.applySettings (s, false));
    ASSERT_TRUE (e.process (channels, 2, 64));
    EXPECT_TRUE (e.hasPendingDesign());
    for (int block = 0; block < 60; ++block) // what is left of the first fade, then the second
        ASSERT_TRUE (e.process (channels, 2, 64));
    EXPECT_FALSE (e.hasPendingDesign());
    EXPECT_FALSE (e.isCrossfading());
}

TEST (Ferrox, ThruSoundsExactlyLikeTheBypass)
{
    const auto in = signals::onChannels (signals::noise (9600, 0.5f, 3), 2);
    for (bool bypassed : { false, true })
    {
        EngineRunner runner ("ferrox");
        runner.set ({ { "path", bypassed ? tape::repro : tape::thru }, { "noise", 1 }, { "hum", 25.0 }, { "hiss", 25.0 } });
        runner.bypassed = bypassed;
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        const auto out = runner.run (in);
        for (size_t n = latency; n < in[0].size(); ++n)
            ASSERT_EQ (out[1][n], in[1][n - latency]) << n;
    }
    // Switching to THRU fades to the delayed dry over 10 ms, and is exact from then on.
    auto runner = preparedRunner ("ferrox", { { "noise", 1 } });
    (void) runner.run (in);
    runner.set ("path", tape::thru);
    const auto out = runner.run (in);
    const size_t fade = 480;
    EXPECT_NE (out[0][fade / 2], in[0][fade / 2 - latency]);
    for (size_t n = fade; n < in[0].size(); ++n)
        ASSERT_EQ (out[0][n], in[0][n - latency]) << n;
}

TEST (Ferrox, HumLinesSitAtTheirLevels)
{
    struct Case
    {
        int humFrequency;
        double humDb, fundamentalHz;
    };
    const Case cases[] = { { 1, 0.0, 60.0 }, { 0, 0.0, 50.0 }, { 1, 10.0, 60.0 }, { 0, -20.0, 50.0 } };
    for (const auto& c : cases)
    {
        // The input path: hum without hiss.
        auto runner = preparedRunner ("ferrox", { { "path", tape::input }, { "noise", 1 }, { "hum", c.humDb }, { "hum-frequency", c.humFrequency } });
        const auto out = runner.run (signals::onChannels (signals::silence (48000), 2));
        auto halfSecondOf = [] (double hz) { return 0.5 * hz; }; // whole cycles: both hum frequencies are even
        const double f = c.fundamentalHz;
        EXPECT_NEAR (levelDb (out[0], f, 12000, halfSecondOf (f)), -81.0 + c.humDb, 0.1) << f;
        EXPECT_NEAR (levelDb (out[1], 3.0 * f, 12000, halfSecondOf (3.0 * f)), -101.0 + c.humDb, 0.2) << f;
        EXPECT_LT (levelDb (out[0], 2.0 * f, 12000, halfSecondOf (2.0 * f)), -140.0 + c.humDb);
    }
}

TEST (Ferrox, HissFollowsTheCalibrationAndTheHissControl)
{
    // The noise on silence, without the hum: the input path's output (hum alone, the same on every path)
    // taken away.
    auto noiseOn = [] (ParameterSettings settings, bool inputPath) {
        auto runner = preparedRunner ("ferrox", settings);
        runner.set ({ { "noise", 1 } });
        if (inputPath)
            runner.set ("path", tape::input);
        EXPECT_TRUE (runner.prepare (rate, 2).wasOk());
        return runner.run (signals::onChannels (signals::silence (48000), 2))[0];
    };
    auto hissDb = [&] (ParameterSettings settings) {
        const auto withHum = noiseOn (settings, false);
        const auto humAlone = noiseOn (settings, true);
        std::vector<float> hiss (withHum.size());
        for (size_t n = 0; n < hiss.size(); ++n)
            hiss[n] = withHum[n] - humAlone[n];
        return measure::rmsDb (hiss, 4800);
    };
    const double atSix = hissDb ({});
    EXPECT_GT (atSix, -95.0);
    EXPECT_LT (atSix, -70.0);
    // A hotter operating level puts the signal further above the hiss: it moves by 6 dB minus Cal.
    EXPECT_NEAR (hissDb ({ { "cal", 0 } }) - atSix, 3.0, 0.05);
    EXPECT_NEAR (hissDb ({ { "cal", 2 } }) - atSix, -1.5, 0.05);
    EXPECT_NEAR (hissDb ({ { "cal", 3 } }) - atSix, -3.0, 0.05);
    EXPECT_NEAR (hissDb ({ { "hiss", 10.0 } }) - atSix, 10.0, 0.05);
    EXPECT_NEAR (hissDb ({ { "hiss", -25.0 } }) - atSix, -25.0, 0.05);
    // The input path has no tape, so no hiss: only the hum, 25 dB down, remains.
    EXPECT_LT (measure::rmsDb (noiseOn ({ { "hum", -25.0 } }, true), 4800), -105.0);
}

TEST (Ferrox, SilenceStaysExactlySilent)
{
    const ParameterSettings cases[] = {
        {},
        { { "path", tape::input } },
        { { "path", tape::sync }, { "tape", 0 }, { "ips", 0 } },
        { { "auto-cal-enable", 0 }, { "bias", 5.0 }, { "hf-record-eq", 6.0 }, { "repro-lf", 2.0 } },
        { { "hum", 25.0 }, { "hiss", 25.0 } }, // noise is off
    };
    for (const auto& settings : cases)
    {
        auto runner = preparedRunner ("ferrox", settings);
        (void) runner.run (stereoSine (300.0, 0.5f, 0.25));
        auto fresh = preparedRunner ("ferrox", settings);
        EXPECT_TRUE (allZero (fresh.run (signals::onChannels (signals::silence (9600), 2))));
    }
}

namespace
{
/** Stereo noise through an engine in 64-sample blocks; silent when amplitude is 0. Returns the output. */
Channels playBlocks (tape::Engine& e, int numSamples, float amplitude, unsigned seed)
{
    Channels c { signals::noise (numSamples, amplitude, seed), signals::noise (numSamples, amplitude, seed + 1) };
    for (int start = 0; start < numSamples; start += 64)
    {
        float* channels[2] = { c[0].data() + start, c[1].data() + start };
        EXPECT_TRUE (e.process (channels, 2, std::min (64, numSamples - start)));
    }
    return c;
}

/** Silent samples, in 64-sample blocks, until the engine rests; -1 when it has not within limit. */
int silenceUntilRest (tape::Engine& e, int limit)
{
    std::vector<float> left (64), right (64);
    for (int done = 0; done <= limit; done += 64)
    {
        if (e.atRest())
            return done;
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        float* channels[2] = { left.data(), right.data() };
        EXPECT_TRUE (e.process (channels, 2, 64));
    }
    return -1;
}
} // namespace

TEST (Ferrox, RestsInSilenceWithTheNoiseOffAndResumesAsIfItHadRun)
{
    // After loud noise the model's filters settle in silence; then an engine that is only advanced through a
    // further stretch of silence, switched to the noise on, plays hiss and hum exactly as one that ran it.
    // (The rack's silence tests check the defaults' rest time against the tail.)
    auto withChanges = [] (auto change) {
        tape::Settings s {};
        change (s);
        return s;
    };
    const tape::Settings cases[] = {
        {},
        withChanges ([] (tape::Settings& s) { s.path = tape::input; }),
        withChanges ([] (tape::Settings& s) { s.path = tape::sync; s.tape = 0; s.speed = 0; }), // with the notch
        withChanges ([] (tape::Settings& s) { s.autoCal = false; s.biasVolts = 5.0f; s.hfRecordEq = 6.0f; s.reproLf = 2.0f; s.reproHf = 6.0f; }),
        withChanges ([] (tape::Settings& s) { s.speed = 2; s.tape = 3; s.humDb = 20.0f; s.hissDb = 20.0f; }),
    };
    for (const double hostRate : { 48000.0, 96000.0 }) // through the 2x pair, and without it
        for (const auto& settings : cases)
        {
            std::array<tape::Engine, 3> engines; // run through the silence, advanced over it, left standing
            for (auto& e : engines)
            {
                ASSERT_TRUE (e.prepare (hostRate, 2, true));
                ASSERT_TRUE (e.applySettings (settings, true));
                (void) playBlocks (e, (int) (0.25 * hostRate), 0.5f, 11);
                const int restAfter = silenceUntilRest (e, (int) (3.0 * hostRate));
                // The reproduce high-pass's slowest pole (about 1 Hz) sets the pace: after this noise the
                // cases rest between half a second and a second and a half into the silence.
                ASSERT_GE (restAfter, 0) << "not at rest within 3 s at " << hostRate << " Hz, path " << settings.path;
            }
            const int stretch = (int) hostRate;
            (void) playBlocks (engines[0], stretch, 0.0f, 1);
            EXPECT_TRUE (engines[0].atRest());
            for (int done = 0; done < stretch; done += 64)
                engines[1].advanceModulation (std::min (64, stretch - done));

            auto noiseOn = settings;
            noiseOn.noise = true;
            std::array<Channels, 3> out;
            for (size_t k = 0; k < engines.size(); ++k)
            {
                ASSERT_TRUE (engines[k].applySettings (noiseOn, false));
                EXPECT_FALSE (engines[k].atRest());
                out[k] = playBlocks (engines[k], (int) (0.1 * hostRate), 0.0f, 1);
            }
            EXPECT_TRUE (out[1] == out[0]) << hostRate << " Hz, path " << settings.path;
            // The generators' positions are heard: an engine that stood still plays other noise.
            EXPECT_FALSE (out[2] == out[0]) << hostRate << " Hz, path " << settings.path;
        }
}

TEST (Ferrox, NeverRestsWithTheNoiseOn)
{
    for (const int path : { (int) tape::input, (int) tape::repro })
    {
        tape::Settings s {};
        s.noise = true;
        s.path = path;
        auto e = preparedEngine();
        ASSERT_TRUE (e.applySettings (s, true));
        (void) playBlocks (e, 12000, 0.5f, 3);
        EXPECT_EQ (silenceUntilRest (e, 96000), -1) << path;
        const auto tail = playBlocks (e, 4800, 0.0f, 1);
        EXPECT_LT (measure::rmsDb (tail[0], 0), -60.0) << path;
        EXPECT_GT (measure::rmsDb (tail[0], 0), -120.0) << path; // the hum (and on tape the hiss) go on
    }
}

TEST (Ferrox, RefusesWhatItCannotRun)
{
    auto e = preparedEngine();
    struct Case
    {
        const char* what;
        void (*spoil) (tape::Settings&);
    };
    const Case cases[] = {
        { "hum 25.5 dB", [] (tape::Settings& s) { s.humDb = 25.5f; } },
        { "tape 4", [] (tape::Settings& s) { s.tape = 4; } },
        { "path -1", [] (tape::Settings& s) { s.path = -1; } },
        { "emphasis 2", [] (tape::Settings& s) { s.emphasis = 2; } },
        { "hum frequency 2", [] (tape::Settings& s) { s.humFrequency = 2; } },
        { "bias NaN", [] (tape::Settings& s) { s.biasVolts = std::numeric_limits<float>::quiet_NaN(); } },
        { "input 24.5 dB", [] (tape::Settings& s) { s.inputDb = 24.5f; } },
        { "repro HF 10.5", [] (tape::Settings& s) { s.reproHf = 10.5f; } },
        { "speed 3", [] (tape::Settings& s) { s.speed = 3; } },
        { "cal 4", [] (tape::Settings& s) { s.cal = 4; } },
    };
    for (const auto& c : cases)
    {
        tape::Settings s {};
        c.spoil (s);
        EXPECT_FALSE (e.applySettings (s, false)) << c.what;
        EXPECT_EQ (e.currentSettings(), tape::Settings {}) << c.what;
    }
    tape::Engine unprepared;
    EXPECT_FALSE (unprepared.applySettings (tape::Settings {}, true));
    std::vector<float> block (64, 0.1f);
    float* one[1] = { block.data() };
    EXPECT_FALSE (unprepared.process (one, 1, 64));
    EXPECT_FALSE (e.process (one, 1, 64)); // prepared for two channels

    // A refused preparation keeps the engine running at its old rate.
    EXPECT_FALSE (e.prepare (22050.0, 2, true));
    EXPECT_FALSE (e.prepare (rate, 3, true));
    EXPECT_EQ (e.getSampleRate(), rate);
    EXPECT_EQ (e.latencySamples(), latency);

    // Through the adapter a refused record leaves the block untouched.
    auto runner = preparedRunner ("ferrox", {});
    std::vector<float> left (64, 0.3f), right (64, 0.3f);
    float* channels[2] = { left.data(), right.data() };
    auto values = runner.parameters();
    values[(size_t) tape::Param::tape] = 4.0f / 3.0f;
    EXPECT_FALSE (runner.get().process (channels, 2, 64, values, false));
    EXPECT_EQ (left, std::vector<float> (64, 0.3f));
}

TEST (Ferrox, MonoReadsAndWritesOneChannel)
{
    EngineRunner stereo ("ferrox"), mono ("ferrox");
    for (auto* r : { &stereo, &mono })
        r->set ({ { "input", 12.0 }, { "tape", 2 } });
    ASSERT_TRUE (stereo.prepare (rate, 2).wasOk());
    ASSERT_TRUE (mono.prepare (rate, 1).wasOk());
    expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (4800, 0.4f, 2));
}
