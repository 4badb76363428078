/*
 * Checks the spectrum analyser, which keeps a ring of recent stereo frames for each tap and turns
 * them into decibels on a frequency grid. Audio goes in through push; measure reads the newest
 * frames directly, display adds rise and fall, tilt and freeze on top, and learn gathers averages
 * for a later learned call. All of this needs prepare first, which sizes the rings for the rate
 * and clears what they held. Most tests push known sines or silence and compare the readings with
 * the sines' amplitudes, where full scale is 0 dB and silence reads -200 dB.
 */
#include "Core/Lancet/LancetAnalyser.h"

#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using vantor::eq::Analyser;
using vantor::eq::Tap;

namespace
{
// Both channels have the same length and start silent, so a test that fills only one side still
// pushes a valid stereo block.
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (int frames) : left ((size_t) frames, 0.0f), right ((size_t) frames, 0.0f) {}
    int frames() const { return (int) left.size(); }
};

// Adds to what the channel holds, so several calls build a chord. Each sine starts at phase zero
// on the first sample.
void addSine (std::vector<float>& channel, double hz, double amplitude, double rate)
{
    for (size_t j = 0; j < channel.size(); ++j)
        channel[j] += (float) (amplitude * std::sin (2.0 * std::numbers::pi * hz * (double) j / rate));
}

void push (Analyser& analyser, Tap tap, const Stereo& block)
{
    const float* channels[] = { block.left.data(), block.right.data() };
    analyser.push (tap, channels, 2, block.frames());
}

// A null channel list on the external tap means that no side-chain is connected for those frames.
void pushSilentKey (Analyser& analyser, int frames) { analyser.push (Tap::external, nullptr, 0, frames); }

std::vector<double> measured (Analyser& analyser, Tap tap, int resolution, const std::vector<double>& grid)
{
    // The value 999 cannot be a real reading here, so a grid point that measure left unwritten
    // would fail the checks that follow.
    std::vector<double> out (grid.size(), 999.0);
    analyser.measure (tap, resolution, grid, out);
    return out;
}

double dbOf (double amplitude) { return 20.0 * std::log10 (amplitude); }

constexpr double rate = 48000.0;
constexpr int largestFrames = 16384; // the largest measurement at 48 kHz (resolution 3)
} // namespace

TEST (LancetAnalyser, RingsGrowWithTheRate)
{
    // The ring doubles above 50 kHz and again above 100 kHz, with the limits themselves still in
    // the smaller class: 50000 gives 32768 frames and 50001 gives 65536.
    static const struct { double rate; int capacity; } cases[] = {
        { 44100.0, 32768 }, { 50000.0, 32768 }, { 50001.0, 65536 }, { 96000.0, 65536 },
        { 100000.0, 65536 }, { 176400.0, 131072 }, { 192000.0, 131072 },
    };
    for (const auto& c : cases)
    {
        Analyser analyser;
        EXPECT_FALSE (analyser.isPrepared());
        analyser.prepare (c.rate);
        EXPECT_EQ (analyser.getCapacity(), c.capacity) << c.rate;
    }
}

TEST (LancetAnalyser, FullScaleSineReadsZeroDecibelsInEitherChannelOfOneTransform)
{
    // Left holds a full-scale 1 kHz sine, right a quieter 3.5 kHz one: each channel's sine reads its own
    // level at its frequency, whatever the other channel carries, at every resolution and rate.
    for (double r : { 44100.0, 96000.0, 192000.0 })
    {
        Analyser analyser;
        analyser.prepare (r);
        // A block as long as the ring gives every resolution a full window of signal.
        Stereo block (analyser.getCapacity());
        addSine (block.left, 1000.0, 1.0, r);
        addSine (block.right, 3500.0, 0.25, r);
        push (analyser, Tap::pre, block);

        const std::vector<double> grid { 1000.0, 3500.0, 12000.0 };
        for (int resolution = 0; resolution <= 3; ++resolution)
        {
            const auto db = measured (analyser, Tap::pre, resolution, grid);
            EXPECT_NEAR (db[0], 0.0, 0.2) << r << " Hz, resolution " << resolution;
            // An amplitude of 0.25 is -12.04 dB. Leakage from the louder left sine into the right
            // channel's reading would show here.
            EXPECT_NEAR (db[1], dbOf (0.25), 0.2) << r << " Hz, resolution " << resolution;
            // Neither channel has anything at 12 kHz, so this bounds what the window and the
            // channel separation let through.
            EXPECT_LT (db[2], -60.0) << r << " Hz, resolution " << resolution;
        }
        // The post tap saw nothing: it reads the floor.
        EXPECT_NEAR (measured (analyser, Tap::post, 2, grid)[0], -200.0, 1.0e-9);
    }
}

TEST (LancetAnalyser, AShortBurstIsMeasuredWithSilenceInFront)
{
    // A tap holding fewer frames than one measurement needs reads exactly as if silence had come first.
    Stereo burst (3000);
    addSine (burst.left, 2000.0, 0.5, rate);
    addSine (burst.right, 500.0, 0.5, rate);

    Analyser fresh, padded;
    fresh.prepare (rate);
    padded.prepare (rate);
    // Writing 16384 silent frames first makes the padding real: the largest measurement then
    // covers 13384 frames of silence and the burst of 3000, as the fresh analyser must assume by
    // itself.
    push (padded, Tap::pre, Stereo (largestFrames));
    push (fresh, Tap::pre, burst);
    push (padded, Tap::pre, burst);
    ASSERT_EQ (fresh.framesWritten (Tap::pre), 3000);

    const auto& grid = vantor::eq::displayGrid();
    const auto a = measured (fresh, Tap::pre, 3, grid);
    const auto b = measured (padded, Tap::pre, 3, grid);
    ASSERT_EQ (a.size(), grid.size());
    // Both transforms get identical input, so the readings have to match exactly at all 241
    // points.
    for (size_t i = 0; i < grid.size(); ++i)
        EXPECT_DOUBLE_EQ (a[i], b[i]) << grid[i];
    // The burst sits under the window's falling tail: well above the floor, well below full scale.
    const double at2k = a[(size_t) std::distance (grid.begin(), std::lower_bound (grid.begin(), grid.end(), 2000.0))];
    // A sine of 0.5 over the whole window would read -6 dB. Here only the newest 3000 of 16384
    // frames sound, where the window weighs little, so the reading is lower.
    EXPECT_GT (at2k, -40.0);
    EXPECT_LT (at2k, -12.0);
}

TEST (LancetAnalyser, ASilentKeyDropsWhatItHeldBeforeAndItsDisplay)
{
    Analyser analyser;
    analyser.prepare (rate);
    const std::vector<double> grid { 1000.0 };
    std::vector<double> out (1);
    Analyser::DisplayOptions options;
    options.tiltDbPerOctave = 0.0;

    // Nothing on the key yet: no display.
    EXPECT_FALSE (analyser.display (Tap::external, options, grid, out, 0.1));
    EXPECT_FALSE (analyser.hasAudio (Tap::external));

    Stereo loud (largestFrames);
    addSine (loud.left, 1000.0, 1.0, rate);
    push (analyser, Tap::external, loud);
    ASSERT_TRUE (analyser.display (Tap::external, options, grid, out, 0.1));
    EXPECT_NEAR (out[0], 0.0, 0.2);

    // The side-chain goes away: its frames no longer count and nothing is shown.
    pushSilentKey (analyser, 64);
    EXPECT_FALSE (analyser.hasAudio (Tap::external));
    EXPECT_FALSE (analyser.display (Tap::external, options, grid, out, 0.1));
    // Silence on the key moves a mark and does not add frames, so the count stays at what was
    // really written.
    EXPECT_EQ (analyser.framesWritten (Tap::external), largestFrames);

    // It comes back 40 dB quieter, for fewer frames than a measurement: the loud frames before the mark
    // are silence now, and the display starts from nothing rather than falling from the old 0 dB.
    Stereo quiet (4096);
    addSine (quiet.left, 1000.0, 0.01, rate);
    push (analyser, Tap::external, quiet);
    EXPECT_TRUE (analyser.hasAudio (Tap::external));
    // An amplitude of 0.01 is -40 dB over a full window. With only 4096 frames after the mark the
    // reading falls below that, and it would be near 0 dB if the older loud frames still counted.
    const double burstLevel = measured (analyser, Tap::external, 2, grid)[0];
    EXPECT_LT (burstLevel, -40.0);
    EXPECT_GT (burstLevel, -60.0);
    // A step of zero seconds allows no fall at all. Had the display kept its old value it would
    // still show 0 dB, so matching the new level proves that it started afresh.
    ASSERT_TRUE (analyser.display (Tap::external, options, grid, out, 0.0));
    EXPECT_DOUBLE_EQ (out[0], burstLevel);

    // A silent call on another tap marks nothing.
    analyser.push (Tap::pre, nullptr, 0, 64);
    EXPECT_TRUE (analyser.hasAudio (Tap::external));
}

TEST (LancetAnalyser, DisplayRisesAtOnceAndFallsAtTheSpeedsFallTime)
{
    // Speeds outside 0 to 4 are held to the nearest end: -3 falls as slowly as 0, and 9 as fast as
    // 4.
    static const struct { int speed; double fallSeconds; } cases[] = {
        { 0, 3.0 }, { 1, 1.5 }, { 2, 0.75 }, { 3, 0.35 }, { 4, 0.15 }, { -3, 3.0 }, { 9, 0.15 },
    };
    const std::vector<double> grid { 1000.0 };
    for (const auto& c : cases)
    {
        Analyser analyser;
        analyser.prepare (rate);
        Analyser::DisplayOptions options;
        options.speed = c.speed;
        options.tiltDbPerOctave = 0.0;
        std::vector<double> out (1);

        Stereo loud (largestFrames);
        addSine (loud.left, 1000.0, 1.0, rate);
        push (analyser, Tap::post, loud);
        ASSERT_TRUE (analyser.display (Tap::post, options, grid, out, 10.0));
        const double peak = out[0];
        EXPECT_NEAR (peak, 0.0, 0.2); // rises at once, whatever dt says

        push (analyser, Tap::post, Stereo (largestFrames)); // silence reads -200 dB
        ASSERT_TRUE (analyser.display (Tap::post, options, grid, out, c.fallSeconds));
        // The fall is exponential in decibels. After exactly one fall time it has covered 1 - 1/e,
        // or 63.2 %, of the way: from 0 towards -200 dB that is about -126.4 dB.
        EXPECT_NEAR (out[0], peak + (-200.0 - peak) * (1.0 - std::exp (-1.0)), 1.0e-6) << c.speed;

        // A negative step holds the display where it is.
        const double heldValue = out[0];
        // A step back in time would otherwise push the exponential the wrong way and make the
        // display rise on silence.
        ASSERT_TRUE (analyser.display (Tap::post, options, grid, out, -1.0));
        EXPECT_DOUBLE_EQ (out[0], heldValue);
    }
}

TEST (LancetAnalyser, FreezeShowsTheHeldSpectrumAndTiltPivotsAtOneKilohertz)
{
    Analyser analyser;
    analyser.prepare (rate);
    // Two octaves below the pivot, the pivot itself and two octaves above it: a tilt of 4.5 dB per
    // octave should add -9, 0 and +9 dB.
    const std::vector<double> grid { 250.0, 1000.0, 4000.0 };
    Stereo noiseLike (largestFrames);
    for (double hz : grid)
        addSine (noiseLike.left, hz, 0.5, rate);
    push (analyser, Tap::pre, noiseLike);

    Analyser::DisplayOptions flat;
    flat.tiltDbPerOctave = 0.0;
    std::vector<double> before (3), frozen (3), tilted (3);
    ASSERT_TRUE (analyser.display (Tap::pre, flat, grid, before, 0.1));

    push (analyser, Tap::pre, Stereo (largestFrames)); // silence that freeze must not see
    Analyser::DisplayOptions freeze = flat;
    freeze.freeze = true;
    // A whole second is passed while frozen. Any fall towards the new silence would make these
    // values differ from the ones before.
    ASSERT_TRUE (analyser.display (Tap::pre, freeze, grid, frozen, 1.0));
    freeze.tiltDbPerOctave = 4.5;
    // Tilt is added when the held spectrum is shown and is not stored in it, so it can change
    // while the display is frozen.
    ASSERT_TRUE (analyser.display (Tap::pre, freeze, grid, tilted, 1.0));
    for (size_t i = 0; i < grid.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (frozen[i], before[i]) << grid[i];
        EXPECT_NEAR (tilted[i] - before[i], 4.5 * std::log2 (grid[i] / 1000.0), 1.0e-9) << grid[i];
    }

    // Freeze without a held spectrum of the grid's size measures instead.
    const std::vector<double> otherGrid { 1000.0, 2000.0 };
    std::vector<double> fresh (2);
    freeze.tiltDbPerOctave = 0.0;
    // The held spectrum has three points and this grid has two, so it cannot be reused. The
    // reading is the silence pushed last.
    ASSERT_TRUE (analyser.display (Tap::pre, freeze, otherGrid, fresh, 0.1));
    EXPECT_NEAR (fresh[0], -200.0, 1.0e-9);
}

TEST (LancetAnalyser, LearningAveragesPowerNotDecibels)
{
    Analyser analyser;
    analyser.prepare (rate);
    const auto grid = vantor::eq::matchGrid();
    ASSERT_EQ (grid.size(), 121u);
    std::vector<double> out (grid.size());
    // Nothing has been learned yet, so there is no average to give out.
    EXPECT_FALSE (analyser.learned (Tap::pre, out));

    const std::vector<double> at1k { 1000.0 };
    for (double amplitude : { 1.0, 0.1 })
    {
        // Each block fills the largest measurement completely, so the second pass sees only the
        // quieter sine and none of the first.
        Stereo block (largestFrames);
        addSine (block.left, 1000.0, amplitude, rate);
        push (analyser, Tap::pre, block);
        // One call takes a measurement from each tap that has audio, here at resolution 3, and
        // adds it to that tap's running average.
        analyser.learn (grid, 3);
    }
    EXPECT_EQ (analyser.learnCount (Tap::pre), 2);
    EXPECT_EQ (analyser.learnCount (Tap::post), 0); // no audio there: not counted
    EXPECT_EQ (analyser.learnCount (Tap::external), 0);
    EXPECT_FALSE (analyser.learned (Tap::post, out));

    ASSERT_TRUE (analyser.learned (Tap::pre, out));
    // The match grid has 40 steps per decade and no point exactly at 1 kHz. The nearest in octaves
    // is number 68, at 20 * 10^1.7 = 1002.4 Hz.
    const auto oneK = (size_t) std::distance (grid.begin(), std::min_element (grid.begin(), grid.end(), [] (double a, double b) {
                                                  return std::abs (std::log2 (a / 1000.0)) < std::abs (std::log2 (b / 1000.0));
                                              }));
    const double expected = 10.0 * std::log10 ((1.0 + 0.01) / 2.0); // -2.97 dB, not the -10 dB of a dB mean
    // The small loss from reading beside the sine's true frequency is measured on the block still
    // in the ring, whose sine is at -20 dB. Taking it off leaves only the effect of averaging.
    const double singleOffset = measured (analyser, Tap::pre, 3, { grid[oneK] })[0] - dbOf (0.1);
    EXPECT_NEAR (out[oneK] - singleOffset, expected, 0.05);

    std::vector<double> wrongSize (10);
    // The output must be as long as the grid that was learned, 121 points; ten are refused.
    EXPECT_FALSE (analyser.learned (Tap::pre, wrongSize));

    analyser.clearLearning();
    EXPECT_EQ (analyser.learnCount (Tap::pre), 0);
    EXPECT_FALSE (analyser.learned (Tap::pre, out));
}

TEST (LancetAnalyser, PrepareForgetsEverything)
{
    Analyser analyser;
    analyser.prepare (rate);
    Stereo block (4096);
    addSine (block.left, 1000.0, 1.0, rate);
    push (analyser, Tap::pre, block);
    push (analyser, Tap::external, block);
    analyser.learn (vantor::eq::matchGrid(), 1);
    // Makes sure there is something to forget before the second prepare, or the zero counts below
    // would prove nothing.
    ASSERT_EQ (analyser.learnCount (Tap::external), 1);

    // A new rate also gives the rings a new size. Frames kept from 48 kHz would be read at the
    // wrong frequencies.
    analyser.prepare (96000.0);
    for (int t = 0; t < vantor::eq::tapCount; ++t)
    {
        EXPECT_EQ (analyser.framesWritten ((Tap) t), 0);
        EXPECT_EQ (analyser.learnCount ((Tap) t), 0);
    }
    EXPECT_NEAR (measured (analyser, Tap::pre, 0, { 1000.0 })[0], -200.0, 1.0e-9);
}

TEST (LancetAnalyser, UnpreparedAnalyserShowsNothing)
{
    Analyser analyser;
    Stereo block (64);
    // Without prepare there is no ring to write to, so the push is dropped and not counted.
    push (analyser, Tap::pre, block);
    EXPECT_EQ (analyser.framesWritten (Tap::pre), 0);
    const std::vector<double> grid { 1000.0 };
    // The 7 is a marker: measure on an unprepared analyser must return without touching the
    // output.
    std::vector<double> out { 7.0 };
    EXPECT_FALSE (analyser.display (Tap::pre, {}, grid, out, 0.1));
    analyser.measure (Tap::pre, 2, grid, out);
    EXPECT_EQ (out[0], 7.0);

    analyser.prepare (rate);
    std::vector<double> wrongSize (2);
    // Here the tap has no audio and the output is one longer than the grid, so the call has to
    // decline without writing.
    EXPECT_FALSE (analyser.display (Tap::pre, {}, grid, wrongSize, 0.1));
}

TEST (LancetAnalyser, MonoPushesFeedBothSidesAndBadPointersAreSkipped)
{
    Analyser analyser;
    analyser.prepare (rate);
    std::vector<float> mono (largestFrames, 0.0f);
    addSine (mono, 1000.0, 1.0, rate);
    const float* one[] = { mono.data() };
    analyser.push (Tap::post, one, 1, largestFrames);
    // The same signal on both sides reads as the level of one side, 0 dB, and not as a sum of the
    // two.
    EXPECT_NEAR (measured (analyser, Tap::post, 3, { 1000.0 })[0], 0.0, 0.2);

    const float* missingRight[] = { mono.data(), nullptr };
    // One null pointer in the list drops the whole push, so the two sides of the ring cannot drift
    // apart. A push of zero frames is ignored as well.
    analyser.push (Tap::pre, missingRight, 2, 64);
    analyser.push (Tap::pre, one, 1, 0);
    EXPECT_EQ (analyser.framesWritten (Tap::pre), 0);
}

TEST (LancetAnalyser, PushIsRealtimeSafe)
{
    Analyser analyser;
    // At 192 kHz the ring holds 131072 frames, and the loop writes 320000, so the copying at the
    // ring's end is covered too.
    analyser.prepare (192000.0);
    Stereo block (64);
    addSine (block.left, 1000.0, 1.0, 192000.0);
    const float* channels[] = { block.left.data(), block.right.data() };
    EXPECT_REALTIME_SAFE ({
        for (int i = 0; i < 5000; ++i) // wraps the ring more than twice
        {
            analyser.push (Tap::pre, channels, 2, 64);
            analyser.push (Tap::external, i % 2 == 0 ? channels : nullptr, 2, 64);
        }
    });
    // Every call on the pre tap adds its 64 frames, and wrapping does not reset the count.
    EXPECT_EQ (analyser.framesWritten (Tap::pre), 5000 * 64);
}

TEST (LancetAnalyser, LogGridSpansItsEndsEvenly)
{
    const auto& grid = vantor::eq::displayGrid();
    ASSERT_EQ (grid.size(), 241u);
    EXPECT_DOUBLE_EQ (grid.front(), 20.0);
    EXPECT_NEAR (grid.back(), 20000.0, 1.0e-9);
    // Equal steps in the logarithm put one decade every 80 points on the display grid and every 40
    // on the match grid.
    EXPECT_NEAR (grid[80], 200.0, 1.0e-9); // three decades in 240 equal steps
    EXPECT_NEAR (grid[160], 2000.0, 1.0e-9);
    const auto match = vantor::eq::matchGrid();
    EXPECT_NEAR (match[40], 200.0, 1.0e-9);
    EXPECT_NEAR (match[120], 20000.0, 1.0e-9);
    // With one point there is no step to compute, and the grid is just its lower end.
    EXPECT_EQ (vantor::eq::logGrid (20.0, 20000.0, 1), std::vector<double> { 20.0 });
}
