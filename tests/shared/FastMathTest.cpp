// The cheaper tanh, exp and ln of the dynamics engines against the library over their whole ranges,
// and the arguments they hand back to it.
#include "Shared/FastExpLog.h"
#include "Shared/FastTanh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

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
/** The two-lane forms against the scalar ones, bit for bit, with the lanes swapped too; a lane the scalar
    form hands to the library sends the pair through the scalar form. */
TEST (FastMath, TwoLaneExpAndLnEqualTheScalarFormsBitForBit)
{
    auto lanes = [] (__m128d v) {
        alignas (16) double out[2];
        _mm_store_pd (out, v);
        return std::pair { std::bit_cast<std::uint64_t> (out[0]), std::bit_cast<std::uint64_t> (out[1]) };
    };
    auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };
    for (int i = -70000; i <= 70000; ++i)
    {
        const double a = i * 0.01 + 0.000123, b = -0.37 * a + 1.0e-3;
        const auto [ea, eb] = lanes (dsp::expAccurate2 (_mm_setr_pd (a, b)));
        EXPECT_EQ (ea, bits (dsp::expAccurate (a))) << a;
        EXPECT_EQ (eb, bits (dsp::expAccurate (b))) << b;
    }
    for (int i = -3000; i <= 600; ++i)
    {
        const double a = std::pow (10.0, i * 0.01 + 0.0000371), b = std::pow (10.0, -i * 0.0077 + 0.31);
        const auto [la, lb] = lanes (dsp::lnAccurate2 (_mm_setr_pd (a, b)));
        EXPECT_EQ (la, bits (dsp::lnAccurate (a))) << a;
        EXPECT_EQ (lb, bits (dsp::lnAccurate (b))) << b;
    }
    for (const double x : { 1.0, 2.0, 0.5, std::sqrt (2.0), std::nextafter (std::sqrt (2.0), 2.0), std::nextafter (std::sqrt (2.0), 1.0) })
    {
        EXPECT_EQ (lanes (dsp::lnAccurate2 (_mm_setr_pd (x, 3.0))).first, bits (dsp::lnAccurate (x))) << x;
    }
    for (const double odd : { 0.0, -1.0, 1.0e-310, infinity, std::nan ("") })
    {
        const auto [l0, l1] = lanes (dsp::lnAccurate2 (_mm_setr_pd (odd, 0.25)));
        EXPECT_EQ (l0, bits (dsp::lnAccurate (odd))) << odd;
        EXPECT_EQ (l1, bits (dsp::lnAccurate (0.25)));
        const auto [e0, e1] = lanes (dsp::expAccurate2 (_mm_setr_pd (0.25, odd == 0.0 ? -800.0 : odd)));
        EXPECT_EQ (e0, bits (dsp::expAccurate (0.25)));
        EXPECT_EQ (e1, bits (dsp::expAccurate (odd == 0.0 ? -800.0 : odd))) << odd;
    }
}
} // namespace
} // namespace vantor::test
