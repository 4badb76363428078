/*
 * Checks the "edgecut" clipper, an oversampled waveshaper with drive, ceiling, knee shape and
 * output gain, from two sides. Most tests go through an EngineRunner: signals run through a
 * freshly prepared engine, and the result is compared with closed-form levels, with the delayed
 * input or with a second run. The transfer tests ask the engine for its static curve as a request,
 * which involves no audio. The last two tests drive vantor::clip::Engine directly to pin which
 * arguments and settings it accepts. Audio comparisons hinge on the oversampler's latency, since
 * input and output line up only after that shift.
 */
#include "Core/Edgecut/EdgecutEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;
// JUCE 7.0.5's two-stage equiripple half-band oversampler at maximum quality with integer latency.
constexpr int pinnedLatency = 61;
// Tones on an analysis bin of an 8192-point spectrum, so the window reads their level without scalloping.
constexpr double binTone (int bin) { return bin * rate / 8192.0; }

// Amplitude decibels, so 20 per decade: -6 dB gives about 0.501 and 24 dB about 15.85.
double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

/** Where a small impulse (well inside the linear region) comes out. */
int impulseLatency (EngineRunner& runner, int numChannels = 2)
{
    // The impulse sits at sample 0, so the index of the output's peak is itself the latency. The
    // run of 2048 samples has to be longer than the latency being looked for.
    const auto out = runner.run (signals::onChannels (signals::impulse (2048, 0, 0.01f), numChannels));
    return measure::peakIndex (out[0]);
}

// Fetches the static curve as output levels in dB, one per input step. A reply without an array
// gives an empty vector rather than a failure here, so callers that need the full curve check its
// size first.
std::vector<double> transferOf (EngineRunner& runner)
{
    const auto reply = runner.request ("transfer");
    std::vector<double> points;
    if (const auto* array = reply.getProperty ("transfer", {}).getArray())
        for (const auto& p : *array)
            points.push_back ((double) p);
    return points;
}

} // namespace

// The latency in samples is the same at every rate tried, because the oversampling does not change
// with the host rate. The reported figure and the measured one are checked separately, so neither
// can drift alone.
TEST (Edgecut, LatencyIsTheOversamplersAndAnImpulseLandsThere)
{
    for (const double r : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int channels : { 1, 2 })
        {
            auto runner = preparedRunner ("edgecut", {}, r, channels);
            EXPECT_EQ (runner.get().latencySamples(), pinnedLatency) << r;
            EXPECT_EQ (impulseLatency (runner, channels), pinnedLatency) << r << " Hz, " << channels << " channel(s)";
        }
}

TEST (Edgecut, BypassGivesTheInputDelayedByTheLatencyExactly)
{
    EngineRunner runner ("edgecut");
    // Strong settings on purpose: 24 dB of drive into a -12 dB ceiling would visibly reshape this
    // noise, so exact equality shows that nothing of the wet path reaches the output.
    runner.set ({ { "drive", 24.0 }, { "ceiling", -12.0 }, { "output", 6.0 } });
    // Bypass is on before prepare and before the first block. The comparison starts at sample 0,
    // so a fade from wet to dry at the start would break it.
    runner.bypassed = true;
    ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
    const auto input = signals::noise (4096, 0.9f, 3);
    const auto out = runner.run ({ input, input });
    EXPECT_EQ (out[0], delayed (input, pinnedLatency));
    EXPECT_EQ (out[1], delayed (input, pinnedLatency));
}

// In the linear region the wet path equals the delayed dry one, so fading bypass in and out mid-signal
// leaves the signal as it was: the fade is aligned.
TEST (Edgecut, LinearRegionIsTransparentAndTheBypassFadeIsAligned)
{
    const double tone = binTone (170); // about 996 Hz
    // The 0.0025 bound below follows from this amplitude. The tone advances about 0.130 rad per
    // sample, so an offset of 0.16 sample makes a difference of at most 0.1 * 0.130 * 0.16 =
    // 0.0021. A path misaligned by one whole sample would reach about 0.013 and fail.
    const auto input = signals::sine (tone, rate, 16384, 0.1f);
    auto runner = preparedRunner ("edgecut", {});
    std::vector<float> out;
    for (int part = 0; part < 4; ++part)
    {
        // Parts 0 and 2 are processed, 1 and 3 bypassed, giving switches at samples 4096, 8192 and
        // 12288. The same runner takes all four pieces, so its filter and delay state carries over
        // and the joined output is one continuous signal.
        runner.bypassed = part % 2 == 1;
        const std::vector<float> piece (input.begin() + part * 4096, input.begin() + (part + 1) * 4096);
        const auto processed = runner.run ({ piece, piece });
        out.insert (out.end(), processed[0].begin(), processed[0].end());
    }
    // The oversampler's filters leave a fraction of a sample beyond the integer latency (about 0.16 of one
    // here), which is all that separates the wet tone from the delayed dry one.
    EXPECT_LT (largestDifference (out, delayed (input, pinnedLatency)), 2.5e-3f);
    // Reading from sample 4096 leaves out the start-up and still covers all three switches. The
    // tone should stay at -20 dB, and a click or a bent curve would show up in the harmonics
    // checked next.
    EXPECT_NEAR (measure::toneDb (out, tone, rate, 4096), measure::toDb (0.1), 0.005);
    EXPECT_LT (measure::toneDb (out, 2 * tone, rate, 4096), -110.0);
    EXPECT_LT (measure::toneDb (out, 3 * tone, rate, 4096), -110.0);
}

TEST (Edgecut, ConstantInputsSettleOnTheStaticCurve)
{
    struct Case
    {
        // The level and the expected result are linear sample values with their sign, while drive
        // and ceiling are in dB.
        float level;
        double driveDb, ceilingDb, shape;
        double expected;
    };
    // About 0.891. The knee case then works out as e = 0.785, less 0.185^2 / 1.6 = 0.0215, which
    // is 0.764 of the ceiling or about 0.681. The parabola meets the straight line at 0.6 and the
    // ceiling at 1.4, where 1.4 - 0.8^2 / 1.6 = 1.
    const double ceilingMinus1 = dbToGain (-1.0);
    // 0.7 sits inside the default knee (0.6 .. 1.4 of the ceiling): e - (e - 0.6)^2 / 1.6, in ceiling units.
    const double e = 0.7 / ceilingMinus1;
    // Position relative to the ceiling after drive picks the branch: 0.5 with 12 dB is 1.99
    // against a ceiling of 0.501, nearly four times it and well past the knee. With shape 0 the
    // knee has no width, so 0.85 passes unchanged and 0.95 lands on the ceiling of 0.891.
    const Case cases[] = {
        { 0.3f, 0.0, -1.0, 0.5, 0.3 },                                            // linear
        { 0.7f, 0.0, -1.0, 0.5, (e - (e - 0.6) * (e - 0.6) / 1.6) * ceilingMinus1 }, // knee
        { 0.5f, 12.0, -6.0, 0.5, dbToGain (-6.0) },                                // hard ceiling
        { -0.5f, 12.0, -6.0, 0.5, -dbToGain (-6.0) },
        { 0.95f, 0.0, -1.0, 0.0, ceilingMinus1 },                                  // hard knee just above
        { 0.85f, 0.0, -1.0, 0.0, 0.85 },                                           // hard knee just below
        { 0.2f, 24.0, -24.0, 1.0, dbToGain (-24.0) },
    };
    for (const auto& c : cases)
    {
        auto runner = preparedRunner ("edgecut", { { "drive", c.driveDb }, { "ceiling", c.ceilingDb }, { "shape", c.shape } });
        // The constant starts as a step, which makes the oversampling filters ring. Only the last
        // of the 4096 samples is compared, after that has died away.
        const auto out = runner.run (signals::onChannels (std::vector<float> (4096, c.level), 2));
        // The oversampler's DC gain is 1 within 3e-4.
        EXPECT_NEAR (out[0].back(), c.expected, 3.0e-4 * std::abs (c.expected)) << c.level << " drive " << c.driveDb << " ceiling " << c.ceilingDb;
        EXPECT_EQ (out[0].back(), out[1].back());
    }
}

TEST (Edgecut, HardDriveSquaresASineAtTheCeiling)
{
    auto runner = preparedRunner ("edgecut", { { "drive", 24.0 }, { "ceiling", -24.0 } });
    const double tone = binTone (170);
    const auto out = runner.run (signals::onChannels (signals::sine (tone, rate, 16384), 2));
    // The expected fundamental is 4/pi * 0.063 = 0.080, about -21.9 dB, which is 2.1 dB above the
    // ceiling itself.
    const double ceiling = dbToGain (-24.0); // about 0.063
    // A square of the ceiling's height has a fundamental of 4/pi times it; band-limiting its edges on the way down overshoots the ceiling a little.
    EXPECT_NEAR (measure::toneDb (out[0], tone, rate, 4096), measure::toDb (4.0 / M_PI * ceiling), 0.1);
    EXPECT_GT (measure::peak (out[0], 4096), ceiling);
    EXPECT_LT (measure::peak (out[0], 4096), 1.5 * ceiling);
    // Output gain applies after the clip.
    auto louder = preparedRunner ("edgecut", { { "drive", 24.0 }, { "ceiling", -24.0 }, { "output", 12.0 } });
    const auto lifted = louder.run (signals::onChannels (signals::sine (tone, rate, 16384), 2));
    // The drive and ceiling are equal in both runs, so the difference is the output gain alone.
    // Were the gain applied ahead of the clip, the ceiling would swallow it and the level would
    // hardly move.
    EXPECT_NEAR (measure::toneDb (lifted[0], tone, rate, 4096) - measure::toneDb (out[0], tone, rate, 4096), 12.0, 0.01);
}

TEST (Edgecut, ClippedHighToneKeepsItsAliasesLow)
{
    // A bin-centred tone: everything that is not one of its harmonics below Nyquist is aliasing.
    constexpr int order = 13;
    // Harmonic 5 would lie at 35156.25 Hz, above the 24 kHz Nyquist; clipping at the host rate
    // would fold it to 12843.75 Hz, bin 2192, where the scan below would find it.
    const double tone = binTone (1200); // 7031.25 Hz, harmonic 3 at 21093.75 Hz
    for (const double shape : { 0.0, 0.5, 1.0 })
    {
        auto runner = preparedRunner ("edgecut", { { "drive", 18.0 }, { "shape", shape } });
        const auto out = runner.run (signals::onChannels (signals::sine (tone, rate, 16384), 2));
        const auto spectrum = measure::spectrumDb (out[0], 4096, order);
        double worstAlias = -400.0;
        // Starting at bin 4 leaves out DC and the window's spread around it.
        for (size_t k = 4; k < spectrum.size(); ++k)
        {
            // Six bins either side make room for the window's spread around harmonics 1 and 3. Bin
            // 2400, the second harmonic, is not excused, so the check also depends on the curve
            // being odd and making no even harmonics.
            const bool nearHarmonic = std::abs ((int) k - 1200) <= 6 || std::abs ((int) k - 3600) <= 6;
            if (! nearHarmonic)
                worstAlias = std::max (worstAlias, spectrum[k]);
        }
        EXPECT_LT (worstAlias, -80.0) << "shape " << shape;
        // Keeps the alias check from passing emptily: an engine that did not clip would have no
        // aliases either.
        EXPECT_GT (spectrum[3600], -30.0) << "the clip makes its third harmonic";
    }
}

TEST (Edgecut, IsOddSymmetric)
{
    const auto input = signals::noise (4096, 0.8f, 11);
    std::vector<float> negated (input.size());
    for (size_t n = 0; n < input.size(); ++n)
        negated[n] = -input[n];
    // With 12 dB of drive the noise peaks near 3.2 against a ceiling of 0.5, so it crosses the
    // linear part, the knee and the ceiling. Equality is exact because negating a float loses
    // nothing and rounding to nearest treats both signs alike.
    for (const double shape : { 0.0, 0.3, 1.0 })
    {
        // Two engines, because the filters hold state: a second run through the same one would
        // begin with the tail of the first.
        auto a = preparedRunner ("edgecut", { { "drive", 12.0 }, { "ceiling", -6.0 }, { "shape", shape } });
        auto b = preparedRunner ("edgecut", { { "drive", 12.0 }, { "ceiling", -6.0 }, { "shape", shape } });
        const auto outA = a.run ({ input, input });
        const auto outB = b.run ({ negated, negated });
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_EQ (outB[0][n], -outA[0][n]) << n << " shape " << shape;
    }
}

TEST (Edgecut, NonFiniteInputIsSilenceAndHugeInputIsHeldAtTheLimit)
{
    auto input = signals::noise (2048, 0.5f, 4);
    auto reference = input;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    input[100] = nan;
    input[700] = inf;
    input[701] = -inf;
    reference[100] = reference[700] = reference[701] = 0.0f;
    // Finite but enormous, so it takes the other route: it is held at 1e6 instead of being
    // replaced by zero as NaN and Inf are.
    input[1500] = 1.0e30f;
    reference[1500] = 1.0e6f;

    auto runner = preparedRunner ("edgecut", { { "drive", 6.0 } });
    const auto out = runner.run ({ input, input });
    auto clean = preparedRunner ("edgecut", { { "drive", 6.0 } });
    const auto expected = clean.run ({ reference, reference });
    // Equality over the whole output also shows that the bad samples leave nothing behind in the
    // filters.
    EXPECT_EQ (out[0], expected[0]);
    // Still needed after the comparison, since an infinity present in both outputs would compare
    // equal.
    for (const float x : out[0])
        ASSERT_TRUE (std::isfinite (x));
}

TEST (Edgecut, MetersReportTheLastBlocksPeaks)
{
    auto runner = preparedRunner ("edgecut", { { "drive", 12.0 }, { "ceiling", -12.0 } });
    runner.run (signals::onChannels (std::vector<float> (1024, 0.5f), 2));
    EXPECT_FLOAT_EQ (runner.lastMeters.inputPeak, 0.5f);
    // The constant has settled by the last block, so the ringing of its onset is no longer in the
    // peak. The input peak above reads 0.5 rather than 1.99, so it is taken before the drive.
    EXPECT_NEAR (runner.lastMeters.outputPeak, dbToGain (-12.0), 1.0e-4);
    EXPECT_EQ (runner.lastMeters.gainReductionDb, 0.0f);
}

TEST (Edgecut, TransferCurves)
{
    struct Case
    {
        const char* name;
        ParameterSettings settings;
        // A plain function pointer, which works because the lambdas below capture nothing.
        double (*expectedAt) (double inputDb); // NaN: not pinned at that input
    };
    const Case cases[] = {
        { "defaults", {},
          [] (double in) {
              if (in < -5.5) // below the knee at 0.6 of -1 dB
                  return in;
              // The knee ends at 1.4 of the ceiling, 2.92 - 1 = +1.92 dB, so 2.0 is the first grid
              // point pinned there. Points from -5.5 to +1.5 dB return NaN and are left to the
              // monotonic check at the end.
              return in >= 1.95 ? -1.0 : std::numeric_limits<double>::quiet_NaN(); // at the ceiling from about +1.9 dB
          } },
        { "hard knee", { { "shape", 0.0 }, { "ceiling", -6.0 }, { "output", -3.0 } },
          [] (double in) { return std::min (in, -6.0) - 3.0; } },
        { "drive pushes everything onto the ceiling", { { "drive", 24.0 }, { "ceiling", -24.0 }, { "shape", 1.0 }, { "output", 6.0 } },
          [] (double) { return -18.0; } },
        { "drive shifts the input", { { "drive", 12.0 }, { "ceiling", 0.0 }, { "shape", 0.0 } },
          [] (double in) { return std::min (in + 12.0, 0.0); } },
    };
    for (const auto& c : cases)
    {
        auto runner = preparedRunner ("edgecut", c.settings);
        const auto points = transferOf (runner);
        // Inputs run from -36 to +6 dB in half-dB steps: 42 / 0.5 + 1 = 85 points.
        ASSERT_EQ (points.size(), 85u) << c.name;
        for (size_t i = 0; i < points.size(); ++i)
        {
            const double in = -36.0 + 0.5 * (double) i;
            const double expected = c.expectedAt (in);
            if (! std::isnan (expected))
            {
                EXPECT_NEAR (points[i], expected, 1.0e-6) << c.name << " at " << in << " dB";
            }
        }
    }
    // Between the pinned ends the default curve bends down monotonically, never above its input.
    auto runner = preparedRunner ("edgecut", {});
    const auto points = transferOf (runner);
    for (size_t i = 1; i < points.size(); ++i)
    {
        EXPECT_GE (points[i], points[i - 1] - 1.0e-12) << i;
        EXPECT_LE (points[i], -36.0 + 0.5 * (double) i + 1.0e-9) << i;
    }
    // Index 62 is an input of -36 + 31 = -5 dB, or 0.631 of the ceiling. The knee takes off
    // 0.031^2 / 1.6 = 0.0006, about 0.008 dB, just enough to clear the 0.005 margin.
    EXPECT_LT (points[62], -5.0 - 0.005) << "the knee has started by -5 dB";
}

TEST (Edgecut, TransferQueryRefusesOtherShapes)
{
    auto runner = preparedRunner ("edgecut", {});
    EXPECT_TRUE (runner.request ("display").isVoid());
    // Handed to the juce::var below, which counts references and frees the object, so it must not
    // be deleted here.
    auto* query = new juce::DynamicObject();
    query->setProperty ("op", "transfer");
    const juce::var transfer (query);
    // One value short of the full list. The same query succeeds with the complete list afterwards,
    // so the refusal comes from the count and not from the request.
    const std::vector<float> three (runner.parameters().begin(), runner.parameters().end() - 1);
    EXPECT_TRUE (runner.get().handleRequest (transfer, three).isVoid());
    EXPECT_FALSE (runner.get().handleRequest (transfer, runner.parameters()).isVoid());
}

TEST (Edgecut, EnginePreparationChecksItsArguments)
{
    struct Case
    {
        double rate;
        int block, channels, factor;
        bool accepted;
    };
    // Accepted are rates from 44.1 to 192 kHz, blocks of 1 to 65536, one or two channels and
    // factors 1, 2, 4 and 8. Each refused row breaks a single argument, so a failure points at one
    // check.
    const Case cases[] = {
        { 44100.0, 64, 2, 4, true },   { 192000.0, 65536, 1, 4, true }, { 48000.0, 1, 2, 1, true },
        { 48000.0, 64, 2, 2, true },   { 48000.0, 64, 2, 8, true },     { 44099.0, 64, 2, 4, false },
        { 192001.0, 64, 2, 4, false }, { std::numeric_limits<double>::infinity(), 64, 2, 4, false },
        { 48000.0, 0, 2, 4, false },   { 48000.0, 65537, 2, 4, false }, { 48000.0, 64, 0, 4, false },
        { 48000.0, 64, 3, 4, false },  { 48000.0, 64, 2, 3, false },    { 48000.0, 64, 2, 16, false },
    };
    for (const auto& c : cases)
    {
        vantor::clip::Engine engine;
        EXPECT_EQ (engine.prepare (c.rate, c.block, c.channels, c.factor), c.accepted)
            << c.rate << " " << c.block << " " << c.channels << " " << c.factor;
    }
    // No oversampling, no latency; more stages, more of it.
    vantor::clip::Engine plain, eightTimes;
    ASSERT_TRUE (plain.prepare (rate, 64, 2, 1));
    ASSERT_TRUE (eightTimes.prepare (rate, 64, 2, 8));
    EXPECT_EQ (plain.latencySamples(), 0);
    EXPECT_GT (eightTimes.latencySamples(), pinnedLatency);
}

TEST (Edgecut, EngineRefusesSettingsOutOfRangeAndKeepsItsOwn)
{
    vantor::clip::Engine engine;
    ASSERT_TRUE (engine.prepare (rate, 64, 2, 4));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const vantor::clip::Settings good { 6.0f, -3.0f, 0.25f, 2.0f, false };
    ASSERT_TRUE (engine.applySettings (good, true));
    // One value per row is out of range. The NaN row matters on its own: NaN compares false with
    // everything, so a check written as "below minimum or above maximum" would let it through.
    for (const auto& bad : { vantor::clip::Settings { 24.5f, -1.0f, 0.5f, 0.0f, false }, vantor::clip::Settings { 0.0f, 0.5f, 0.5f, 0.0f, false },
                             vantor::clip::Settings { 0.0f, -1.0f, 1.5f, 0.0f, false }, vantor::clip::Settings { 0.0f, -1.0f, 0.5f, -25.0f, false },
                             vantor::clip::Settings { nan, -1.0f, 0.5f, 0.0f, false } })
    {
        EXPECT_FALSE (engine.applySettings (bad, false));
        // Every refused row differs from the good settings in both drive and ceiling, so even a
        // partly applied refusal would show here.
        EXPECT_EQ (engine.settings().driveDb, good.driveDb);
        EXPECT_EQ (engine.settings().ceilingDb, good.ceilingDb);
    }
    std::vector<float> left (64, 0.1f), right (64, 0.1f);
    // A null second channel must be noticed before any work is done; the left buffer is compared
    // afterwards to show that it was not processed first.
    float* pointers[2] = { left.data(), nullptr };
    EXPECT_FALSE (engine.process (pointers, 2, 64));
    EXPECT_EQ (left, std::vector<float> (64, 0.1f));
    pointers[1] = right.data();
    EXPECT_FALSE (engine.process (pointers, 2, -1));
    EXPECT_FALSE (engine.process (nullptr, 2, 64));
    // The engine was prepared for two channels, so a call with one is refused, not treated as
    // mono.
    EXPECT_FALSE (engine.process (pointers, 1, 64));
    // An empty block is a valid call, unlike a negative length.
    EXPECT_TRUE (engine.process (pointers, 2, 0));
    EXPECT_TRUE (engine.process (pointers, 2, 64));
    vantor::clip::Engine unprepared;
    EXPECT_FALSE (unprepared.process (pointers, 2, 64));
}
