/*
 * Tests the tape echo engine through its two layouts, "bandecho" and "headrow": head times, tempo
 * sync, tail length, splice, record meters, muting, mixing and the mapping of parameters to
 * settings. Most cases put settings into an EngineRunner, prepare it, run signals through it, and
 * then read the audio, the meters or a request's reply. Timing and tail tests are tables of rows
 * whose expected values follow from three head times, 177, 337 and 489 ms, divided by a tape speed
 * between 1 and 59/23. Runners keep their tape between runs, so the order of run, set and request
 * inside a test matters.
 */
#include "Core/TapeEcho/TapeEchoSettings.h"
#include "framework/ParamSpec.h"
#include "framework/TempoDivisions.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace vantor::test;
namespace tapeecho = vantor::tapeecho;

namespace
{
constexpr double rate = 48000.0;
constexpr double infinite = std::numeric_limits<double>::infinity();

/** The layout's defaults with some values set by plain value (choices by index). */
std::vector<float> valuesOf (const char* type, ParameterSettings settings)
{
    // The runner is never prepared here: it only turns ids and plain values into the parameter
    // vector that the mappers and tempoTimings take.
    EngineRunner runner (type);
    runner.set (settings);
    return runner.parameters();
}

/** A bandecho without wow, flutter or drift, so its heads sit at their exact times. */
EngineRunner steadyEcho (ParameterSettings settings)
{
    EngineRunner runner ("bandecho");
    // The caller's settings go in second, so a test can replace a value fixed here, as the
    // feedback case does when it raises intensity from 0 to 50.
    runner.set ({ { "tape-movement", 0.0 }, { "intensity", 0.0 }, { "echo-volume", 100.0 } }).set (settings);
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_TRUE (runner.prepare (rate, 2).wasOk());
    return runner;
}

// Reads the head times in ms from the "display" reply, one entry per head. A reply without a
// "heads" array gives an empty vector, which the size assertion in the head time test catches
// before it indexes.
std::vector<double> displayedHeads (EngineRunner& runner)
{
    std::vector<double> heads;
    const auto reply = runner.request ("display");
    if (const auto* list = reply["heads"].getArray())
        for (const auto& h : *list)
            heads.push_back ((double) h);
    return heads;
}

/** RMS of each consecutive window of w samples. */
std::vector<double> windowedRms (const std::vector<float>& x, size_t from, size_t to, size_t w)
{
    std::vector<double> levels;
    // A last window that does not fit is dropped: 1100 samples in windows of 48 give 22 levels and
    // leave out the final 44 samples. A range shorter than w gives an empty vector, on which
    // min_element must not be dereferenced.
    for (size_t start = from; start + w <= to; start += w)
    {
        double sum = 0.0;
        for (size_t n = start; n < start + w; ++n)
            sum += (double) x[n] * x[n];
        levels.push_back (std::sqrt (sum / (double) w));
    }
    return levels;
}
} // namespace

TEST (TapeEcho, HeadTimesAndDisplayFollowModeAndRepeatRate)
{
    // Each head plays at its distance over the tape speed (59/23)^repeat rate; heads that do not play read 0.
    struct Row
    {
        const char* type;
        const char* modeId;
        int mode;
        const char* rateId;
        double repeatRate;
        double h1, h2, h3;
    };
    // The repeat rate is the exponent, so 100 % divides a head time by 59/23, about 2.565, and 50
    // % by its square root, about 1.602.
    const double full = 59.0 / 23.0, half = std::sqrt (59.0 / 23.0);
    const Row rows[] = {
        { "bandecho", "mode", 3, "repeat-rate", 50.0, 0.0, 337.0 / half, 489.0 / half }, // about 210.4 and 305.3
        { "bandecho", "mode", 0, "repeat-rate", 0.0, 177.0, 0.0, 0.0 },
        { "bandecho", "mode", 10, "repeat-rate", 100.0, 177.0 / full, 337.0 / full, 489.0 / full },
        { "bandecho", "mode", 9, "repeat-rate", 0.0, 177.0, 0.0, 489.0 },
        { "bandecho", "mode", 11, "repeat-rate", 0.0, 0.0, 0.0, 0.0 },
        { "headrow", "head-select", 2, "delay", 100.0, 0.0, 0.0, 489.0 / full }, // about 190.6
        { "headrow", "head-select", 7, "delay", 0.0, 177.0, 337.0, 0.0 },
    };
    for (const auto& row : rows)
    {
        // A fresh runner per row, so that the all-zero reading below belongs to an engine that has
        // not yet processed anything.
        auto runner = preparedRunner (row.type, { { row.modeId, row.mode }, { row.rateId, row.repeatRate } });
        EXPECT_EQ (displayedHeads (runner), (std::vector<double> { 0.0, 0.0, 0.0 })) << "before the first block";
        // The head times appear in the reply once audio has been processed; 64 silent samples are
        // enough.
        runner.run (signals::onChannels (signals::silence (64), 2));
        const auto heads = displayedHeads (runner);
        ASSERT_EQ (heads.size(), 3u);
        const double expected[] = { row.h1, row.h2, row.h3 };
        for (size_t h = 0; h < 3; ++h)
            EXPECT_NEAR (heads[h], expected[h], 1.0e-3) << row.type << " mode " << row.mode << " head " << h + 1;
    }
    // Ties the rounded figures quoted beside the table to the exact expressions.
    EXPECT_NEAR (337.0 / half, 210.4, 0.05);
    EXPECT_NEAR (489.0 / full, 190.6, 0.05);
}

TEST (TapeEcho, ImpulsesComeBackAtTheHeadTimes)
{
    struct Row
    {
        int mode;
        double repeatRate;
        // The order matters: the loop below takes the highest remaining peak for each entry in
        // turn.
        std::vector<double> echoesMs; // strongest first
    };
    const Row rows[] = {
        { 0, 0.0, { 177.0 } },
        { 1, 0.0, { 337.0 } },
        { 2, 100.0, { 489.0 * 23.0 / 59.0 } },
        { 3, 0.0, { 337.0, 489.0 } },
    };
    for (const auto& row : rows)
    {
        auto runner = steadyEcho ({ { "mode", row.mode }, { "repeat-rate", row.repeatRate } });
        // The slowest echo lands at 100 + 489 x 48 = 23572, so 30000 samples hold every head.
        const auto input = signals::impulse (30000, 100, 0.5f);
        const auto out = runner.run ({ input, input })[0];
        // The dry impulse is the input itself; what follows it is the echo.
        auto echo = out;
        // Removes the dry impulse, which would otherwise be the highest peak and be taken for the
        // first echo.
        echo[100] -= 0.5f;
        for (double ms : row.echoesMs)
        {
            // For 177 ms this is 100 + 8496 = sample 8596.
            const double at = 100.0 + ms * 0.001 * rate;
            const int peak = measure::peakIndex (echo);
            EXPECT_NEAR (peak, at, 2.0) << "mode " << row.mode << " " << ms;
            // Blanks 200 samples on either side of the peak just found, clamped to the buffer, so
            // the next pass finds the next head and the final check sees only what no head
            // explains.
            std::fill (echo.begin() + std::max (0, peak - 200), echo.begin() + std::min ((int) echo.size(), peak + 200), 0.0f);
        }
        EXPECT_LT (measure::peak (echo), 1.0e-3f) << "no other echo without feedback, mode " << row.mode;
    }

    // With feedback the repeats come back at multiples of the head time.
    auto repeating = steadyEcho ({ { "mode", 0 }, { "repeat-rate", 0.0 }, { "intensity", 50.0 } });
    const auto out = repeating.run (signals::onChannels (signals::impulse (30000, 100, 0.5f), 2))[0];
    // Starts at sample 12100, after the first echo at 8596, so the highest peak left is the second
    // repeat at 100 + 16992 = 17092. The third, at 25588, is also in the buffer but has lost more
    // level.
    const std::vector<float> second (out.begin() + 100 + 12000, out.end());
    // Index 0 of the cut vector is sample 12100, 12000 after the impulse. Adding 12000 therefore
    // gives the distance from the impulse, expected to be 2 x 8496 = 16992.
    EXPECT_NEAR (measure::peakIndex (second) + 12000, 2.0 * 177.0 * 48.0, 3.0);
}

TEST (TapeEcho, SyncedEchoTable)
{
    struct Row
    {
        int mode, division;
        double bpm;
        // Zero-based index of the reference head: 0, 1 and 2 stand for 177, 337 and 489 ms.
        int head;
        double divisionMs, echoMs;
    };
    const double fastest = 59.0 / 23.0;
    // The tape speed is the reference head's time over the division, held between 1 and 59/23. In
    // the first row 337 / 250 = 1.348 fits, so the echo lands on the division. 177 / 500 = 0.354
    // is raised to 1 and leaves 177 ms; 177 / 31.25 = 5.66 is lowered to 2.565 and gives about 69
    // ms.
    const Row rows[] = {
        { 3, 7, 120.0, 1, 250.0, 250.0 },              // heads 2 and 3: head 2 is the reference
        { 0, 10, 120.0, 0, 500.0, 177.0 },             // longer than the head: ratio pinned at 1
        { 0, 0, 120.0, 0, 31.25, 177.0 / fastest },    // far shorter: pinned at 59/23
        { 2, 7, 120.0, 2, 250.0, 250.0 },              // head 3 alone
        { 9, 7, 120.0, 0, 250.0, 177.0 },              // heads 1 and 3: head 1
        { 11, 7, 120.0, 2, 250.0, 250.0 },             // no head plays: head 3
        { 3, 10, 10.0, 1, 60000.0 / 140.0, 337.0 },    // a tempo outside 20..999 counts as 140
        { 25, 7, 120.0, 2, 250.0, 250.0 },             // modes clamp to 0..11
    };
    for (const auto& row : rows)
    {
        // A static function of mode, division and tempo, so the table needs no prepared engine.
        const auto echo = tapeecho::Unit::syncedEcho (row.mode, row.division, row.bpm);
        EXPECT_EQ (echo.head, row.head) << row.mode;
        EXPECT_NEAR (echo.divisionMs, row.divisionMs, 1.0e-9) << row.mode;
        EXPECT_NEAR (echo.echoMs, row.echoMs, 1.0e-9) << row.mode;
    }

    // Synced at 120 BPM to "1/8" in mode 3: head 2 at 250 ms, head 3 at 489 / 1.348.
    auto runner = preparedRunner ("bandecho", { { "sync", 1 }, { "sync-division", 7 }, { "mode", 3 } });
    // The sync settings show in the display only after a block has run.
    runner.run (signals::onChannels (signals::silence (64), 2));
    const auto heads = displayedHeads (runner);
    EXPECT_NEAR (heads[1], 250.0, 1.0e-3);
    // There is one tape speed for all heads, so only the reference head sits on the division; head
    // 3 moves by the same factor of 337 / 250 = 1.348.
    EXPECT_NEAR (heads[2], 489.0 / 1.348, 1.0e-3);

    // A tempo change glides the tape to the new speed; a resync jumps.
    runner.get().setTempo (150.0, false);
    runner.run (signals::onChannels (signals::silence (64), 2));
    // At 150 BPM the division is 200 ms, but 64 samples are only about 1.3 ms, so a gliding head
    // must still be near its old 250 ms.
    EXPECT_GT (displayedHeads (runner)[1], 240.0) << "still gliding";
    // The tempo is the same as before, so the jump to 200 ms comes from the resync flag alone.
    runner.get().setTempo (150.0, true);
    runner.run (signals::onChannels (signals::silence (64), 2));
    EXPECT_NEAR (displayedHeads (runner)[1], 200.0, 1.0e-3);
}

TEST (TapeEcho, TempoTimingNotices)
{
    struct Row
    {
        const char* type;
        ParameterSettings settings;
        double bpm;
        // The parameter concerned, the time the tempo asks for and the time that is applied, in
        // the order they must be reported.
        std::vector<vantor::TempoTiming> notices;
    };
    // A notice is due only where the wanted and applied times differ. The echo cannot be longer
    // than its reference head at tape speed 1, and the spring predelay stops at 250 ms. Division
    // 10 is 500 ms at 120 BPM; division 17 is 8000 ms there and 32000 ms at 30 BPM. Nothing is
    // reported for an echo or a spring that the mode does not play.
    const Row rows[] = {
        { "bandecho", { { "sync", 1 }, { "sync-division", 7 } }, 120.0, {} }, // 250 ms is played exactly
        { "bandecho", { { "sync", 1 }, { "sync-division", 10 } }, 120.0, { { "sync-division", 500.0, 337.0 } } },
        { "headrow", { { "sync", 1 }, { "sync-division", 10 }, { "head-select", 0 } }, 120.0, { { "sync-division", 500.0, 177.0 } } },
        { "bandecho", { { "sync", 1 }, { "sync-division", 10 }, { "mode", 11 } }, 120.0, {} }, // no head: no echo sync
        { "bandecho", { { "spring-predelay-sync", 1 }, { "spring-division", 17 }, { "mode", 4 } }, 30.0,
          { { "spring-division", 32000.0, 250.0 } } },
        { "bandecho", { { "spring-predelay-sync", 1 }, { "spring-division", 17 }, { "mode", 3 } }, 30.0, {} }, // no spring
        { "headrow", { { "sync", 1 }, { "sync-division", 17 }, { "spring-predelay-sync", 1 }, { "spring-division", 17 }, { "head-select", 4 } },
          120.0, { { "sync-division", 8000.0, 177.0 }, { "spring-division", 8000.0, 250.0 } } },
    };
    for (const auto& row : rows)
    {
        const auto notices = vantor::tempoTimings (row.type, valuesOf (row.type, row.settings), row.bpm);
        // Fatal on purpose: the loop below indexes both lists by the same i.
        ASSERT_EQ (notices.size(), row.notices.size()) << row.type;
        for (size_t i = 0; i < notices.size(); ++i)
        {
            EXPECT_EQ (notices[i].parameter, row.notices[i].parameter) << row.type;
            EXPECT_NEAR (notices[i].wantedMs, row.notices[i].wantedMs, 1.0e-9) << row.type;
            EXPECT_NEAR (notices[i].appliedMs, row.notices[i].appliedMs, 1.0e-9) << row.type;
        }
    }
    auto shortVector = valuesOf ("bandecho", { { "sync", 1 }, { "sync-division", 10 } });
    // The full vector would give the 500 to 337 ms notice of the second row, so the empty result
    // is due to the missing value: a vector shorter than the layout yields no notices.
    shortVector.pop_back();
    EXPECT_TRUE (vantor::tempoTimings ("bandecho", shortVector, 120.0).empty());
}

TEST (TapeEcho, TailTable)
{
    // Repeats until the loop gain 1.55 x intensity (times a boosting shelf) has fallen by 120 dB, each at
    // the longest playing head; the spring adds 3 s; no wet, no tail.
    struct Row
    {
        ParameterSettings settings;
        double tail;
    };
    // The repeat counts equal ln (1e-6) / ln (loop gain), rounded up, plus one. A gain of 0.5425
    // gives 22.6, so 23 + 1 = 24; 1.55 x 0.6 = 0.93 gives 190.4, so 192. Treble +6 dB doubles 0.31
    // to about 0.62 and gives 28.8, so 30. From a gain of 1 on, the tail is infinite. Echo and
    // spring run side by side, so the longer one counts: 3.0 for the spring row, not 3.23.
    const Row rows[] = {
        { {}, 24 * 0.489 * 1.02 + 0.05 },                                     // heads 2 and 3, loop gain 0.5425
        { { { "feedback", 60.0 } }, 192 * 0.489 * 1.02 + 0.05 },
        { { { "feedback", 64.0 } }, 1722 * 0.489 * 1.02 + 0.05 },            // just below 1 / 1.55
        { { { "feedback", 65.0 } }, infinite },
        { { { "bass", 6.0 } }, infinite },                                    // the shelf boost counts as loop gain
        { { { "treble", 6.0 }, { "feedback", 20.0 } }, 30 * 0.489 * 1.02 + 0.05 },
        { { { "bass", -6.0 } }, 24 * 0.489 * 1.02 + 0.05 },                   // a cut does not shorten it
        { { { "head-select", 0 }, { "feedback", 0.0 } }, 0.177 * 1.02 + 0.05 }, // one repeat
        { { { "head-select", 4 }, { "feedback", 0.0 } }, 3.0 },               // the spring outlasts it
        { { { "head-select", 4 }, { "feedback", 0.0 }, { "reverb-level", 0.0 } }, 0.177 * 1.02 + 0.05 },
        { { { "head-select", 11 } }, 3.0 },                                   // spring only
        { { { "head-select", 11 }, { "reverb-level", 0.0 } }, 0.0 },
        { { { "echo-level", 0.0 } }, 0.0 },                                   // mode 3 has no spring
        { { { "mix", 0.0 } }, 0.0 },
    };
    for (const auto& row : rows)
    {
        auto runner = preparedRunner ("headrow", row.settings);
        const double tail = runner.get().tailSeconds();
        // Infinity minus infinity is NaN, so a difference against a tolerance cannot judge these
        // rows.
        if (std::isinf (row.tail))
            EXPECT_TRUE (std::isinf (tail)) << tail;
        else
            EXPECT_NEAR (tail, row.tail, 1.0e-6) << row.tail;
    }
}

TEST (TapeEcho, SpliceDipIsWrittenOntoTheTapeAndRepeats)
{
    // "splice" is answered with an empty object, whereas a request name the engine does not know,
    // here "rewind", comes back void.
    auto idle = preparedRunner ("headrow", {});
    const auto reply = idle.request ("splice");
    ASSERT_NE (reply.getDynamicObject(), nullptr);
    EXPECT_EQ (reply.getDynamicObject()->getProperties().size(), 0) << "an empty object";
    EXPECT_TRUE (idle.request ("rewind").isVoid());

    // Wet only, one head at 177 ms: the splice's 576-sample dip (to 0.05 at its middle) is written from the
    // start of the block after the request and shows in the echo one head time later. With feedback and the
    // input muted once the dip is on the tape, it comes back with the next repeat too.
    const size_t head = (size_t) (0.177 * rate), dip = 576, w = 48, start = 19200, written = 640;
    const auto tone = signals::sine (1000.0, rate, 60000, 0.3f);
    // Cuts pieces from one continuous sine, so that splitting the run adds no phase jump that
    // would disturb the levels.
    auto part = [&tone] (size_t from, size_t to) {
        return signals::onChannels (std::vector<float> (tone.begin() + (long) from, tone.begin() + (long) to), 2);
    };
    for (double feedback : { 0.0, 50.0 })
    {
        // Tape age 0 gives no wear and the smallest movement, which keeps the level around the dip
        // steady enough to measure.
        auto runner = preparedRunner ("headrow", { { "wet-solo", 1 }, { "head-select", 0 }, { "delay", 0.0 }, { "feedback", feedback },
                                                   { "tape-age", 0 } });
        runner.run (part (0, start));
        // Requested between two runs, so the dip starts with the first sample of the next one.
        // That sample is index 0 of out, which is why the repeats can be looked up at plain
        // multiples of the head time.
        runner.request ("splice");
        auto out = runner.run (part (start, start + written))[0];
        // From here on the tape records only the feedback. Otherwise fresh tone would be written
        // over the returning dip and fill it in before the second repeat.
        if (feedback > 0.0)
            runner.set ("input-send", 1);
        const auto rest = runner.run (part (start + written, tone.size()))[0];
        out.insert (out.end(), rest.begin(), rest.end());

        for (size_t repeat = 1; repeat <= (feedback > 0.0 ? 2u : 1u); ++repeat)
        {
            const size_t at = head * repeat;
            // Ends 100 samples before the dip, so that its edge does not count towards the steady
            // level.
            const auto before = windowedRms (out, at - 1200, at - 100, w);
            const auto during = windowedRms (out, at, at + dip, w);
            const auto after = windowedRms (out, at + dip + 100, at + dip + 1200, w);
            const double steady = *std::min_element (before.begin(), before.end());
            const double lowest = *std::min_element (during.begin(), during.end());
            // The level must be even before the dip; without this, a low window inside the dip
            // would prove little.
            EXPECT_GT (steady / *std::max_element (before.begin(), before.end()), 0.9) << feedback << " " << repeat;
            EXPECT_LT (lowest / steady, 0.15) << feedback << " " << repeat;
            // The bounds lie on either side of the dip's 0.05. The lower one makes sure the signal
            // is attenuated and not cut out altogether.
            EXPECT_GT (lowest / steady, 0.02) << feedback << " " << repeat;
            if (feedback == 0.0) // (with feedback, what follows the dip was recorded with the input muted)
            {
                EXPECT_GT (*std::min_element (after.begin(), after.end()) / steady, 0.85) << repeat;
            }
        }
    }
}

TEST (TapeEcho, RecordMetersShowWhatTheRecordHeadWrites)
{
    // No feedback: the record head takes the driven input, tanh (1.2 x) / 1.2.
    struct Row
    {
        ParameterSettings settings;
        float amplitude;
        double peak, rms;
    };
    // For amplitude 0.5 the drive is 1.2 x 0.5 = 0.6, so the peak is tanh (0.6) / 1.2, about
    // 0.4475, instead of 0.5. Input +6 dB multiplies the amplitude by 1.9952623 before the tanh,
    // not after it.
    const Row rows[] = {
        // RMS of tanh (1.2 a sin) / 1.2 over a period.
        { {}, 0.5f, std::tanh (0.6) / 1.2, 0.32524 },
        { {}, 0.05f, std::tanh (0.06) / 1.2, 0.035324 },
        { { { "input", 6.0 } }, 0.05f, std::tanh (0.06 * 1.9952623) / 1.2, 0.070292 },
        { { { "input-send", 1 } }, 0.5f, 0.0, 0.0 }, // MUTE: nothing reaches the tape
    };
    for (const auto& row : rows)
    {
        EngineRunner runner ("headrow");
        runner.set ({ { "feedback", 0.0 } }).set (row.settings);
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        // Half a second is ten times the meter's 50 ms, so the RMS has settled by the time it is
        // read.
        runner.run (signals::onChannels (signals::sine (1000.0, rate, 24000, row.amplitude), 2));
        // The fixed part of each tolerance is what remains for the MUTE row, where the relative
        // part is 0.
        EXPECT_NEAR (runner.meter ("tapeRecordPeak"), row.peak, 1.0e-4 + 0.002 * row.peak);
        EXPECT_NEAR (runner.meter ("tapeRecordRms"), row.rms, 0.01 * row.rms + 1.0e-9);
    }

    // The mean square runs across blocks and falls to exactly 0 in silence.
    auto runner = preparedRunner ("headrow", { { "feedback", 0.0 } });
    runner.run (signals::onChannels (signals::sine (1000.0, rate, 4800, 0.5f), 2));
    runner.run (signals::onChannels (signals::silence (64), 2));
    // The peak does not outlast 64 silent samples, while the RMS, with its longer memory, has
    // barely fallen.
    EXPECT_EQ (runner.meter ("tapeRecordPeak"), 0.0f);
    EXPECT_GT (runner.meter ("tapeRecordRms"), 0.25f) << "the RMS decays over 50 ms, not at the block";
    runner.run (signals::onChannels (signals::silence (4 * 48000), 2));
    // Compared exactly: after four seconds of silence a tiny remainder would fail too.
    EXPECT_EQ (runner.meter ("tapeRecordRms"), 0.0f);
}

TEST (TapeEcho, MutedInputStillReachesTheSpringAndTheRepeatsDecay)
{
    // Spring only, input send MUTE: the spring hears the input.
    auto spring = preparedRunner ("headrow", { { "head-select", 11 }, { "input-send", 1 }, { "wet-solo", 1 }, { "reverb-level", 100.0 } });
    const auto out = spring.run (signals::onChannels (signals::noise (24000, 0.3f, 2), 2))[0];
    EXPECT_GT (measure::rmsDb (out, 4800), -40.0);

    // Echo only: the send mutes new material while the repeats on the tape die away.
    auto echo = preparedRunner ("headrow", { { "head-select", 0 }, { "wet-solo", 1 }, { "feedback", 50.0 } });
    // 9600 samples are longer than the slowest time of this head, 8496, so the tape is full of
    // noise up to the head when the send is muted.
    const auto burst = echo.run (signals::onChannels (signals::noise (9600, 0.3f, 2), 2))[0];
    echo.set ("input-send", 1);
    // Noise goes on at the input while the send is muted. The last 200 ms can only fall below -60
    // dB if none of it is recorded.
    const auto muted = echo.run (signals::onChannels (signals::noise (96000, 0.3f, 3), 2))[0];
    EXPECT_GT (measure::rmsDb (std::vector<float> (muted.begin(), muted.begin() + 9600)), -40.0) << "the first repeat plays";
    EXPECT_LT (measure::rmsDb (std::vector<float> (muted.end() - 9600, muted.end())), -60.0) << "and the repeats decay";
}

TEST (TapeEcho, MappersOfBothLayouts)
{
    // Neighbouring settings get different values, such as 60, 70 and 80 % or divisions 13 and 2,
    // so that two swapped fields would show up.
    const auto multi = tapeecho::multiHeadSettingsFromParameters (
        valuesOf ("bandecho", { { "mode", 7 }, { "repeat-rate", 20.0 }, { "intensity", 60.0 }, { "echo-volume", 70.0 }, { "reverb-volume", 80.0 },
                                { "bass", -3.0 }, { "treble", 4.0 }, { "input-volume", 5.0 }, { "tape-movement", 30.0 }, { "spring-tone", 90.0 },
                                { "output", -6.0 }, { "spring-predelay", 125.0 }, { "sync", 1 }, { "sync-division", 13 },
                                { "spring-predelay-sync", 1 }, { "spring-division", 2 } }),
        true);
    // Percentages arrive as fractions, while dB, ms and choice indices keep their numbers.
    EXPECT_EQ (multi.mode, 7);
    EXPECT_NEAR (multi.repeatRate, 0.2f, 1.0e-6f);
    EXPECT_NEAR (multi.intensity, 0.6f, 1.0e-6f);
    EXPECT_NEAR (multi.echoLevel, 0.7f, 1.0e-6f);
    EXPECT_NEAR (multi.reverbLevel, 0.8f, 1.0e-6f);
    EXPECT_NEAR (multi.bassDb, -3.0f, 1.0e-5f);
    EXPECT_NEAR (multi.trebleDb, 4.0f, 1.0e-5f);
    EXPECT_NEAR (multi.inputDb, 5.0f, 1.0e-5f);
    EXPECT_NEAR (multi.tapeMovement, 0.3f, 1.0e-6f);
    EXPECT_NEAR (multi.springTone, 0.9f, 1.0e-6f);
    EXPECT_NEAR (multi.outputDb, -6.0f, 1.0e-5f);
    EXPECT_NEAR (multi.springPredelayMs, 125.0f, 1.0e-4f);
    EXPECT_TRUE (multi.sync);
    EXPECT_EQ (multi.syncDivision, 13);
    EXPECT_TRUE (multi.springSync);
    EXPECT_EQ (multi.springDivision, 2);
    // What the multi-head layout does not have.
    EXPECT_EQ (multi.tapeAge, 0.35f);
    EXPECT_EQ (multi.echoPan, 0.0f);
    EXPECT_EQ (multi.reverbPan, 0.0f);
    // The settings type is shared by both layouts, so these fields get neutral values here: send
    // open, no wet solo, full mix.
    EXPECT_TRUE (multi.inputSend);
    EXPECT_FALSE (multi.wetSolo);
    EXPECT_EQ (multi.mix, 1.0f);
    // Comes from the mapper's second argument, not from the parameter vector; the other layout is
    // mapped with false to show both cases.
    EXPECT_TRUE (multi.bypass);

    const auto three = tapeecho::threeHeadSettingsFromParameters (
        valuesOf ("headrow", { { "head-select", 9 }, { "delay", 20.0 }, { "feedback", 60.0 }, { "echo-level", 70.0 }, { "reverb-level", 80.0 },
                               { "input", -5.0 }, { "echo-pan", -50.0 }, { "reverb-pan", 25.0 }, { "bass", 2.0 }, { "treble", -2.0 },
                               { "wet-solo", 1 }, { "output", 3.0 }, { "spring-predelay", 40.0 }, { "sync-division", 3 },
                               { "spring-division", 16 }, { "mix", 30.0 } }),
        false);
    EXPECT_EQ (three.mode, 9);
    EXPECT_NEAR (three.repeatRate, 0.2f, 1.0e-6f);
    EXPECT_NEAR (three.intensity, 0.6f, 1.0e-6f);
    EXPECT_NEAR (three.echoLevel, 0.7f, 1.0e-6f);
    EXPECT_NEAR (three.reverbLevel, 0.8f, 1.0e-6f);
    EXPECT_NEAR (three.inputDb, -5.0f, 1.0e-5f);
    EXPECT_NEAR (three.echoPan, -0.5f, 1.0e-6f);
    EXPECT_NEAR (three.reverbPan, 0.25f, 1.0e-6f);
    EXPECT_NEAR (three.bassDb, 2.0f, 1.0e-5f);
    EXPECT_NEAR (three.trebleDb, -2.0f, 1.0e-5f);
    EXPECT_TRUE (three.wetSolo);
    EXPECT_TRUE (three.inputSend) << "\"ON\" is the first choice";
    EXPECT_NEAR (three.outputDb, 3.0f, 1.0e-5f);
    EXPECT_NEAR (three.springPredelayMs, 40.0f, 1.0e-4f);
    // Sync was left at its default, off, yet the division below is still mapped.
    EXPECT_FALSE (three.sync);
    EXPECT_EQ (three.syncDivision, 3);
    EXPECT_FALSE (three.springSync);
    EXPECT_EQ (three.springDivision, 16);
    EXPECT_NEAR (three.mix, 0.3f, 1.0e-6f);
    // The counterpart of the fixed values above: "headrow" takes its spring tone from a constant.
    EXPECT_EQ (three.springTone, 0.5f);
    EXPECT_FALSE (three.bypass);

    // Tape age sets wear and movement together.
    const float wear[] = { 0.0f, 0.5f, 1.0f }, movement[] = { 0.05f, 0.15f, 0.4f };
    // Each choice index selects one entry from both arrays. Movement stays at 0.05 even for age 0,
    // so this layout's tape is never perfectly steady.
    for (int age = 0; age < 3; ++age)
    {
        const auto s = tapeecho::threeHeadSettingsFromParameters (valuesOf ("headrow", { { "tape-age", age } }), false);
        EXPECT_EQ (s.tapeAge, wear[age]) << age;
        EXPECT_EQ (s.tapeMovement, movement[age]) << age;
    }
    // The boolean runs against the index: choice 0 is ON and maps to true, choice 1 is MUTE and
    // maps to false.
    EXPECT_FALSE (tapeecho::threeHeadSettingsFromParameters (valuesOf ("headrow", { { "input-send", 1 } }), false).inputSend);
}

TEST (TapeEcho, MixZeroPassesTheInputAndMonoSumsTheWet)
{
    const auto input = signals::noise (9600, 0.3f, 4);
    auto dry = preparedRunner ("headrow", { { "mix", 0.0 }, { "head-select", 10 } });
    // The right channel carries a different signal, so any crosstalk into the left would break the
    // exact comparison. Head select 10 keeps the echo in play, so the mix alone must remove it.
    const auto out = dry.run ({ input, signals::sine (300.0, rate, 9600, 0.2f) });
    EXPECT_EQ (out[0], input);
    // With no wet signal in the output there is nothing to ring out, whatever the heads and the
    // feedback are set to.
    EXPECT_EQ (dry.get().tailSeconds(), 0.0);

    auto stereo = preparedRunner ("bandecho", { { "mode", 10 } });
    auto mono = preparedRunner ("bandecho", { { "mode", 10 } }, rate, 1);
    // Both runners share the same settings and differ only in their channel count, two against
    // one.
    expectMonoIsTheMeanOfStereo (stereo, mono, signals::noise (24000, 0.3f, 6));
}
