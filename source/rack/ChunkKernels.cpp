// The chunk kernels eight samples at a time with AVX, chosen once at load time, else the portable SSE2
// forms. Every lane sees the operations the portable form gives it, in the same order: the float work
// is per sample (no fused multiply-add), maxima do not depend on order, and the double sums keep the
// portable lanes (sample i adds into lane i mod 4, groups of four in sample order, the lanes added as
// (0 + 2) + (1 + 3), the tail after that), so both give identical results.
#include "rack/ChunkKernels.h"

#if defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 #define VANTOR_CHUNK_AVX 1
#endif

namespace vantor::chunk
{
#ifdef VANTOR_CHUNK_AVX
namespace
{
// Filled during static initialisation. A kernel called from an earlier static initialiser would
// still read false and take the portable form, which gives the same result.
const bool cpuHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// The target attribute allows AVX instructions in this function alone, so the rest of the file
// still runs on a processor without them. Each helper that uses AVX needs it too.
[[gnu::target ("avx")]] inline __m256 absolute8 (__m256 x) noexcept
{
    // Clears the sign bit only, so a NaN stays a NaN.
    return _mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
}

/** All ones where x is finite: x - x is 0 exactly for every finite x (a denormal included, whatever
    the floating-point mode) and NaN for infinities and NaN. */
[[gnu::target ("avx")]] inline __m256 finiteMask8 (__m256 x) noexcept
{
    // The ordered compare is false for NaN, so ANDing a sample with this mask keeps a finite value
    // and turns any other into +0. The portable form tests the exponent bits instead, but 256-bit
    // integer compares need AVX2.
    return _mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ);
}

[[gnu::target ("avx")]] inline float largestLane8 (__m256 v) noexcept
{
    // Folds the upper four lanes onto the lower four, then lets the SSE helper finish.
    return detail::largestLane (_mm_max_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1)));
}

/** Four lanes of double sums, as the portable forms keep them in two registers. */
struct Sums
{
    // Lane k collects samples k, k + 4, k + 8 and so on. The portable forms hold lanes 0 and 1 in
    // low, 2 and 3 in high.
    __m256d lanes;

    [[gnu::target ("avx")]] void addSquares (const float* x) noexcept
    {
        const __m256d d = _mm256_cvtps_pd (_mm_loadu_ps (x));
        lanes = _mm256_add_pd (lanes, _mm256_mul_pd (d, d));
    }
    [[gnu::target ("avx")]] void addSquares (__m128 v) noexcept
    {
        const __m256d d = _mm256_cvtps_pd (v);
        lanes = _mm256_add_pd (lanes, _mm256_mul_pd (d, d));
    }
    [[gnu::target ("avx")]] double total() const noexcept
    {
        // Lanes 1, 2, 3, 4 become the pair (1 + 3, 2 + 4) = (4, 6), then 10. Another pairing could
        // round differently from the portable sum.
        const __m128d both = _mm_add_pd (_mm256_castpd256_pd128 (lanes), _mm256_extractf128_pd (lanes, 1));
        return _mm_cvtsd_f64 (_mm_add_sd (both, _mm_unpackhi_pd (both, both)));
    }
};

[[gnu::target ("avx")]] float sanitiseAndPeakAvx (float* x, int n) noexcept
{
    __m256 peak = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 raw = _mm256_loadu_ps (x + i);
        const __m256 v = _mm256_and_ps (raw, finiteMask8 (raw));
        _mm256_storeu_ps (x + i, v);
        peak = _mm256_max_ps (absolute8 (v), peak);
    }
    // The portable form takes the 0 to 7 samples left: with n = 13, eight go through the loop,
    // four through SSE2 and one singly. The portable qualifier matters, as the plain name would
    // dispatch back here without end.
    return std::max (largestLane8 (peak), portable::sanitiseAndPeak (x + i, n - i));
}

[[gnu::target ("avx")]] bool isExactlySilentAvx (const float* x, int n) noexcept
{
    // ORing all samples together keeps any bit that was set in any of them, so one test after the
    // loop is enough.
    __m256 any = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
        any = _mm256_or_ps (any, _mm256_loadu_ps (x + i));
    // Only the sign bits may be set: testz of the other bits is a bit test, blind to the float mode.
    const bool silent = _mm256_testz_si256 (_mm256_castps_si256 (any), _mm256_set1_epi32 (0x7fffffff)) != 0;
    // The tail is read only when the vector part was silent.
    return silent && portable::isExactlySilent (x + i, n - i);
}

[[gnu::target ("avx")]] float peakOfAvx (const float* x, int n) noexcept
{
    __m256 peak = _mm256_setzero_ps();
    int i = 0;
    // The maximum instruction returns its second operand when either is NaN, so peak must stay
    // second: swapped, a NaN sample would replace the peak found so far.
    for (; i + 8 <= n; i += 8)
        peak = _mm256_max_ps (absolute8 (_mm256_loadu_ps (x + i)), peak);
    return std::max (largestLane8 (peak), portable::peakOf (x + i, n - i));
}

[[gnu::target ("avx")]] float crossfadeSanitiseAndPeakAvx (float* y, const float* dry, float b, int n) noexcept
{
    const __m256 toDry = _mm256_set1_ps (b);
    // Computed once in single precision, as the portable form does, so both weights match it
    // exactly.
    const __m256 toWet = _mm256_set1_ps (1.0f - b);
    __m256 peak = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 mixed = _mm256_add_ps (_mm256_mul_ps (toDry, _mm256_loadu_ps (dry + i)), _mm256_mul_ps (toWet, _mm256_loadu_ps (y + i)));
        // Masking the mix rather than the inputs also catches what the mixing creates: at b = 1 an
        // infinite y gives 0 * inf = NaN, and the sample becomes 0 instead of dry.
        const __m256 v = _mm256_and_ps (mixed, finiteMask8 (mixed));
        _mm256_storeu_ps (y + i, v);
        peak = _mm256_max_ps (absolute8 (v), peak);
    }
    return std::max (largestLane8 (peak), portable::crossfadeSanitiseAndPeak (y + i, dry + i, b, n - i));
}

[[gnu::target ("avx")]] double energyOfAvx (const float* x, int n) noexcept
{
    Sums sums { _mm256_setzero_pd() };
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        sums.addSquares (x + i);
        // The first four samples must be added before these; the order of additions affects the
        // rounding.
        sums.addSquares (x + i + 4);
    }
    // A remaining group of four goes into the same lanes before they are totalled. Handing the
    // tail to portable::energyOf would sum it separately and could change the last bits. With n =
    // 14, eight samples take the loop, four this branch and two the serial loop.
    if (i + 4 <= n)
    {
        sums.addSquares (x + i);
        i += 4;
    }
    double sum = sums.total();
    for (; i < n; ++i)
        sum += (double) x[i] * x[i];
    return sum;
}

[[gnu::target ("avx")]] PeakAndEnergy peakAndEnergyOfAvx (const float* x, int n) noexcept
{
    __m256 peak = _mm256_setzero_ps();
    Sums sums { _mm256_setzero_pd() };
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        peak = _mm256_max_ps (absolute8 (_mm256_loadu_ps (x + i)), peak);
        // Unlike the peak, the energy does not pass over NaN: one NaN sample makes the whole sum
        // NaN.
        sums.addSquares (x + i);
        sums.addSquares (x + i + 4);
    }
    float largest = largestLane8 (peak);
    if (i + 4 <= n)
    {
        largest = std::max (largest, portable::peakOf (x + i, 4));
        sums.addSquares (x + i);
        i += 4;
    }
    PeakAndEnergy result { largest, sums.total() };
    for (; i < n; ++i)
    {
        // std::max keeps its first argument when the comparison with a NaN fails, so result.peak
        // must come first.
        result.peak = std::max (result.peak, std::abs (x[i]));
        result.energy += (double) x[i] * x[i];
    }
    return result;
}

[[gnu::target ("avx")]] PeakAndEnergy sanitiseWithEnergyAvx (float* x, int n) noexcept
{
    __m256 peak = _mm256_setzero_ps();
    Sums sums { _mm256_setzero_pd() };
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 raw = _mm256_loadu_ps (x + i);
        const __m256 v = _mm256_and_ps (raw, finiteMask8 (raw));
        _mm256_storeu_ps (x + i, v);
        peak = _mm256_max_ps (absolute8 (v), peak);
        // Squares the masked values, not raw, so a non-finite sample adds 0 to the energy.
        sums.addSquares (_mm256_castps256_ps128 (v));
        sums.addSquares (_mm256_extractf128_ps (v, 1));
    }
    float largest = largestLane8 (peak);
    if (i + 4 <= n)
    {
        // Must run before addSquares, which reads these four samples back from x after they were
        // cleaned in place.
        largest = std::max (largest, portable::sanitiseAndPeak (x + i, 4));
        sums.addSquares (x + i);
        i += 4;
    }
    PeakAndEnergy result { largest, sums.total() };
    for (; i < n; ++i)
    {
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
        result.peak = std::max (result.peak, std::abs (x[i]));
        result.energy += (double) x[i] * x[i];
    }
    return result;
}

[[gnu::target ("avx")]] MeasuredAndSanitised measureThenSanitiseAvx (float* x, int n) noexcept
{
    __m256 peak = _mm256_setzero_ps(), sanitisedPeak = _mm256_setzero_ps();
    Sums sums { _mm256_setzero_pd() };
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 raw = _mm256_loadu_ps (x + i);
        // Peak and energy are taken from raw before the store below overwrites the samples. For
        // 0.5, NaN and infinity the result is an infinite peak, a NaN energy and a sanitised peak
        // of 0.5.
        peak = _mm256_max_ps (absolute8 (raw), peak);
        sums.addSquares (_mm256_castps256_ps128 (raw));
        sums.addSquares (_mm256_extractf128_ps (raw, 1));
        const __m256 v = _mm256_and_ps (raw, finiteMask8 (raw));
        _mm256_storeu_ps (x + i, v);
        sanitisedPeak = _mm256_max_ps (absolute8 (v), sanitisedPeak);
    }
    float largest = largestLane8 (peak), largestSanitised = largestLane8 (sanitisedPeak);
    if (i + 4 <= n)
    {
        // The order is the reverse of sanitiseWithEnergyAvx: peak and squares first, since
        // sanitiseAndPeak then changes the four samples in memory.
        largest = std::max (largest, portable::peakOf (x + i, 4));
        sums.addSquares (x + i);
        largestSanitised = std::max (largestSanitised, portable::sanitiseAndPeak (x + i, 4));
        i += 4;
    }
    MeasuredAndSanitised result { largest, sums.total(), largestSanitised };
    for (; i < n; ++i)
    {
        result.peak = std::max (result.peak, std::abs (x[i]));
        result.energy += (double) x[i] * x[i];
        // Only after the two measurements above may the sample be replaced.
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
        result.sanitisedPeak = std::max (result.sanitisedPeak, std::abs (x[i]));
    }
    return result;
}
} // namespace

 // Picks a function and leaves the arguments to the call site: VANTOR_CHOOSE (peakOf) (x, n)
 // becomes return (cpuHasAvx ? peakOfAvx : portable::peakOf) (x, n). Both forms therefore need the
 // same signature, and a new kernel needs its Avx twin under exactly that name.
 #define VANTOR_CHOOSE(call) return (cpuHasAvx ? call##Avx : portable::call)
#else
 // Without the AVX section neither cpuHasAvx nor the Avx functions exist, so the macro must not
 // name them.
 #define VANTOR_CHOOSE(call) return (portable::call)
#endif

float sanitiseAndPeak (float* x, int n) noexcept { VANTOR_CHOOSE (sanitiseAndPeak) (x, n); }
bool isExactlySilent (const float* x, int n) noexcept { VANTOR_CHOOSE (isExactlySilent) (x, n); }
float peakOf (const float* x, int n) noexcept { VANTOR_CHOOSE (peakOf) (x, n); }
float crossfadeSanitiseAndPeak (float* y, const float* dry, float b, int n) noexcept
{
    VANTOR_CHOOSE (crossfadeSanitiseAndPeak) (y, dry, b, n);
}
double energyOf (const float* x, int n) noexcept { VANTOR_CHOOSE (energyOf) (x, n); }
PeakAndEnergy peakAndEnergyOf (const float* x, int n) noexcept { VANTOR_CHOOSE (peakAndEnergyOf) (x, n); }
PeakAndEnergy sanitiseWithEnergy (float* x, int n) noexcept { VANTOR_CHOOSE (sanitiseWithEnergy) (x, n); }
MeasuredAndSanitised measureThenSanitise (float* x, int n) noexcept { VANTOR_CHOOSE (measureThenSanitise) (x, n); }
} // namespace vantor::chunk
