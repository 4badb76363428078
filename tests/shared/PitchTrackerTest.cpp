#include "Shared/PitchTracker.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using vantor::shared::PitchTracker;
using namespace vantor::test;

namespace
{
struct Verdict
{
    long sample; // index of the push that ran the analysis
    bool voiced;
    double frequencyHz;
    double periodSamples;
};

/** Feeds a whole signal and records every analysis. */
std::vector<Verdict> track (PitchTracker& tracker, const std::vector<float>& x)
{
    std::vector<Verdict> verdicts;
    for (size_t n = 0; n < x.size(); ++n)
        if (tracker.push (x[n]))
            verdicts.push_back ({ (long) n, tracker.voiced(), tracker.frequencyHz(), tracker.periodSamples() });
    return verdicts;
}
} // namespace

TEST (PitchTracker, DerivesDecimationAndLagsFromTheRate)
{
    struct Case { double rate; int decimation; int minLag; int maxLag; };
    for (const auto& c : { Case { 44100.0, 4, 9, 170 }, Case { 48000.0, 4, 10, 185 }, Case { 88200.0, 7, 10, 194 },
                           Case { 96000.0, 8, 10, 185 }, Case { 176400.0, 15, 9, 181 }, Case { 192000.0, 16, 10, 185 } })
    {
        PitchTracker tracker;
        tracker.prepare (c.rate);
        EXPECT_EQ (tracker.decimation(), c.decimation) << c.rate;
        EXPECT_EQ (tracker.minLag(), c.minLag) << c.rate;
        EXPECT_EQ (tracker.maxLag(), c.maxLag) << c.rate;
        EXPECT_DOUBLE_EQ (tracker.decimatedRate(), c.rate / c.decimation);
        EXPECT_DOUBLE_EQ (tracker.periodSamples(), c.rate / 220.0);
        EXPECT_FALSE (tracker.voiced());
    }
}

TEST (PitchTracker, FirstVerdictWhenTheRingFillsThenEveryHop)
{
    PitchTracker tracker;
    tracker.prepare (48000.0);
    const auto verdicts = track (tracker, signals::sine (220.0, 48000.0, 2048 + 256 * 8, 0.5f));
    ASSERT_EQ (verdicts.size(), 9u);
    EXPECT_EQ (verdicts[0].sample, 2047); // the 2048th sample
    for (size_t i = 1; i < verdicts.size(); ++i)
        EXPECT_EQ (verdicts[i].sample - verdicts[i - 1].sample, 256);
    for (const auto& v : verdicts)
    {
        EXPECT_TRUE (v.voiced);
        EXPECT_NEAR (v.frequencyHz, 220.0, 0.3);
        EXPECT_NEAR (v.periodSamples, 48000.0 / 220.0, 0.3);
    }
}

TEST (PitchTracker, SinesAndSawtoothsAcrossTheRangeAndRates)
{
    // The parabolic refinement keeps the estimate within a fraction of a percent across the search range.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (double f : { 70.0, 110.0, 220.0, 330.0, 523.25, 880.0, 1100.0 })
            for (bool saw : { false, true })
            {
                PitchTracker tracker;
                tracker.prepare (rate);
                const int length = (int) (rate * 0.2);
                // The naive sawtooth aliases: the tracker's own low-pass has to cope with its upper harmonics.
                const auto x = saw ? signals::sawtooth (f, rate, length, 0.7f) : signals::sine (f, rate, length, 0.7f);
                const auto verdicts = track (tracker, x);
                ASSERT_FALSE (verdicts.empty());
                const auto& last = verdicts.back();
                EXPECT_TRUE (last.voiced) << rate << " " << f << " saw " << saw;
                // The refinement is a parabola over a few lags: coarser for the shortest periods.
                const double tolerance = f < 600.0 ? 0.003 : 0.006;
                EXPECT_NEAR (last.frequencyHz, f, f * tolerance) << rate << " " << f << " saw " << saw;
                EXPECT_NEAR (last.periodSamples * f / rate, 1.0, tolerance) << rate << " " << f;
            }
}

TEST (PitchTracker, FollowsAGlideWithinTheSpanItHeard)
{
    // A 150 -> 450 Hz exponential glide over a second: each estimate lies among the frequencies that were
    // in the ring (512 decimated samples, 42.7 ms) when it was made.
    const double rate = 48000.0;
    const int length = (int) rate;
    const double f0 = 150.0, f1 = 450.0;
    auto frequencyAt = [&] (double n) { return f0 * std::pow (f1 / f0, std::clamp (n, 0.0, (double) length) / length); };
    std::vector<float> x ((size_t) length);
    double phase = 0.0;
    for (int n = 0; n < length; ++n)
    {
        x[(size_t) n] = 0.6f * (float) std::sin (phase);
        phase += 2.0 * M_PI * frequencyAt (n) / rate;
    }
    PitchTracker tracker;
    tracker.prepare (rate);
    const auto verdicts = track (tracker, x);
    ASSERT_GT (verdicts.size(), 150u);
    for (const auto& v : verdicts)
    {
        ASSERT_TRUE (v.voiced) << v.sample;
        EXPECT_GE (v.frequencyHz, frequencyAt (v.sample - 2048) * 0.995) << v.sample;
        EXPECT_LE (v.frequencyHz, frequencyAt (v.sample) * 1.005) << v.sample;
    }
    EXPECT_GT (verdicts.back().frequencyHz, 400.0);
}

TEST (PitchTracker, SilenceQuietAndNoiseAreUnvoicedAndKeepThePeriod)
{
    PitchTracker tracker;
    tracker.prepare (48000.0);
    track (tracker, signals::sine (300.0, 48000.0, 4800, 0.5f));
    ASSERT_TRUE (tracker.voiced());
    EXPECT_NEAR (tracker.periodSamples(), 160.0, 0.3);

    struct Case { const char* name; std::vector<float> signal; };
    for (const auto& c : { Case { "silence", signals::silence (4800) },
                           Case { "below the energy gate", signals::sine (300.0, 48000.0, 4800, 1.0e-4f) },
                           Case { "white noise", signals::noise (4800, 0.5f, 11) } })
    {
        // While the tone still fills part of the ring the verdicts may stay voiced, at a drifting period.
        double voicedPeriod = tracker.periodSamples();
        const auto verdicts = track (tracker, c.signal);
        ASSERT_FALSE (verdicts.empty());
        for (const auto& v : verdicts)
            if (v.voiced)
                voicedPeriod = v.periodSamples;
        EXPECT_FALSE (verdicts.back().voiced) << c.name;
        EXPECT_EQ (verdicts.back().frequencyHz, 0.0) << c.name;
        EXPECT_EQ (verdicts.back().periodSamples, voicedPeriod) << c.name;
    }
}

TEST (PitchTracker, OutOfRangeFundamentals)
{
    // 50 Hz has a period longer than the longest lag; 1500 Hz is shorter than the shortest, so the
    // search lands on two periods.
    PitchTracker low;
    low.prepare (48000.0);
    track (low, signals::sine (50.0, 48000.0, 9600, 0.5f));
    EXPECT_FALSE (low.voiced());

    PitchTracker high;
    high.prepare (48000.0);
    track (high, signals::sine (1500.0, 48000.0, 9600, 0.5f));
    EXPECT_TRUE (high.voiced());
    EXPECT_NEAR (high.frequencyHz(), 750.0, 3.0);
}

TEST (PitchTracker, ResetForgetsTheVerdictAndNeedsAFullRingAgain)
{
    PitchTracker tracker;
    tracker.prepare (44100.0);
    track (tracker, signals::sine (440.0, 44100.0, 4410, 0.5f));
    ASSERT_TRUE (tracker.voiced());
    tracker.reset();
    EXPECT_FALSE (tracker.voiced());
    EXPECT_EQ (tracker.frequencyHz(), 0.0);
    EXPECT_DOUBLE_EQ (tracker.periodSamples(), 44100.0 / 220.0);
    const auto verdicts = track (tracker, signals::sine (440.0, 44100.0, 4410, 0.5f));
    ASSERT_FALSE (verdicts.empty());
    EXPECT_EQ (verdicts.front().sample, 2047);
    EXPECT_NEAR (verdicts.front().frequencyHz, 440.0, 1.0);
}
