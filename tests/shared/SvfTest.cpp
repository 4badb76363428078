/*
 * Checks a filter that yields low, band and high outputs from one step and carries two states
 * between samples. setCutoff derives the coefficients, which the clamping tests compare field by
 * field, and step moves the states. The frequency tests set up one filter and pass it by value to
 * gainAt, so each measurement starts from the same untouched states. The remaining tests look at
 * the states and at the sum of the outputs directly.
 */
#include "Shared/Svf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using vantor::dsp::Svf;

namespace
{
constexpr double rate = 48000.0;

enum class Output { low, band, high };

/** Steady-state gain of one output for a whole-hertz sine, by correlation over one second. */
double gainAt (Svf filter, Output output, double frequency)
{
    // A tenth of a second at 48 kHz, left out of the sums so that the start-up transient has
    // faded.
    const int settle = 4800;
    // One second holds a whole number of cycles of any whole-hertz sine, so the sine and cosine
    // sums do not leak into each other.
    const int window = (int) rate;
    double c = 0.0, s = 0.0;
    for (int n = 0; n < settle + window; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * frequency * n / rate;
        const auto out = filter.step ((float) std::sin (phase));
        const float y = output == Output::low ? out.low : (output == Output::band ? out.band : out.high);
        if (n >= settle)
        {
            c += y * std::cos (phase);
            s += y * std::sin (phase);
        }
    }
    // Over the window sin² sums to window / 2, so the factor 2 / window gives back the amplitude:
    // an in-phase output of gain 0.5 makes s = 12000, and 2 / 48000 x 12000 = 0.5. hypot removes
    // the phase shift.
    return 2.0 / window * std::hypot (c, s);
}

double toDb (double gain) { return 20.0 * std::log10 (gain); }

bool sameCoefficients (const Svf& a, const Svf& b)
{
    return a.g == b.g && a.k == b.k && a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3;
}
} // namespace

TEST (Svf, NewElementIsButterworthDampedAndSilent)
{
    const Svf filter;
    EXPECT_EQ (filter.k, (float) std::numbers::sqrt2);
    for (float field : { filter.g, filter.a1, filter.a2, filter.a3, filter.ic1eq, filter.ic2eq })
        EXPECT_EQ (field, 0.0f);
}

TEST (Svf, SetCutoffClampsFrequencyAndQ)
{
    Svf above, ceiling, justBelow;
    above.setCutoff (30000.0, 0.7, rate);
    // 23520 Hz is 0.49 x 48000, the upper limit.
    ceiling.setCutoff (23520.0, 0.7, rate);
    justBelow.setCutoff (23000.0, 0.7, rate);
    EXPECT_TRUE (sameCoefficients (above, ceiling));
    EXPECT_FALSE (sameCoefficients (above, justBelow));

    Svf zero, floor;
    zero.setCutoff (0.0, 0.7, rate);
    floor.setCutoff (0.001, 0.7, rate);
    EXPECT_TRUE (sameCoefficients (zero, floor));

    // k is 1 / Q with Q held at 0.001 or more, hence 1000. Without that floor, zero would divide
    // by zero and -3 would make the damping negative.
    for (double q : { 0.0, -3.0, 0.001 })
    {
        Svf filter;
        filter.setCutoff (1000.0, q, rate);
        EXPECT_EQ (filter.k, 1000.0f) << q;
    }
}

TEST (Svf, SetCutoffKeepsTheStates)
{
    Svf filter;
    filter.setCutoff (1000.0, 0.7, rate);
    // Ten steps move the states away from zero, so keeping them can be told from clearing them.
    for (int n = 0; n < 10; ++n)
        filter.step (1.0f);
    const float s1 = filter.ic1eq, s2 = filter.ic2eq;
    filter.setCutoff (5000.0, 2.0, rate);
    EXPECT_EQ (filter.ic1eq, s1);
    EXPECT_EQ (filter.ic2eq, s2);
    filter.reset();
    EXPECT_EQ (filter.ic1eq, 0.0f);
    EXPECT_EQ (filter.ic2eq, 0.0f);
}

TEST (Svf, LowPassPassesDcAndAttenuatesHighFrequencies)
{
    Svf filter;
    filter.setCutoff (1000.0, 1.0 / std::numbers::sqrt2, rate);

    Svf dc = filter;
    float low = 0.0f;
    for (int n = 0; n < 20000; ++n)
        low = dc.step (1.0f).low;
    EXPECT_NEAR (low, 1.0f, 1.0e-5f);

    EXPECT_NEAR (toDb (gainAt (filter, Output::low, 100.0)), 0.0, 0.01);
    EXPECT_NEAR (toDb (gainAt (filter, Output::low, 1000.0)), -3.01, 0.01); // Butterworth at its cutoff
    EXPECT_LT (toDb (gainAt (filter, Output::low, 10000.0)), -40.0);
}

TEST (Svf, HighAndBandOutputs)
{
    Svf filter;
    filter.setCutoff (1000.0, 1.0 / std::numbers::sqrt2, rate);
    // A two-pole slope falls about 40 dB per decade, and 100 Hz is one decade below the cutoff.
    EXPECT_LT (toDb (gainAt (filter, Output::high, 100.0)), -40.0);
    EXPECT_NEAR (toDb (gainAt (filter, Output::high, 10000.0)), 0.0, 0.1);
    EXPECT_NEAR (toDb (gainAt (filter, Output::high, 1000.0)), -3.01, 0.01);
    // The band output peaks at the cutoff with gain 1 / k.
    EXPECT_NEAR (gainAt (filter, Output::band, 1000.0) * filter.k, 1.0, 1.0e-3);

    // The three outputs recombine into the input: high = x - k band - low.
    Svf copy = filter;
    for (int n = 0; n < 500; ++n)
    {
        // The single jump at sample 100 tests the sum during a transient as well.
        const float x = (float) std::sin (0.05 * n) + (n == 100 ? 1.0f : 0.0f);
        const auto out = copy.step (x);
        EXPECT_NEAR (out.high + copy.k * out.band + out.low, x, 1.0e-5f) << n;
    }
}
