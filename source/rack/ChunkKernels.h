#pragma once

// The rack's per-chunk loops over plain sample arrays, four samples at a time with SSE2 (the x86-64
// baseline). Each gives exactly what the one-sample-at-a-time loop gives: the same float operations in
// the same order per sample, and maxima, which do not depend on order. The functions in vantor::chunk
// run the same loops eight samples at a time where the processor has AVX (ChunkKernels.cpp, chosen
// once at load time), with identical results: the portable forms below are what they must match.
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vantor::chunk
{
namespace detail
{
inline __m128 finiteMask (__m128 x) noexcept
{
    const __m128i exponent = _mm_set1_epi32 (0x7f800000);
    const __m128i bits = _mm_and_si128 (_mm_castps_si128 (x), exponent);
    return _mm_castsi128_ps (_mm_xor_si128 (_mm_cmpeq_epi32 (bits, exponent), _mm_set1_epi32 (-1)));
}

inline __m128 absolute (__m128 x) noexcept { return _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }

inline float largestLane (__m128 v) noexcept
{
    v = _mm_max_ps (v, _mm_movehl_ps (v, v));
    v = _mm_max_ss (v, _mm_shuffle_ps (v, v, 1));
    return _mm_cvtss_f32 (v);
}
} // namespace detail

/** The largest magnitude of a chunk as it came and of the chunk after non-finite samples became 0,
    and the sum of the squares of the samples as they came (NaN when one was NaN). */
struct MeasuredAndSanitised
{
    float peak;
    double energy;
    float sanitisedPeak;
};

/** Sanitised peak and energy: what the samples give once non-finite ones are 0. */
struct PeakAndEnergy
{
    float peak;
    double energy;
};

namespace portable
{
/** Replaces every non-finite sample with 0 and returns the largest magnitude (0 for no samples). */
inline float sanitiseAndPeak (float* x, int n) noexcept
{
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_and_ps (_mm_loadu_ps (x + i), detail::finiteMask (_mm_loadu_ps (x + i)));
        _mm_storeu_ps (x + i, v);
        peak = _mm_max_ps (detail::absolute (v), peak);
    }
    float largest = detail::largestLane (peak);
    for (; i < n; ++i)
    {
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
        largest = std::max (largest, std::abs (x[i]));
    }
    return largest;
}

/** True when every one of n samples is exactly 0 (either sign), judged by the bits, so a denormal
    counts as sound whatever the floating-point mode. */
inline bool isExactlySilent (const float* x, int n) noexcept
{
    __m128i any = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4)
        any = _mm_or_si128 (any, _mm_castps_si128 (_mm_loadu_ps (x + i)));
    any = _mm_and_si128 (any, _mm_set1_epi32 (0x7fffffff));
    bool silent = _mm_movemask_epi8 (_mm_cmpeq_epi32 (any, _mm_setzero_si128())) == 0xffff;
    for (; i < n; ++i)
        silent = silent && (std::bit_cast<std::uint32_t> (x[i]) & 0x7fffffffu) == 0;
    return silent;
}

/** The largest magnitude of n samples (0 for none); NaN samples are passed over. */
inline float peakOf (const float* x, int n) noexcept
{
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
        peak = _mm_max_ps (detail::absolute (_mm_loadu_ps (x + i)), peak); // a NaN sample leaves the peak, as std::max does
    float largest = detail::largestLane (peak);
    for (; i < n; ++i)
        largest = std::max (largest, std::abs (x[i]));
    return largest;
}

/** y = b dry + (1 - b) y per sample with a fixed b, non-finite results 0; returns the largest magnitude. */
inline float crossfadeSanitiseAndPeak (float* y, const float* dry, float b, int n) noexcept
{
    const __m128 toDry = _mm_set1_ps (b);
    const __m128 toWet = _mm_set1_ps (1.0f - b);
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 mixed = _mm_add_ps (_mm_mul_ps (toDry, _mm_loadu_ps (dry + i)), _mm_mul_ps (toWet, _mm_loadu_ps (y + i)));
        const __m128 v = _mm_and_ps (mixed, detail::finiteMask (mixed));
        _mm_storeu_ps (y + i, v);
        peak = _mm_max_ps (detail::absolute (v), peak);
    }
    float largest = detail::largestLane (peak);
    for (; i < n; ++i)
    {
        const float mixed = b * dry[i] + (1.0f - b) * y[i];
        y[i] = std::isfinite (mixed) ? mixed : 0.0f;
        largest = std::max (largest, std::abs (y[i]));
    }
    return largest;
}
/** The sum of the squares of n samples, in double; the products are exact in double, the sums are taken
    in four interleaved partial sums (a meter's precision, not a bit-exact serial sum). */
inline double energyOf (const float* x, int n) noexcept
{
    __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_loadu_ps (x + i);
        const __m128d a = _mm_cvtps_pd (v);
        const __m128d b = _mm_cvtps_pd (_mm_movehl_ps (v, v));
        low = _mm_add_pd (low, _mm_mul_pd (a, a));
        high = _mm_add_pd (high, _mm_mul_pd (b, b));
    }
    const __m128d both = _mm_add_pd (low, high);
    double sum = _mm_cvtsd_f64 (_mm_add_sd (both, _mm_unpackhi_pd (both, both)));
    for (; i < n; ++i)
        sum += (double) x[i] * x[i];
    return sum;
}
/** peakOf and energyOf in one pass. */
inline PeakAndEnergy peakAndEnergyOf (const float* x, int n) noexcept
{
    __m128 peak = _mm_setzero_ps();
    __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_loadu_ps (x + i);
        peak = _mm_max_ps (detail::absolute (v), peak);
        const __m128d a = _mm_cvtps_pd (v);
        const __m128d b = _mm_cvtps_pd (_mm_movehl_ps (v, v));
        low = _mm_add_pd (low, _mm_mul_pd (a, a));
        high = _mm_add_pd (high, _mm_mul_pd (b, b));
    }
    const __m128d both = _mm_add_pd (low, high);
    PeakAndEnergy result { detail::largestLane (peak), _mm_cvtsd_f64 (_mm_add_sd (both, _mm_unpackhi_pd (both, both))) };
    for (; i < n; ++i)
    {
        result.peak = std::max (result.peak, std::abs (x[i]));
        result.energy += (double) x[i] * x[i];
    }
    return result;
}

/** sanitiseAndPeak, then energyOf the sanitised samples, in one pass. */
inline PeakAndEnergy sanitiseWithEnergy (float* x, int n) noexcept
{
    __m128 peak = _mm_setzero_ps();
    __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 raw = _mm_loadu_ps (x + i);
        const __m128 v = _mm_and_ps (raw, detail::finiteMask (raw));
        _mm_storeu_ps (x + i, v);
        peak = _mm_max_ps (detail::absolute (v), peak);
        const __m128d a = _mm_cvtps_pd (v);
        const __m128d b = _mm_cvtps_pd (_mm_movehl_ps (v, v));
        low = _mm_add_pd (low, _mm_mul_pd (a, a));
        high = _mm_add_pd (high, _mm_mul_pd (b, b));
    }
    const __m128d both = _mm_add_pd (low, high);
    PeakAndEnergy result { detail::largestLane (peak), _mm_cvtsd_f64 (_mm_add_sd (both, _mm_unpackhi_pd (both, both))) };
    for (; i < n; ++i)
    {
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
        result.peak = std::max (result.peak, std::abs (x[i]));
        result.energy += (double) x[i] * x[i];
    }
    return result;
}

/** peakAndEnergyOf the samples as they are, then sanitiseAndPeak, in one pass. */
inline MeasuredAndSanitised measureThenSanitise (float* x, int n) noexcept
{
    __m128 peak = _mm_setzero_ps(), sanitisedPeak = _mm_setzero_ps();
    __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 raw = _mm_loadu_ps (x + i);
        peak = _mm_max_ps (detail::absolute (raw), peak);
        const __m128d a = _mm_cvtps_pd (raw);
        const __m128d b = _mm_cvtps_pd (_mm_movehl_ps (raw, raw));
        low = _mm_add_pd (low, _mm_mul_pd (a, a));
        high = _mm_add_pd (high, _mm_mul_pd (b, b));
        const __m128 v = _mm_and_ps (raw, detail::finiteMask (raw));
        _mm_storeu_ps (x + i, v);
        sanitisedPeak = _mm_max_ps (detail::absolute (v), sanitisedPeak);
    }
    const __m128d both = _mm_add_pd (low, high);
    MeasuredAndSanitised result { detail::largestLane (peak), _mm_cvtsd_f64 (_mm_add_sd (both, _mm_unpackhi_pd (both, both))),
                                  detail::largestLane (sanitisedPeak) };
    for (; i < n; ++i)
    {
        result.peak = std::max (result.peak, std::abs (x[i]));
        result.energy += (double) x[i] * x[i];
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
        result.sanitisedPeak = std::max (result.sanitisedPeak, std::abs (x[i]));
    }
    return result;
}
} // namespace portable

// The same loops, AVX where the processor has it (see the top of this file).
float sanitiseAndPeak (float* x, int n) noexcept;
bool isExactlySilent (const float* x, int n) noexcept;
float peakOf (const float* x, int n) noexcept;
float crossfadeSanitiseAndPeak (float* y, const float* dry, float b, int n) noexcept;
double energyOf (const float* x, int n) noexcept;
PeakAndEnergy peakAndEnergyOf (const float* x, int n) noexcept;
PeakAndEnergy sanitiseWithEnergy (float* x, int n) noexcept;
MeasuredAndSanitised measureThenSanitise (float* x, int n) noexcept;
} // namespace vantor::chunk
