#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace vantor::dsp
{
/** exp (x) in double for the gain laws of the audio paths, relative error below 1e-11 (the library's
    result or a few units of the last place away): x = n ln2 + r with |r| <= ln2 / 2, exp (r) by its
    Taylor polynomial to degree 9, times 2^n built from the exponent bits. Outside |x| < 700 (and for
    NaN) the library function. */
inline double expAccurate (double x) noexcept
{
    if (! (std::abs (x) < 700.0)) [[unlikely]]
        return std::exp (x);
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2High = 6.93147180369123816490e-01; // low bits zero, so n ln2High is exact
    constexpr double ln2Low = 1.90821492927058770002e-10;
    const int n = _mm_cvtsd_si32 (_mm_set_sd (x * log2e));
    const double dn = n;
    const double r = (x - dn * ln2High) - dn * ln2Low;
    double p = 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    return p * std::bit_cast<double> ((std::uint64_t) (n + 1023) << 52);
}

/** ln (x) in double, absolute error below 1e-13: x = 2^e m with m within [sqrt(1/2), sqrt(2)), ln m from
    the odd series in s = (m - 1) / (m + 1) to s^15. Zero, negative, subnormal, infinite and NaN
    arguments go to the library function. */
inline double lnAccurate (double x) noexcept
{
    const auto bits = std::bit_cast<std::uint64_t> (x);
    const auto biased = (int) (bits >> 52); // the sign bit makes negatives large
    if (biased <= 0 || biased >= 0x7ff) [[unlikely]]
        return std::log (x);
    constexpr std::uint64_t mantissaMask = (1ull << 52) - 1;
    constexpr std::uint64_t sqrt2Mantissa = 0x6a09e667f3bcdull;
    const std::uint64_t mantissa = bits & mantissaMask;
    const bool above = mantissa > sqrt2Mantissa; // m = 1.mantissa beyond sqrt 2: halve it
    const double e = (double) (biased - 1023 + (above ? 1 : 0));
    const double m = std::bit_cast<double> (mantissa | ((above ? 1022ull : 1023ull) << 52));
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 15.0;
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    p = p * s2 + 1.0;
    constexpr double ln2 = 0.69314718055994530942;
    return e * ln2 + 2.0 * s * p;
}

/** sin (2 pi turns) in double, absolute error below 1e-15: turns reduced to the nearest quarter turn
    around 0 by exact steps, then the Taylor polynomial to degree 21 of the angle within +-pi / 2. Beyond
    |turns| < 2^40 (and for NaN) the library function. */
inline double sinOfTurns (double turns) noexcept
{
    if (! (std::abs (turns) < 0x1p40)) [[unlikely]]
        return std::sin (6.283185307179586477 * turns);
    double x = turns - (double) _mm_cvtsd_si64 (_mm_set_sd (turns)); // -0.5 .. 0.5, exactly
    // sin (pi - a) = sin (a): fold beyond a quarter turn back inside it (exact by Sterbenz)
    x = x > 0.25 ? 0.5 - x : x < -0.25 ? -0.5 - x : x;
    const double a = 6.283185307179586477 * x;
    const double a2 = a * a;
    double p = 1.0 / 51090942171709440000.0;  // 1 / 21!
    p = p * a2 - 1.0 / 121645100408832000.0;  // 1 / 19!
    p = p * a2 + 1.0 / 355687428096000.0;     // 1 / 17!
    p = p * a2 - 1.0 / 1307674368000.0;       // 1 / 15!
    p = p * a2 + 1.0 / 6227020800.0;          // 1 / 13!
    p = p * a2 - 1.0 / 39916800.0;            // 1 / 11!
    p = p * a2 + 1.0 / 362880.0;              // 1 / 9!
    p = p * a2 - 1.0 / 5040.0;                // 1 / 7!
    p = p * a2 + 1.0 / 120.0;                 // 1 / 5!
    p = p * a2 - 1.0 / 6.0;                   // 1 / 3!
    return a + a * a2 * p;
}

/** log10 (x) through lnAccurate. */
inline double log10Accurate (double x) noexcept { return lnAccurate (x) * 0.43429448190325182765; }
} // namespace vantor::dsp
