// The cheaper tanh, exp and ln of the dynamics engines against the library over their whole ranges,
// and the arguments they hand back to it.
#include "Shared/FastExpLog.h"
#include "Shared/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace vantor::test
{
namespace
{
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST (FastMath, TanhFloatIsTheRoundedDoubleTanhWithinOneUnit)
{
    for (int i = -40000; i <= 40000; ++i)
    {
        const float x = (float) i * 3.0e-4f; // -12 .. 12
        const float expected = (float) std::tanh ((double) x);
        const float unit = std::nextafter (std::abs (expected), 2.0f) - std::abs (expected);
        EXPECT_LE (std::abs (dsp::tanhFloat (x) - expected), unit) << x;
    }
    EXPECT_EQ (dsp::tanhFloat (0.0f), 0.0f);
    EXPECT_EQ (dsp::tanhFloat (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_TRUE (std::isnan (dsp::tanhFloat (std::numeric_limits<float>::quiet_NaN())));
}

TEST (FastMath, ExpAccurateMatchesTheLibraryToElevenDigits)
{
    for (int i = -70000; i <= 70000; ++i)
    {
        const double x = i * 0.01 + 0.000123;
        EXPECT_NEAR (dsp::expAccurate (x) / std::exp (x), 1.0, 1.0e-11) << x;
    }
    EXPECT_EQ (dsp::expAccurate (0.0), 1.0);
    EXPECT_EQ (dsp::expAccurate (-infinity), 0.0);
    EXPECT_EQ (dsp::expAccurate (infinity), infinity);
    EXPECT_EQ (dsp::expAccurate (-800.0), std::exp (-800.0));
    EXPECT_TRUE (std::isnan (dsp::expAccurate (std::nan (""))));
}

TEST (FastMath, LnAccurateMatchesTheLibraryAcrossTheLevelsDetectorsSee)
{
    for (int i = -3000; i <= 600; ++i)
    {
        const double x = std::pow (10.0, i * 0.01 + 0.0000371); // 1e-30 .. 1e6
        EXPECT_NEAR (dsp::lnAccurate (x), std::log (x), 1.0e-12) << x;
        EXPECT_NEAR (dsp::log10Accurate (x), std::log10 (x), 1.0e-12) << x;
    }
    for (const double x : { 1.0, 2.0, 0.5, std::sqrt (2.0), std::nextafter (std::sqrt (2.0), 2.0) })
        EXPECT_NEAR (dsp::lnAccurate (x), std::log (x), 1.0e-13) << x;
    EXPECT_EQ (dsp::lnAccurate (0.0), -infinity);
    EXPECT_EQ (dsp::lnAccurate (infinity), infinity);
    EXPECT_TRUE (std::isnan (dsp::lnAccurate (-1.0)));
    EXPECT_EQ (dsp::lnAccurate (1.0e-310), std::log (1.0e-310));
}
} // namespace
} // namespace vantor::test

TEST (FastMath, SinOfTurnsMatchesTheLibraryWithinItsBound)
{
    // Every quarter, the folds at a quarter turn, negative and large phases, and the library beyond. Past
    // half a turn the library's own argument, 2 pi turns rounded, is a few units of 1e-15 off.
    double worst = 0.0, worstWide = 0.0;
    for (int i = -40000; i <= 40000; ++i)
    {
        const double turns = i / 10000.0 + 1.0e-7 * (i % 7);
        const double error = std::abs (vantor::dsp::sinOfTurns (turns) - std::sin (2.0 * std::numbers::pi * turns));
        (std::abs (turns) <= 0.5 ? worst : worstWide) = std::max (std::abs (turns) <= 0.5 ? worst : worstWide, error);
    }
    EXPECT_LT (worst, 1.0e-15);
    EXPECT_LT (worstWide, 4.0e-15);
    for (const double turns : { 0.25, -0.25, 0.5, 1.0, 12345.75 })
        EXPECT_NEAR (vantor::dsp::sinOfTurns (turns), std::sin (2.0 * std::numbers::pi * turns), 1.0e-11) << turns;
    EXPECT_EQ (vantor::dsp::sinOfTurns (0x1p41), std::sin (6.283185307179586477 * 0x1p41));
    EXPECT_TRUE (std::isnan (vantor::dsp::sinOfTurns (std::numeric_limits<double>::quiet_NaN())));
}
