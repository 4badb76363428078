/*
 * Drives the whole compressor engine through the test runner and checks what a host would see:
 * parameter mapping, reported and measured latency, reduction, dry paths, linking and the display
 * query. Most tests prepare a runner with named settings, send a signal through it and compare the
 * output or the meters with a delayed copy of the input. Settings changed on a running engine take
 * effect by a 20 ms glide, so those tests compare only after it; the oversampling factor waits for
 * a new set-up instead. Display values gather until a query empties them, so the moment of each
 * query matters.
 */
#include "Core/Shuntcomp/ShuntcompEngine.h"
#include "framework/CoreAdapter.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace vantor::test;
using vantor::shuntcomp::Param;
using vantor::shuntcomp::Settings;

namespace
{
constexpr double rate = 48000.0;
constexpr int rampSamples = 960; // 20 ms at 48 kHz

// An amplitude ratio, not a power ratio: -6 dB gives about 0.501.
double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

/** Every field of two records, floats to a part in 10^6. */
void expectSettingsNear (const Settings& a, const Settings& b, const std::string& context)
{
    // The tolerance is relative above 1 and absolute below it: 5000 Hz may be off by 0.005, a mix
    // of 0.25 by 1e-6.
    auto near = [&] (float x, float y, const char* field) { EXPECT_NEAR (x, y, 1e-6f * std::max (1.0f, std::abs (y))) << context << ": " << field; };
    // The label names the side alone, so a failure in a stereo field has to be told apart by its
    // values.
    for (const auto& [sa, sb, side] : { std::tuple { a.left, b.left, "left" }, std::tuple { a.right, b.right, "right" } })
    {
        near (sa.thresholdPercent, sb.thresholdPercent, side);
        near (sa.attackPercent, sb.attackPercent, side);
        near (sa.releasePercent, sb.releasePercent, side);
        near (sa.kneePercent, sb.kneePercent, side);
        near (sa.outputDb, sb.outputDb, side);
    }
    EXPECT_EQ (a.detectorLink, b.detectorLink) << context;
    EXPECT_EQ (a.monoLink, b.monoLink) << context;
    EXPECT_EQ (a.compressorIn, b.compressorIn) << context;
    near (a.inputTrimDb, b.inputTrimDb, "inputTrimDb");
    near (a.outputTrimDb, b.outputTrimDb, "outputTrimDb");
    EXPECT_EQ (a.inFilter, b.inFilter) << context;
    EXPECT_EQ (a.outFilter, b.outFilter) << context;
    near (a.inHighPassHz, b.inHighPassHz, "inHighPassHz");
    near (a.inLowPassHz, b.inLowPassHz, "inLowPassHz");
    near (a.outHighPassHz, b.outHighPassHz, "outHighPassHz");
    near (a.outLowPassHz, b.outLowPassHz, "outLowPassHz");
    EXPECT_EQ (a.oversampling, b.oversampling) << context;
    near (a.mix, b.mix, "mix");
    EXPECT_EQ (a.bypass, b.bypass) << context;
}

// Asking is not neutral: each call empties the accumulators. The reply holds left and right pairs:
// indices 0 and 1 are the largest reductions in dB, 2 and 3 the compressor's RMS, 4 and 5 the
// input peaks after the trim, 6 and 7 the output peaks.
std::vector<float> heads (EngineRunner& runner)
{
    const auto reply = runner.request ("display");
    std::vector<float> values;
    // A reply without the list gives an empty vector, which is why callers check the size before
    // indexing. The pointer outlives the temporary var because reply still holds the same
    // reference-counted array.
    if (const auto* list = reply.getProperty ("heads", juce::var()).getArray())
        for (const auto& v : *list)
            values.push_back ((float) (double) v);
    return values;
}
} // namespace

TEST (Shuntcomp, SettingsTakeEachRowByName)
{
    // The record's fields run in another order than the layout: each row, set alone, moves its own field.
    const auto& layout = vantor::shuntcomp::parameterLayout();
    const auto defaults = vantor::shuntcomp::settingsFromParameters (vantor::defaultParameters ("shuntcomp"), false);
    // Checked first because each row below is judged as a change from these defaults.
    expectSettingsNear (defaults, Settings {}, "defaults");

    // A row sets one parameter to a normalised value and applies the same change by hand to the
    // expected record.
    struct Row { Param param; float normalised; std::function<void (Settings&)> change; };
    const Row rows[] = {
        { Param::thresholdL, 0.25f, [] (Settings& s) { s.left.thresholdPercent = 25.0f; } },
        { Param::attackL, 0.1f, [] (Settings& s) { s.left.attackPercent = 10.0f; } },
        { Param::releaseL, 0.9f, [] (Settings& s) { s.left.releasePercent = 90.0f; } },
        { Param::kneeL, 0.0f, [] (Settings& s) { s.left.kneePercent = 0.0f; } },
        { Param::outputL, 0.2f, [] (Settings& s) { s.left.outputDb = 3.0f; } },
        { Param::thresholdR, 0.75f, [] (Settings& s) { s.right.thresholdPercent = 75.0f; } },
        { Param::attackR, 0.0f, [] (Settings& s) { s.right.attackPercent = 0.0f; } },
        { Param::releaseR, 1.0f, [] (Settings& s) { s.right.releasePercent = 100.0f; } },
        { Param::kneeR, 1.0f, [] (Settings& s) { s.right.kneePercent = 100.0f; } },
        { Param::outputR, 1.0f, [] (Settings& s) { s.right.outputDb = 15.0f; } },
        { Param::detectorLink, 0.0f, [] (Settings& s) { s.detectorLink = 0; } },
        { Param::detectorLink, 1.0f, [] (Settings& s) { s.detectorLink = 2; } },
        { Param::monoLink, 1.0f, [] (Settings& s) { s.monoLink = true; } },
        { Param::in, 0.0f, [] (Settings& s) { s.compressorIn = false; } },
        { Param::inputTrim, 0.5f, [] (Settings& s) { s.inputTrimDb = -6.0f; } },
        { Param::outputTrim, 1.0f, [] (Settings& s) { s.outputTrimDb = 12.0f; } },
        { Param::inFilter, 1.0f, [] (Settings& s) { s.inFilter = true; } },
        { Param::inHp, 1.0f, [] (Settings& s) { s.inHighPassHz = 1000.0f; } },
        { Param::inLp, 0.0f, [] (Settings& s) { s.inLowPassHz = 1000.0f; } },
        { Param::outFilter, 1.0f, [] (Settings& s) { s.outFilter = true; } },
        { Param::outHp, (float) layout[vantor::paramPosition (Param::outHp)].normalise (100.0), [] (Settings& s) { s.outHighPassHz = 100.0f; } },
        { Param::outLp, (float) layout[vantor::paramPosition (Param::outLp)].normalise (5000.0), [] (Settings& s) { s.outLowPassHz = 5000.0f; } },
        { Param::oversampling, 0.0f, [] (Settings& s) { s.oversampling = 0; } },
        { Param::oversampling, 1.0f, [] (Settings& s) { s.oversampling = 3; } },
        { Param::oversampling, 0.55f, [] (Settings& s) { s.oversampling = 2; } }, // nearest step of 1.65
        { Param::mix, 0.25f, [] (Settings& s) { s.mix = 0.25f; } },
    };
    // Whole records are compared, so a row that moves a second field fails as surely as one that
    // misses its own. For example 0.2 on outputL has to give 3 dB, as 1.0 on outputR gives 15 dB,
    // with all else at the defaults.
    for (const auto& row : rows)
    {
        auto values = vantor::defaultParameters ("shuntcomp");
        values[vantor::paramPosition (row.param)] = row.normalised;
        auto expected = defaults;
        row.change (expected);
        expectSettingsNear (vantor::shuntcomp::settingsFromParameters (values, false), expected,
                            layout[vantor::paramPosition (row.param)].id.toStdString() + " = " + std::to_string (row.normalised));
    }
    // Bypass comes in through the second argument and has no row of its own, so it is checked
    // apart.
    EXPECT_TRUE (vantor::shuntcomp::settingsFromParameters (vantor::defaultParameters ("shuntcomp"), true).bypass);
}

// Three figures have to agree: the latency looked up for the request, the one the engine reports
// and the one an impulse shows. At 96 kHz a request of 3 runs at index 2 but still has to report
// and measure 62.
TEST (Shuntcomp, LatencyIsTheRequestedFactorsAtEveryRate)
{
    struct Case { double sampleRate; int requested; int effective; int latency; };
    for (const auto& c : { Case { 22050.0, 3, 3, 62 }, { 44100.0, 0, 0, 0 }, { 44100.0, 1, 1, 49 }, { 44100.0, 2, 2, 60 },
                           { 44100.0, 3, 3, 62 }, { 48000.0, 1, 1, 49 }, { 96000.0, 0, 0, 0 }, { 96000.0, 1, 1, 49 },
                           { 96000.0, 2, 2, 60 }, { 96000.0, 3, 2, 62 }, { 192000.0, 1, 1, 49 }, { 192000.0, 2, 1, 60 },
                           { 192000.0, 3, 1, 62 } })
    {
        auto runner = preparedRunner ("shuntcomp", { { "oversampling", c.requested }, { "in", 0 } }, c.sampleRate);
        // The cast is unchecked and holds only because this runner was made for shuntcomp. The
        // reference points into the runner, so it must not outlive it.
        auto& engine = static_cast<vantor::CoreAdapter<vantor::shuntcomp::Engine, Settings>&> (runner.get()).getEngine();
        EXPECT_EQ (engine.effectiveFactorIndexInUse(), c.effective) << c.sampleRate << " " << c.requested;
        EXPECT_EQ (runner.get().latencySamples(), c.latency) << c.sampleRate << " " << c.requested;
        // With the compressor out, the dry and filtered paths carry the impulse exactly that late.
        EXPECT_EQ (runner.measureLatency(), c.latency) << c.sampleRate << " " << c.requested;
    }
    // Through the compressor too (threshold 0 %: nothing reduces, only the oversampler delays).
    for (const int requested : { 0, 1, 2, 3 })
    {
        // Starts a new runner for each factor, since a factor set on a running engine would not
        // come into force.
        auto runner = preparedRunner ("shuntcomp", { { "oversampling", requested }, { "threshold-l", 0.0 } });
        EXPECT_EQ (runner.measureLatency(), runner.get().latencySamples()) << requested;
    }
}

TEST (Shuntcomp, AnOversamplingChangeWaitsForTheNextPreparation)
{
    // The defaults ask for factor index 1, which is why 49 samples is the latency to keep after
    // the change below.
    auto runner = preparedRunner ("shuntcomp", {});
    auto& engine = static_cast<vantor::CoreAdapter<vantor::shuntcomp::Engine, Settings>&> (runner.get()).getEngine();
    const auto input = signals::onChannels (signals::sine (1000.0, rate, 9600, 0.5f), 2);
    runner.run (input);
    // Kept as the reference for the end of the test, where the same input has to be reduced by
    // nearly the same amount at the new factor.
    const float reductionBefore = runner.lastMeters.gainReductionDb;

    runner.set ("oversampling", 3);
    runner.run (input);
    // Audio has to keep flowing while the stored and the running factor differ; a refused chunk
    // would mean the engine stopped to be set up again.
    EXPECT_EQ (runner.refusedChunks, 0);
    // Latency stays at the old value as well, since the host has lined up its tracks by it.
    EXPECT_EQ (runner.get().latencySamples(), 49);
    EXPECT_EQ (engine.effectiveFactorIndexInUse(), 1);
    EXPECT_EQ (engine.requestedFactorIndex(), 1);
    EXPECT_EQ (engine.currentSettings().oversampling, 3); // stored, not in force

    // A snapping apply brings it in, though the record equals the stored one: the set-up cleared the ramps
    // and moved the time constants, so the compressor must still reduce as it did at 2x. So does a
    // preparation.
    EXPECT_GT (reductionBefore, 3.0f);
    // The first pass snaps the stored settings in; the second prepares an engine already at index
    // 3, so it shows that a preparation keeps the factor and restores the reduction.
    for (const bool prepareAgain : { false, true })
    {
        if (prepareAgain)
            ASSERT_TRUE (runner.get().prepare (rate, 64, 2, runner.parameters(), false).wasOk());
        else
            ASSERT_TRUE (engine.applySettings (engine.currentSettings(), true));
        EXPECT_EQ (runner.get().latencySamples(), 62) << prepareAgain;
        EXPECT_EQ (engine.effectiveFactorIndexInUse(), 3) << prepareAgain;
        runner.run (input);
        // Half a decibel allows for the factor's own small effect on the compressor; a threshold
        // ramp left at zero would miss by more than 2.5 dB.
        EXPECT_NEAR (runner.lastMeters.gainReductionDb, reductionBefore, 0.5f) << prepareAgain;
    }
}

// Time constants run at the raised rate, so if they were not adapted to the factor, the settled
// level would move with it.
TEST (Shuntcomp, EveryFactorCompressesAlike)
{
    const auto input = signals::onChannels (signals::sine (440.0, rate, 24000, 0.5f), 2);
    std::vector<double> levels;
    for (const int requested : { 0, 1, 2, 3 })
    {
        auto runner = preparedRunner ("shuntcomp", { { "oversampling", requested }, { "threshold-l", 50.0 } });
        const auto out = runner.run (input);
        levels.push_back (measure::rmsDb (out[0], 12000));
        // Without this the level comparison would also pass for a compressor that does nothing.
        EXPECT_GT (runner.lastMeters.gainReductionDb, 5.0f) << requested;
    }
    // Level 0, without oversampling, is the reference, so errors cannot add up from one factor to
    // the next.
    for (size_t i = 1; i < levels.size(); ++i)
        EXPECT_NEAR (levels[i], levels[0], 0.5) << "factor index " << i;
}

TEST (Shuntcomp, MoreThresholdMeansMoreReductionAndTheMeterReadsTheLevelDrop)
{
    const auto input = signals::sine (1000.0, rate, 48000, 0.5f);
    // At -1 the first threshold only has to give a drop above 0 dB; from then on each step must
    // add more than 1 dB.
    double previousDrop = -1.0;
    for (const double threshold : { 10.0, 30.0, 60.0, 90.0 })
        for (const double knee : { 0.0, 50.0, 100.0 })
        {
            // A fresh runner for each of the twelve pairs keeps the reduction of one from running
            // on into the next.
            auto runner = preparedRunner ("shuntcomp", { { "threshold-l", threshold }, { "knee-l", knee } });
            const auto out = runner.run (signals::onChannels (input, 2));
            const double drop = measure::rmsDb (input, 24000) - measure::rmsDb (out[0], 24000);
            EXPECT_NEAR (runner.lastMeters.gainReductionDb, drop, 0.3) << threshold << " % knee " << knee;
            // The drop is compared between thresholds at one knee only, since a change of knee
            // moves it as well; the meter is held to the drop at all three.
            if (knee == 50.0)
            {
                EXPECT_GT (drop, previousDrop + 1.0) << threshold << " %";
                previousDrop = drop;
            }
        }
}

TEST (Shuntcomp, ThresholdZeroReleasesTheReductionAndStillColours)
{
    // The shortest release setting lets the reduction die away within the second run.
    auto runner = preparedRunner ("shuntcomp", { { "threshold-l", 70.0 }, { "release-l", 0.0 } });
    const auto tone = signals::sine (1000.0, rate, 24000, 0.5f);
    // This run builds up the reduction that the next one has to let go, and the check after it
    // makes sure there was some.
    runner.run (signals::onChannels (tone, 2));
    EXPECT_GT (runner.lastMeters.gainReductionDb, 5.0f);

    runner.set ("threshold-l", 0.0);
    const auto out = runner.run (signals::onChannels (tone, 2));
    // Once the 20 ms ramp has run, the reduction only falls, at the fast release, to nothing.
    const auto& perChunk = runner.gainReductionPerChunk;
    // Written as chunk + 1 < size because size() - 1 would wrap to a huge number for an empty
    // list.
    for (size_t chunk = 16; chunk + 1 < perChunk.size(); ++chunk)
        ASSERT_LE (perChunk[chunk + 1], perChunk[chunk]) << chunk;
    EXPECT_LT (perChunk[60], 1e-5f);
    EXPECT_LT (perChunk.back(), 1e-9f);

    // The input and output stages still act: the tone comes through at its level, but not untouched.
    const auto lined = delayed (tone, runner.get().latencySamples());
    EXPECT_NEAR (measure::rmsDb (out[0], 12000), measure::rmsDb (lined, 12000), 0.3);
    // Taking the delayed input away leaves what the compressor added. It has to be above -90 dB,
    // so the stages do act, and below the tone by 10 dB; a sine of 0.5 has an RMS of about -9 dB,
    // so the upper limit is near -19 dB.
    const double residualDb = measure::rmsDb (measure::withoutDelayedDry (out[0], tone, runner.get().latencySamples()), 12000);
    EXPECT_GT (residualDb, -90.0);
    EXPECT_LT (residualDb, measure::rmsDb (tone, 12000) - 10.0);
}

TEST (Shuntcomp, WithInOffTheOutputIsTheDelayedInputExactly)
{
    // Different seeds and levels make the channels unlike, so an exchange of left and right would
    // fail.
    const auto left = signals::noise (9600, 0.8f, 11), right = signals::noise (9600, 0.5f, 12);
    for (const int requested : { 0, 1, 2, 3 })
    {
        // The high threshold makes sure there would be plenty of reduction to hear if the
        // compressor leaked through.
        auto runner = preparedRunner ("shuntcomp", { { "in", 0 }, { "oversampling", requested }, { "threshold-l", 90.0 } });
        const auto out = runner.run ({ left, right });
        const int lag = runner.get().latencySamples();
        // To the float rounding of the trims' mapped 0 dB (a part in 10^7): the compressor's colour alone
        // would be 30 dB above that.
        const auto leftLined = delayed (left, lag), rightLined = delayed (right, lag);
        // The tolerance is purely relative, so where the delayed input is 0 the output must be
        // exactly 0 too.
        for (size_t n = 0; n < left.size(); ++n)
        {
            ASSERT_NEAR (out[0][n], leftLined[n], 4e-7f * std::abs (leftLined[n])) << requested << " at " << n;
            ASSERT_NEAR (out[1][n], rightLined[n], 4e-7f * std::abs (rightLined[n])) << requested << " at " << n;
        }
    }

    // Switched off while running: after the 20 ms glide nothing of the compressor is left.
    auto runner = preparedRunner ("shuntcomp", { { "threshold-l", 90.0 } });
    // Runs with the compressor in first, so the switch below meets an engine that is already
    // reducing.
    runner.run ({ left, right });
    runner.set ("in", 0);
    const auto out = runner.run ({ left, right });
    const auto lined = delayed (left, 49);
    // Starts at 960 + 64 = 1024, past the glide and past the first 49 samples, which still hold
    // the end of the previous run where the delayed copy does not.
    for (size_t n = rampSamples + 64; n < left.size(); ++n)
        ASSERT_NEAR (out[0][n], lined[n], 4e-7f * std::abs (lined[n])) << n;
}

// Shows which gains belong to the dry path: with mix at 0 both trims still count, -6 + 3 = -3 dB
// or a factor of about 0.708, while bypass leaves out even the 6 dB output trim.
TEST (Shuntcomp, MixZeroIsTheTrimmedDelayedDryAndBypassTheDelayedDry)
{
    const auto input = signals::noise (9600, 0.5f, 21);
    struct Case { const char* name; ParameterSettings settings; bool bypassed; double gainDb; };
    for (const auto& c : { Case { "mix 0", { { "mix", 0.0 } }, false, 0.0 },
                           Case { "mix 0 with trims", { { "mix", 0.0 }, { "input-trim", -6.0 }, { "output-trim", 3.0 } }, false, -3.0 },
                           Case { "bypass", { { "threshold-l", 90.0 }, { "output-trim", 6.0 } }, true, 0.0 } })
    {
        // The same end state is reached in two ways, prepared directly or changed under a running
        // signal, and has to sound the same both times.
        for (const bool whileRunning : { false, true })
        {
            auto runner = preparedRunner ("shuntcomp", c.settings);
            if (whileRunning)
            {
                // Reached by the 20 ms glide from the defaults.
                runner = preparedRunner ("shuntcomp", { { "threshold-l", 90.0 } });
                runner.set (c.settings);
                runner.run (signals::onChannels (input, 2));
            }
            // Set after any warm-up run, so in the second pass bypass too is switched on a running
            // engine.
            runner.bypassed = c.bypassed;
            const auto out = runner.run (signals::onChannels (input, 2));
            const auto expected = delayed (input, 49, (float) dbToGain (c.gainDb));
            // The small absolute part, 1e-9, covers samples close to 0, where the relative part
            // alone would leave no room.
            for (size_t n = (size_t) (rampSamples + 64); n < input.size(); ++n)
                ASSERT_NEAR (out[1][n], expected[n], 2e-6f * std::abs (expected[n]) + 1e-9f) << c.name << (whileRunning ? " (glided)" : "") << " at " << n;
        }
    }
}

TEST (Shuntcomp, MonoLinkGivesTheRightTheLeftControlsWhileTheDetectorsStaySeparate)
{
    // Left loud, right 12 dB quieter; the right's own threshold is 0 % (inactive).
    const auto loud = signals::sine (1000.0, rate, 24000, 0.5f), quiet = signals::sine (1000.0, rate, 24000, 0.125f);
    // Builds a new runner for each pair of links and returns the largest left and right
    // reductions, so no case inherits the envelope of another.
    auto reductions = [&] (double link, double mono) {
        auto runner = preparedRunner ("shuntcomp", { { "threshold-l", 60.0 }, { "threshold-r", 0.0 }, { "detector-link", link }, { "mono-link", mono } });
        runner.run ({ loud, quiet });
        heads (runner); // empty the warm-up
        // Only this second run is counted, with the attack already over and both detectors
        // settled.
        runner.run ({ loud, quiet });
        const auto h = heads (runner);
        return std::pair { h[0], h[1] };
    };
    // The baseline: with nothing linked, a threshold of 0 % has to give exactly no reduction on
    // the right, so whatever appears there later comes from a link.
    const auto [leftOwn, rightOwn] = reductions (0, 0);
    EXPECT_GT (leftOwn, 5.0f);
    EXPECT_EQ (rightOwn, 0.0f);

    // The link must leave the left as it was and act on the right alone.
    const auto [leftMono, rightMono] = reductions (0, 1);
    EXPECT_NEAR (leftMono, leftOwn, 1e-4f);
    EXPECT_GT (rightMono, 0.5f);             // the left's threshold acts on the right ...
    EXPECT_LT (rightMono, leftMono - 2.0f);  // ... on what the right's own detector hears

    // Both linked detector modes have to pull the right level with the left although its own
    // threshold stays at 0 % and mono link is off.
    for (const double link : { 1.0, 2.0 })
    {
        const auto [leftLinked, rightLinked] = reductions (link, 0);
        EXPECT_NEAR (rightLinked, leftLinked, 0.05f) << link;
        EXPECT_GT (rightLinked, 5.0f) << link;
    }
}

TEST (Shuntcomp, DisplayHeadsAreEmptiedByEachQuery)
{
    auto runner = preparedRunner ("shuntcomp", { { "input-trim", -6.0 }, { "threshold-l", 60.0 } });
    // Asked before any audio: with no samples counted, the RMS has to read 0 and not the result of
    // dividing 0 by 0. The second query shows that emptying an empty store changes nothing.
    EXPECT_EQ (heads (runner), std::vector<float> (8, 0.0f));
    EXPECT_EQ (heads (runner), std::vector<float> (8, 0.0f));
    // This engine does not answer that request, and an unanswered one gives a void reply.
    EXPECT_TRUE (runner.request ("meters").isVoid());

    const auto left = signals::sine (1000.0, rate, 24000, 0.8f), right = signals::sine (300.0, rate, 24000, 0.4f);
    // The query above left the accumulators empty, so they now cover exactly the samples in out
    // and can be compared with its peaks and RMS.
    const auto out = runner.run ({ left, right });
    const auto h = heads (runner);
    ASSERT_EQ (h.size(), 8u);
    const float trim = (float) dbToGain (-6.0);
    EXPECT_GT (h[0], 3.0f);
    EXPECT_GT (h[1], 0.5f);
    // The input heads read after the input trim: 0.8 times 0.501 is about 0.401 on the left, and
    // half of that on the right.
    EXPECT_NEAR (h[4], 0.8f * trim, 1e-3f);
    EXPECT_NEAR (h[5], 0.4f * trim, 1e-3f);
    EXPECT_NEAR (h[6], measure::peak (out[0]), 1e-6f);
    EXPECT_NEAR (h[7], measure::peak (out[1]), 1e-6f);
    // With the output stages off the path's end, the compressor's RMS is the output's.
    EXPECT_NEAR (measure::toDb (h[2]), measure::rmsDb (out[0]), 0.2);
    EXPECT_NEAR (measure::toDb (h[3]), measure::rmsDb (out[1]), 0.2);
    // The query just made took everything, so without new audio the next one reads zeros.
    EXPECT_EQ (heads (runner), std::vector<float> (8, 0.0f));
}

// With one channel there is no right side to measure, so each right value has to be a copy of the
// left and not stay at 0.
TEST (Shuntcomp, OneChannelRepeatsTheLeftInTheDisplayAndTheMeter)
{
    auto runner = preparedRunner ("shuntcomp", { { "threshold-l", 60.0 } }, rate, 1);
    const auto input = signals::sine (1000.0, rate, 9600, 0.6f);
    const auto out = runner.run ({ input });
    const auto h = heads (runner);
    ASSERT_EQ (h.size(), 8u);
    for (size_t i = 0; i < 8; i += 2)
        EXPECT_EQ (h[i], h[i + 1]) << i;
    // The last meter reading and the last entry of the per-chunk list come from the same chunk, so
    // they must be identical.
    EXPECT_EQ (runner.lastMeters.gainReductionDb, runner.gainReductionPerChunk.back());
    EXPECT_GT (runner.lastMeters.gainReductionDb, 3.0f);

    // The same as the left of a stereo engine fed the signal on both sides.
    auto stereo = preparedRunner ("shuntcomp", { { "threshold-l", 60.0 } });
    const auto both = stereo.run (signals::onChannels (input, 2));
    // Compared bit for bit: running one channel may not change the arithmetic of the left path.
    for (size_t n = 0; n < input.size(); ++n)
        ASSERT_EQ (out[0][n], both[0][n]) << n;
}
