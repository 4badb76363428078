/*
 * Drives the plexhall engine offline at 48 kHz and checks what comes out: onset sample, decay time
 * per band, tail length, tempo sync, program changes, wet filters, display replies, and hostile or
 * non-finite input. Audio tests build a prepared runner with the wet signal alone unless they set
 * another mix, feed it impulses, noise or silence, and measure the result or compare two runners
 * sample for sample. A runner keeps its reverb state from one run to the next, so the order of
 * runs and setting changes is part of each test. The last two tests need no audio and check the
 * mapping of parameter values.
 */
#include "Core/Plexhall/PlexhallEngine.h"
#include "framework/ParamSpec.h"
#include "framework/TempoDivisions.h"
#include "kit/EngineTestKit.h"
#include "shared/ReverbMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;

// The enumerators are passed as plain numbers for the "program" setting and compared with the
// mapped settings, so their order, counted from 0, has to match the engine's own program order.
enum Program
{
    smallHallB,
    vocalPlate,
    largeHallB,
    chamber,
    percussionPlate,
    smallHallA,
    roomA,
    constantPlate,
    chorus
};

// The mix is set to 100 % first so that the caller's settings can still override it, as the tests
// with a mix of 0 and 50 do. The tempo goes in after preparation, and only when it differs from
// 120, which the synced cases rely on as the engine's starting tempo. A failed preparation is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value.
EngineRunner plexhallWith (ParameterSettings settings, int channels = 2, double bpm = 120.0)
{
    EngineRunner runner ("plexhall");
    runner.set ("mix", 100.0).set (settings);
    EXPECT_TRUE (runner.prepare (rate, channels).wasOk());
    if (bpm != 120.0)
        runner.get().setTempo (bpm, false);
    return runner;
}

// Feeds the same impulse to both channels, so a difference between the sides comes from the
// engine. The runner should be fresh: sound still ringing from an earlier run would mix into the
// response.
Channels impulseResponse (EngineRunner& runner, double seconds)
{
    return runner.run (signals::onChannels (signals::impulse ((int) (seconds * rate)), 2));
}
} // namespace

TEST (Plexhall, FirstOutputLandsAtThePreDelayPlusTheProgramOffset)
{
    struct Case { int program; double preDelayMs; double offsetMs; };
    // Halls start with their early reflections, plates with the diffused input.
    for (const auto& c : { Case { smallHallA, 100.0, 8.0 }, Case { vocalPlate, 0.0, 2.0 }, Case { constantPlate, 50.0, 12.0 },
                           Case { chamber, 300.0, 10.0 } })
    {
        auto runner = plexhallWith ({ { "program", c.program }, { "pre-delay", c.preDelayMs } });
        const auto out = impulseResponse (runner, 0.5);
        // The tiny addend keeps floor from losing a sample when the product lands just below a
        // whole number. For Small Hall A, 100 + 8 ms gives sample 5184; the latest case, 310 ms,
        // gives 14880 and still fits into the half second recorded.
        const int expected = (int) std::floor ((c.preDelayMs + c.offsetMs) * 0.001 * rate + 1e-9);
        EXPECT_EQ (reverb::firstAbove (out[0]), expected) << c.program;
    }
}

TEST (Plexhall, DecayTimesFollowDecayAndBassPerBand)
{
    // RT60 by Schroeder integration: the middle band at 2 kHz follows "decay", the lows at 63 Hz
    // "bass", within 15 %. The top at 8 kHz (above "treble-decay") decays in half the decay, within
    // 20 %, as long as that is short; longer top decays are limited by the lines' own losses there.
    struct Case { double decay; double bass; };
    for (const auto& c : { Case { 1.0, 1.5 }, Case { 2.2, 3.0 }, Case { 5.0, 2.5 } })
    {
        auto runner = plexhallWith ({ { "decay", c.decay }, { "bass", c.bass }, { "crossover", 540.0 }, { "treble-decay", 6600.0 } });
        // Twice the longer of the two times plus a second leaves the slowest band room to fall
        // well past 60 dB: 4 s, 7 s and 11 s for the three cases.
        const auto out = impulseResponse (runner, 2.0 * std::max (c.decay, c.bass) + 1.0);
        auto rt = [&] (double hz) { return reverb::rt60Seconds (reverb::band (out[0], hz, rate), rate); };
        EXPECT_NEAR (rt (2000.0), c.decay, 0.15 * c.decay) << c.decay;
        EXPECT_NEAR (rt (63.0), c.bass, 0.15 * c.bass) << c.decay;
        // At a decay of 2.2 s the top has to measure 1.1 s, give or take 0.22 s. At 5 s it only
        // has to stay below three quarters of the time measured at 2 kHz.
        if (c.decay <= 2.2)
            EXPECT_NEAR (rt (8000.0), 0.5 * c.decay, 0.2 * 0.5 * c.decay) << c.decay;
        else
            EXPECT_LT (rt (8000.0), 0.75 * rt (2000.0)) << c.decay;
    }
}

// The expected tail is twice the longest band's decay, plus the pre-delay with the program's
// offset, plus a fixed 0.25 s. With a decay of 10 s and a pre-delay of 100 ms that is 20 + 0.108 +
// 0.25 = 20.358 s. The synced case leaves "sync-target" at its default, which therefore has to
// mean the pre-delay.
TEST (Plexhall, TailIsTwiceTheLongestBandPlusPreDelay)
{
    struct Case { const char* name; ParameterSettings settings; double tail; };
    const Case cases[] = {
        { "defaults: bass 3 s, offset 8 ms", {}, 2.0 * 3.0 + 0.008 + 0.25 },
        { "decay longest, pre-delay 100 ms", { { "decay", 10.0 }, { "bass", 2.0 }, { "pre-delay", 100.0 } }, 2.0 * 10.0 + 0.108 + 0.25 },
        { "chorus shortens every band", { { "program", chorus } }, 2.0 * 3.0 * 0.045 + 0.002 + 0.25 },
        { "synced pre-delay, 1/8 at 120", { { "sync", 1 }, { "sync-division", 7 } }, 2.0 * 3.0 + 0.258 + 0.25 },
    };
    for (const auto& c : cases)
    {
        // Built by hand instead of through plexhallWith, so the mix stays at its default and the
        // tail is checked for the engine as a host first sees it.
        EngineRunner runner ("plexhall");
        for (const auto& [id, value] : c.settings)
            runner.set (id, value);
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        EXPECT_NEAR (runner.get().tailSeconds(), c.tail, 1e-5) << c.name;
    }
}

TEST (Plexhall, SyncedPreDelayAtTwoTempi)
{
    // "1/8": 250 ms at 120 BPM; 333 ms at 90 BPM, capped at 300 ms. Small Hall A adds 8 ms.
    for (auto [bpm, preDelayMs] : { std::pair { 120.0, 250.0 }, { 90.0, 300.0 } })
    {
        auto runner = plexhallWith ({ { "sync", 1 }, { "sync-target", 0 }, { "sync-division", 7 } }, 2, bpm);
        const auto out = impulseResponse (runner, 0.5);
        EXPECT_EQ (reverb::firstAbove (out[0]), (int) std::floor ((preDelayMs + 8.0) * 0.001 * rate + 1e-9)) << bpm;
        // The tail has to count the capped pre-delay, not the one asked for: at 90 BPM 6 + 0.308 +
        // 0.25 = 6.558 s. The 6 s are twice the default bass time of 3 s.
        EXPECT_NEAR (runner.get().tailSeconds(), 6.0 + (preDelayMs + 8.0) * 0.001 + 0.25, 1e-6) << bpm;
    }
}

TEST (Plexhall, SyncedDecayAtTwoTempiKeepsTheBassRatio)
{
    // "1 bar": 2 s at 120 BPM, 4 s at 60 BPM; the bass keeps its ratio 3 / 2.2 to the set decay.
    for (auto [bpm, decay] : { std::pair { 120.0, 2.0 }, { 60.0, 4.0 } })
    {
        auto runner = plexhallWith ({ { "sync", 1 }, { "sync-target", 1 }, { "sync-division", 15 } }, 2, bpm);
        // The bass is longer than the decay, so it alone sets the tail and shows whether it was
        // scaled along: a decay of 4 s makes it 5.45 s, and the tail 11.17 s.
        const double bass = 3.0 * decay / 2.2;
        EXPECT_NEAR (runner.get().tailSeconds(), 2.0 * bass + 0.008 + 0.25, 1e-5) << bpm;
        EXPECT_NEAR ((double) runner.request ("display")["effectiveDecaySeconds"], decay, 1e-6) << bpm;
        const auto out = impulseResponse (runner, 2.0 * bass + 1.0);
        EXPECT_NEAR (reverb::rt60Seconds (reverb::band (out[0], 2000.0, rate), rate), decay, 0.15 * decay) << bpm;
    }

    // "4 bars" at 120 BPM asks for 8 s.
    auto runner = plexhallWith ({ { "sync", 1 }, { "sync-target", 1 }, { "sync-division", 17 } });
    // Four bars are 16 beats of 0.5 s.
    EXPECT_NEAR ((double) runner.request ("display")["effectiveDecaySeconds"], 8.0, 1e-6);
}

TEST (Plexhall, TempoChangesReachOnlySyncedTimes)
{
    const auto noise = signals::onChannels (signals::noise (4096, 0.5f), 2);

    // Sync off: a tempo change is inaudible.
    auto steady = plexhallWith ({});
    auto moved = plexhallWith ({});
    moved.get().setTempo (77.0, false);
    EXPECT_EQ (steady.run (noise), moved.run (noise));
    // The tails are compared as well as the audio, since a tail that moved with the tempo would
    // not show in the samples.
    EXPECT_EQ (steady.get().tailSeconds(), moved.get().tailSeconds());

    // Synced decay: the running engine re-configures and its tail follows.
    auto synced = plexhallWith ({ { "sync", 1 }, { "sync-target", 1 }, { "sync-division", 15 } });
    synced.run (noise);
    synced.get().setTempo (60.0, false);
    // No block runs between the tempo change and this check, so the tail has to follow at once.
    // One bar at 60 BPM is 4 s, which stretches the bass to 3 x 4 / 2.2 s.
    EXPECT_NEAR (synced.get().tailSeconds(), 2.0 * 3.0 * 4.0 / 2.2 + 0.008 + 0.25, 1e-5);
}

TEST (Plexhall, ProgramChangeFadesInFromSilenceWhileTheOldTailPlaysOut)
{
    const int fade = (int) std::lround (0.05 * rate);
    const auto noise = signals::onChannels (signals::noise ((int) rate, 0.5f), 2);

    // Fed silence after the change: the old tail plays for the fade, then stops dead; the new
    // program starts empty.
    auto quiet = plexhallWith ({ { "program", smallHallA } });
    quiet.run (noise);
    quiet.set ("program", vocalPlate);
    const auto tail = quiet.run (signals::onChannels (signals::silence (2 * fade), 2));
    // Looks at the last 64 samples of the 2400-sample fade, so an old tail cut off early fails
    // here.
    EXPECT_GT (measure::peak (std::vector<float> (tail[0].begin() + fade - 64, tail[0].begin() + fade)), 1e-3f);
    // The new program has heard only silence, so any non-zero sample from 2400 on would be the old
    // one leaking through.
    EXPECT_EQ (measure::peak (tail[0], (size_t) fade), 0.0f);
    EXPECT_EQ (measure::peak (tail[1], (size_t) fade), 0.0f);

    // Fed audio: once the fade is over the output is exactly that of the new program started afresh.
    auto switched = plexhallWith ({ { "program", smallHallA } });
    switched.run (noise);
    switched.set ("program", vocalPlate);
    auto fresh = plexhallWith ({ { "program", vocalPlate } });
    const auto next = signals::onChannels (signals::noise (3 * fade, 0.5f, 21), 2);
    const auto a = switched.run (next);
    const auto b = fresh.run (next);
    for (size_t c = 0; c < 2; ++c)
    {
        // Halfway through the fade, at sample 1200, the outputs must still differ; otherwise the
        // exact match below could pass without any fade having taken place.
        EXPECT_NE (a[c][(size_t) fade / 2], b[c][(size_t) fade / 2]);
        // Exact equality requires that the new program has taken in the full input since the
        // change, with its fade-in complete and no state left over from the old program.
        EXPECT_EQ (std::vector<float> (a[c].begin() + fade, a[c].end()), std::vector<float> (b[c].begin() + fade, b[c].end()));
    }
}

TEST (Plexhall, ASettingMovedDuringTheProgramFadeLeavesTheOldTailAlone)
{
    // Fed silence after a program change only the old program's tail sounds: a decay or size moved
    // during the fade belongs to the new program and must not reshape that tail.
    const int fade = (int) std::lround (0.05 * rate), early = (int) std::lround (0.01 * rate);
    const auto noise = signals::onChannels (signals::noise ((int) rate, 0.5f), 2);
    const auto silence = [] (int n) { return signals::onChannels (signals::silence (n), 2); };
    for (const char* moved : { "decay", "size" })
    {
        SCOPED_TRACE (moved);
        auto still = plexhallWith ({ { "program", largeHallB } });
        auto touched = plexhallWith ({ { "program", largeHallB } });
        // Both runners share the same history up to the moved setting, so a later difference can
        // only come from that setting.
        for (auto* runner : { &still, &touched })
        {
            runner->run (noise);
            runner->set ("program", chamber);
        }
        const auto a = still.run (silence (early));
        const auto b = touched.run (silence (early));
        // The move comes 480 samples into the fade, which leaves 1920 samples of old tail for it
        // to disturb.
        touched.set (moved, std::string (moved) == "decay" ? 8.0 : 0.3);
        const auto restA = still.run (silence (fade));
        const auto restB = touched.run (silence (fade));
        EXPECT_EQ (a, b);
        // Guards the comparison below, which two silent outputs would pass as well.
        EXPECT_GT (measure::peak (restA[0]), 1e-3f);
        EXPECT_EQ (restA, restB);
    }
}

TEST (Plexhall, WetFiltersOnlyWhenMovedOffTheirEnds)
{
    const auto noise = signals::onChannels (signals::noise ((int) rate, 0.5f), 2);
    auto plain = plexhallWith ({});
    const auto open = plain.run (noise);

    // Even a hundredth of a hertz off the end has to change the output, so the filter may not wait
    // for a larger move before it comes in.
    auto barely = plexhallWith ({ { "wet-low-cut", 20.01 } });
    EXPECT_NE (barely.run (noise), open);

    auto darker = plexhallWith ({ { "wet-high-cut", 1500.0 } });
    const auto dark = darker.run (noise);
    auto thinner = plexhallWith ({ { "wet-low-cut", 800.0 } });
    const auto thin = thinner.run (noise);
    // Only the second half of the one-second run is measured, once the reverb has had time to
    // build up.
    const size_t from = (size_t) rate / 2;
    auto bandDb = [&] (const std::vector<float>& x, double hz) { return reverb::windowDb (reverb::band (x, hz, rate), from, x.size()); };
    // Each cut is checked for its depth and for leaving the far side of the spectrum within 1 dB.
    // A first-order filter would lose only about 15 dB at 8 kHz and 20 dB at 80 Hz, so 25 dB calls
    // for a steeper one. The high cut is read on the left and the low cut on the right, which
    // covers both channels.
    EXPECT_LT (bandDb (dark[0], 8000.0), bandDb (open[0], 8000.0) - 25.0);
    EXPECT_NEAR (bandDb (dark[0], 300.0), bandDb (open[0], 300.0), 1.0);
    EXPECT_LT (bandDb (thin[1], 80.0), bandDb (open[1], 80.0) - 25.0);
    EXPECT_NEAR (bandDb (thin[1], 5000.0), bandDb (open[1], 5000.0), 1.0);
}

TEST (Plexhall, EveryProgramDecorrelatesItsSides)
{
    for (int program = 0; program < vantor::plexhall::numPrograms; ++program)
    {
        auto runner = plexhallWith ({ { "program", program } });
        const auto out = impulseResponse (runner, 1.0);
        // The magnitude is limited, so a side that is merely an inverted copy of the other fails
        // too.
        EXPECT_LT (std::abs (reverb::correlation (out[0], out[1], (size_t) (0.03 * rate))), 0.2) << program;
    }
}

TEST (Plexhall, DisplayReplyAndMeasuredTail)
{
    auto runner = plexhallWith ({});
    runner.run (signals::onChannels (signals::noise ((int) rate / 2, 0.5f), 2));

    auto reply = runner.request ("display");
    ASSERT_TRUE (reply.isObject());
    ASSERT_TRUE (reply["trace"].isArray());
    EXPECT_EQ (reply["trace"].size(), 128);
    EXPECT_GT ((double) reply["trace"][127], 0.01);
    EXPECT_NEAR ((double) reply["effectiveDecaySeconds"], 2.2, 1e-5);
    EXPECT_FALSE (reply.hasProperty ("measuredTailSeconds")); // input present

    runner.run (signals::onChannels (signals::silence ((int) (0.005 * rate)), 2));
    EXPECT_FALSE (runner.request ("display").hasProperty ("measuredTailSeconds")); // not yet 10 ms of quiet

    // The wet stays above -80 dB for a few seconds: the lows ring for 3 s per 60 dB.
    runner.run (signals::onChannels (signals::silence ((int) (8.0 * rate)), 2));
    reply = runner.request ("display");
    ASSERT_TRUE (reply.hasProperty ("measuredTailSeconds"));
    const double measured = reply["measuredTailSeconds"];
    EXPECT_GT (measured, 2.0);
    // The default tail is 2 x 3 + 0.008 + 0.25 = 6.258 s. A fall of 80 dB at 3 s per 60 dB takes
    // about 4 s, so both bounds leave room.
    EXPECT_LT (measured, runner.get().tailSeconds());
    // The three properties are the trace, the effective decay and the measured tail; a new field
    // in the reply has to be counted here.
    EXPECT_EQ (reply.getDynamicObject()->getProperties().size(), 3);

    // The var made from this pointer holds the object by reference count and frees it, so it must
    // not be deleted here.
    auto* other = new juce::DynamicObject();
    other->setProperty ("op", "splice");
    EXPECT_TRUE (runner.get().handleRequest (juce::var (other), runner.parameters()).isVoid());
    EXPECT_TRUE (runner.get().handleRequest (juce::var(), runner.parameters()).isVoid());
    // A bare string is no request, even when it holds the name that runner.request takes; it gets
    // the same void reply as an unknown op or an empty var.
    EXPECT_TRUE (runner.get().handleRequest (juce::var ("display"), runner.parameters()).isVoid());
}

TEST (Plexhall, MixZeroAndBypassPassTheClampedInput)
{
    std::vector<float> input = signals::noise (2048, 0.5f);
    input[100] = 100.0f;
    input[200] = std::nanf ("");
    auto clamped = input;
    clamped[100] = 64.0f;
    clamped[200] = 0.0f;

    auto dry = plexhallWith ({ { "mix", 0.0 } });
    EXPECT_EQ (dry.run (signals::onChannels (input, 2))[0], clamped);
    // The meter is expected to cover the last 64 samples only, 1984 to 2047, so the clamped peak
    // of 64 at sample 100 no longer counts.
    EXPECT_FLOAT_EQ (dry.lastMeters.inputPeak, measure::peak (clamped, 1984));

    auto bypassed = plexhallWith ({});
    bypassed.bypassed = true;
    const auto out = bypassed.run (signals::onChannels (input, 2));
    // Bypass is switched on after preparation and fades in over 10 ms, so the first 480 samples
    // are left out of the exact comparison.
    const int fade = (int) std::lround (0.01 * rate);
    EXPECT_EQ (std::vector<float> (out[1].begin() + fade, out[1].end()), std::vector<float> (clamped.begin() + fade, clamped.end()));
}

TEST (Plexhall, MonoIsTheMeanOfBothSidesAndLeavesTheRightAlone)
{
    auto stereo = plexhallWith ({});
    auto mono = plexhallWith ({}, 1);
    expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (4096, 0.5f));
}

TEST (Plexhall, NonFiniteBurstLeavesTheOutputFinite)
{
    // A mix of 50 % puts both the dry and the wet path into the output, so a bad sample surviving
    // in either one shows up.
    auto runner = plexhallWith ({ { "mix", 50.0 } });
    auto input = signals::noise ((int) rate / 2, 0.5f);
    for (size_t i = 1000; i < 1500; ++i)
        input[i] = (i % 3 == 0) ? std::nanf ("") : (i % 3 == 1 ? INFINITY : -INFINITY);
    const auto out = runner.run (signals::onChannels (input, 2));
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_TRUE (std::isfinite (v));
    // The last 1000 of 24000 samples lie far behind the burst, so an engine that stayed finite by
    // falling silent would fail here.
    EXPECT_GT (measure::peak (out[0], out[0].size() - 1000), 0.01f);
    EXPECT_EQ (runner.refusedChunks, 0);
}

TEST (PlexhallSettings, TheLayoutsDefaultsAreWhatTheMapperDelivers)
{
    // The record's own defaults (mix and modulation 50 %, divisions "1/32" and "1 bar") hold only
    // between preparation and the first apply; the host sees the layout's.
    const auto s = vantor::plexhall::settingsFromParameters (vantor::defaultParameters ("plexhall"), false);
    EXPECT_EQ (s.program, smallHallA);
    EXPECT_FLOAT_EQ (s.mix, 0.25f);
    EXPECT_FLOAT_EQ (s.modulation, 0.1f);
    EXPECT_EQ (s.predelayDivision, 10);
    // The single "sync-division" parameter fills both division fields, hence the same index twice;
    // "sync-target" decides which of the two times follows it.
    EXPECT_EQ (s.decayDivision, 10);
    EXPECT_FALSE (s.predelaySync || s.decaySync);
}

TEST (PlexhallTempoTimings, NoticesForClampedSyncedTimes)
{
    auto values = vantor::defaultParameters ("plexhall");
    const auto& specs = vantor::paramSpecs ("plexhall");
    // Parameter values are stored normalised, so a choice index is divided by the number of steps
    // less one: the first choice becomes 0 and the last becomes 1.
    auto setIndex = [&] (const char* id, int index) {
        const int i = vantor::paramIndex ("plexhall", id);
        values[(size_t) i] = (float) index / (float) (specs[(size_t) i].steps - 1);
    };

    EXPECT_TRUE (vantor::tempoTimings ("plexhall", values, 120.0).empty()); // not synced

    setIndex ("sync", 1);
    setIndex ("sync-target", 0);
    setIndex ("sync-division", 10); // "1/4"
    EXPECT_TRUE (vantor::tempoTimings ("plexhall", values, 240.0).empty()); // 250 ms fits
    // This tempo makes one beat exactly 350 ms, 50 ms over the longest pre-delay.
    auto notices = vantor::tempoTimings ("plexhall", values, 60000.0 / 350.0);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].parameter, "sync-division");
    EXPECT_NEAR (notices[0].wantedMs, 350.0, 1e-9);
    EXPECT_DOUBLE_EQ (notices[0].appliedMs, 300.0);

    setIndex ("sync-target", 1);
    setIndex ("sync-division", 0); // "1/64": 31.25 ms at 120 BPM, below the shortest decay
    notices = vantor::tempoTimings ("plexhall", values, 120.0);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_DOUBLE_EQ (notices[0].wantedMs, 31.25);
    // The notice works in milliseconds for the decay too: 600 is the shortest decay, 0.6 s.
    EXPECT_DOUBLE_EQ (notices[0].appliedMs, 600.0);
    setIndex ("sync-division", 17); // 48 s at 20 BPM fits
    EXPECT_TRUE (vantor::tempoTimings ("plexhall", values, 20.0).empty());

    // With one value missing the list no longer fits the layout and no notices may come back. The
    // division returns to "1/64", which gave a notice at this same tempo above, so the empty
    // result can only stem from the short list. The setter indexes without a check, so
    // "sync-division" must not be the parameter removed.
    values.pop_back();
    setIndex ("sync-division", 0);
    EXPECT_TRUE (vantor::tempoTimings ("plexhall", values, 120.0).empty());
}
