#include "Core/Nether/NetherEngine.h"
#include "framework/Rounding.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace vantor::test;
namespace underhall = vantor::underhall;

namespace
{
constexpr double rate = 48000.0;

float at (const std::vector<float>& x, size_t n, size_t lag) { return n >= lag ? x[n - lag] : 0.0f; }

/** The alignment search written the plain way: every candidate's points read with their own rounding. */
double plainSearch (const underhall::GrainShifter& shifter, double ratio)
{
    const int start = shifter.slotToStart();
    const auto& ref = shifter.slots()[(size_t) (1 - start)];
    const double b = shifter.plainStartDelay (ratio);
    if (! ref.active)
        return b;
    const auto& ring = shifter.ring();
    const auto n = (int64_t) ring.size();
    const auto w = (int64_t) (shifter.writePosition() % (uint64_t) n);
    auto back = [&] (double delay) {
        const long d = std::max (1L, vantor::roundHalfAway (delay));
        return (double) ring[(size_t) (((w - d) % n + n) % n)];
    };
    double energy = 0.0;
    for (int i = 0; i < shifter.searchLength(); i += 2)
        energy += back (ref.delay - i * ratio) * back (ref.delay - i * ratio);
    double best = -2.0, chosen = b;
    for (int j = 0; j <= shifter.searchRange(); ++j)
    {
        double c = 0.0, q = 0.0;
        for (int i = 0; i < shifter.searchLength(); i += 2)
        {
            const double r = back (ref.delay - i * ratio);
            const double s = back (b + j - i * ratio);
            c += r * s;
            q += s * s;
        }
        const double score = c / std::sqrt (q * energy + 1.0e-18);
        if (score > best + 1.0e-9)
        {
            best = score;
            chosen = b + j;
        }
    }
    return chosen;
}

EngineRunner fiendRunner (ParameterSettings extra, double sampleRate = rate, int channels = 2)
{
    EngineRunner runner ("nether");
    runner.set ({ { "demon-mode", 1 }, { "lower-pitch", 0.0 }, { "upper-pitch", 0.0 }, { "mix", 100.0 } });
    runner.set (extra);
    EXPECT_TRUE (runner.prepare (sampleRate, channels).wasOk());
    return runner;
}

/** Preset "Vault Echo" with nothing morphed in: the shifter at pitch 0 and the trim only. */
EngineRunner plainNether (ParameterSettings extra = {}, double sampleRate = rate)
{
    EngineRunner runner ("nether");
    runner.set ({ { "preset", 32 }, { "umbrax", 0.0 }, { "mix", 100.0 } });
    runner.set (extra);
    EXPECT_TRUE (runner.prepare (sampleRate, 2).wasOk());
    return runner;
}
} // namespace

TEST (Nether, AtPitchZeroBothModelsAreExactDelays)
{
    const float trim = std::exp (0.115129255f * 1.4f);
    for (double r : { 48000.0, 96000.0 })
    {
        const auto lag = (size_t) (2.5 * vantor::roundHalfAway (0.005 * r) + 4.0); // 604 at 48 kHz
        const auto input = signals::noise (12000, 0.4f, 3);

        // The voices: mid 0.7 (lower + upper level), side 0.35 width (lower - upper), levels 0.35 and 0.5.
        auto fiend = fiendRunner ({ { "voice-width", 150.0 } }, r);
        const auto voices = fiend.run ({ input, input });
        const float mid = 0.7f * (0.35f + 0.5f), side = 0.35f * 1.5f * (0.35f - 0.5f);

        auto nether = plainNether ({}, r);
        const auto preset = nether.run ({ input, input });

        float worstVoices = 0.0f, worstPreset = 0.0f;
        for (size_t n = 0; n < input.size(); ++n)
        {
            const float d = at (input, n, lag);
            worstVoices = std::max ({ worstVoices, std::abs (voices[0][n] - (mid + side) * d), std::abs (voices[1][n] - (mid - side) * d) });
            worstPreset = std::max ({ worstPreset, std::abs (preset[0][n] - trim * d), std::abs (preset[1][n] - trim * d) });
        }
        EXPECT_LT (worstVoices, 2e-5f) << r;
        EXPECT_LT (worstPreset, 2e-5f) << r;
        EXPECT_DOUBLE_EQ (fiend.get().tailSeconds(), 0.25);
    }
}

TEST (Nether, TailFollowsPresetMorphModelAndTempo)
{
    struct Row
    {
        const char* what;
        int preset;
        double umbrax, mix;
        bool fiend, bypass, tempoTiming;
        double bpm;
        double tail;
    };
    const double howl = 3.2 * std::log (1.0e6); // 44.21 s
    const Row rows[] = {
        // Reverb only: 2 x 1.05 x the decay at 0.6538 (2.54 + 0.606 x 1.36 s).
        { "Iron Needles", 3, 50.0, 35.0, false, false, false, 120.0, 0.25 + 2.1 * (2.54 + (0.6538 - 0.5) / (98.0 / 130.0 - 0.5) * 1.36) },
        // 13 echoes of 666 ms to fall by 120 dB, then the howl's release.
        { "Underworld", 0, 50.0, 35.0, false, false, false, 120.0, 0.25 + 13 * 0.666 + howl },
        { "Underworld on tempo", 0, 50.0, 35.0, false, false, true, 120.0, 0.25 + 13 * 2000.0 / 3000.0 + howl },
        // 35 echoes of 585 ms; on tempo 120 they snap to 666.7 ms.
        { "Bent Strings", 19, 50.0, 35.0, false, false, false, 120.0, 0.25 + 35 * 0.585 + 2.1 * (2.54 + (0.6 - 0.5) / (98.0 / 130.0 - 0.5) * 1.36) },
        { "Bent Strings on tempo", 19, 50.0, 35.0, false, false, true, 120.0, 0.25 + 35 * 2.0 / 3.0 + 2.1 * (2.54 + (0.6 - 0.5) / (98.0 / 130.0 - 0.5) * 1.36) },
        // At 30 BPM the 1333 ms echo becomes 1000 ms: 21 of them.
        { "Cold Vault on slow tempo", 5, 50.0, 35.0, false, false, true, 30.0, 0.25 + 21 * 1.0 + howl },
        { "Cold Vault", 5, 50.0, 35.0, false, false, false, 30.0, 0.25 + 21 * 1.333 + howl },
        { "nothing morphed in", 0, 0.0, 35.0, false, false, false, 120.0, 0.25 },
        { "dry", 0, 50.0, 0.0, false, false, false, 120.0, 0.25 },
        { "bypassed", 0, 50.0, 35.0, false, true, false, 120.0, 0.25 },
        { "the voices", 0, 50.0, 35.0, true, false, false, 120.0, 0.25 },
    };
    for (const auto& row : rows)
    {
        EngineRunner runner ("nether");
        runner.set ({ { "preset", row.preset }, { "umbrax", row.umbrax }, { "mix", row.mix }, { "demon-mode", row.fiend ? 1 : 0 },
                      { "timing", row.tempoTiming ? 1 : 0 } });
        runner.bypassed = row.bypass;
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        runner.get().setTempo (row.bpm, false);
        EXPECT_NEAR (runner.get().tailSeconds(), row.tail, 0.01) << row.what;
    }

    // A tempo change reaches a running engine's tail, and only while the echo follows the tempo.
    auto runner = preparedRunner ("nether", { { "preset", 19 }, { "timing", 1 } });
    const double at120 = runner.get().tailSeconds();
    runner.get().setTempo (100.0, false); // 585 ms snaps to 600 instead of 666.7
    EXPECT_GT (std::abs (runner.get().tailSeconds() - at120), 1.0);
    auto untimed = preparedRunner ("nether", { { "preset", 19 } });
    const double before = untimed.get().tailSeconds();
    untimed.get().setTempo (100.0, false);
    EXPECT_EQ (untimed.get().tailSeconds(), before);
}

TEST (Nether, PresetMorph)
{
    struct Row
    {
        int preset;
        double amount;
        double modulation, feedback, reverb, howl;
    };
    const Row rows[] = {
        { 0, 0.0, 0.0, 0.0, 0.0, 0.0 },
        { 0, 0.5, 0.5077, 0.3462, 0.3462, 0.1538 },
        { 0, 1.0, 1.0, 1.0, 1.0, 4.0 * 0.1538 },          // 1/v above 4/3 .. 4: v x 1/v
        { 2, 1.0, 1.0, 1.0, 0.1846 * 4.0, 4.0 * 0.1462 }, // small values grow fourfold
        { 8, 1.0, 4.0 * 0.1923, 1.0, 1.0, 4.0 * 0.1538 }, // a full value stays full
        { 2, 0.25, 0.5692 * (2.2432 * 0.25 - 0.4865 * 0.0625), 0.6 * (2.3333 * 0.25 - 0.6667 * 0.0625),
          0.1846 * (0.25 * 0.0 + 4.0 * 0.0625), 0.1462 * 4.0 * 0.0625 },
        { 40, 0.5, 0.1154, 0.0846, 0.6692, 0.0 },          // the preset index is clamped
        { 0, 2.0, 1.0, 1.0, 1.0, 4.0 * 0.1538 },           // and the amount
    };
    for (const auto& row : rows)
    {
        const auto v = underhall::presetValues (row.preset, row.amount);
        const auto& preset = underhall::presetTable[(size_t) std::min (row.preset, 35)];
        EXPECT_NEAR (v.modulation, row.modulation, 2e-4) << row.preset << " " << row.amount;
        EXPECT_NEAR (v.feedback, row.feedback, 2e-4) << row.preset << " " << row.amount;
        EXPECT_NEAR (v.reverb, row.reverb, 2e-4) << row.preset << " " << row.amount;
        EXPECT_NEAR (v.howl, row.howl, 2e-4) << row.preset << " " << row.amount;
        EXPECT_EQ (v.pitchSt, preset.pitchSt);
        EXPECT_EQ (v.echoMs, preset.echoMs);
        EXPECT_EQ (v.trimDb, preset.trimDb);
    }
    EXPECT_STREQ (underhall::presetTable[0].id, "underhall.01");
    EXPECT_STREQ (underhall::presetTable[35].id, "underhall.36");
    EXPECT_STREQ (underhall::presetTable[35].name, "Unquiet Hall");
}

TEST (Nether, TempoSnapCandidates)
{
    struct Row
    {
        double ms, bpm, expected;
    };
    const Row rows[] = {
        { 666.0, 120.0, 2000.0 / 3.0 },  // "1/2 T"
        { 585.0, 120.0, 2000.0 / 3.0 },  // nearer 666.7 than 500 by ratio
        { 69.0, 120.0, 250.0 / 3.0 },    // "1/16 T" is the shortest candidate
        { 1333.0, 120.0, 1000.0 },       // "1/2" is the longest
        { 69.0, 30.0, 125.0 },           // "1/64"
        { 1333.0, 30.0, 1000.0 },        // "1/4 T" (1333.3 ms) is too long
        { 500.0, std::nan (""), 60000.0 / 140.0 * 4.0 / 3.0 }, // an unusable tempo counts as 140
        { 500.0, 10.0, 60000.0 / 140.0 * 4.0 / 3.0 },
        { 200.0, 999.0, 60000.0 / 999.0 * 3.0 },
    };
    for (const auto& row : rows)
        EXPECT_NEAR (underhall::tempoSnapEchoMs (row.ms, row.bpm), row.expected, 1e-9) << row.ms << " at " << row.bpm;
}

TEST (Nether, ModelAndFormantSwitchesCrossfadeOver20Ms)
{
    // Before the voices have heard anything their rings are empty, so for the first 604 samples after a
    // switch only the outgoing path sounds, faded out along the 960-sample ramp.
    struct Row
    {
        const char* what;
        ParameterSettings before, after;
        float outgoingGain;
    };
    const float trim = std::exp (0.115129255f * 1.4f);
    const Row rows[] = {
        { "preset chain to voices", { { "preset", 32 }, { "umbrax", 0.0 }, { "demon-mode", 0 } }, { { "demon-mode", 1 } }, trim },
        { "shifted to marked voices", { { "demon-mode", 1 } }, { { "preserve-formants", 1 } }, 0.7f * 0.85f },
    };
    const size_t lag = 604, fade = 960, switchAt = 9600;
    const auto input = signals::noise ((int) (switchAt + 1200), 0.4f, 5);
    for (const auto& row : rows)
    {
        EngineRunner runner ("nether");
        runner.set ({ { "lower-pitch", 0.0 }, { "upper-pitch", 0.0 }, { "mix", 100.0 }, { "voice-width", 0.0 } });
        runner.set (row.before);
        ASSERT_TRUE (runner.prepare (rate, 1).wasOk());
        const std::vector<float> first (input.begin(), input.begin() + (long) switchAt);
        runner.run ({ first });
        runner.set (row.after);
        const std::vector<float> second (input.begin() + (long) switchAt, input.end());
        const auto out = runner.run ({ second })[0];
        float worst = 0.0f;
        for (size_t k = 0; k < lag; ++k)
        {
            const float gain = row.outgoingGain * (1.0f - (float) (k + 1) / (float) fade);
            worst = std::max (worst, std::abs (out[k] - gain * input[switchAt + k - lag]));
        }
        EXPECT_LT (worst, 2e-4f) << row.what;
    }
}

TEST (Nether, PreserveKeepsAPureToneAtRatioOne)
{
    // Equal peaks either way: a mark by magnitude would flip half a period and cancel the grains.
    for (double hz : { 220.0, 330.0 })
    {
        auto runner = fiendRunner ({ { "preserve-formants", 1 }, { "voice-width", 0.0 } });
        const auto input = signals::sine (hz, rate, 48000, 0.5f);
        const auto out = runner.run ({ input, input });
        const double inDb = measure::toneDb (input, hz, rate, 24000);
        EXPECT_NEAR (measure::toneDb (out[0], hz, rate, 24000) - inDb, measure::toDb (0.85), 1.0) << hz;
        const auto pitches = measure::voicedPitches (out[0], rate, 12000);
        EXPECT_NEAR (measure::median (pitches), hz, 1.0) << hz;
    }
}

TEST (Nether, PreserveMovesPitchOnVoicedInputAndStopsOnSilence)
{
    // An octave up on a voice-like tone: the marked grains come every half period.
    auto runner = fiendRunner ({ { "preserve-formants", 1 }, { "lower-pitch", 12.0 }, { "upper-pitch", 12.0 }, { "voice-width", 0.0 } });
    const auto voice = signals::sawtooth (150.0, rate, 48000, 0.4f);
    const auto out = runner.run ({ voice, voice });
    EXPECT_NEAR (measure::median (measure::voicedPitches (out[0], rate, 12000)), 300.0, 3.0);

    // Then silence: once the tracker calls it unvoiced no grain starts, and the last ones play out.
    const auto quiet = runner.run (signals::onChannels (signals::silence (9600), 2));
    for (size_t n = 4800; n < 9600; ++n)
        ASSERT_EQ (quiet[0][n], 0.0f) << n;

    // Silence from the start makes no grains at all.
    auto silent = fiendRunner ({ { "preserve-formants", 1 } });
    const auto nothing = silent.run (signals::onChannels (signals::silence (9600), 2));
    EXPECT_EQ (measure::peak (nothing[0]), 0.0f);
    EXPECT_EQ (measure::peak (nothing[1]), 0.0f);
}

TEST (Nether, NonFiniteInputIsSilenceAndTheEngineRunsOn)
{
    const auto clean = signals::noise (9600, 0.4f, 8);
    auto spoiled = clean;
    spoiled[3000] = std::nanf ("");
    spoiled[3001] = INFINITY;
    spoiled[3002] = -INFINITY;
    auto zeroed = clean;
    zeroed[3000] = zeroed[3001] = zeroed[3002] = 0.0f;
    for (int model : { 0, 1 })
    {
        auto a = preparedRunner ("nether", { { "demon-mode", model }, { "preset", 28 }, { "umbrax", 100.0 } });
        auto b = preparedRunner ("nether", { { "demon-mode", model }, { "preset", 28 }, { "umbrax", 100.0 } });
        const auto outA = a.run ({ spoiled, spoiled });
        const auto outB = b.run ({ zeroed, zeroed });
        EXPECT_EQ (outA, outB) << model;
        for (float v : outA[0])
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (Nether, FastAlignmentSearchChoosesWhatThePlainSearchChooses)
{
    struct Input
    {
        const char* what;
        std::vector<float> (*make) (double sampleRate, int samples);
    };
    const Input inputs[] = {
        { "noise", [] (double, int n) { return signals::noise (n, 0.5f, 11); } },
        { "sine", [] (double r, int n) { return signals::sine (261.6, r, n, 0.5f); } },
        { "voice", [] (double r, int n) {
              // A sawtooth with vibrato and a slow level swell.
              std::vector<float> x ((size_t) n);
              double phase = 0.0;
              for (int i = 0; i < n; ++i)
              {
                  phase += (140.0 + 6.0 * std::sin (2.0 * M_PI * 5.0 * i / r)) / r;
                  phase -= std::floor (phase);
                  x[(size_t) i] = (float) ((2.0 * phase - 1.0) * (0.2 + 0.15 * std::sin (2.0 * M_PI * 1.3 * i / r)));
              }
              return x;
          } },
    };
    // The search asked for at the start, gathered ahead from the ratios that do come, gathered ahead
    // from a start ratio that does not come (the start then searches in full), and gathered ahead with
    // the shifter then left idle a while, its sums done a few slices at a time meanwhile, and gathered a
    // whole hop ahead (where the search reaches samples not written by then, the usual lead tries again),
    // and gathered ahead with its sums left to the owner, a few slices every 64 calls (the rest at the start).
    enum class Search
    {
        atStart,
        foreseen,
        foreseenWrongly,
        foreseenThenIdle,
        foreseenAHopAhead,
        slicedByOwner
    };
    for (double r : { 48000.0, 192000.0 })
        for (const auto& input : inputs)
            for (double ratio : { 0.5, 0.7937, 1.0, 1.3348, 2.0, 2.4 })
                for (auto search : { Search::atStart, Search::foreseen, Search::foreseenWrongly, Search::foreseenThenIdle, Search::foreseenAHopAhead,
                                     Search::slicedByOwner })
                {
                    underhall::GrainShifter shifter;
                    shifter.prepare (r);
                    if (search == Search::foreseenAHopAhead)
                        shifter.setForecastCalls (shifter.hop());
                    shifter.setSlicedByOwner (search == Search::slicedByOwner);
                    const auto x = input.make (r, (int) (0.12 * r));
                    std::vector<double> ratios ((size_t) shifter.hop() + 1);
                    int compared = 0, foreseen = 0;
                    for (float v : x)
                    {
                        const auto what = [&] { return ::testing::Message() << input.what << " " << r << " ratio " << ratio << " search " << compared; };
                        if (shifter.hopCounter() == 0 && search == Search::atStart)
                        {
                            ASSERT_EQ (shifter.chooseStartDelay (ratio), plainSearch (shifter, ratio)) << what();
                            ++compared;
                        }
                        if (shifter.hopCounter() == 0 && search != Search::atStart && shifter.slots()[(size_t) (1 - shifter.slotToStart())].active)
                        {
                            // The grain starts inside process; its delay has then moved once.
                            const int slot = shifter.slotToStart();
                            const double expected = std::max (2.0, plainSearch (shifter, ratio) + 1.0 - ratio);
                            foreseen += shifter.forecastPending() ? 1 : 0;
                            shifter.process (v, ratio);
                            ASSERT_EQ (shifter.slots()[(size_t) slot].delay, expected) << what();
                            ++compared;
                            continue;
                        }
                        shifter.process (v, ratio);
                        if (search == Search::slicedByOwner && shifter.writePosition() % 64 == 0)
                            shifter.sumSlicesAhead (3);
                        if (search != Search::atStart && shifter.wantsForecast())
                        {
                            const auto calls = (size_t) shifter.callsToGrainStart();
                            std::fill (ratios.begin(), ratios.begin() + (long) calls, ratio);
                            if (search == Search::foreseenWrongly)
                                ratios[calls - 1] = ratio * 1.001;
                            shifter.foresee ({ ratios.data(), calls });
                            if (search == Search::foreseenThenIdle)
                                for (int block = 0; block < 7; ++block)
                                    shifter.sumSlicesAhead (2);
                        }
                    }
                    EXPECT_GT (compared, 4);
                    if (search != Search::atStart)
                    {
                        EXPECT_GE (foreseen, compared - 1) << input.what << " " << r << " ratio " << ratio;
                    }
                }
}
