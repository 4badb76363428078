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
        const int k = 2 * j + 1;
        const double ratio = (double) k / n;
        taps[(size_t) j] = std::sin (k * std::numbers::pi / 2.0) / (k * std::numbers::pi)
                         * besselI0 (beta * std::sqrt (1.0 - ratio * ratio)) / besselI0 (beta);
        sum += taps[(size_t) j];
    }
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

std::array<double, 4> Upsampler4x::process (double x) noexcept
{
    const auto& taps31 = halfbandTaps31();
    const auto& taps15 = halfbandTaps15();
    first.write (x);
    double between = 0.0;
    for (int j = 0; j < 8; ++j)
        between += taps31[(size_t) j] * (first.at (8 + j) + first.at (7 - j));
    const std::array<double, 2> half { first.at (8), 2.0 * between };

    std::array<double, 4> out {};
    for (size_t h = 0; h < 2; ++h)
    {
        second.write (half[h]);
        double mid = 0.0;
        for (int j = 0; j < 4; ++j)
            mid += taps15[(size_t) j] * (second.at (4 + j) + second.at (3 - j));
        out[2 * h] = second.at (4);
        out[2 * h + 1] = 2.0 * mid;
    }
    return out;
}

double halfbandDecimate15 (DoubledRing<16>& ring, double p, double q) noexcept
{
    const auto& taps15 = halfbandTaps15();
    ring.write (p);
    double out = 0.5 * ring.at (8);
    for (int j = 0; j < 4; ++j)
        out += taps15[(size_t) j] * (ring.at (9 + 2 * j) + ring.at (7 - 2 * j));
    ring.write (q);
    return out;
}

double Decimator4x::process (const std::array<double, 4>& y) noexcept
{
    const auto& taps31 = halfbandTaps31();
    const double a = halfbandDecimate15 (first, y[0], y[1]);
    const double b = halfbandDecimate15 (first, y[2], y[3]);
    last.write (a);
    double out = 0.5 * last.at (16);
    for (int j = 0; j < 8; ++j)
        out += taps31[(size_t) j] * (last.at (17 + 2 * j) + last.at (15 - 2 * j));
    last.write (b);
    return out;
}
} // namespace vantor::tape
