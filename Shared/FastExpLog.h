#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <initializer_list>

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

/** log10 (x) through lnAccurate. */
inline double log10Accurate (double x) noexcept { return lnAccurate (x) * 0.43429448190325182765; }
} // namespace vantor::dsp

namespace vantor::dsp
{
/** expAccurate on two lanes at once, each lane bit-identical to the scalar function (the same steps in
    the same order); a lane outside |x| < 700 sends both through the scalar function. */
inline __m128d expAccurate2 (__m128d x) noexcept
{
    const __m128d magnitude = _mm_and_pd (x, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffll)));
    if (_mm_movemask_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (700.0))) != 3) [[unlikely]]
    {
        alignas (16) double lanes[2];
        _mm_store_pd (lanes, x);
        return _mm_setr_pd (expAccurate (lanes[0]), expAccurate (lanes[1]));
    }
    const __m128i n = _mm_cvtpd_epi32 (_mm_mul_pd (x, _mm_set1_pd (1.4426950408889634)));
    const __m128d dn = _mm_cvtepi32_pd (n);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (dn, _mm_set1_pd (6.93147180369123816490e-01))),
                                  _mm_mul_pd (dn, _mm_set1_pd (1.90821492927058770002e-10)));
    __m128d p = _mm_set1_pd (1.0 / 362880.0);
    for (const double c : { 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0, 1.0 })
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_set1_pd (c));
    const __m128i biased = _mm_add_epi32 (n, _mm_set1_epi32 (1023));
    const __m128i scale = _mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52);
    return _mm_mul_pd (p, _mm_castsi128_pd (scale));
}

/** lnAccurate on two lanes at once, each lane bit-identical to the scalar function; a lane that is not a
    positive normal number sends both through the scalar function. */
inline __m128d lnAccurate2 (__m128d x) noexcept
{
    const __m128d normal = _mm_and_pd (_mm_cmpge_pd (x, _mm_set1_pd (0x1p-1022)), _mm_cmple_pd (x, _mm_set1_pd (0x1.fffffffffffffp+1023)));
    if (_mm_movemask_pd (normal) != 3) [[unlikely]]
    {
        alignas (16) double lanes[2];
        _mm_store_pd (lanes, x);
        return _mm_setr_pd (lnAccurate (lanes[0]), lnAccurate (lanes[1]));
    }
    const __m128i bits = _mm_castpd_si128 (x);
    const __m128i biased = _mm_srli_epi64 (bits, 52);
    const __m128i one = _mm_set1_epi64x (0x3ff0000000000000ll);
    // 1.mantissa as a double in [1, 2): it orders like the mantissa, so the comparison with sqrt 2 is
    // the scalar one; beyond sqrt 2 it is halved (its exponent lowered by one).
    const __m128d unit = _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi64x (0x000fffffffffffffll)), one));
    const __m128d above = _mm_cmpgt_pd (unit, _mm_castsi128_pd (_mm_set1_epi64x (0x3ff6a09e667f3bcdll)));
    const __m128d m = _mm_castsi128_pd (_mm_sub_epi64 (_mm_castpd_si128 (unit), _mm_and_si128 (_mm_castpd_si128 (above), _mm_set1_epi64x (1ll << 52))));
    const __m128d biasedAsDouble = _mm_cvtepi32_pd (_mm_shuffle_epi32 (biased, _MM_SHUFFLE (3, 1, 2, 0)));
    const __m128d e = _mm_add_pd (_mm_sub_pd (biasedAsDouble, _mm_set1_pd (1023.0)), _mm_and_pd (above, _mm_set1_pd (1.0)));
    const __m128d s = _mm_div_pd (_mm_sub_pd (m, _mm_set1_pd (1.0)), _mm_add_pd (m, _mm_set1_pd (1.0)));
    const __m128d s2 = _mm_mul_pd (s, s);
    __m128d p = _mm_set1_pd (1.0 / 15.0);
    for (const double c : { 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0 })
        p = _mm_add_pd (_mm_mul_pd (p, s2), _mm_set1_pd (c));
    return _mm_add_pd (_mm_mul_pd (e, _mm_set1_pd (0.69314718055994530942)), _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (2.0), s), p));
}
} // namespace vantor::dsp
