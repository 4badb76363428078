#include "Core/Console/ConsoleEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;

/** Level (dB) of a quiet 1 kHz tone (-60 dBFS, where the shaper's odd terms move it by under 0.01 dB) after
    the engine, relative to the tone: the console's small-signal gain. */
double smallSignalGainDb (const char* type, ParameterSettings settings, int channel = 0)
{
    auto runner = preparedRunner (type, settings);
    const auto input = signals::sine (1000.0, rate, 24000, 0.001f);
    const auto out = runner.run (signals::onChannels (input, 2));
    return measure::toneDb (out[(size_t) channel], 1000.0, rate, 8192) - measure::toneDb (input, 1000.0, rate, 8192);
}

/** The shaper point's level offset at a drive, read from the console's row (the point straight from the table). */
double levelOffsetDb (int console, bool bus, double driveDb)
{
    return vantor::console::shaperPointAt (console, bus, driveDb, false)[0];
}

double meanOf (const std::vector<double>& values, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t k = from; k < to; ++k)
        sum += std::pow (10.0, values[k] / 10.0);
    return 10.0 * std::log10 (sum / (double) (to - from));
}
} // namespace

TEST (Console, MapsEachParameterByNameIntoTheSharedRecord)
{
    using vantor::console::Settings;
    struct Row
    {
        const char* type;
        const char* id;
        float normalised;
        bool (*check) (const Settings&);
    };
    // One parameter moved at a time from the layout's defaults; the record's field order differs from both layouts.
    const Row rows[] = {
        { "sumline", "console", 1.0f, [] (const Settings& s) { return s.console == 2 && s.driveDb == 3.0f; } },
        { "sumline", "drive", 0.5f, [] (const Settings& s) { return s.driveDb == 6.0f && s.outputDb == 0.0f; } },
        { "sumline", "trim", 0.25f, [] (const Settings& s) { return s.outputDb == -6.0f && s.groupOutputDb == 0.0f; } },
        { "sumline", "noise", 1.0f, [] (const Settings& s) { return s.noise && ! s.groupNoise; } },
        { "sumline", "group", 0.75f, [] (const Settings& s) { return s.group == 3; } },
        { "sumline", "group-drive", 1.0f, [] (const Settings& s) { return s.groupDriveDb == 12.0f && s.driveDb == 3.0f; } },
        { "sumline", "group-trim", 0.0f, [] (const Settings& s) { return s.groupOutputDb == -12.0f && s.outputDb == 0.0f; } },
        { "sumline", "group-noise", 1.0f, [] (const Settings& s) { return s.groupNoise && ! s.noise; } },
        { "sumline", "group-enable", 0.0f, [] (const Settings& s) { return ! s.groupEnable && s.group == 1; } },
        { "stripwell", "console", 0.5f, [] (const Settings& s) { return s.console == 1 && s.channel == 0; } },
        { "stripwell", "channel", 1.0f, [] (const Settings& s) { return s.channel == 7 && s.console == 0; } },
        { "stripwell", "drive", 1.0f, [] (const Settings& s) { return s.driveDb == 12.0f; } },
        { "stripwell", "output", 1.0f, [] (const Settings& s) { return s.outputDb == 12.0f && s.groupOutputDb == 0.0f; } },
        { "stripwell", "mic", 1.0f, [] (const Settings& s) { return s.mic && ! s.noise && ! s.varied; } },
        { "stripwell", "noise", 1.0f, [] (const Settings& s) { return s.noise && ! s.mic; } },
        { "stripwell", "pairing", 1.0f, [] (const Settings& s) { return s.varied && ! s.mic; } },
        { "stripwell", "group", 0.25f, [] (const Settings& s) { return s.group == 1; } },
        { "stripwell", "group-drive", 0.0f, [] (const Settings& s) { return s.groupDriveDb == -12.0f; } },
        { "stripwell", "group-output", 0.75f, [] (const Settings& s) { return s.groupOutputDb == 6.0f && s.outputDb == 0.0f; } },
        { "stripwell", "group-noise", 1.0f, [] (const Settings& s) { return s.groupNoise && ! s.noise; } },
        { "stripwell", "group-enable", 0.0f, [] (const Settings& s) { return ! s.groupEnable; } },
    };
    for (const auto& row : rows)
    {
        auto values = vantor::defaultParameters (row.type);
        values[(size_t) vantor::paramIndex (row.type, row.id)] = row.normalised;
        const auto mapper = std::string (row.type) == "sumline" ? &vantor::sumbus::settingsFromParameters : &vantor::stripchan::settingsFromParameters;
        EXPECT_TRUE (row.check (mapper (values, false))) << row.type << " " << row.id;
    }

    // The host hears the layouts' defaults: the bus sits in group A, the channel in none, though the record's
    // own default is no group.
    EXPECT_EQ (vantor::sumbus::settingsFromParameters (vantor::defaultParameters ("sumline"), false).group, 1);
    EXPECT_EQ (vantor::stripchan::settingsFromParameters (vantor::defaultParameters ("stripwell"), false).group, 0);
    EXPECT_EQ (Settings {}.group, 0);
    EXPECT_TRUE (vantor::sumbus::settingsFromParameters (vantor::defaultParameters ("sumline"), true).bypass);
}

TEST (Console, SmallSignalGainIsTheShaperPointsLevelOffset)
{
    struct Case
    {
        const char* type;
        int console;
        double driveDb;
    };
    const Case cases[] = {
        { "stripwell", 0, 0.0 }, { "stripwell", 0, 3.0 }, { "stripwell", 0, 12.0 }, { "stripwell", 1, 6.0 },
        { "stripwell", 1, 9.0 }, { "stripwell", 2, 0.0 }, { "stripwell", 2, 12.0 }, { "sumline", 0, 3.0 },
        { "sumline", 0, 12.0 },  { "sumline", 1, 1.5 },   { "sumline", 2, 6.0 },    { "sumline", 2, 10.0 },
    };
    const double expectedAt3 = (levelOffsetDb (0, false, 0.0) + levelOffsetDb (0, false, 6.0)) / 2.0;
    EXPECT_NEAR (levelOffsetDb (0, false, 3.0), expectedAt3, 1e-12); // halfway between the 0 and 6 dB points
    EXPECT_NEAR (levelOffsetDb (0, false, 12.0), 5.18744, 1e-12);    // the 12 dB point itself

    for (const auto& c : cases)
    {
        const bool bus = std::string (c.type) == "sumline";
        // The bus defaults to group A; "None" keeps the group out of it.
        const double measured = smallSignalGainDb (c.type, { { "console", c.console }, { "drive", c.driveDb }, { "group", 0 } });
        EXPECT_NEAR (measured, levelOffsetDb (c.console, bus, c.driveDb), 0.03) << c.type << " console " << c.console << " drive " << c.driveDb;
    }
}

TEST (Console, AnEnabledGroupAddsItsDriveAndOutput)
{
    struct Case
    {
        const char* type;
        ParameterSettings settings;
        double effectiveDrive;
        double outputDb;
    };
    const Case cases[] = {
        { "stripwell", { { "drive", 3.0 }, { "group", 1 }, { "group-drive", 12.0 } }, 12.0, 0.0 }, // clamped
        { "stripwell", { { "drive", 3.0 }, { "group", 1 }, { "group-drive", 12.0 }, { "group-enable", 0 } }, 3.0, 0.0 },
        { "stripwell", { { "drive", 3.0 }, { "group", 0 }, { "group-drive", 12.0 }, { "group-output", 6.0 } }, 3.0, 0.0 },
        { "stripwell", { { "drive", 6.0 }, { "group", 4 }, { "group-drive", -3.0 }, { "output", 2.0 }, { "group-output", -5.0 } }, 3.0, -3.0 },
        { "stripwell", { { "drive", 2.0 }, { "group", 2 }, { "group-drive", -12.0 } }, 0.0, 0.0 }, // clamped at 0
        { "sumline", { { "drive", 3.0 }, { "group-drive", 6.0 }, { "group-trim", 4.0 } }, 9.0, 4.0 }, // default group A
        { "sumline", { { "drive", 3.0 }, { "trim", -2.0 }, { "group-drive", 6.0 }, { "group-enable", 0 } }, 3.0, -2.0 },
    };
    for (const auto& c : cases)
    {
        const bool bus = std::string (c.type) == "sumline";
        const double expected = levelOffsetDb (0, bus, c.effectiveDrive) + c.outputDb;
        EXPECT_NEAR (smallSignalGainDb (c.type, c.settings), expected, 0.03) << c.type << " expects drive " << c.effectiveDrive;
    }
}

TEST (Console, NoiseFloorIsTheModelsLevelWhateverTheTilt)
{
    struct Case
    {
        const char* type;
        int console;
        bool grouped; // group noise ON in an enabled group, plain noise OFF
    };
    for (const auto& c : { Case { "stripwell", 0, false }, Case { "stripwell", 1, true }, Case { "sumline", 0, true }, Case { "sumline", 2, false } })
    {
        const bool bus = std::string (c.type) == "sumline";
        auto runner = c.grouped ? preparedRunner (c.type, { { "console", c.console }, { "group", 1 }, { "group-noise", 1 } })
                                : preparedRunner (c.type, { { "console", c.console }, { "noise", 1 }, { "group", 0 } });
        const auto out = runner.run (signals::onChannels (signals::silence (48000), 2));

        const auto& model = vantor::console::consoleModel (c.console, bus);
        const double levelDb = model.noiseDbAtDrive0 + (model.noiseDbAtDrive12 - model.noiseDbAtDrive0) * 3.0 / 12.0;
        // The normaliser averages the shelf's power over 64 points from 375 Hz up, so the steepest tilts
        // (the bus's -16.6 dB) come out up to a dB loud; without it they would be 10 dB quiet.
        EXPECT_NEAR (measure::rmsDb (out[0], 4800), levelDb, 1.0) << c.type << " console " << c.console;
        EXPECT_NEAR (measure::rmsDb (out[1], 4800), levelDb, 1.0) << c.type << " console " << c.console;

        // The spectrum tilts by the model's tilt less the reference, from the lows to the highs.
        const double tiltDb = model.noiseTiltDbAtDrive0 + (model.noiseTiltDbAtDrive12 - model.noiseTiltDbAtDrive0) * 3.0 / 12.0 - 18.06;
        const auto spectrum = measure::spectrumDb (out[0], 4800, 15); // 1.46 Hz bins
        const double lows = meanOf (spectrum, 34, 137);               // 50 .. 200 Hz
        const double highs = meanOf (spectrum, 12288, 15019);         // 18 .. 22 kHz
        EXPECT_NEAR (highs - lows, tiltDb, 0.6) << c.type << " console " << c.console;
    }

    // Noise switched off (no group): nothing but the tone's own output; the generators keep running silently.
    auto quiet = preparedRunner ("stripwell", { { "noise", 0 } });
    const auto out = quiet.run (signals::onChannels (signals::silence (9600), 2));
    EXPECT_EQ (measure::peak (out[0]), 0.0f);
}

TEST (Console, SwitchingNoiseOffFadesItOverThirtyMilliseconds)
{
    auto runner = preparedRunner ("stripwell", { { "noise", 1 } });
    runner.run (signals::onChannels (signals::silence (4800), 2));
    runner.set ("noise", 0);
    const auto out = runner.run (signals::onChannels (signals::silence (4800), 2));
    const auto fade = (size_t) std::lround (0.03 * rate);
    EXPECT_GT (measure::peak (std::vector<float> (out[0].begin(), out[0].begin() + 640)), 0.0f);
    EXPECT_EQ (measure::peak (out[0], fade + 1), 0.0f);
}

TEST (Console, MicrophonePreampClipsAtItsOwnAsymmetricCeiling)
{
    for (int console = 0; console < 3; ++console)
    {
        // Drive 6 dB: the microphone point replaces the 6 dB point outright. A slow tone well past the ceiling
        // flattens against it without edges for the low-pass and the half-band filter to ring on.
        auto runner = preparedRunner ("stripwell", { { "console", console }, { "mic", 1 }, { "drive", 6.0 } });
        const auto out = runner.run (signals::onChannels (signals::sine (50.0, rate, 24000, 0.5f), 2));
        const auto& m = vantor::console::microphonePoint (console);
        const double scale = std::pow (10.0, m[0] / 20.0);
        const double positive = (1.0 + m[7]) * m[6] * scale;
        const double negative = (1.0 - m[7]) * m[6] * scale;
        float highest = 0.0f, lowest = 0.0f;
        for (size_t n = 4800; n < out[0].size(); ++n)
        {
            highest = std::max (highest, out[0][n]);
            lowest = std::min (lowest, out[0][n]);
        }
        EXPECT_LT (highest, positive * 1.02) << console;
        EXPECT_GT (highest, positive * 0.97) << console;
        EXPECT_GT (lowest, -negative * 1.02) << console;
        EXPECT_LT (lowest, -negative * 0.97) << console;
    }
}

TEST (Console, VariedPairingGivesTheRightChannelTheNextUnit)
{
    struct Case
    {
        int channel;
        double leftOffset, rightOffset;
    };
    // Unit "8" pairs with unit "1" (row 0).
    for (const auto& c : { Case { 1, 0.08, -0.06 }, Case { 7, 0.06, 0.0 }, Case { 3, 0.11, -0.09 } })
    {
        const ParameterSettings varied { { "channel", c.channel }, { "pairing", 1 } };
        const double base = levelOffsetDb (0, false, 3.0);
        EXPECT_NEAR (smallSignalGainDb ("stripwell", varied, 0) - base, c.leftOffset, 0.01) << c.channel;
        EXPECT_NEAR (smallSignalGainDb ("stripwell", varied, 1) - base, c.rightOffset, 0.01) << c.channel;
    }
    // The bus has no units: channel, mic and pairing do not reach it.
    EXPECT_NEAR (smallSignalGainDb ("sumline", { { "group", 0 } }, 1), levelOffsetDb (0, true, 3.0), 0.01);
}

TEST (Console, FourPoleConsolesCutTheLowestOctavesHarder)
{
    // GRAPHITE (four poles near 5 Hz) against AMBER (two poles near 7 Hz), a 1.5 Hz tone relative to 1 kHz.
    auto lowCut = [] (int console) {
        auto runner = preparedRunner ("stripwell", { { "console", console } });
        const auto input = signals::sine (1.5, rate, 4 * 65536, 0.01f);
        const auto low = runner.run (signals::onChannels (input, 2));
        return measure::toneDb (low[0], 1.5, rate, 65536) - measure::toneDb (input, 1.5, rate, 65536)
             - smallSignalGainDb ("stripwell", { { "console", console } });
    };
    const auto& graphite = vantor::console::consoleModel (0, false);
    const auto& amber = vantor::console::consoleModel (2, false);
    auto analogDb = [] (const vantor::console::ConsoleModel& m, bool fourPole) {
        const double f = 1.5, f0 = m.highPassHz;
        auto section = [&] (double q) {
            return 10.0 * std::log10 (std::pow (f, 4) / (std::pow (f0 * f0 - f * f, 2) + std::pow (f0 / q * f, 2)));
        };
        return section (m.highPassQ) + (fourPole ? section (m.secondHighPassQ) : 0.0);
    };
    EXPECT_NEAR (lowCut (0), analogDb (graphite, true), 0.5);
    EXPECT_NEAR (lowCut (2), analogDb (amber, false), 0.5);
}

TEST (Console, MonoRunsTheLeftChannelOnly)
{
    for (const char* type : { "sumline", "stripwell" })
    {
        auto stereo = preparedRunner (type, { { "drive", 9.0 } });
        auto mono = preparedRunner (type, { { "drive", 9.0 } }, rate, 1);
        expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (4800, 0.8f, 5));
    }
}

TEST (Console, LatencyFollowsTheOversampler)
{
    for (const auto& [sampleRate, latency] : { std::pair { 44100.0, 47 }, std::pair { 48000.0, 47 }, std::pair { 96000.0, 0 } })
    {
        auto runner = preparedRunner ("sumline", {}, sampleRate);
        EXPECT_EQ (runner.get().latencySamples(), latency) << sampleRate;
        if (latency > 0) // without the oversampler the low-pass alone puts the impulse's peak one sample late
        {
            EXPECT_EQ (runner.measureLatency(), latency) << sampleRate;
        }
    }
}

TEST (Console, SoftClipBendsAboveTheKneeTowardsTheCeiling)
{
    using vantor::console::softClip;
    EXPECT_EQ (softClip (0.8f, 1.0f), 0.8f);
    EXPECT_EQ (softClip (-0.85f, 1.0f), -0.85f);
    EXPECT_NEAR (softClip (1.0f, 1.0f), 0.85f + 0.15f / std::sqrt (2.0f), 1e-6f);
    EXPECT_LT (softClip (100.0f, 1.0f), 1.0f);
    EXPECT_GT (softClip (100.0f, 1.0f), 0.999f);
    EXPECT_NEAR (softClip (-3.0f, 0.5f), -softClip (3.0f, 0.5f), 0.0f);
}
