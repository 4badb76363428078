/*
 * Computes the one-sided odd taps of two Kaiser-windowed halfband filters, each built once on
 * first use and then shared. Engine::prepareState calls both getters so that this work is done
 * before audio runs.
 */
#include "Core/Ferrox/FerroxResamplers.h"

#include <cmath>
#include <numbers>

namespace vantor::tape
{
namespace
{
/** Modified Bessel function of the first kind, order 0, by its power series. */
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    const double half = 0.5 * x;
    for (int m = 1; m < 40; ++m)
    {
        // term is (x/2)^m / m!, and the series sums its square.
        term *= half / m;
        sum += term * term;
    }
    return sum;
}
} // namespace

template <int tapCount>
std::array<double, tapCount> kaiserHalfbandTaps()
{
    constexpr double beta = 8.96;
    constexpr int n = 2 * tapCount;
    std::array<double, tapCount> taps {};
    double sum = 0.0;
    for (int j = 0; j < tapCount; ++j)
    {
        // Only odd distances from the centre are stored, as a halfband's other even taps are zero:
        // 4 taps give k = 1, 3, 5, 7, a 15-tap filter.
        const int k = 2 * j + 1;
        const double ratio = (double) k / n;
        taps[(size_t) j] = std::sin (k * std::numbers::pi / 2.0) / (k * std::numbers::pi)
                         * besselI0 (beta * std::sqrt (1.0 - ratio * ratio)) / besselI0 (beta);
        sum += taps[(size_t) j];
    }
    // Each tap counts twice, once per side, so both sides add up to 0.5.
    const double scale = 0.5 / (2.0 * sum);
    for (auto& t : taps)
        t *= scale;
    return taps;
}

template std::array<double, 4> kaiserHalfbandTaps<4>();
template std::array<double, 8> kaiserHalfbandTaps<8>();

const std::array<double, 4>& halfbandTaps15()
{
    static const auto taps = kaiserHalfbandTaps<4>();
    return taps;
}

const std::array<double, 8>& halfbandTaps31()
{
    static const auto taps = kaiserHalfbandTaps<8>();
    return taps;
}
} // namespace vantor::tape
