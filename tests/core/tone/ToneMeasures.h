#pragma once

// Steady-tone measures for the tone engines: levels of single frequencies by correlation, precise enough
// for fractions of a dB and short enough (a few cycles) to follow a glide.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace vantor::test::tone
{
/** Amplitude of one frequency by correlation over a whole number of its cycles (by default a quarter second's
    worth), from sample from. */
inline double amplitudeOf (const std::vector<float>& x, double hz, double sampleRate, size_t from, double cycles = 0.0)
{
    if (cycles <= 0.0)
        cycles = std::max (4.0, std::floor (0.25 * hz));
    const auto length = (size_t) std::llround (cycles * sampleRate / hz);
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double phase = 2.0 * std::numbers::pi * hz * (double) n / sampleRate;
        re += x[from + n] * std::cos (phase);
        im += x[from + n] * std::sin (phase);
    }
    return 2.0 * std::hypot (re, im) / (double) length;
}

inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

/** The largest second difference in [from, to): a click shows as a jump far above a steady tone's. */
inline double largestSecondDifference (const std::vector<float>& x, size_t from, size_t to)
{
    double largest = 0.0;
    for (size_t n = from + 2; n < to; ++n)
        largest = std::max (largest, (double) std::abs (x[n] - 2.0f * x[n - 1] + x[n - 2]));
    return largest;
}
} // namespace vantor::test::tone
