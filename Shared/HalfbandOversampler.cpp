/*
 * Designs a 2x halfband filter and applies it to audio as sums of products, in AVX where the
 * processor has it and in SSE otherwise. The HalfbandOversampler constructor computes the taps;
 * the quad and span classes copy them from a temporary instance, so they share one design.
 * halfbandSums forms an output from the current sample and the numTaps - 1 before it, so the span
 * classes keep past samples in front of each span. A HalfbandSpanPair span is filtered first and
 * then closed with endSpan, which moves that history on.
 */
#include "Shared/HalfbandOversampler.h"

#include <algorithm>
#include <immintrin.h>
#include <cmath>
#include <numbers>

namespace vantor::dsp
{
namespace
{
// Shape of the Kaiser window: a larger value lowers the stopband ripple but widens the transition
// band. Every tap depends on it, though their sum stays 0.5.
constexpr double kaiserBeta = 8.96;

/** Modified Bessel function of order 0 by its power series, 47 terms after the leading 1. */
double besselI0 (double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 47; ++k)
    {
        // Term k is the previous term times (x / 2k)^2, so no power or factorial is computed on
        // its own. For x = 2 the terms run 1, 1, 0.25, ..., and the sum tends to about 2.28.
        const double ratio = x / (2.0 * k);
        term *= ratio * ratio;
        sum += term;
    }
    return sum;
}
} // namespace

HalfbandOversampler::HalfbandOversampler() noexcept
{
    // Only the odd offsets carry coefficients; the centre tap 0.5 is applied as the plain stream.
    std::array<double, numTaps> h {};
    const double norm = besselI0 (kaiserBeta);
    double sum = 0.0;
    for (int j = 0; j < numTaps; ++j)
    {
        // Offset from the centre tap in samples of the doubled rate: j = 0 gives -47, j = 23 gives
        // -1, j = 24 gives 1. It is odd and so never 0, and the division by pi i below needs no
        // special case.
        const double i = 2.0 * j - 47.0;
        const double x = i / 47.0;
        // The max keeps a rounding error from handing sqrt a negative number. At x = +-1 the
        // window falls to 1 / norm, not to 0.
        const double window = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - x * x))) / norm;
        h[(size_t) j] = std::sin (std::numbers::pi * i / 2.0) / (std::numbers::pi * i) * window;
        sum += h[(size_t) j];
    }
    // The taps are scaled to sum to 0.5, matching the centre tap: a constant input then passes at
    // gain 1, while at the top frequency of the doubled rate the two halves cancel.
    for (int j = 0; j < numTaps; ++j)
        taps[(size_t) j] = (float) (0.5 * h[(size_t) j] / sum);
}

void HalfbandOversampler::reset() noexcept
{
    // Delay lines and positions go back together, so the next sample is filtered as if silence had
    // come before it. The taps are kept.
    upRing.fill (0.0f);
    downRingA.fill (0.0f);
    downRingB.fill (0.0f);
    upIndex = 0;
    downIndex = 0;
}

HalfbandQuad::HalfbandQuad() noexcept
{
    // Needed only for its taps. Each one is repeated across a whole entry, so that all lanes are
    // multiplied by the same coefficient.
    const HalfbandOversampler design;
    for (int j = 0; j < numTaps; ++j)
        splatTaps[(size_t) j].fill (design.getTaps()[(size_t) j]);
}

void HalfbandQuad::reset() noexcept
{
    for (auto& entry : ring)
        entry.fill (0.0f);
    newest = 0;
}

namespace
{
constexpr int numTaps = HalfbandOversampler::numTaps;

/** Sixty-four outputs as eight vectors of eight, each tap broadcast once and applied to all eight. The
    eight sums are named locals: kept in an array, they are stored to the stack at every tap. */
template <HalfbandStore store>
__attribute__ ((target ("avx"))) inline __m256 finishAvx (__m256 sum, const float* plain) noexcept
{
    // Chosen at compile time: only plusHalfPlain reads plain, so the other two variants put no
    // demand on what it points to.
    if constexpr (store == HalfbandStore::doubled)
        return _mm256_mul_ps (_mm256_set1_ps (2.0f), sum);
    else if constexpr (store == HalfbandStore::plusHalfPlain)
        return _mm256_add_ps (sum, _mm256_mul_ps (_mm256_set1_ps (0.5f), _mm256_loadu_ps (plain)));
    else
        return sum;
}

template <HalfbandStore store>
inline __m128 finishSse (__m128 sum, const float* plain) noexcept
{
    // The taps sum to 0.5, so doubling gives an interpolated stream unity gain; plusHalfPlain
    // instead adds the centre tap's share.
    if constexpr (store == HalfbandStore::doubled)
        return _mm_mul_ps (_mm_set1_ps (2.0f), sum);
    else if constexpr (store == HalfbandStore::plusHalfPlain)
        return _mm_add_ps (sum, _mm_mul_ps (_mm_set1_ps (0.5f), _mm_loadu_ps (plain)));
    else
        return sum;
}

template <HalfbandStore store>
__attribute__ ((target ("avx"))) inline void sixtyFourAvx (const float* taps, const float* x, float* out, const float* plain) noexcept
{
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
#pragma GCC unroll 8
    for (int j = 0; j < numTaps; ++j)
    {
        const __m256 tap = _mm256_broadcast_ss (taps + j);
        // Moving the window back one sample per tap makes out[i] the sum of taps[j] * x[i - j].
        // The numTaps - 1 samples before x must therefore be readable.
        const float* at = x - j;
        s0 = _mm256_add_ps (s0, _mm256_mul_ps (tap, _mm256_loadu_ps (at)));
        s1 = _mm256_add_ps (s1, _mm256_mul_ps (tap, _mm256_loadu_ps (at + 8)));
        s2 = _mm256_add_ps (s2, _mm256_mul_ps (tap, _mm256_loadu_ps (at + 16)));
        s3 = _mm256_add_ps (s3, _mm256_mul_ps (tap, _mm256_loadu_ps (at + 24)));
        s4 = _mm256_add_ps (s4, _mm256_mul_ps (tap, _mm256_loadu_ps (at + 32)));
        s5 = _mm256_add_ps (s5, _mm256_mul_ps (tap, _mm256_loadu_ps (at + 40)));
        s6 = _mm256_add_ps (s6, _mm256_mul_ps (tap, _mm256_loadu_ps (at + 48)));
        s7 = _mm256_add_ps (s7, _mm256_mul_ps (tap, _mm256_loadu_ps (at + 56)));
    }
    _mm256_storeu_ps (out, finishAvx<store> (s0, plain));
    _mm256_storeu_ps (out + 8, finishAvx<store> (s1, plain + 8));
    _mm256_storeu_ps (out + 16, finishAvx<store> (s2, plain + 16));
    _mm256_storeu_ps (out + 24, finishAvx<store> (s3, plain + 24));
    _mm256_storeu_ps (out + 32, finishAvx<store> (s4, plain + 32));
    _mm256_storeu_ps (out + 40, finishAvx<store> (s5, plain + 40));
    _mm256_storeu_ps (out + 48, finishAvx<store> (s6, plain + 48));
    _mm256_storeu_ps (out + 56, finishAvx<store> (s7, plain + 56));
}

/** Eight outputs. */
template <HalfbandStore store>
__attribute__ ((target ("avx"))) inline void eightAvx (const float* taps, const float* x, float* out, const float* plain) noexcept
{
    __m256 s = _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int j = 0; j < numTaps; ++j)
        s = _mm256_add_ps (s, _mm256_mul_ps (_mm256_broadcast_ss (taps + j), _mm256_loadu_ps (x - j)));
    _mm256_storeu_ps (out, finishAvx<store> (s, plain));
}

template <HalfbandStore store>
__attribute__ ((target ("avx"))) void runAvx (const float* taps, const float* x, float* out, int count, const float* plain) noexcept
{
    // The last step is not cut short: count = 70 takes one block of 64 and one eight at i = 64,
    // which writes out[64] to out[71]. Outputs and inputs need room up to the next multiple of
    // eight.
    int i = 0;
    for (; i + 64 <= count; i += 64)
        sixtyFourAvx<store> (taps, x + i, out + i, plain + i);
    for (; i < count; i += 8)
        eightAvx<store> (taps, x + i, out + i, plain + i);
    // Clears the upper register halves, so that SSE code running afterwards pays no transition
    // penalty.
    _mm256_zeroupper();
}

/** The same in SSE2: thirty-two outputs as eight vectors of four, and four. */
template <HalfbandStore store>
inline void thirtyTwoSse (const float* taps, const float* x, float* out, const float* plain) noexcept
{
    __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
#pragma GCC unroll 2
    for (int j = 0; j < numTaps; ++j)
    {
        const __m128 tap = _mm_set1_ps (taps[j]);
        const float* at = x - j;
        s0 = _mm_add_ps (s0, _mm_mul_ps (tap, _mm_loadu_ps (at)));
        s1 = _mm_add_ps (s1, _mm_mul_ps (tap, _mm_loadu_ps (at + 4)));
        s2 = _mm_add_ps (s2, _mm_mul_ps (tap, _mm_loadu_ps (at + 8)));
        s3 = _mm_add_ps (s3, _mm_mul_ps (tap, _mm_loadu_ps (at + 12)));
        s4 = _mm_add_ps (s4, _mm_mul_ps (tap, _mm_loadu_ps (at + 16)));
        s5 = _mm_add_ps (s5, _mm_mul_ps (tap, _mm_loadu_ps (at + 20)));
        s6 = _mm_add_ps (s6, _mm_mul_ps (tap, _mm_loadu_ps (at + 24)));
        s7 = _mm_add_ps (s7, _mm_mul_ps (tap, _mm_loadu_ps (at + 28)));
    }
    _mm_storeu_ps (out, finishSse<store> (s0, plain));
    _mm_storeu_ps (out + 4, finishSse<store> (s1, plain + 4));
    _mm_storeu_ps (out + 8, finishSse<store> (s2, plain + 8));
    _mm_storeu_ps (out + 12, finishSse<store> (s3, plain + 12));
    _mm_storeu_ps (out + 16, finishSse<store> (s4, plain + 16));
    _mm_storeu_ps (out + 20, finishSse<store> (s5, plain + 20));
    _mm_storeu_ps (out + 24, finishSse<store> (s6, plain + 24));
    _mm_storeu_ps (out + 28, finishSse<store> (s7, plain + 28));
}

template <HalfbandStore store>
inline void fourSse (const float* taps, const float* x, float* out, const float* plain) noexcept
{
    __m128 s = _mm_setzero_ps();
#pragma GCC unroll 8
    for (int j = 0; j < numTaps; ++j)
        s = _mm_add_ps (s, _mm_mul_ps (_mm_set1_ps (taps[j]), _mm_loadu_ps (x - j)));
    _mm_storeu_ps (out, finishSse<store> (s, plain));
}

template <HalfbandStore store>
void runSse (const float* taps, const float* x, float* out, int count, const float* plain) noexcept
{
    // Rounds up to a multiple of four: count = 33 writes up to out[35], where the AVX path writes
    // up to out[39]. Buffers must allow for the wider path, since the processor decides which one
    // runs.
    int i = 0;
    for (; i + 32 <= count; i += 32)
        thirtyTwoSse<store> (taps, x + i, out + i, plain + i);
    for (; i < count; i += 4)
        fourSse<store> (taps, x + i, out + i, plain + i);
}

// Set during static initialisation; until then it reads false, which selects the SSE path.
const bool processorHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
} // namespace

void halfbandSums (const float* taps, const float* x, float* out, int count, bool allowAvx) noexcept
{
    if (count <= 0)
        return;
    if (allowAvx && processorHasAvx)
        runAvx<HalfbandStore::sum> (taps, x, out, count, x);
    else
        runSse<HalfbandStore::sum> (taps, x, out, count, x);
}

void halfbandSums (const float* taps, const float* x, float* out, int count, HalfbandStore store, const float* plain) noexcept
{
    if (count <= 0)
        return;
    switch (store)
    {
        case HalfbandStore::doubled:
            // x stands in for plain, which this variant does not read, so callers may pass nullptr
            // and the pointer stepping still starts from a real buffer.
            processorHasAvx ? runAvx<HalfbandStore::doubled> (taps, x, out, count, x) : runSse<HalfbandStore::doubled> (taps, x, out, count, x);
            break;
        case HalfbandStore::plusHalfPlain:
            processorHasAvx ? runAvx<HalfbandStore::plusHalfPlain> (taps, x, out, count, plain)
                            : runSse<HalfbandStore::plusHalfPlain> (taps, x, out, count, plain);
            break;
        case HalfbandStore::sum:
            halfbandSums (taps, x, out, count);
            break;
    }
}

HalfbandSpanPair::HalfbandSpanPair() noexcept
{
    const HalfbandOversampler design;
    taps = design.getTaps();
}

void HalfbandSpanPair::reset() noexcept
{
    for (auto* histories : { &up, &downA, &downB })
        for (auto& h : *histories)
            h.fill (0.0f);
    // Sample 0 of a span sits at offset, with past samples of history before it.
    offset = past;
}

void HalfbandSpanPair::upsample (int channels, int from, int to) noexcept
{
    // The inputs must already be in up from offset + from. Values written beyond `to` by the
    // rounded-up count are provisional, so parts of a span have to be run in ascending order.
    for (size_t c = 0; c < (size_t) channels; ++c)
        halfbandSums (taps.data(), up[c].data() + offset + from, firsts[c].data() + from, to - from, HalfbandStore::doubled, nullptr);
}

void HalfbandSpanPair::downsample (int channels, int from, int to, float* const* out) noexcept
{
    // downA goes through the taps, while downB, read downDelay samples earlier, supplies the
    // centre tap at one half.
    for (size_t c = 0; c < (size_t) channels; ++c)
        halfbandSums (taps.data(), downA[c].data() + offset + from, out[c] + from, to - from, HalfbandStore::plusHalfPlain,
                      downB[c].data() + offset + from - HalfbandOversampler::downDelay);
}

void HalfbandSpanPair::forgetThrough (int i) noexcept
{
    // Sample i itself is cleared too, so outputs from i + 1 on see silence in place of everything
    // up to i.
    for (auto* histories : { &up, &downA, &downB })
        for (auto& h : *histories)
            std::fill (h.data() + offset - past, h.data() + offset + i + 1, 0.0f);
}

void HalfbandSpanPair::endSpan (int n) noexcept
{
    offset += n;
    // While another span of maxSpan plus the slack still fits, only the offset moves. The history
    // is copied to the front just when the room runs out, which spares a copy per span.
    if (offset + maxSpan + slack <= length)
        return;
    for (auto* histories : { &up, &downA, &downB })
        for (auto& h : *histories)
            std::copy_n (h.data() + offset - past, past, h.data()); // forward: the source starts later
    offset = past;
}

SpanUpsamplerPair::SpanUpsamplerPair() noexcept
{
    const HalfbandOversampler design;
    for (int j = 0; j < HalfbandOversampler::numTaps; ++j)
        splatTaps[(size_t) j].fill (design.getTaps()[(size_t) j]);
}

void SpanUpsamplerPair::reset() noexcept
{
    for (auto& channel : history)
        channel.fill (0.0f);
}

void SpanUpsamplerPair::run (const float* left, const float* right, int from, int to) noexcept
{
    // An empty range leaves the history untouched.
    const int count = to - from;
    if (count <= 0)
        return;
    for (size_t c = 0; c < 2; ++c)
    {
        float* h = history[c].data();
        // New samples go directly behind the carried history, so the taps read across the join
        // without a wrap.
        std::copy_n ((c == 0 ? left : right) + from, count, h + past);
        for (int k = 0; k < count; k += lanes)
        {
            // lane l: the sum over j of taps[j] times the input j samples before sample k + l
            const float* newest = h + past + k;
            __m128 total = _mm_setzero_ps();
#pragma GCC unroll 8
            for (int j = 0; j < HalfbandOversampler::numTaps; ++j)
                total = _mm_add_ps (total, _mm_mul_ps (_mm_load_ps (splatTaps[(size_t) j].data()), _mm_loadu_ps (newest - j)));
            // Whole vectors are stored, so firsts needs room for the lanes beyond `to` when count
            // is not a multiple of lanes.
            _mm_storeu_ps (firsts[c].data() + from + k, _mm_mul_ps (_mm_set1_ps (2.0f), total));
        }
        // The second stream is the input itself, delayed by upDelay to line up with the filtered
        // one. It must be taken before the history is shifted below.
        std::copy_n (h + past - HalfbandOversampler::upDelay, count, seconds[c].data() + from);
        // Keeps the newest past samples, also when count is smaller than past: the remaining older
        // ones just move down by count.
        std::copy_n (h + count, past, h); // std::copy_n runs forward: the source starts later
    }
}

void resetOversamplerSet (OversamplerSet& set) noexcept
{
    set.upLeft.reset();
    set.upRight.reset();
    set.downLeft.reset();
    set.downRight.reset();
}

void resetOversamplerPair (KeyOversamplerPair& pair) noexcept
{
    // Filter history, held values and phase are reset together, so nothing from before the reset
    // carries over into the next run.
    pair.up.reset();
    for (auto& channel : pair.values)
        channel.fill (0.0f);
    pair.phase = 0;
}
} // namespace vantor::dsp
