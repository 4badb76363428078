/*
 * Tests a 2x halfband up- and downsampler, first as a filter (taps, delay, gain, rejection of
 * images and aliases) and then as the reference for classes that process whole spans. The scalar
 * object turns one input into two outputs, a filtered one and a purely delayed one, and turns two
 * inputs back into one. The span classes do the same for a pair of channels over a run of samples.
 * Both sides get the same input and are compared by memcmp, so even the order of the float
 * additions is fixed by these tests.
 */
#include "Shared/HalfbandOversampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

using vantor::dsp::HalfbandOversampler;

namespace
{
// With an integer rate, one second of samples holds a whole number of periods of any whole-hertz
// tone, which the correlation in amplitudeAt needs.
constexpr double baseRate = 48000.0;

/** Amplitude of one frequency by correlation over count samples (a whole number of periods). */
double amplitudeAt (const std::vector<double>& x, double frequency, double rate, size_t from, size_t count)
{
    double c = 0.0, s = 0.0;
    for (size_t n = from; n < from + count; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * frequency * (double) n / rate;
        c += x[n] * std::cos (phase);
        s += x[n] * std::sin (phase);
    }
    // Combining both correlations removes the phase, so the filter delay doesn't matter. A sine of
    // amplitude 1 over 48000 samples sums to 24000, and the factor 2 / 48000 brings that back to
    // 1.
    return 2.0 / (double) count * std::hypot (c, s);
}

// Takes an amplitude ratio, not a power: the -90 dB limit used below is a ratio of about 3.2e-5.
double toDb (double gain) { return 20.0 * std::log10 (gain); }

// The phase is worked out in double and only the result is narrowed, so late samples of a long
// tone stay accurate enough for limits of 1e-4 and -90 dB.
float sineAt (double frequency, double rate, int n)
{
    return (float) std::sin (2.0 * std::numbers::pi * frequency * n / rate);
}

/** Runs x through an upsampler and a downsampler back to back. */
std::vector<float> roundTrip (const std::vector<float>& x)
{
    // New objects on each call mean the history starts at zero, and y[i] is the output made right
    // after x[i] went in, so the delay shows up as an index shift.
    HalfbandOversampler up, down;
    std::vector<float> y;
    for (float v : x)
    {
        float first = 0.0f, second = 0.0f;
        up.upsample (v, first, second);
        y.push_back (down.downsample (first, second));
    }
    return y;
}

// The two outputs per input, kept apart. Interleaved as first[0], second[0], first[1] and so on
// they form the stream at twice the rate.
struct UpsampledImpulse
{
    std::vector<float> first, second;
};

// Runs on the caller's object without resetting it, so anything left in its history appears in the
// response. The reset test depends on that.
UpsampledImpulse impulseThroughUpsampler (HalfbandOversampler& up, int length)
{
    UpsampledImpulse out;
    for (int n = 0; n < length; ++n)
    {
        float a = 0.0f, b = 0.0f;
        up.upsample (n == 0 ? 1.0f : 0.0f, a, b);
        out.first.push_back (a);
        out.second.push_back (b);
    }
    return out;
}
} // namespace

TEST (HalfbandOversampler, TapsAreSymmetricAndSumToOneHalf)
{
    const HalfbandOversampler oversampler;
    const auto& taps = oversampler.getTaps();
    double sum = 0.0;
    for (int j = 0; j < HalfbandOversampler::numTaps; ++j)
    {
        // Exact symmetry gives the filter linear phase, with its centre between taps 23 and 24.
        EXPECT_EQ (taps[(size_t) j], taps[(size_t) (HalfbandOversampler::numTaps - 1 - j)]) << j;
        sum += taps[(size_t) j];
    }
    // Half the gain comes from these taps and half from the delayed path. Upsampling doubles the
    // sum to 1, and downsampling adds 0.5 times the delayed input to it, so a constant passes both
    // ways at unity.
    EXPECT_NEAR (sum, 0.5, 1.0e-6);
    // The taps next to the centre dominate and the window tapers the ends.
    EXPECT_GT (taps[23], 0.3f);
    EXPECT_LT (std::abs (taps[0]), 1.0e-4f);
}

TEST (HalfbandOversampler, ImpulseGivesTwiceTheTapsThenTheDelayedInput)
{
    HalfbandOversampler up;
    // 80 samples run well past the last tap, so the loop also checks that the response ends there.
    const auto response = impulseThroughUpsampler (up, 80);
    for (int n = 0; n < 80; ++n)
    {
        const float expectedFirst = n < HalfbandOversampler::numTaps ? 2.0f * up.getTaps()[(size_t) n] : 0.0f;
        EXPECT_EQ (response.first[(size_t) n], expectedFirst) << n;
        EXPECT_EQ (response.second[(size_t) n], n == 23 ? 1.0f : 0.0f) << n;
    }
}

TEST (HalfbandOversampler, RoundTripHasUnityDcGainAndPeaksAt47Samples)
{
    // The two filters in a row remember about 95 samples, so from sample 100 on the output has
    // settled on the constant.
    const auto step = roundTrip (std::vector<float> (400, 1.0f));
    for (size_t n = 100; n < step.size(); ++n)
        EXPECT_NEAR (step[n], 1.0f, 1.0e-5f) << n;

    std::vector<float> impulse (200, 0.0f);
    impulse[0] = 1.0f;
    const auto response = roundTrip (impulse);
    // Compared by magnitude, since a filter response can swing negative. Each direction delays by
    // 23.5 samples at the base rate, which adds up to 47.
    const auto peak = std::max_element (response.begin(), response.end(),
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (std::distance (response.begin(), peak), HalfbandOversampler::latency);
}

TEST (HalfbandOversampler, ResetClearsHistoryButKeepsTaps)
{
    HalfbandOversampler fresh, used;
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int n = 0; n < 1000; ++n)
    {
        float a, b;
        used.upsample (noise (generator), a, b);
        (void) used.downsample (a, b);
    }
    used.reset();

    EXPECT_EQ (used.getTaps(), fresh.getTaps());
    // The used object must now answer like one that was never fed, value for value and not just
    // within a tolerance.
    const auto expected = impulseThroughUpsampler (fresh, 100);
    const auto actual = impulseThroughUpsampler (used, 100);
    EXPECT_EQ (actual.first, expected.first);
    EXPECT_EQ (actual.second, expected.second);

    // The downsampler's rings are cleared too: zeros in give zeros out.
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ (used.downsample (0.0f, 0.0f), 0.0f);
}

TEST (HalfbandOversampler, RoundTripGainAcrossTheBand)
{
    // Limits on the linear gain of the whole round trip, both exclusive. Near 24000 Hz two parts
    // add up: the tone passing both filters at about 0.5 * 0.5, and its image folding back onto it
    // with another 0.25, which gives the 0.5 expected at 23900 Hz.
    struct Case
    {
        double frequency;
        double minGain, maxGain;
    };
    // Flat passband; the transition sits at the base rate's Nyquist, where the two halves meet at 0.5.
    const Case cases[] = {
        { 1000.0, 0.9999, 1.0001 },
        { 10000.0, 0.9999, 1.0001 },
        { 20000.0, 0.9999, 1.0001 },
        { 23000.0, 0.6, 0.8 },
        { 23500.0, 0.5, 0.65 },
        { 23900.0, 0.48, 0.52 },
    };
    // Skips the start-up of both filters, about 95 samples, so that only the steady tone is
    // measured.
    const int settle = 200;
    const int window = (int) baseRate; // a whole number of periods for every whole-hertz tone
    for (const auto& c : cases)
    {
        std::vector<float> x;
        for (int n = 0; n < settle + window; ++n)
            x.push_back (sineAt (c.frequency, baseRate, n));
        const auto y = roundTrip (x);
        const double gain = amplitudeAt (std::vector<double> (y.begin(), y.end()), c.frequency, baseRate, settle, (size_t) window);
        EXPECT_GT (gain, c.minGain) << c.frequency;
        EXPECT_LT (gain, c.maxGain) << c.frequency;
    }
}

TEST (HalfbandOversampler, UpsamplingRejectsTheImageAndDownsamplingRejectsAliases)
{
    const double doubleRate = 2.0 * baseRate;
    const int settle = 200;
    const int window = (int) baseRate;

    for (double frequency : { 1000.0, 10000.0, 20000.0 })
    {
        HalfbandOversampler up;
        std::vector<double> stream;
        for (int n = 0; n < settle + window; ++n)
        {
            float a, b;
            up.upsample (sineAt (frequency, baseRate, n), a, b);
            stream.push_back (a);
            stream.push_back (b);
        }
        // The stream holds two entries per input sample, so both the start and the length of the
        // window double. It still spans one second, now of 96000 samples.
        const auto from = (size_t) (2 * settle);
        const auto count = (size_t) (2 * window);
        EXPECT_NEAR (amplitudeAt (stream, frequency, doubleRate, from, count), 1.0, 1.0e-4) << frequency;
        // Zero-stuffing would leave an image at baseRate - frequency.
        EXPECT_LT (toDb (amplitudeAt (stream, baseRate - frequency, doubleRate, from, count)), -90.0) << frequency;
    }

    // These tones lie above the 24000 Hz the base rate can carry, so they must vanish instead of
    // folding down: 28000 would land on 20000 and 47000 on 1000.
    for (double frequency : { 28000.0, 40000.0, 47000.0 })
    {
        HalfbandOversampler down;
        std::vector<double> y;
        for (int n = 0; n < settle + window; ++n)
            y.push_back (down.downsample (sineAt (frequency, doubleRate, 2 * n), sineAt (frequency, doubleRate, 2 * n + 1)));
        const double alias = baseRate - frequency; // where the tone folds to at the base rate
        EXPECT_LT (toDb (amplitudeAt (y, alias, baseRate, (size_t) settle, (size_t) window)), -90.0) << frequency;
    }
}

TEST (HalfbandOversampler, SetAndPairResetByName)
{
    vantor::dsp::OversamplerSet set;
    vantor::dsp::KeyOversamplerPair pair;
    const HalfbandOversampler fresh;

    // Fills both the upsampling and the downsampling history of each object, whichever role its
    // name gives it, because the check after the reset reads both.
    auto dirty = [] (HalfbandOversampler& o) {
        float a, b;
        for (int n = 0; n < 10; ++n)
        {
            o.upsample (1.0f, a, b);
            (void) o.downsample (1.0f, 1.0f);
        }
    };
    for (auto* o : { &set.upLeft, &set.upRight, &set.downLeft, &set.downRight })
        dirty (*o);
    const std::array<float, 10> ones { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    pair.up.run (ones.data(), ones.data(), 0, 10);
    // The pair's stored values and phase are not touched by run in this test, so they are set by
    // hand to something the reset has to clear.
    pair.values = { { { 1.0f, 2.0f }, { 3.0f, 4.0f } } };
    pair.phase = 1;

    vantor::dsp::resetOversamplerSet (set);
    vantor::dsp::resetOversamplerPair (pair);

    for (auto* o : { &set.upLeft, &set.upRight, &set.downLeft, &set.downRight })
    {
        // A cleared object answers silence with silence from the first sample on.
        float a = 1.0f, b = 1.0f;
        o->upsample (0.0f, a, b);
        EXPECT_EQ (a, 0.0f);
        EXPECT_EQ (b, 0.0f);
        EXPECT_EQ (o->downsample (0.0f, 0.0f), 0.0f);
        EXPECT_EQ (o->getTaps(), fresh.getTaps());
    }
    // A single silent sample is enough: were any of the ten ones still in the history, the
    // filtered output would pick them up.
    const std::array<float, 1> silence { 0.0f };
    pair.up.run (silence.data(), silence.data(), 0, 1);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (pair.up.first (c, 0), 0.0f);
        EXPECT_EQ (pair.up.second (c, 0), 0.0f);
    }
    for (const auto& channel : pair.values)
        for (float v : channel)
            EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (pair.phase, 0);
}

TEST (SpanUpsamplerPair, EveryOutputEqualsTwoScalarUpsamplersBitForBit)
{
    // Spans of every length up to the largest, partial vectors, resumed spans (as after a recovery)
    // and resets, over tiny and large signals.
    struct Case
    {
        const char* name;
        float amplitude;
        int resetEvery; // spans; 0: never
        bool resumeInside; // run each span in two calls split inside it
    };
    constexpr Case cases[] = {
        { "plain", 0.5f, 0, false },
        { "resumed inside spans", 2.0f, 0, true },
        { "resets, tiny values", 1.0e-30f, 7, false },
        { "resets, resumed", 64.0f, 5, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HalfbandOversampler left, right;
        vantor::dsp::SpanUpsamplerPair pair;
        std::mt19937 random (21);
        std::uniform_real_distribution<float> uniform (-c.amplitude, c.amplitude);
        int mismatches = 0;
        for (int span = 0; span < 200; ++span)
        {
            // Both sides are cleared before the same span, so their histories stay comparable.
            // With resetEvery 7 this happens before spans 6, 13, 20 and so on.
            if (c.resetEvery > 0 && span % c.resetEvery == c.resetEvery - 1)
            {
                left.reset();
                right.reset();
                pair.reset();
            }
            const int n = 1 + (span * 37) % vantor::dsp::SpanUpsamplerPair::maxSpan;
            std::array<std::array<float, vantor::dsp::SpanUpsamplerPair::maxSpan>, 2> input {};
            for (int i = 0; i < n; ++i)
            {
                input[0][(size_t) i] = uniform (random);
                input[1][(size_t) i] = uniform (random);
            }
            // Without resuming, the second run below gets the empty range n to n. With it, spans
            // of one or two samples give a split of 0, so the first run is the empty one. Both
            // cases must leave the history alone.
            const int split = c.resumeInside ? n / 3 : n;
            pair.run (input[0].data(), input[1].data(), 0, split);
            pair.run (input[0].data(), input[1].data(), split, n);
            for (int i = 0; i < n; ++i)
            {
                std::array<float, 4> expected {};
                left.upsample (input[0][(size_t) i], expected[0], expected[1]);
                right.upsample (input[1][(size_t) i], expected[2], expected[3]);
                const std::array<float, 4> got { pair.first (0, i), pair.second (0, i), pair.first (1, i), pair.second (1, i) };
                // Comparing bytes is stricter than ==, which would accept -0 for +0. Mismatches
                // are counted so that a broken case reports one number and not thousands of lines.
                mismatches += std::memcmp (got.data(), expected.data(), sizeof (got)) != 0;
            }
        }
        EXPECT_EQ (mismatches, 0);
    }
}

namespace
{
/** How the span pair is driven in one comparison: the channels, the span lengths and where everything is
    forgotten in the middle of a span, as the engine frame does after a non-finite output. */
struct SpanPairCase
{
    const char* name;
    bool stereo;
    int spanLength; // 0: lengths varying from 1 to 64
    int resetEvery; // samples; 0: never
    float amplitude;
};

constexpr SpanPairCase spanPairCases[] = {
    { "stereo, spans of 64", true, 64, 0, 0.5f },
    { "stereo, one-sample spans", true, 1, 0, 0.5f },
    { "stereo, varying spans, resets inside them", true, 0, 101, 4.0f },
    { "mono, spans of 64", false, 64, 0, 0.5f },
    { "mono, spans of 5, resets", false, 5, 333, 1.0e-30f },
    { "stereo, resets on a span's first and last samples", true, 64, 64, 1.0f },
};

/** A nonlinear stand-in for an engine's core, different per channel, so the decimators see what the
    upsamplers did not make. */
void standInCore (float& left, float& right)
{
    // left has to be computed first, as it reads right before the next line overwrites it. The
    // scalar and the span side both go through this function, so equal bits going in give equal
    // bits coming out.
    left = std::tanh (1.7f * left) + 1.0e-3f * right;
    right = right * right * (right > 0.0f ? 0.5f : -0.25f);
}
} // namespace

TEST (HalfbandSpanPair, EveryOutputEqualsScalarOversamplersBitForBit)
{
    for (const auto& c : spanPairCases)
    {
        SCOPED_TRACE (c.name);
        vantor::dsp::OversamplerSet scalar;
        vantor::dsp::HalfbandSpanPair pair;
        pair.reset();
        // Mono drives lane 0 alone. The right input is then zero, and the scalar right channel is
        // still run but its upsampled result is replaced further down.
        const int lanes = c.stereo ? 2 : 1;

        std::mt19937 random (5);
        std::uniform_real_distribution<float> uniform (-c.amplitude, c.amplitude);
        std::vector<std::array<float, 2>> input (3000);
        for (auto& frame : input)
            frame = { uniform (random), c.stereo ? uniform (random) : 0.0f };

        int mismatches = 0, spans = 0;
        for (int start = 0; start < (int) input.size(); ++spans)
        {
            // Multiples of 37 modulo 64 jump between short and long spans, 1, 38, 11 and so on. As
            // 37 is odd, 64 spans in a row take each length from 1 to 64 once.
            const int length = c.spanLength > 0 ? c.spanLength : 1 + (spans * 37) % vantor::dsp::HalfbandSpanPair::maxSpan;
            // The last span is cut to what is left: 3000 samples in spans of 64 are 46 full ones
            // and one of 56.
            const int n = std::min (length, (int) input.size() - start);
            for (int ch = 0; ch < lanes; ++ch)
                for (int i = 0; i < n; ++i)
                    pair.input (ch)[i] = input[(size_t) (start + i)][(size_t) ch];
            // The span side upsamples the whole span ahead of the core, while the scalar side goes
            // sample by sample. This is why a reset inside the span needs extra work below.
            pair.upsample (lanes, 0, n);

            // Indexed from the start of the span, with 8 entries more than the longest span of 64.
            // want starts as a copy of out and collects the scalar results.
            std::array<std::vector<float>, 2> out { std::vector<float> (72), std::vector<float> (72) }, want = out;
            float* outputs[2] = { out[0].data(), out[1].data() };
            // Samples of this span before this index have been downsampled and compared; those
            // from it up to i only have their core output stored.
            int decimatedUpTo = 0;
            for (int i = 0; i < n; ++i)
            {
                const auto& x = input[(size_t) (start + i)];
                std::array<std::array<float, 2>, 2> expected {};
                scalar.upLeft.upsample (x[0], expected[0][0], expected[0][1]);
                scalar.upRight.upsample (x[1], expected[1][0], expected[1][1]);
                // Indexed by channel, then by first or second output. In mono, lanes - 1 is 0, so
                // lane 0 is read twice, and the expected right channel is overwritten with the
                // left one to match.
                std::array<std::array<float, 2>, 2> got { { { pair.first (0, i), pair.second (0, i) },
                                                            { pair.first (lanes - 1, i), pair.second (lanes - 1, i) } } };
                if (! c.stereo)
                    expected[1] = expected[0];
                mismatches += std::memcmp (got.data(), expected.data(), sizeof (got)) != 0;

                // The core runs at twice the rate, so it is applied once to the first outputs of
                // both channels and once to the second.
                for (size_t p = 0; p < 2; ++p)
                {
                    standInCore (expected[0][p], expected[1][p]);
                    standInCore (got[0][p], got[1][p]);
                }
                want[0][(size_t) i] = scalar.downLeft.downsample (expected[0][0], expected[0][1]);
                want[1][(size_t) i] = scalar.downRight.downsample (expected[1][0], expected[1][1]);
                // Stores the core's two results for sample i, which the next downsample covering i
                // takes as its input.
                for (int ch = 0; ch < lanes; ++ch)
                    pair.setCoreOutput (ch, i, got[(size_t) ch][0], got[(size_t) ch][1]);

                // Counts samples of the whole signal, not of the span: with resetEvery 101 the
                // resets follow samples 100, 201 and so on, which fall at changing places in the
                // spans.
                const bool reset = c.resetEvery > 0 && (start + i) % c.resetEvery == c.resetEvery - 1;
                // decimate in runs that end at resets, at odd places and at the span's end
                if (reset || i % 13 == 12 || i == n - 1)
                {
                    // Covers decimatedUpTo up to and including i. It must come before the reset
                    // below, because the scalar results up to i were made with the old history.
                    pair.downsample (lanes, decimatedUpTo, i + 1, outputs);
                    for (int ch = 0; ch < lanes; ++ch)
                        mismatches += std::memcmp (out[(size_t) ch].data() + decimatedUpTo, want[(size_t) ch].data() + decimatedUpTo,
                                                   sizeof (float) * (size_t) (i + 1 - decimatedUpTo))
                                      != 0;
                    decimatedUpTo = i + 1;
                }
                if (reset)
                {
                    // The scalar side simply starts from zero at sample i + 1. The span side has
                    // already upsampled past i with inputs that are now forgotten, so after
                    // forgetThrough the rest of the span is upsampled again. When i is the last
                    // sample, that range is empty.
                    vantor::dsp::resetOversamplerSet (scalar);
                    pair.forgetThrough (i);
                    pair.upsample (lanes, i + 1, n);
                }
            }
            // Called once all n samples are upsampled and downsampled. The next span then writes
            // its input from index 0 again.
            pair.endSpan (n);
            start += n;
        }
        EXPECT_EQ (mismatches, 0);
    }
}

TEST (HalfbandSpanPair, VectorWidthsGiveTheSameSumsBitForBit)
{
    // The 256-bit path (where the processor has it) and the SSE2 one over every run length, with
    // values spread over many magnitudes so any change of order would show.
    const HalfbandOversampler design;
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f), exponent (-30.0f, 30.0f);
    // The 47 entries in front are the older inputs that the first output needs with 48 taps; then
    // come 64 inputs and 8 spare entries.
    std::vector<float> x (47 + 64 + 8);
    for (auto& v : x)
        v = uniform (random) * std::exp2 (exponent (random));
    for (int count = 1; count <= 64; ++count)
    {
        // The two buffers start with different fill values, neither of them a computed result, so
        // an output that was not written shows up in the comparison.
        std::vector<float> wide (72, 1.0f), narrow (72, 2.0f), scalar (72);
        // The input pointer marks the newest sample of output 0, and the sums read backwards from
        // it. Output 0 reaches down to x[0], and output 63 uses x[63] to x[110].
        vantor::dsp::halfbandSums (design.getTaps().data(), x.data() + 47, wide.data(), count, true);
        vantor::dsp::halfbandSums (design.getTaps().data(), x.data() + 47, narrow.data(), count, false);
        for (int i = 0; i < count; ++i)
        {
            float sum = 0.0f;
            for (int j = 0; j < 48; ++j)
                sum += design.getTaps()[(size_t) j] * x[(size_t) (47 + i - j)];
            scalar[(size_t) i] = sum;
        }
        EXPECT_EQ (std::memcmp (wide.data(), scalar.data(), sizeof (float) * (size_t) count), 0) << count;
        EXPECT_EQ (std::memcmp (narrow.data(), scalar.data(), sizeof (float) * (size_t) count), 0) << count;
    }
}

TEST (HalfbandOversampler, OutputsAreTheDirectConvolutionsBitForBit)
{
    // Over several wraps of the 64-entry rings: each output is the float sum, tap 0 first, of the taps
    // times the newest inputs, exactly as written out here over the whole history.
    HalfbandOversampler up, down;
    const auto& taps = up.getTaps();
    std::mt19937 random (11);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> input, firsts, seconds;
    for (int n = 0; n < 300; ++n)
    {
        input.push_back (uniform (random));
        float a = 0.0f, b = 0.0f;
        up.upsample (input.back(), a, b);
        // Inputs from before the start count as zero, like the cleared rings: at n = 5, k = 7
        // gives 0. The current sample must already be in the vector, since k = 0 reads index n.
        const auto back = [&input, n] (const std::vector<float>& x, int k) { return n - k >= 0 ? x[(size_t) (n - k)] : 0.0f; };
        float sum = 0.0f;
        for (int k = 0; k < HalfbandOversampler::numTaps; ++k)
            sum += taps[(size_t) k] * back (input, k);
        // Doubling a float is exact, so applying the factor after the sum doesn't disturb the
        // bitwise comparison.
        ASSERT_EQ (a, 2.0f * sum) << n;
        ASSERT_EQ (b, back (input, HalfbandOversampler::upDelay)) << n;

        firsts.push_back (uniform (random));
        seconds.push_back (uniform (random));
        const float y = down.downsample (firsts.back(), seconds.back());
        float filtered = 0.0f;
        for (int k = 0; k < HalfbandOversampler::numTaps; ++k)
            filtered += taps[(size_t) k] * back (firsts, k);
        // The filter runs over the first inputs alone. The second inputs contribute one delayed
        // sample with weight 0.5, added after the sum is complete, and adding it earlier could
        // round differently.
        ASSERT_EQ (y, filtered + 0.5f * back (seconds, HalfbandOversampler::downDelay)) << n;
    }
}
