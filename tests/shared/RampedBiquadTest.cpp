/*
 * Designs biquads from second-order analog prototypes and compares what they do to real signals
 * with the gain the prototype's own formula gives. The helpers feed a sine, a constant or an
 * alternating sequence to a copy of the filter, so a test can go on using its own filter with
 * states, coefficients and ramp untouched. Prototypes are written with s in hertz, and gains are
 * linear throughout. Besides the response, the tests pin down the glide: a design asked for over n
 * samples moves the coefficients while samples are processed, and one asked for over 0 samples
 * applies at once. Refused designs must leave the filter as it was.
 */
#include "Shared/RampedBiquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>

using vantor::dsp::AnalogPrototype;
using vantor::dsp::RampedBiquad;

namespace
{
// The "undamped at Nyquist" case below writes half of this rate out as 24000, so the two have to
// change together.
constexpr double rate = 48000.0;
constexpr double pi = std::numbers::pi;

/** |H(j f)| of the prototype, s in hertz. */
double analogGain (const AnalogPrototype& p, double f)
{
    // On the frequency axis s * s is -f * f, without any factor of 2 pi. At f = f0 the low-pass
    // keeps only the damping term below the line, f0 * f0 / q, so its gain there is q.
    const std::complex<double> s (0.0, f);
    return std::abs ((p.numS2 * s * s + p.numS1 * s + p.num0) / (s * s + p.denS1 * s + p.den0));
}

/** Steady-state gain for a whole-hertz sine, by correlation over one second. */
double measuredGain (RampedBiquad filter, double f, double fs = rate)
{
    filter.reset();
    // The first second lets the transient die away and is not measured. The window then spans
    // whole cycles of a whole-hertz sine, so products with a constant or with the other quadrature
    // sum to nothing. This needs a whole-number fs as well.
    const int settle = (int) fs;
    const int window = (int) fs;
    double c = 0.0, s = 0.0;
    for (int n = 0; n < settle + window; ++n)
    {
        const double phase = 2.0 * pi * f * n / fs;
        const double y = filter.process (std::sin (phase));
        if (n >= settle)
        {
            c += y * std::cos (phase);
            s += y * std::sin (phase);
        }
    }
    // An output A sin (phase + d) leaves A sin (d) * window / 2 in c and A cos (d) * window / 2 in
    // s, so the scaled hypotenuse is A whatever the phase shift. At DC and Nyquist those averages
    // do not hold, hence the two separate helpers.
    return 2.0 / window * std::hypot (c, s);
}

// Runs 200000 samples of a constant, about 4.2 s at 48 kHz and 1.04 s at 192 kHz, so low poles can
// settle. The sign is kept: an inverted response fails against the positive analog gain.
double measuredDcGain (RampedBiquad filter)
{
    filter.reset();
    double y = 0.0;
    for (int n = 0; n < 200000; ++n)
        y = filter.process (1.0);
    return y;
}

double measuredNyquistGain (RampedBiquad filter)
{
    filter.reset();
    double y = 0.0;
    for (int n = 0; n < 48000; ++n)
        y = filter.process ((n & 1) ? -1.0 : 1.0);
    // The input 1, -1, 1, ... is a cosine at half the sample rate. The settled output alternates
    // too, so the sign of the last sample only tells whether n was odd.
    return std::abs (y);
}

bool finiteCoefficients (const RampedBiquad& f)
{
    // The steps are checked with the coefficients, because a non-finite step would spoil the
    // filter only once a glide runs.
    for (double v : { f.b0, f.b1, f.b2, f.a1, f.a2, f.stepB0, f.stepB1, f.stepB2, f.stepA1, f.stepA2 })
        if (! std::isfinite (v))
            return false;
    return true;
}

// Looks at the current a1 and a2, so during a glide it judges the filter of that moment. Both
// comparisons are strict: a pole on the unit circle fails, and so does a NaN.
bool stablePoles (const RampedBiquad& f)
{
    // Jury conditions for 1 + a1 z^-1 + a2 z^-2.
    return std::abs (f.a2) < 1.0 && std::abs (f.a1) < 1.0 + f.a2;
}

RampedBiquad designed (const AnalogPrototype& p, double fs = rate)
{
    RampedBiquad filter;
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_TRUE (filter.designMatched (p, fs, 0));
    return filter;
}

// The initialisers run numS2, numS1, num0, denS1, den0. The gain is 1 at DC and q at f0.
AnalogPrototype lowPass (double f0, double q) { return { 0.0, 0.0, f0 * f0, f0 / q, f0 * f0 }; }

AnalogPrototype peak (double f0, double q, double gain)
{
    // The root splits the gain between numerator and denominator. At f0 the s * s and f0 * f0
    // terms cancel, which leaves (a / q) / (1 / (a * q)) = a * a = gain, while DC and infinity
    // stay at 1.
    const double a = std::sqrt (gain);
    return { 1.0, a * f0 / q, f0 * f0, f0 / (a * q), f0 * f0 };
}

// The expected value must be positive: zero would divide by zero.
double relativeError (double measured, double expected) { return std::abs (measured - expected) / expected; }
} // namespace

TEST (RampedBiquad, MatchesThePrototypeAtDcItsNaturalFrequencyAndNyquist)
{
    struct Case
    {
        std::string name;
        AnalogPrototype prototype;
        // The natural frequency, except where that lies above 0.4 fs: the 22 kHz peak is compared
        // at 0.4 * 48000 = 19200 Hz.
        double matchHz;
        double fs = rate;
    };
    const Case cases[] = {
        { "low-pass 1 kHz", lowPass (1000.0, 0.7071), 1000.0 },
        { "low-pass 200 Hz resonant", lowPass (200.0, 4.0), 200.0 },
        { "peak 3 kHz +6 dB", peak (3000.0, 1.0, 2.0), 3000.0 },
        { "peak 8 kHz -9 dB", peak (8000.0, 0.5, 0.35), 8000.0 },
        { "peak 22 kHz matches at 0.4 fs", peak (22000.0, 0.7, 2.0), 19200.0 },
        { "peak 10 kHz at 44.1 kHz", peak (10000.0, 2.0, 0.5), 10000.0, 44100.0 },
        // Poles close to z = 1, where a careless evaluation of the denominator loses the match.
        { "low-pass 20 Hz", lowPass (20.0, 0.7071), 20.0 },
        { "peak 30 Hz at 192 kHz", peak (30.0, 0.7, 3.0), 30.0, 192000.0 },
    };
    for (const auto& c : cases)
    {
        const auto filter = designed (c.prototype, c.fs);
        EXPECT_TRUE (stablePoles (filter)) << c.name;
        EXPECT_LT (relativeError (measuredDcGain (filter), analogGain (c.prototype, 0.0)), 1.0e-6) << c.name;
        EXPECT_LT (relativeError (measuredGain (filter, c.matchHz, c.fs), analogGain (c.prototype, c.matchHz)), 1.0e-4)
            << c.name;
        const double nyquist = analogGain (c.prototype, c.fs / 2.0);
        // The absolute part carries the low-passes, whose gain here is nearly nothing: for 20 Hz
        // it is about 400 / 5.76e8 = 7e-7, too small for a relative bound alone.
        EXPECT_NEAR (measuredNyquistGain (filter), nyquist, 1.0e-6 + 1.0e-4 * nyquist) << c.name;
    }
}

TEST (RampedBiquad, UnityPrototypeGivesUnityGain)
{
    // Its poles sit at 1 Hz, right next to z = 1.
    for (double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto filter = designed (AnalogPrototype::unity(), fs);
        // 1 Hz lies on the poles themselves, where a gap between numerator and denominator would
        // weigh most.
        for (double f : { 1.0, 10.0, 1000.0, 10000.0, 20000.0 })
            EXPECT_NEAR (measuredGain (filter, f, fs), 1.0, 1.0e-4) << fs << " " << f;
        EXPECT_NEAR (measuredDcGain (filter), 1.0, 1.0e-6) << fs;
        EXPECT_NEAR (measuredNyquistGain (filter), 1.0, 1.0e-6) << fs;
    }
}

TEST (RampedBiquad, PoleAtDcMatchesAt10HzWithFiniteCoefficients)
{
    struct Case
    {
        std::string name;
        AnalogPrototype prototype;
    };
    // First-order shapes written over s (s + denS1), and a true integrator whose DC gain is unbounded.
    const Case cases[] = {
        { "high-pass s / (s + 500)", { 1.0, 0.0, 0.0, 500.0, 0.0 } },
        { "low-pass 500 / (s + 500)", { 0.0, 500.0, 0.0, 500.0, 0.0 } },
        { "integrator 1000 / (s (s + 200))", { 0.0, 0.0, 1000.0, 200.0, 0.0 } },
        { "double pole at DC", { 0.0, 0.0, 1.0e4, 0.0, 0.0 } },
    };
    for (const auto& c : cases)
    {
        RampedBiquad filter;
        ASSERT_TRUE (filter.designMatched (c.prototype, rate, 0)) << c.name;
        EXPECT_TRUE (finiteCoefficients (filter)) << c.name;
        // With denS1 = 0 both poles sit at DC and the response to a sine can carry a ramp that
        // never settles. A single pole at DC leaves at most a constant offset, which cancels over
        // the ten whole cycles of each channel of the correlation.
        if (c.prototype.denS1 != 0.0)
        {
            EXPECT_LT (relativeError (measuredGain (filter, 10.0), analogGain (c.prototype, 10.0)), 1.0e-3) << c.name;
        }
    }
}

TEST (RampedBiquad, CriticallyDampedPrototypeGetsADoubleRealPole)
{
    const double f0 = 1000.0;
    const AnalogPrototype prototype { 0.0, 0.0, f0 * f0, 2.0 * f0, f0 * f0 }; // denS1^2 = 4 den0 exactly
    const auto filter = designed (prototype);

    // Zero discriminant of z^2 + a1 z + a2, so both roots are -a1 / 2. Here they are exp (-0.1309)
    // = 0.877, which makes a2 about 0.770 and a1 about -1.755.
    EXPECT_NEAR (filter.a1 * filter.a1, 4.0 * filter.a2, 1.0e-12);
    EXPECT_NEAR (filter.a2, std::exp (-4.0 * pi * f0 / rate), 1.0e-12); // both poles at exp (-2 pi f0 / fs)
    EXPECT_TRUE (stablePoles (filter));

    // The denominator alone rings without overshoot and dies away.
    RampedBiquad poles = filter;
    // With the zeros gone the impulse response is (n + 1) p^n for the double pole p: 1, then
    // 1.755, never negative. A complex pair would swing below zero in time.
    poles.b0 = 1.0;
    poles.b1 = poles.b2 = 0.0;
    double last = 0.0;
    for (int n = 0; n < 2000; ++n)
    {
        last = poles.process (n == 0 ? 1.0 : 0.0);
        ASSERT_GE (last, 0.0) << n;
    }
    EXPECT_LT (last, 1.0e-6);
    EXPECT_LT (relativeError (measuredGain (filter, f0), analogGain (prototype, f0)), 1.0e-4);
}

TEST (RampedBiquad, GlideEndsAfterExactlyNSamplesAndThenHolds)
{
    const auto start = lowPass (1000.0, 0.7071);
    const auto target = peak (3000.0, 1.0, 2.0);
    const auto reference = designed (target);

    RampedBiquad filter = designed (start);
    const RampedBiquad before = filter;
    ASSERT_TRUE (filter.designMatched (target, rate, 64));
    EXPECT_EQ (filter.rampCount, 64);
    EXPECT_EQ (filter.b0, before.b0); // nothing moves before the first sample
    EXPECT_EQ (filter.a1, before.a1);

    // One sample short of the end: the count is down to 1 and b1 must still be measurably off the
    // target.
    for (int n = 0; n < 63; ++n)
        filter.process (0.0);
    EXPECT_EQ (filter.rampCount, 1);
    EXPECT_GT (std::abs (filter.b1 - reference.b1), 1.0e-6);

    filter.process (0.0);
    EXPECT_EQ (filter.rampCount, 0);
    const RampedBiquad ended = filter;
    // A small tolerance, because the glide may gather rounding over its 64 steps. Once it has
    // ended, the checks further down demand exactly equal values, so nothing may go on adding
    // steps.
    for (auto [got, want] : { std::pair { ended.b0, reference.b0 }, std::pair { ended.b1, reference.b1 },
                              std::pair { ended.b2, reference.b2 }, std::pair { ended.a1, reference.a1 },
                              std::pair { ended.a2, reference.a2 } })
        EXPECT_NEAR (got, want, 1.0e-12);

    for (int n = 0; n < 100; ++n)
        filter.process (1.0);
    EXPECT_EQ (filter.b0, ended.b0);
    EXPECT_EQ (filter.b1, ended.b1);
    EXPECT_EQ (filter.b2, ended.b2);
    EXPECT_EQ (filter.a1, ended.a1);
    EXPECT_EQ (filter.a2, ended.a2);

    // n <= 0 jumps at once and keeps the states.
    filter.s1 = 0.5;
    ASSERT_TRUE (filter.designMatched (start, rate, 0));
    EXPECT_EQ (filter.rampCount, 0);
    EXPECT_EQ (filter.b0, designed (start).b0);
    EXPECT_EQ (filter.s1, 0.5);
}

TEST (RampedBiquad, DegenerateDesignsNeverProduceNonFiniteCoefficients)
{
    // Rates so high that the cosine of the 10 Hz match point rounds to 1, and that 1 - cos^2
    // underflows even when computed without cancellation.
    for (double fs : { 1.0e12, 1.0e200 })
    {
        RampedBiquad extreme;
        ASSERT_TRUE (extreme.designMatched (lowPass (1.0, 0.7), fs, 0)) << fs;
        EXPECT_TRUE (finiteCoefficients (extreme)) << fs;
        // At 1e200 Hz the peak's analog magnitude at Nyquist overflows and the design is refused.
        EXPECT_EQ (extreme.designMatched (peak (1.0, 0.7, 2.0), fs, 16), fs < 1.0e100) << fs;
        EXPECT_TRUE (finiteCoefficients (extreme)) << fs;
        // Sixteen samples run the whole glide at 1e12 Hz. At 1e200 Hz the peak was refused, since
        // (fs / 2)^2 exceeds the range of a double, and the low-pass designed before it plays on.
        for (int n = 0; n < 16; ++n)
            ASSERT_TRUE (std::isfinite (extreme.process (1.0))) << fs;
    }

    // Designs that cannot be represented are refused and leave the filter as it was.
    const auto good = designed (lowPass (1000.0, 0.7));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        std::string name;
        AnalogPrototype prototype;
        double fs;
    };
    // In the last row s * s + den0 is -24000^2 + 24000^2 = 0 at Nyquist, so the prototype has no
    // finite magnitude there.
    const Case refused[] = {
        { "zero rate", lowPass (1000.0, 0.7), 0.0 },
        { "negative rate", lowPass (1000.0, 0.7), -48000.0 },
        { "NaN rate", lowPass (1000.0, 0.7), nan },
        { "NaN prototype", { nan, 0.0, 1.0, 1.0, 1.0 }, rate },
        { "infinite prototype", { 0.0, 0.0, inf, 1.0, 1.0 }, rate },
        { "undamped at Nyquist", { 0.0, 0.0, 0.0, 0.0, 24000.0 * 24000.0 }, rate },
    };
    for (const auto& c : refused)
    {
        RampedBiquad filter = good;
        // A glide of 32 is asked for so that a refusal that had already started the ramp would
        // show in rampCount.
        EXPECT_FALSE (filter.designMatched (c.prototype, c.fs, 32)) << c.name;
        EXPECT_EQ (filter.b0, good.b0) << c.name;
        EXPECT_EQ (filter.a1, good.a1) << c.name;
        EXPECT_EQ (filter.rampCount, 0) << c.name;
        EXPECT_TRUE (finiteCoefficients (filter)) << c.name;
    }
}

TEST (RampedBiquad, BilinearDesignMatchesThePrototypeAtItsWarpPointAndDc)
{
    struct Case
    {
        std::string name;
        AnalogPrototype prototype;
        double warpHz;    // as asked (0: the natural frequency)
        double matchesHz; // where the response must equal the prototype's
        double fs = rate;
    };
    // The clamped row expects its match at 0.45 * 96000 = 43200 Hz instead of 60 kHz. The
    // high-pass has a gain of 25 / (5 * 5 / 0.45) = 0.45 at 5 Hz.
    const Case cases[] = {
        { "peak 1 kHz at its natural frequency", peak (1000.0, 1.5, 4.0), 0.0, 1000.0 },
        { "peak 12 kHz warped at 10 kHz", peak (12000.0, 0.8, 0.25), 10000.0, 10000.0 },
        { "low-pass 25 kHz warped at 20 kHz at 96 kHz", lowPass (25000.0, 0.68), 20000.0, 20000.0, 96000.0 },
        { "low-pass 60 kHz: warp clamped to 0.45 fs", lowPass (60000.0, 0.8), 0.0, 0.45 * 96000.0, 96000.0 },
        { "high-pass 5 Hz", { 1.0, 0.0, 0.0, 5.0 / 0.45, 25.0 }, 5.0, 5.0 },
    };
    for (const auto& c : cases)
    {
        RampedBiquad filter;
        ASSERT_TRUE (filter.designBilinear (c.prototype, c.fs, 0, c.warpHz)) << c.name;
        EXPECT_TRUE (stablePoles (filter)) << c.name;
        EXPECT_EQ (filter.rampCount, 0) << c.name;
        // Rounded because 0.45 * 96000 need not come out as a whole number, and measuredGain
        // relies on whole hertz.
        EXPECT_LT (relativeError (measuredGain (filter, std::round (c.matchesHz), c.fs), analogGain (c.prototype, std::round (c.matchesHz))),
                   2.0e-3)
            << c.name;
        // The high-pass has no gain at DC, and a relative error against zero means nothing.
        if (c.prototype.num0 != 0.0)
        {
            EXPECT_LT (relativeError (measuredDcGain (filter), analogGain (c.prototype, 0.0)), 1.0e-6) << c.name;
        }
        // The bilinear map sends the prototype's infinity to Nyquist.
        const double atInfinity = c.prototype.numS2;
        // For large s the prototype tends to numS2: 1 for the peaks and the high-pass, 0 for the
        // low-passes, where the absolute 1e-6 is the entire tolerance.
        EXPECT_NEAR (measuredNyquistGain (filter), atInfinity, 1.0e-6 + 1.0e-4 * atInfinity) << c.name;
    }

    RampedBiquad identity;
    ASSERT_TRUE (identity.designBilinear (AnalogPrototype::unity(), 48000.0, 0, 0.0));
    // Numerator and denominator cancel: b0 = 1, b1 = a1, b2 = a2.
    EXPECT_NEAR (identity.b0, 1.0, 1e-15);
    EXPECT_NEAR (identity.b1, identity.a1, 1e-15);
    EXPECT_NEAR (identity.b2, identity.a2, 1e-15);
}

TEST (RampedBiquad, AGlideBetweenTwoDesignsStaysStableAtEveryStep)
{
    // Two sharp resonances far apart, a coupling high-pass jumping an octave, a shelf flipping sign: every
    // intermediate filter of the linear glide is run and checked, and the glide lands on the second design.
    struct Case
    {
        std::string name;
        AnalogPrototype from, to;
        int samples;
        bool matched;
    };
    const Case cases[] = {
        { "resonant low-pass 100 Hz to 15 kHz", lowPass (100.0, 8.0), lowPass (15000.0, 8.0), 480, false },
        { "peak 15 kHz cut to 50 Hz boost", peak (15000.0, 3.0, 0.2), peak (50.0, 3.0, 5.0), 240, false },
        { "high-pass 5 Hz to 40 Hz", { 1.0, 0.0, 0.0, 5.0 / 0.45, 25.0 }, { 1.0, 0.0, 0.0, 40.0 / 1.6, 1600.0 }, 960, false },
        { "matched low-pass 3 kHz to 20 kHz", lowPass (3000.0, 0.7), lowPass (20000.0, 0.7), 480, true },
    };
    for (const auto& c : cases)
    {
        RampedBiquad filter, target;
        // Start, target and glide go through the same design method, so the separately designed
        // target is what the glide has to reach.
        auto design = [&c] (RampedBiquad& f, const AnalogPrototype& p, int n) {
            return c.matched ? f.designMatched (p, rate, n) : f.designBilinear (p, rate, n, 0.0);
        };
        ASSERT_TRUE (design (filter, c.from, 0));
        ASSERT_TRUE (design (target, c.to, 0));
        ASSERT_TRUE (design (filter, c.to, c.samples));
        double peakOut = 0.0;
        for (int n = 0; n < c.samples; ++n)
        {
            // A pulse every 8 samples keeps exciting the filter while its coefficients move.
            const double y = filter.process ((n & 7) == 0 ? 1.0 : 0.0);
            peakOut = std::max (peakOut, std::abs (y));
            // The stable pairs (a1, a2) form a triangle, and a straight line between two points
            // inside it stays inside. A glide that moved the coefficients unevenly would lose this
            // guarantee.
            ASSERT_TRUE (stablePoles (filter)) << c.name << " at step " << n;
        }
        EXPECT_EQ (filter.rampCount, 0) << c.name;
        for (auto [got, want] : { std::pair { filter.b0, target.b0 }, { filter.b1, target.b1 }, { filter.b2, target.b2 },
                                  { filter.a1, target.a1 }, { filter.a2, target.a2 } })
            EXPECT_NEAR (got, want, 1e-9 * (1.0 + std::abs (want))) << c.name;
        // Stable poles at each step do not bound the output of a filter that changes over time, so
        // the level is checked as well.
        EXPECT_LT (peakOut, 100.0) << c.name;
    }
}
