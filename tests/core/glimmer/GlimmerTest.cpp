/*
 * Drives the reverb engine through a test runner and compares what comes out with closed formulas,
 * with a second run under other settings, or with fixed limits. A typical test builds its own
 * runner from a list of settings, feeds it an impulse or noise, and measures onset, decay time,
 * level or correlation of the result. A runner keeps its tail between runs, so tests about
 * freezing, tempo or switching first play sound and then change a setting. The reverse grains and
 * the tempo notices are tested directly, without an engine.
 */
#include "Core/Glimmer/GlimmerEngine.h"
#include "framework/ParamSpec.h"
#include "framework/TempoDivisions.h"
#include "kit/EngineTestKit.h"
#include "shared/ReverbMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantor::test;

namespace
{
// The fixed counts 4800 and 1440 further down are 100 ms and 30 ms only at this rate, so they have
// to change with it.
constexpr double rate = 48000.0;
// The other sizes tested below lie on the same curve, 15 x 5^(size / 100): 15 ms at 0 % and 75 ms
// at 100 %.
constexpr double defaultPredelayMs = 33.54101966249685; // 15 x 5^0.5 at size 50 %

// The order matters: the values 0 to 3 are passed straight to the "resolution" parameter. The enum
// is unscoped so that they convert to numbers without a cast.
enum Resolution
{
    eco,
    basic,
    high,
    pristine
};

/** Mix 100 % and the ducker off unless told otherwise, so the wet is heard as it is. */
EngineRunner glimmerWith (ParameterSettings settings, int channels = 2, double bpm = 120.0)
{
    EngineRunner runner ("glimmer");
    // The caller's settings come last, so a test can override the mix and the ducker set here.
    runner.set ("mix", 100.0).set ("ducker", 0.0).set (settings);
    EXPECT_TRUE (runner.prepare (rate, channels).wasOk());
    // A tempo of 120 is not passed on, so the synced tests at 120 BPM rely on the runner starting
    // at that tempo.
    if (bpm != 120.0)
        runner.get().setTempo (bpm, false);
    return runner;
}

Channels impulseResponse (EngineRunner& runner, double seconds)
{
    // The impulse goes into both channels. The runner is used up by this: a second call would
    // start with the tail of the first still ringing.
    return runner.run (signals::onChannels (signals::impulse ((int) (seconds * rate)), 2));
}

// Expected RT60 in seconds from the distance between start and end. With the end at 2500 ms and no
// start: (2.5 x 0.91 + 0.22) x 1.07 = 2.67 s.
double decaySeconds (double endMs, double startMs = 0.0)
{
    // An end at or before the start counts as 50 ms. Start 500 and end 400 give (0.05 x 0.91 +
    // 0.22) x 1.07, about 0.284 s, instead of a negative length.
    const double length = std::max (0.05, (endMs - startMs) * 0.001);
    return std::max (0.05, (length * 0.91 + 0.22) * 1.07);
}

/** 100 ms RMS windows of a signal, in dB. */
std::vector<double> envelope (const std::vector<float>& x)
{
    std::vector<double> db;
    // A last window that is not full is dropped, and a signal under 4800 samples gives an empty
    // result. Four seconds give 40 values, so an index times 0.1 is the time in seconds.
    for (size_t from = 0; from + 4800 <= x.size(); from += 4800)
        db.push_back (reverb::windowDb (x, from, from + 4800));
    return db;
}
} // namespace

TEST (Glimmer, FirstOutputLandsAtTheStartPlusTheSizesPreDelay)
{
    struct Case { double startMs; double sizePercent; double predelayMs; };
    const Case cases[] = {
        { 0.0, 50.0, defaultPredelayMs },
        { 200.0, 0.0, 215.0 },
        { 800.0, 100.0, 875.0 }, // beyond half a second: the networks are sized for the longest start
    };
    for (const auto& c : cases)
    {
        auto runner = glimmerWith ({ { "start", c.startMs }, { "size", c.sizePercent } });
        // The extra 0.2 s makes sure the expected onset lies inside the rendered output.
        const auto out = impulseResponse (runner, c.predelayMs * 0.001 + 0.2);
        // The onset is rounded down: 33.541 ms is 1609.97 samples, so sample 1609 is expected. The
        // 1e-9 keeps a product such as 0.215 x 48000 from falling to 10319 when rounding leaves it
        // a hair under 10320.
        EXPECT_EQ (reverb::firstAbove (out[0]), (int) std::floor (c.predelayMs * 0.001 * rate + 1e-9)) << c.startMs;
    }
}

TEST (Glimmer, DecayTimeFollowsTheEndTime)
{
    // RT60 by Schroeder integration at 1 kHz, within 15 % of (L x 0.91 + 0.22) x 1.07.
    for (double endMs : { 1000.0, 2500.0, 5000.0 })
    {
        auto runner = glimmerWith ({ { "end", endMs } });
        const double expected = decaySeconds (endMs);
        // The response has to outlast the decay being fitted. For an end of 1000 ms the expected
        // time is 1.21 s and 3.4 s are rendered.
        const auto out = impulseResponse (runner, 2.0 * expected + 1.0);
        EXPECT_NEAR (reverb::rt60Seconds (reverb::band (out[0], 1000.0, rate), rate), expected, 0.15 * expected) << endMs;
    }
}

TEST (Glimmer, TailIsTwiceTheLongestBandPlusPreDelayAndTheReverseSegments)
{
    // 2.67 s, so the default tail comes to 5.34 + 0.034 + 0.25 = 5.62 s.
    const double t = decaySeconds (2500.0);
    // 2^1.35 x 2 is about 5.1, which makes the top band the longest at 13.6 s. The tail follows
    // the longest band, so it more than doubles.
    const double shimmerTop = std::pow (2.0, 1.35) * 2.0 * t; // "High", shimmer frequency 50 %, "4x"
    struct Case { const char* name; ParameterSettings settings; double tail; };
    // The 3.98 s in the reverse case is twice 1.99 s, the longest segment, because the decay of
    // 2.67 s is longer than that.
    const Case cases[] = {
        { "defaults", {}, 2.0 * t + defaultPredelayMs * 0.001 + 0.25 },
        { "reverse adds two clamped segments", { { "reverse", 1 } }, 2.0 * t + defaultPredelayMs * 0.001 + 0.25 + 3.98 },
        { "end not above start", { { "start", 500.0 }, { "end", 400.0 } }, 2.0 * 0.28407 + (500.0 + defaultPredelayMs) * 0.001 + 0.25 },
        { "shimmer lengthens the top", { { "shimmer", 1 } }, 2.0 * shimmerTop + defaultPredelayMs * 0.001 + 0.25 },
        { "no shimmer in Eco", { { "shimmer", 1 }, { "resolution", eco } }, 2.0 * t + defaultPredelayMs * 0.001 + 0.25 },
        { "frozen", { { "freeze", 1 } }, std::numeric_limits<double>::infinity() },
    };
    for (const auto& c : cases)
    {
        // Built without the helper, so the mix and the ducker keep their defaults. No audio is
        // run: the tail has to be right as soon as the engine is prepared.
        EngineRunner runner ("glimmer");
        for (const auto& [id, value] : c.settings)
            runner.set (id, value);
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        // Infinity minus infinity is not a number, so the frozen case cannot be left to a
        // tolerance.
        if (std::isinf (c.tail))
            EXPECT_TRUE (std::isinf (runner.get().tailSeconds())) << c.name;
        else
            EXPECT_NEAR (runner.get().tailSeconds(), c.tail, 1e-4) << c.name;
    }
}

TEST (Glimmer, SyncedStartAtTwoTempi)
{
    // "Start" target, "1/4": 500 ms at 120 BPM, 1000 ms at 60 BPM; the end stays the parameter.
    for (auto [bpm, startMs] : { std::pair { 120.0, 500.0 }, { 60.0, 1000.0 } })
    {
        // Moving the start changes two things at once: the onset comes later and the decay gets
        // shorter, since the end stays at 2500 ms. At 120 BPM the decay is 2.18 s, at 60 BPM 1.70
        // s.
        auto runner = glimmerWith ({ { "sync", 1 }, { "sync-target", 1 }, { "start-division", 10 } }, 2, bpm);
        const double predelayMs = startMs + defaultPredelayMs;
        EXPECT_NEAR (runner.get().tailSeconds(), 2.0 * decaySeconds (2500.0, startMs) + predelayMs * 0.001 + 0.25, 1e-4) << bpm;
        const auto out = impulseResponse (runner, predelayMs * 0.001 + 0.1);
        EXPECT_EQ (reverb::firstAbove (out[0]), (int) std::floor (predelayMs * 0.001 * rate + 1e-9)) << bpm;
    }
}

TEST (Glimmer, SyncedEndAtTwoTempiAndBothTogether)
{
    // "End" target, "1 bar": 2 s at 120 BPM, 4 s at 60 BPM.
    for (auto [bpm, endMs] : { std::pair { 120.0, 2000.0 }, { 60.0, 4000.0 } })
    {
        // The start stays at its parameter value of 100 ms, so the decay spans 1900 ms at 120 BPM
        // and 3900 ms at 60 BPM.
        auto runner = glimmerWith ({ { "sync", 1 }, { "sync-target", 2 }, { "end-division", 15 }, { "start", 100.0 } }, 2, bpm);
        const double expected = decaySeconds (endMs, 100.0);
        EXPECT_NEAR (runner.get().tailSeconds(), 2.0 * expected + (100.0 + defaultPredelayMs) * 0.001 + 0.25, 1e-4) << bpm;
        const auto out = impulseResponse (runner, 2.0 * expected + 1.0);
        EXPECT_NEAR (reverb::rt60Seconds (reverb::band (out[0], 1000.0, rate), rate), expected, 0.15 * expected) << bpm;
    }

    // "Start + End" follows a tempo change while running.
    auto both = glimmerWith ({ { "sync", 1 }, { "sync-target", 0 }, { "start-division", 7 }, { "end-division", 15 } });
    // Some audio goes through first, so the new tempo reaches an engine that is already running.
    both.run (signals::onChannels (signals::noise (4096, 0.5f), 2));
    both.get().setTempo (60.0, false); // start 500 ms, end 4 s
    EXPECT_NEAR (both.get().tailSeconds(), 2.0 * decaySeconds (4000.0, 500.0) + (500.0 + defaultPredelayMs) * 0.001 + 0.25, 1e-4);
}

TEST (Glimmer, FreezeHoldsTheTailAndIgnoresNewInput)
{
    const auto noise = signals::onChannels (signals::noise ((int) rate, 0.5f), 2);
    const int length = (int) rate * 3;
    // Each call fills a new engine with the same second of noise and then freezes it, so two
    // results can differ only through what is played after the freeze.
    auto frozenWith = [&] (const Channels& after) {
        auto runner = glimmerWith ({});
        runner.run (noise);
        runner.set ("freeze", 1);
        return runner.run (after)[0];
    };
    const auto quiet = frozenWith (signals::onChannels (signals::silence (length), 2));
    const auto loud = frozenWith (signals::onChannels (signals::noise (length, 1.0f, 5), 2));
    // Mix 100 % still computes dry + (wet - dry): equal up to the rounding of the dry.
    for (size_t i = 0; i < quiet.size(); i += 97)
        ASSERT_NEAR (quiet[i], loud[i], 2e-6f) << i;

    // The mids keep their level for seconds (the damping low-pass stays in the loop); unfrozen they
    // fall by 60 dB in under three.
    const size_t window = (size_t) rate / 4;
    const auto mids = reverb::band (quiet, 500.0, rate);
    // The windows cover 0.25 to 0.5 s and 2.75 to 3 s. The first quarter second after the freeze
    // is left out.
    EXPECT_NEAR (reverb::windowDb (mids, window, 2 * window), reverb::windowDb (mids, quiet.size() - window, quiet.size()), 3.0);

    auto open = glimmerWith ({});
    open.run (noise);
    const auto fading = reverb::band (open.run (signals::onChannels (signals::silence (length), 2))[0], 500.0, rate);
    // Over the 2.5 s between the windows a decay of 2.67 s loses about 56 dB, so 40 dB leaves room
    // for a band that rings a little longer.
    EXPECT_LT (reverb::windowDb (fading, fading.size() - window, fading.size()), reverb::windowDb (fading, window, 2 * window) - 40.0);
}

TEST (Glimmer, ReverseTurnsTheTailIntoASwell)
{
    auto forwards = glimmerWith ({ { "end", 1500.0 } });
    const auto plain = envelope (impulseResponse (forwards, 4.0)[0]);
    auto backwards = glimmerWith ({ { "end", 1500.0 }, { "reverse", 1 } });
    const auto reversed = envelope (impulseResponse (backwards, 4.0)[0]);

    // Index of the loudest 100 ms window; the first one wins a tie.
    const auto loudest = [] (const std::vector<double>& db) { return (int) std::distance (db.begin(), std::max_element (db.begin(), db.end())); };
    EXPECT_EQ (loudest (plain), 0);
    const int peak = loudest (reversed);
    // Ten windows are one second.
    EXPECT_GE (peak, 10); // a second or more later
    // Three windows are 300 ms, over which the swell has to gain at least 10 dB.
    EXPECT_LT (reversed[(size_t) peak - 3], reversed[(size_t) peak] - 10.0); // and it rises into it
    EXPECT_LT (reversed[1], -200.0); // nothing recorded yet to play back
}

TEST (GlimmerReverse, EverySegmentPlaysBackwards)
{
    // Three clicks 100 and 300 samples apart come back 300 and 100 apart in every grain. With rings
    // shorter than two segments, the end of each grain would play forwards.
    for (double segmentSeconds : { 0.5, 1.5, 1.99 })
    {
        vantor::glimmer::ReverseGrains grains;
        grains.prepare (rate);
        EXPECT_GE ((double) grains.ringLength(), 2.0 * 1.99 * rate + 2.0);
        // Whole samples, so that each click can come back as one single sample: 0.5 s is 24000 and
        // 1.99 s is 95520.
        const double segment = std::round (segmentSeconds * rate);
        grains.setSegment (segment);

        // Clicks in the middle of a segment of both grains.
        const auto first = (int64_t) (3.25 * segment);
        const std::vector<int64_t> clicks { first, first + 100, first + 400 };
        std::vector<int64_t> heard;
        // Six segments leave enough time after the clicks for both grains to finish playing them.
        for (int64_t n = 0; n < (int64_t) (6.0 * segment); ++n)
        {
            const bool click = std::find (clicks.begin(), clicks.end(), n) != clicks.end();
            // The right channel gets the click inverted, so a swapped or shared channel would show
            // up in the sign.
            const auto [left, right] = grains.reverse (click ? 1.0f : 0.0f, click ? -1.0f : 0.0f);
            // Called once per sample, after the read; it moves the grains on to the next sample.
            grains.advance();
            if (left != 0.0f)
            {
                heard.push_back (n);
                EXPECT_EQ (right, -left);
            }
        }

        // Three clicks in two grains. This has to stop the test on failure, because the loop below
        // reads the list in groups of three.
        ASSERT_EQ (heard.size(), 6u) << segmentSeconds; // once in each grain
        for (size_t g = 0; g < heard.size(); g += 3)
        {
            EXPECT_EQ (heard[g + 1] - heard[g], 300) << segmentSeconds;
            EXPECT_EQ (heard[g + 2] - heard[g + 1], 100) << segmentSeconds;
            // A segment can only be played backwards once it has been recorded, so nothing may
            // sound before the last click.
            EXPECT_GT (heard[g], clicks.back());
        }
    }
}

TEST (Glimmer, ShimmerRingsLongerAtTheTopExceptInEco)
{
    auto topDecay = [] (ParameterSettings settings) {
        auto runner = glimmerWith (settings);
        const auto out = impulseResponse (runner, 8.0);
        return reverb::rt60Seconds (reverb::band (out[0], 5000.0, rate), rate);
    };
    EXPECT_GT (topDecay ({ { "shimmer", 1 } }), 1.5 * topDecay ({}));

    // Eco ignores the shimmer switch altogether; with shimmer off it sounds like Basic.
    const auto noise = signals::onChannels (signals::noise (8192, 0.5f), 2);
    auto ecoOn = glimmerWith ({ { "resolution", eco }, { "shimmer", 1 } });
    auto ecoOff = glimmerWith ({ { "resolution", eco } });
    // Needs the qualified name: the variable being declared is also called basic and already hides
    // the enumerator here.
    auto basic = glimmerWith ({ { "resolution", Resolution::basic } });
    const auto a = ecoOn.run (noise);
    // Compared bit for bit, so even a very quiet trace of shimmer in Eco would fail.
    EXPECT_EQ (a, ecoOff.run (noise));
    EXPECT_EQ (a, basic.run (noise));
}

TEST (Glimmer, EveryResolutionDecorrelatesItsSides)
{
    for (int resolution : { eco, basic, high, pristine })
    {
        auto runner = glimmerWith ({ { "resolution", resolution } });
        const auto out = impulseResponse (runner, 1.5);
        EXPECT_LT (std::abs (reverb::correlation (out[0], out[1], (size_t) (0.06 * rate))), 0.25) << resolution;
    }

    // Width 0 folds the wet to the middle.
    auto narrow = glimmerWith ({ { "width", 0.0 } });
    const auto out = impulseResponse (narrow, 0.5);
    // Exact equality is possible because the input is the same on both sides too, so the mix
    // rounds alike.
    EXPECT_EQ (out[0], out[1]);
}

TEST (Glimmer, SwitchingToPristineFadesTheSecondNetworkIn)
{
    const auto noise = signals::onChannels (signals::noise ((int) rate, 0.5f), 2);
    auto runner = glimmerWith ({});
    const auto before = runner.run (noise);
    runner.set ("resolution", pristine);
    const auto after = runner.run (noise);
    auto largestStep = [] (const std::vector<float>& x, size_t from, size_t to) {
        float step = 0.0f;
        // Starts one past the first index, since each step looks back one sample.
        for (size_t i = from + 1; i < to; ++i)
            step = std::max (step, std::abs (x[i] - x[i - 1]));
        return step;
    };
    // The switch is not heard as a jump: the first 30 ms move no more than the signal does anyway.
    EXPECT_LT (largestStep (after[0], 0, 1440), 1.5f * largestStep (before[0], before[0].size() / 2, before[0].size()));
    // Running, the two networks together are about as loud as one was.
    EXPECT_NEAR (reverb::windowDb (after[0], after[0].size() / 2, after[0].size()), reverb::windowDb (before[0], before[0].size() / 2, before[0].size()), 3.0);
    for (float v : after[1])
        ASSERT_TRUE (std::isfinite (v));
}

TEST (Glimmer, GateClosesOnQuietInputUnlessAtMinus80)
{
    // 0.003 is about -50 dB, between the two thresholds of -80 and -30 dB, so only the second gate
    // should close. The 0.5 used further down is -6 dB and above both.
    const auto quiet = signals::onChannels (signals::noise ((int) rate, 0.003f), 2);
    auto open = glimmerWith ({ { "gate-threshold", -80.0 } });
    auto gated = glimmerWith ({ { "gate-threshold", -30.0 } });
    const size_t from = (size_t) rate / 2;
    const double openDb = reverb::windowDb (open.run (quiet)[0], from, (size_t) rate);
    EXPECT_LT (reverb::windowDb (gated.run (quiet)[0], from, (size_t) rate), openDb - 20.0);

    const auto loud = signals::onChannels (signals::noise ((int) rate, 0.5f), 2);
    auto loudOpen = glimmerWith ({ { "gate-threshold", -80.0 } });
    auto loudGated = glimmerWith ({ { "gate-threshold", -30.0 } });
    // An open gate has to pass the signal unchanged to the last bit, not just at about the same
    // level.
    EXPECT_EQ (loudOpen.run (loud), loudGated.run (loud));
}

TEST (Glimmer, DuckerFollowsTheKeyOnlyAndAMonoKeyCountsTwice)
{
    const auto input = signals::onChannels (signals::noise ((int) rate, 0.5f), 2);
    const auto silentKey = signals::onChannels (signals::silence ((int) rate), 2);
    // The other seed makes the key a different noise from the input.
    const auto loudKey = signals::onChannels (signals::noise ((int) rate, 0.8f, 9), 2);
    const size_t from = (size_t) rate / 2;
    // Each measurement gets a new engine. A null pointer means no key is connected, which is not
    // the same as a silent key.
    auto wetDb = [&] (const Channels* key) {
        auto runner = glimmerWith ({ { "ducker", 100.0 } });
        const auto out = key != nullptr ? runner.runWithKey (input, *key) : runner.run (input);
        return reverb::windowDb (out[0], from, out[0].size());
    };
    const double unkeyed = wetDb (nullptr);
    const double quietKey = wetDb (&silentKey);
    const double ducked = wetDb (&loudKey);
    EXPECT_GT (quietKey, unkeyed + 6.0); // the loud input no longer ducks once a key is connected
    EXPECT_LT (ducked, quietKey - 10.0);

    // A mono key counts twice: the same as the key on both channels.
    auto monoRunner = glimmerWith ({ { "ducker", 100.0 } });
    auto stereoRunner = glimmerWith ({ { "ducker", 100.0 } });
    EXPECT_EQ (monoRunner.runWithKey (input, { loudKey[0] }), stereoRunner.runWithKey (input, loudKey));
}

TEST (Glimmer, DisplayReplyHasTheTrace)
{
    auto runner = glimmerWith ({});
    runner.run (signals::onChannels (signals::noise ((int) rate / 2, 0.5f), 2));
    const auto reply = runner.request ("display");
    ASSERT_TRUE (reply.isObject());
    EXPECT_EQ (reply.getDynamicObject()->getProperties().size(), 1);
    ASSERT_TRUE (reply["trace"].isArray());
    EXPECT_EQ (reply["trace"].size(), 128);
    // The newest point is the last one, so it shows the noise that has just been played.
    EXPECT_GT ((double) reply["trace"][127], 0.01);
    EXPECT_EQ ((double) reply["trace"][0], 0.0); // the window reaches back before the engine ran

    // The var made from this pointer takes over its ownership by reference count, so it must not
    // be deleted here.
    auto* other = new juce::DynamicObject();
    other->setProperty ("op", "measure");
    EXPECT_TRUE (runner.get().handleRequest (juce::var (other), runner.parameters()).isVoid());
    EXPECT_TRUE (runner.get().handleRequest (juce::var(), runner.parameters()).isVoid());
}

TEST (Glimmer, MixZeroAndBypassPassTheClampedInput)
{
    std::vector<float> input = signals::noise (2048, 0.5f);
    // Two kinds of bad sample: one too large, which is limited to -64, and one that is not finite,
    // which becomes 0.
    input[100] = -100.0f;
    input[200] = INFINITY;
    auto clamped = input;
    clamped[100] = -64.0f;
    clamped[200] = 0.0f;

    auto dry = glimmerWith ({ { "mix", 0.0 } });
    EXPECT_EQ (dry.run (signals::onChannels (input, 2))[1], clamped);

    auto bypassed = glimmerWith ({});
    bypassed.bypassed = true;
    const auto out = bypassed.run (signals::onChannels (input, 2));
    // Switching to bypass glides for 10 ms, 480 samples. Both bad samples lie inside the glide, so
    // the comparison after it shows that neither leaves a trace.
    const int fade = (int) std::lround (0.01 * rate);
    EXPECT_EQ (std::vector<float> (out[0].begin() + fade, out[0].end()), std::vector<float> (clamped.begin() + fade, clamped.end()));
}

TEST (Glimmer, MonoIsTheMeanOfBothSidesAndLeavesTheRightAlone)
{
    auto stereo = glimmerWith ({ { "reverse", 1 } });
    auto mono = glimmerWith ({ { "reverse", 1 } }, 1);
    expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (4096, 0.5f));
}

TEST (Glimmer, NonFiniteBurstLeavesTheOutputFinite)
{
    auto runner = glimmerWith ({ { "mix", 50.0 }, { "resolution", pristine }, { "transients", 60.0 } });
    auto input = signals::noise ((int) rate / 2, 0.5f);
    // The burst alternates between NaN and minus infinity and reaches the key as well as the
    // input, so the detector is hit together with the networks.
    for (size_t i = 1000; i < 1500; ++i)
        input[i] = (i % 2 == 0) ? std::nanf ("") : -INFINITY;
    auto key = input;
    const auto out = runner.runWithKey (signals::onChannels (input, 2), signals::onChannels (key, 2));
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_TRUE (std::isfinite (v));
    // Finite output alone would also hold for an engine that had gone silent. The last 1000
    // samples have to carry signal again.
    EXPECT_GT (measure::peak (out[0], out[0].size() - 1000), 0.01f);
}

TEST (GlimmerTempoTimings, NoticesForClampedSyncedTimes)
{
    auto values = vantor::defaultParameters ("glimmer");
    const auto& specs = vantor::paramSpecs ("glimmer");
    // Turns a choice into the normalised 0 to 1 value the list holds: the first choice becomes 0
    // and the last becomes 1.
    auto setIndex = [&] (const char* id, int index) {
        const int i = vantor::paramIndex ("glimmer", id);
        values[(size_t) i] = (float) index / (float) (specs[(size_t) i].steps - 1);
    };
    EXPECT_TRUE (vantor::tempoTimings ("glimmer", values, 40.0).empty()); // not synced

    setIndex ("sync", 1);
    setIndex ("start-division", 10); // "1/4": 1500 ms at 40 BPM
    setIndex ("end-division", 0);    // "1/64": 93.75 ms at 40 BPM, fits
    auto notices = vantor::tempoTimings ("glimmer", values, 40.0);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].parameter, "start-division");
    EXPECT_DOUBLE_EQ (notices[0].wantedMs, 1500.0);
    EXPECT_DOUBLE_EQ (notices[0].appliedMs, 1000.0);

    // Both times scale with the tempo: 1500 x 40 / 240 = 250 ms for the start, and 93.75 x 40 /
    // 240 = 15.6 ms for the end, which is raised to 50 ms.
    notices = vantor::tempoTimings ("glimmer", values, 240.0); // start 250 ms fits, end 15.6 ms does not
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].parameter, "end-division");
    EXPECT_DOUBLE_EQ (notices[0].appliedMs, 50.0);

    setIndex ("end-division", 17); // 48 s at 20 BPM
    notices = vantor::tempoTimings ("glimmer", values, 20.0);
    // The start, now 3000 ms, is too long as well. Its notice comes before the one for the end.
    ASSERT_EQ (notices.size(), 2u);
    EXPECT_EQ (notices[0].parameter, "start-division");
    EXPECT_EQ (notices[1].parameter, "end-division");
    EXPECT_DOUBLE_EQ (notices[1].appliedMs, 10000.0);

    // The end division is still far too long, but it is not synced any more and so gives no
    // notice.
    setIndex ("sync-target", 1); // "Start" only
    notices = vantor::tempoTimings ("glimmer", values, 20.0);
    ASSERT_EQ (notices.size(), 1u);
    EXPECT_EQ (notices[0].parameter, "start-division");

    // A list one value short gives no notices at all, although the start would still be clamped.
    values.pop_back();
    EXPECT_TRUE (vantor::tempoTimings ("glimmer", values, 20.0).empty());
}
