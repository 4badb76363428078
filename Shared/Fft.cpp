#include "Shared/Fft.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VANTOR_FFT_WIDE 1
#endif

namespace vantor
{
bool Fft::setOrder (int newOrder)
{
    if (newOrder < minOrder || newOrder > maxOrder)
        return false;

    const int newSize = 1 << newOrder;
    std::vector<std::complex<double>> newTwiddles;
    std::vector<int> newBitReverse;
    try
    {
        newTwiddles.resize ((size_t) newSize - 1);
        newBitReverse.resize ((size_t) newSize);
    }
    catch (const std::bad_alloc&)
    {
        return false; // the previous size stays usable
    }

    // The whole-size table first, then every shorter stage takes every (N / 2h)-th entry of it, so
    // each stage uses exactly the values a strided walk over the one table would.
    auto* full = newTwiddles.data() + newSize / 2 - 1;
    for (int j = 0; j < newSize / 2; ++j)
    {
        const double angle = -2.0 * std::numbers::pi * j / newSize;
        full[j] = { std::cos (angle), std::sin (angle) };
    }
    for (int half = 1; half < newSize / 2; half <<= 1)
    {
        const int stride = newSize / (2 * half);
        for (int k = 0; k < half; ++k)
            newTwiddles[(size_t) (half - 1 + k)] = full[k * stride];
    }
    std::vector<double> newRadix4;
    try
    {
        size_t entries = 0;
        for (int half = 2; 4 * half <= newSize; half <<= 2)
            entries += (size_t) half * 12;
        newRadix4.resize (entries);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    {
        double* out = newRadix4.data();
        for (int half = 2; 4 * half <= newSize; half <<= 2)
            for (int k = 0; k < half; ++k)
                for (int power = 1; power <= 3; ++power)
                {
                    // v^2 is the span-h stage's own twiddle; v and v^3 are exact angles too.
                    const double angle = -std::numbers::pi * power * k / (2.0 * half);
                    const double re = power == 2 ? newTwiddles[(size_t) (half - 1 + k)].real() : std::cos (angle);
                    const double im = power == 2 ? newTwiddles[(size_t) (half - 1 + k)].imag() : std::sin (angle);
                    *out++ = re;
                    *out++ = re;
                    *out++ = im;
                    *out++ = im;
                }
    }
    for (int j = 0; j < newSize; ++j)
    {
        int reversed = 0;
        for (int bit = 0; bit < newOrder; ++bit)
            reversed |= ((j >> bit) & 1) << (newOrder - 1 - bit);
        newBitReverse[(size_t) j] = reversed;
    }

    stageTwiddles = std::move (newTwiddles);
    radix4Twiddles = std::move (newRadix4);
    bitReverse = std::move (newBitReverse);
    order = newOrder;
    size = newSize;
    return true;
}

namespace
{
template <bool inverse>
inline void butterfly (double* lower, double* upper, const double* w) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    // One complex value per register; the same products and sums as the scalar form below, so
    // both give identical results.
    const __m128d twiddle = _mm_loadu_pd (w);
    const __m128d wr = _mm_unpacklo_pd (twiddle, twiddle);
    __m128d wi = _mm_unpackhi_pd (twiddle, twiddle);
    if constexpr (inverse)
        wi = _mm_xor_pd (wi, _mm_set1_pd (-0.0));
    const __m128d u = _mm_loadu_pd (upper);
    const __m128d swapped = _mm_shuffle_pd (u, u, 1);
    const __m128d cross = _mm_xor_pd (_mm_mul_pd (wi, swapped), _mm_set_pd (0.0, -0.0));
    const __m128d t = _mm_add_pd (_mm_mul_pd (wr, u), cross);
    const __m128d l = _mm_loadu_pd (lower);
    _mm_storeu_pd (upper, _mm_sub_pd (l, t));
    _mm_storeu_pd (lower, _mm_add_pd (l, t));
#else
    const double wr = w[0];
    const double wi = inverse ? -w[1] : w[1];
    const double ur = upper[0], ui = upper[1];
    const double tr = wr * ur - wi * ui;
    const double ti = wr * ui + wi * ur;
    const double lr = lower[0], li = lower[1];
    upper[0] = lr - tr;
    upper[1] = li - ti;
    lower[0] = lr + tr;
    lower[1] = li + ti;
#endif
}
} // namespace

#if defined(VANTOR_FFT_WIDE)
namespace
{
/** Whether the radix-4 passes may take two butterflies at once in AVX registers (read once, when the
    library loads). */
const bool wideRadix4 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

#define VANTOR_FFT_AVX __attribute__ ((target ("avx"), always_inline)) inline

// The twiddle of k in the low half and that of k + 1 (the next 12 values) in the high half.
VANTOR_FFT_AVX __m256d twiddlePair (const double* w, int at) noexcept
{
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (w + at)), _mm_loadu_pd (w + 12 + at), 1);
}

template <bool inverse>
VANTOR_FFT_AVX __m256d productPair (__m256d re, __m256d im, __m256d u) noexcept
{
    if constexpr (inverse)
        im = _mm256_xor_pd (im, _mm256_set1_pd (-0.0));
    const __m256d cross = _mm256_xor_pd (_mm256_mul_pd (im, _mm256_shuffle_pd (u, u, 5)), _mm256_set_pd (0.0, -0.0, 0.0, -0.0));
    return _mm256_add_pd (_mm256_mul_pd (re, u), cross);
}

/** Fft::runRadix4 with the butterflies of k and k + 1 side by side, one complex value per half of a
    register: the same products and sums for every value, so the results are identical. */
template <bool inverse>
__attribute__ ((target ("avx"), noinline)) void radix4Wide (double* values, int size, int half, const double* twiddles) noexcept
{
    // Forward: -i s3 = (im, -re); inverse: +i s3 = (-im, re).
    const __m256d turn = inverse ? _mm256_set_pd (0.0, -0.0, 0.0, -0.0) : _mm256_set_pd (-0.0, 0.0, -0.0, 0.0);
    for (int start = 0; start < size; start += 4 * half)
    {
        double* a = values + 2 * start;
        double* b = a + 2 * half;
        double* c = b + 2 * half;
        double* d = c + 2 * half;
        const double* w = twiddles;
        for (int k = 0; k < half; k += 2, w += 24)
        {
            const __m256d x0 = _mm256_loadu_pd (a + 2 * k);
            const __m256d p = productPair<inverse> (twiddlePair (w, 4), twiddlePair (w, 6), _mm256_loadu_pd (b + 2 * k));
            const __m256d q = productPair<inverse> (twiddlePair (w, 0), twiddlePair (w, 2), _mm256_loadu_pd (c + 2 * k));
            const __m256d r = productPair<inverse> (twiddlePair (w, 8), twiddlePair (w, 10), _mm256_loadu_pd (d + 2 * k));
            const __m256d s0 = _mm256_add_pd (x0, p), s1 = _mm256_sub_pd (x0, p);
            const __m256d s2 = _mm256_add_pd (q, r), s3 = _mm256_sub_pd (q, r);
            const __m256d turned = _mm256_xor_pd (_mm256_shuffle_pd (s3, s3, 5), turn);
            _mm256_storeu_pd (a + 2 * k, _mm256_add_pd (s0, s2));
            _mm256_storeu_pd (c + 2 * k, _mm256_sub_pd (s0, s2));
            _mm256_storeu_pd (b + 2 * k, _mm256_add_pd (s1, turned));
            _mm256_storeu_pd (d + 2 * k, _mm256_sub_pd (s1, turned));
        }
    }
}

/** butterfly() of span one for blocks b .. b + 2 pairs - 1 (each its lower value, then its upper one),
    two blocks at a time with the stage's one twiddle. */
template <bool inverse>
__attribute__ ((target ("avx"), noinline)) void singlesWide (double* values, const double* w, int pairs) noexcept
{
    const __m256d wr = _mm256_set1_pd (w[0]);
    const __m256d wi = _mm256_set1_pd (inverse ? -w[1] : w[1]);
    for (int i = 0; i < pairs; ++i, values += 8)
    {
        const __m256d first = _mm256_loadu_pd (values), second = _mm256_loadu_pd (values + 4);
        const __m256d l = _mm256_permute2f128_pd (first, second, 0x20), u = _mm256_permute2f128_pd (first, second, 0x31);
        const __m256d cross = _mm256_xor_pd (_mm256_mul_pd (wi, _mm256_shuffle_pd (u, u, 5)), _mm256_set_pd (0.0, -0.0, 0.0, -0.0));
        const __m256d t = _mm256_add_pd (_mm256_mul_pd (wr, u), cross);
        const __m256d lower = _mm256_add_pd (l, t), upper = _mm256_sub_pd (l, t);
        _mm256_storeu_pd (values, _mm256_permute2f128_pd (lower, upper, 0x20));
        _mm256_storeu_pd (values + 4, _mm256_permute2f128_pd (lower, upper, 0x31));
    }
}

/** butterfly() for spans k .. k + 2 pairs - 1 of one stage, two at a time (k and k + 1 side by side). */
template <bool inverse>
VANTOR_FFT_AVX void butterflyPairs (double* lower, double* upper, const double* w, int pairs) noexcept
{
    for (int i = 0; i < pairs; ++i, lower += 4, upper += 4, w += 4)
    {
        const __m256d twiddle = _mm256_loadu_pd (w);
        const __m256d wr = _mm256_unpacklo_pd (twiddle, twiddle);
        __m256d wi = _mm256_unpackhi_pd (twiddle, twiddle);
        if constexpr (inverse)
            wi = _mm256_xor_pd (wi, _mm256_set1_pd (-0.0));
        const __m256d u = _mm256_loadu_pd (upper);
        const __m256d cross = _mm256_xor_pd (_mm256_mul_pd (wi, _mm256_shuffle_pd (u, u, 5)), _mm256_set_pd (0.0, -0.0, 0.0, -0.0));
        const __m256d t = _mm256_add_pd (_mm256_mul_pd (wr, u), cross);
        const __m256d l = _mm256_loadu_pd (lower);
        _mm256_storeu_pd (upper, _mm256_sub_pd (l, t));
        _mm256_storeu_pd (lower, _mm256_add_pd (l, t));
    }
}

template <bool inverse>
__attribute__ ((target ("avx"), noinline)) void butterfliesWide (double* lower, double* upper, const double* w, int pairs) noexcept
{
    butterflyPairs<inverse> (lower, upper, w, pairs);
}

/** Whole blocks of a stage of span half (at least two) from values on, in one call: a short span's
    block holds too few butterflies to be worth a call of its own. */
template <bool inverse>
__attribute__ ((target ("avx"), noinline)) void blocksWide (double* values, const double* w, int half, int blocks) noexcept
{
    for (int b = 0; b < blocks; ++b, values += 4 * half)
        butterflyPairs<inverse> (values, values + 2 * half, w, half / 2);
}
#undef VANTOR_FFT_AVX
} // namespace
#endif

template <bool inverse>
void Fft::runRadix4 (std::complex<double>* data, int half, const double* twiddles) const noexcept
{
#if defined(VANTOR_FFT_WIDE)
    // Spans of at least two butterflies (every radix-4 pass: h = 2, 8, 32, ...).
    if (wideRadix4)
        return radix4Wide<inverse> (reinterpret_cast<double*> (data), size, half, twiddles);
#endif
#if defined(__SSE2__) || defined(_M_X64)
    // Spans h and 2h in one radix-4 butterfly: three twiddle products instead of four, and the
    // quarter turn between the two lower outputs is a swap and a sign.
    auto* values = reinterpret_cast<double*> (data);
    const __m128d negateLow = _mm_set_pd (0.0, -0.0);
    const __m128d negateHigh = _mm_set_pd (-0.0, 0.0);
    auto product = [negateLow] (__m128d re, __m128d im, __m128d u) noexcept {
        if constexpr (inverse)
            im = _mm_xor_pd (im, _mm_set1_pd (-0.0));
        const __m128d cross = _mm_xor_pd (_mm_mul_pd (im, _mm_shuffle_pd (u, u, 1)), negateLow);
        return _mm_add_pd (_mm_mul_pd (re, u), cross);
    };
    for (int start = 0; start < size; start += 4 * half)
    {
        double* a = values + 2 * start;
        double* b = a + 2 * half;
        double* c = b + 2 * half;
        double* d = c + 2 * half;
        const double* w = twiddles;
        for (int k = 0; k < half; ++k, w += 12)
        {
            const __m128d x0 = _mm_loadu_pd (a + 2 * k);
            const __m128d p = product (_mm_loadu_pd (w + 4), _mm_loadu_pd (w + 6), _mm_loadu_pd (b + 2 * k));
            const __m128d q = product (_mm_loadu_pd (w), _mm_loadu_pd (w + 2), _mm_loadu_pd (c + 2 * k));
            const __m128d r = product (_mm_loadu_pd (w + 8), _mm_loadu_pd (w + 10), _mm_loadu_pd (d + 2 * k));
            const __m128d s0 = _mm_add_pd (x0, p), s1 = _mm_sub_pd (x0, p);
            const __m128d s2 = _mm_add_pd (q, r), s3 = _mm_sub_pd (q, r);
            // Forward: -i s3 = (im, -re); inverse: +i s3 = (-im, re).
            const __m128d swapped = _mm_shuffle_pd (s3, s3, 1);
            const __m128d turned = _mm_xor_pd (swapped, inverse ? negateLow : negateHigh);
            _mm_storeu_pd (a + 2 * k, _mm_add_pd (s0, s2));
            _mm_storeu_pd (c + 2 * k, _mm_sub_pd (s0, s2));
            _mm_storeu_pd (b + 2 * k, _mm_add_pd (s1, turned));
            _mm_storeu_pd (d + 2 * k, _mm_sub_pd (s1, turned));
        }
    }
#else
    (void) twiddles;
    runStagePair<inverse> (data, half);
#endif
}

template <bool inverse>
void Fft::runStage (std::complex<double>* data, int half, int firstButterfly, int endButterfly) const noexcept
{
    // Interleaved (re, im) doubles; the plain products keep the library's inf/NaN-aware complex
    // multiply out of the loop, and the direction is a compile-time sign.
    auto* values = reinterpret_cast<double*> (data);
    const auto* w = reinterpret_cast<const double*> (stageTwiddles.data() + (half - 1));
    int next = firstButterfly;
#if defined(VANTOR_FFT_WIDE)
    if (wideRadix4 && half == 1 && endButterfly - next >= 2)
    {
        // Span one: a butterfly a block, all with the same twiddle; two blocks at a time.
        const int pairs = (endButterfly - next) / 2;
        singlesWide<inverse> (values + 4 * next, w, pairs);
        next += 2 * pairs;
    }
    if (wideRadix4 && half >= 2)
    {
        // The rest of a block begun, then the whole blocks in one call.
        const int blockEnd = std::min (endButterfly, (next + half - 1) / half * half);
        runBlocks<inverse> (values, w, half, next, blockEnd);
        next = blockEnd;
        const int blocks = (endButterfly - next) / half;
        blocksWide<inverse> (values + 4 * next, w, half, blocks);
        next += blocks * half;
    }
#endif
    runBlocks<inverse> (values, w, half, next, endButterfly);
}

template <bool inverse>
void Fft::runBlocks (double* values, const double* w, int half, int next, int endButterfly) const noexcept
{
    const int span = 2 * half;
    int block = next / half;
    int k0 = next - block * half;
    for (; next < endButterfly; ++block, k0 = 0)
    {
        const int k1 = std::min (half, k0 + (endButterfly - next));
        double* lower = values + 2 * (block * span);
        double* upper = lower + 2 * half;
        int k = k0;
#if defined(VANTOR_FFT_WIDE)
        if (wideRadix4 && k1 - k0 >= 2)
        {
            const int pairs = (k1 - k0) / 2;
            butterfliesWide<inverse> (lower + 2 * k, upper + 2 * k, w + 2 * k, pairs);
            k += 2 * pairs;
        }
#endif
        for (; k < k1; ++k)
            butterfly<inverse> (lower + 2 * k, upper + 2 * k, w + 2 * k);
        next += k1 - k0;
    }
}

void Fft::perform (std::complex<double>* data, bool inverse) const noexcept
{
    if (data == nullptr || size == 0)
        return;
    VANTOR_AVX_CHOSEN (performBody (data, inverse));
}

VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN void Fft::performBody (std::complex<double>* data, bool inverse) const noexcept
{

    const int* reverse = bitReverse.data();
    for (int i = 0; i < size; ++i)
    {
        const int j = reverse[i];
        if (i < j)
            std::swap (data[i], data[j]);
    }

    // The first stage's only twiddle is 1: the butterfly is a plain sum and difference.
    for (int i = 0; i < size; i += 2)
    {
        const auto a = data[i], b = data[i + 1];
        data[i] = { a.real() + b.real(), a.imag() + b.imag() };
        data[i + 1] = { a.real() - b.real(), a.imag() - b.imag() };
    }

    int half = 2;
    const double* twiddles = radix4Twiddles.data();
    for (; 4 * half <= size; half <<= 2)
    {
        if (inverse)
            runRadix4<true> (data, half, twiddles);
        else
            runRadix4<false> (data, half, twiddles);
        twiddles += 12 * half;
    }
    if (half < size)
    {
        if (inverse)
            runStage<true> (data, half, 0, size / 2);
        else
            runStage<false> (data, half, 0, size / 2);
    }
}

int Fft::performSlice (std::complex<double>* data, bool inverse, Slice& slice, int budget) const noexcept
{
    if (data == nullptr || size == 0 || slice.finished)
    {
        slice.finished = true;
        return 0;
    }

    int spent = 0;
    budget = std::max (1, budget);
    while (spent < budget && ! slice.finished)
    {
        if (slice.half == 0)
        {
            // Reordering touches memory at random: an entry costs as much as four butterflies.
            const int entries = std::max (spent == 0 ? 1 : 0, (budget - spent) / reorderUnits);
            if (entries == 0)
                break;
            const int end = (int) std::min<long long> (size, (long long) slice.reorderIndex + entries);
            for (int i = slice.reorderIndex; i < end; ++i)
            {
                const int j = bitReverse[(size_t) i];
                if (i < j)
                    std::swap (data[i], data[j]);
            }
            spent += reorderUnits * (end - slice.reorderIndex);
            slice.reorderIndex = end;
            if (end == size)
            {
                slice.half = 1;
                slice.butterfly = 0;
            }
            continue;
        }

        const int end = (int) std::min<long long> (size / 2, slice.butterfly + (long long) (budget - spent));
        if (inverse)
            runStage<true> (data, slice.half, slice.butterfly, end);
        else
            runStage<false> (data, slice.half, slice.butterfly, end);
        spent += end - slice.butterfly;
        slice.butterfly = end;
        if (end == size / 2)
        {
            slice.butterfly = 0;
            slice.half <<= 1;
            slice.finished = slice.half >= size;
        }
    }
    return spent;
}
} // namespace vantor
