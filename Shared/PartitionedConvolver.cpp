#include "Shared/PartitionedConvolver.h"
#include "Shared/AvxClone.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace vantor::dsp
{
namespace
{
constexpr int largestPartition = 65536;
constexpr int binsPerTask = 1024;

// Relative costs for the planner and the task layout, in radix-2 butterflies (first measured under
// callgrind on a double-precision transform; with the single-precision one the plan they pick for a
// 2.2 s stereo IR, 64/512/4096, still measured cheaper than every other plan tried).
constexpr double productCost = 0.2; // one complex multiply-add of a spectrum bin
constexpr double binMoveCost = 0.3;  // one bin unpacked or packed
constexpr int partitionsPerTask = 8;
// Laying tasks out over the blocks, the row and column transforms (vector butterflies, eight columns side
// by side, no gathers) count at half the estimate above: so weighted, the dearest block measured under
// callgrind for a 2.2 s stereo IR fell from 2200 to about 1800 instructions per frame. The planner keeps
// the estimate: its choice of levels for that IR is the same either way.
constexpr double layoutTransformWeight = 0.5;

int log2Of (int n) noexcept
{
    int order = 0;
    while ((1 << order) < n)
        ++order;
    return order;
}

double transformCost (int n) noexcept
{
    return n <= 1 ? 0.0 : 0.5 * n * log2Of (n);
}

int lastNonzero (const float* samples, int length) noexcept
{
    for (int i = length; i > 0; --i)
        if (samples[i - 1] != 0.0f)
            return i;
    return 0;
}

bool anyNonzero (const float* samples, int from, int to) noexcept
{
    for (int i = from; i < to; ++i)
        if (samples[i] != 0.0f)
            return true;
    return false;
}

// Four floats in one register, through the compiler's vector extension; loads and stores unaligned.
constexpr int lanes = 4;
typedef float Vector __attribute__ ((vector_size (16)));

inline Vector load (const float* p) noexcept
{
    Vector v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

inline void store (float* p, Vector v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}


template <int a, int b, int c, int d>
inline Vector pick (Vector x, Vector y) noexcept
{
    return __builtin_shufflevector (x, y, a, b, c, d);
}

// Eight floats in one AVX register, for a second build of the widest loops chosen when the processor has
// AVX: the same operations on every lane in the same order as the four-float loops, so the results are
// identical. Only code built for AVX uses this type (without AVX the compiler keeps it in memory); its
// helpers are always inlined there, so no call passes it across the ABI boundary the compiler warns of.
constexpr int wideLanes = 8;
typedef float Wide __attribute__ ((vector_size (32)));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename V>
struct UnalignedOf;
template <>
struct UnalignedOf<Vector>
{
    typedef float type __attribute__ ((vector_size (16), aligned (4), may_alias));
};
template <>
struct UnalignedOf<Wide>
{
    typedef float type __attribute__ ((vector_size (32), aligned (4), may_alias));
};

/** The vector of V at p, any alignment: read as *unaligned<V> (p). A pointer, not a value, so that no
    call returns an eight-float vector from code built without AVX. */
template <typename V>
[[gnu::always_inline]] inline const typename UnalignedOf<V>::type* unaligned (const float* p) noexcept
{
    return reinterpret_cast<const typename UnalignedOf<V>::type*> (p);
}

template <typename V>
[[gnu::always_inline]] inline void storeAs (float* p, const V& v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

#if defined(__GNUC__) && defined(__x86_64__)
#define WIDE_LOOP __attribute__ ((target ("avx")))
bool processorHasWideVectors() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx");
}
#else
#define WIDE_LOOP
bool processorHasWideVectors() noexcept
{
    return false;
}
#endif

bool wideVectorsAllowed = processorHasWideVectors();

/** Spans h from `from` down to `to` (each at least the width of V) of a forward pass, decimation in frequency. */
template <typename V>
[[gnu::always_inline]] inline void forwardSpans (const float* twiddleRe, const float* twiddleIm, int n, int from, int to, float* re,
                                                 float* im) noexcept
{
    constexpr int width = (int) (sizeof (V) / sizeof (float));
    for (int h = from; h >= to; h /= 2)
    {
        const float* wRe = twiddleRe + h;
        const float* wIm = twiddleIm + h;
        for (int s = 0; s < n; s += 2 * h)
            for (int j = 0; j < h; j += width)
            {
                float* aRe = re + s + j;
                float* aIm = im + s + j;
                const V xRe = *unaligned<V> (aRe), xIm = *unaligned<V> (aIm), yRe = *unaligned<V> (aRe + h), yIm = *unaligned<V> (aIm + h);
                const V cRe = *unaligned<V> (wRe + j), cIm = *unaligned<V> (wIm + j);
                storeAs (aRe, xRe + yRe);
                storeAs (aIm, xIm + yIm);
                const V dRe = xRe - yRe, dIm = xIm - yIm;
                storeAs (aRe + h, dRe * cRe - dIm * cIm);
                storeAs (aIm + h, dRe * cIm + dIm * cRe);
            }
    }
}

/** Spans h from `from` up to `to` of an inverse pass, decimation in time with the conjugate twiddles. */
template <typename V>
[[gnu::always_inline]] inline void inverseSpans (const float* twiddleRe, const float* twiddleIm, int n, int from, int to, float* re,
                                                 float* im) noexcept
{
    constexpr int width = (int) (sizeof (V) / sizeof (float));
    for (int h = from; h <= to; h *= 2)
    {
        const float* wRe = twiddleRe + h;
        const float* wIm = twiddleIm + h;
        for (int s = 0; s < n; s += 2 * h)
            for (int j = 0; j < h; j += width)
            {
                float* aRe = re + s + j;
                float* aIm = im + s + j;
                const V xRe = *unaligned<V> (aRe), xIm = *unaligned<V> (aIm), yRe = *unaligned<V> (aRe + h), yIm = *unaligned<V> (aIm + h);
                const V cRe = *unaligned<V> (wRe + j), cIm = *unaligned<V> (wIm + j);
                const V tRe = yRe * cRe + yIm * cIm, tIm = yIm * cRe - yRe * cIm;
                storeAs (aRe, xRe + tRe);
                storeAs (aIm, xIm + tIm);
                storeAs (aRe + h, xRe - tRe);
                storeAs (aIm + h, xIm - tIm);
            }
    }
}

/** Spans 2 and 1 of a forward pass together inside each four-float vector (twiddles 1 and -i). */
[[gnu::always_inline]] inline void forwardLastSpans (int n, float* re, float* im) noexcept
{
    const Vector lowHigh { 1.0f, 1.0f, -1.0f, -1.0f }, evenOdd { 1.0f, -1.0f, 1.0f, -1.0f }, lastNegated { 1.0f, 1.0f, 1.0f, -1.0f };
    for (int s = 0; s < n; s += lanes)
    {
        const Vector xRe = load (re + s), xIm = load (im + s);
        // Span 2: (x0 + x2, x1 + x3, x0 - x2, x1 - x3), the last times -i.
        const Vector pRe = pick<0, 1, 0, 1> (xRe, xRe) + lowHigh * pick<2, 3, 2, 3> (xRe, xRe);
        const Vector pIm = pick<0, 1, 0, 1> (xIm, xIm) + lowHigh * pick<2, 3, 2, 3> (xIm, xIm);
        const Vector yRe = pick<0, 1, 2, 7> (pRe, pIm), yIm = lastNegated * pick<0, 1, 2, 7> (pIm, pRe);
        // Span 1: (y0 + y1, y0 - y1, y2 + y3, y2 - y3).
        store (re + s, pick<0, 0, 2, 2> (yRe, yRe) + evenOdd * pick<1, 1, 3, 3> (yRe, yRe));
        store (im + s, pick<0, 0, 2, 2> (yIm, yIm) + evenOdd * pick<1, 1, 3, 3> (yIm, yIm));
    }
}

/** Spans 1 and 2 of an inverse pass together inside each four-float vector (twiddles 1 and +i). */
[[gnu::always_inline]] inline void inverseFirstSpans (int n, float* re, float* im) noexcept
{
    const Vector evenOdd { 1.0f, -1.0f, 1.0f, -1.0f }, realSigns { 1.0f, -1.0f, -1.0f, 1.0f }, imagSigns { 1.0f, 1.0f, -1.0f, -1.0f };
    for (int s = 0; s < n; s += lanes)
    {
        const Vector xRe = load (re + s), xIm = load (im + s);
        const Vector yRe = pick<0, 0, 2, 2> (xRe, xRe) + evenOdd * pick<1, 1, 3, 3> (xRe, xRe);
        const Vector yIm = pick<0, 0, 2, 2> (xIm, xIm) + evenOdd * pick<1, 1, 3, 3> (xIm, xIm);
        // t = (y2, i y3): z = (y0 + t0, y1 + t1, y0 - t0, y1 - t1).
        store (re + s, pick<0, 1, 0, 1> (yRe, yRe) + realSigns * pick<2, 7, 2, 7> (yRe, yIm));
        store (im + s, pick<0, 1, 0, 1> (yIm, yIm) + imagSigns * pick<2, 7, 2, 7> (yIm, yRe));
    }
}

void forwardButterflies (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    // Decimation in frequency: spans n / 2 down to 4 in vectors, then spans 2 and 1 inside each vector.
    forwardSpans<Vector> (twiddleRe, twiddleIm, n, n / 2, lanes, re, im);
    forwardLastSpans (n, re, im);
}

WIDE_LOOP void forwardButterfliesWide (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    forwardSpans<Wide> (twiddleRe, twiddleIm, n, n / 2, wideLanes, re, im);
    forwardSpans<Vector> (twiddleRe, twiddleIm, n, std::min (n / 2, lanes), lanes, re, im);
    forwardLastSpans (n, re, im);
}

void inverseButterflies (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    // Decimation in time, the mirror of forward: spans 1 and 2 inside each vector, then spans 4 up to n / 2.
    inverseFirstSpans (n, re, im);
    inverseSpans<Vector> (twiddleRe, twiddleIm, n, lanes, n / 2, re, im);
}

WIDE_LOOP void inverseButterfliesWide (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    inverseFirstSpans (n, re, im);
    inverseSpans<Vector> (twiddleRe, twiddleIm, n, lanes, std::min (n / 2, lanes), re, im);
    inverseSpans<Wide> (twiddleRe, twiddleIm, n, wideLanes, n / 2, re, im);
}

/** accumulateProducts (below) sixteen bins at a time, eight to a register. */
WIDE_LOOP void accumulateProductsWide (float* acc, const float* const* kernels, const float* const* spectra, int products, int first,
                                       int count, int stride) noexcept
{
    for (int k = first; k < first + count; k += 2 * wideLanes)
    {
        float* accRe = acc + k;
        float* accIm = acc + stride + k;
        Wide re0 = *unaligned<Wide> (accRe), re1 = *unaligned<Wide> (accRe + wideLanes);
        Wide im0 = *unaligned<Wide> (accIm), im1 = *unaligned<Wide> (accIm + wideLanes);
        for (int p = 0; p < products; ++p)
        {
            const float* h = kernels[(size_t) p] + k;
            const float* x = spectra[(size_t) p] + k;
            const Wide hRe0 = *unaligned<Wide> (h), hIm0 = *unaligned<Wide> (h + stride), xRe0 = *unaligned<Wide> (x), xIm0 = *unaligned<Wide> (x + stride);
            re0 += hRe0 * xRe0 - hIm0 * xIm0;
            im0 += hRe0 * xIm0 + hIm0 * xRe0;
            const Wide hRe1 = *unaligned<Wide> (h + wideLanes), hIm1 = *unaligned<Wide> (h + stride + wideLanes);
            const Wide xRe1 = *unaligned<Wide> (x + wideLanes), xIm1 = *unaligned<Wide> (x + stride + wideLanes);
            re1 += hRe1 * xRe1 - hIm1 * xIm1;
            im1 += hRe1 * xIm1 + hIm1 * xRe1;
        }
        storeAs (accRe, re0);
        storeAs (accRe + wideLanes, re1);
        storeAs (accIm, im0);
        storeAs (accIm + wideLanes, im1);
    }
}

/** The transforms of `columnsTogether` columns side by side: element n of column c at n * 8 + c, every
    butterfly an element-wise vector operation on the eight columns with its twiddle broadcast. Per column
    the same operations in the same order as forwardButterflies and inverseButterflies. */
constexpr int columnsTogether = 8;

template <typename V>
[[gnu::always_inline]] inline void forwardSideBySide (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    constexpr int width = (int) (sizeof (V) / sizeof (float));
    constexpr int g = columnsTogether;
    for (int h = n / 2; h >= 4; h /= 2)
        for (int s = 0; s < n; s += 2 * h)
            for (int j = 0; j < h; ++j)
            {
                const V cRe = V {} + twiddleRe[h + j], cIm = V {} + twiddleIm[h + j];
                for (int c = 0; c < g; c += width)
                {
                    float* aRe = re + (s + j) * g + c;
                    float* aIm = im + (s + j) * g + c;
                    const V xRe = *unaligned<V> (aRe), xIm = *unaligned<V> (aIm), yRe = *unaligned<V> (aRe + h * g), yIm = *unaligned<V> (aIm + h * g);
                    storeAs (aRe, xRe + yRe);
                    storeAs (aIm, xIm + yIm);
                    const V dRe = xRe - yRe, dIm = xIm - yIm;
                    storeAs (aRe + h * g, dRe * cRe - dIm * cIm);
                    storeAs (aIm + h * g, dRe * cIm + dIm * cRe);
                }
            }
    for (int s = 0; s < n; s += 4)
        for (int c = 0; c < g; c += width)
        {
            float* aRe = re + s * g + c;
            float* aIm = im + s * g + c;
            const V x0Re = *unaligned<V> (aRe), x1Re = *unaligned<V> (aRe + g), x2Re = *unaligned<V> (aRe + 2 * g), x3Re = *unaligned<V> (aRe + 3 * g);
            const V x0Im = *unaligned<V> (aIm), x1Im = *unaligned<V> (aIm + g), x2Im = *unaligned<V> (aIm + 2 * g), x3Im = *unaligned<V> (aIm + 3 * g);
            // Span 2, the last difference times -i; then span 1.
            const V p0Re = x0Re + x2Re, p1Re = x1Re + x3Re, p2Re = x0Re - x2Re, p3Im = -(x1Re - x3Re);
            const V p0Im = x0Im + x2Im, p1Im = x1Im + x3Im, p2Im = x0Im - x2Im, p3Re = x1Im - x3Im;
            storeAs (aRe, p0Re + p1Re);
            storeAs (aRe + g, p0Re - p1Re);
            storeAs (aRe + 2 * g, p2Re + p3Re);
            storeAs (aRe + 3 * g, p2Re - p3Re);
            storeAs (aIm, p0Im + p1Im);
            storeAs (aIm + g, p0Im - p1Im);
            storeAs (aIm + 2 * g, p2Im + p3Im);
            storeAs (aIm + 3 * g, p2Im - p3Im);
        }
}

template <typename V>
[[gnu::always_inline]] inline void inverseSideBySide (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    constexpr int width = (int) (sizeof (V) / sizeof (float));
    constexpr int g = columnsTogether;
    for (int s = 0; s < n; s += 4)
        for (int c = 0; c < g; c += width)
        {
            float* aRe = re + s * g + c;
            float* aIm = im + s * g + c;
            const V x0Re = *unaligned<V> (aRe), x1Re = *unaligned<V> (aRe + g), x2Re = *unaligned<V> (aRe + 2 * g), x3Re = *unaligned<V> (aRe + 3 * g);
            const V x0Im = *unaligned<V> (aIm), x1Im = *unaligned<V> (aIm + g), x2Im = *unaligned<V> (aIm + 2 * g), x3Im = *unaligned<V> (aIm + 3 * g);
            // Span 1; then span 2, the last term times +i.
            const V y0Re = x0Re + x1Re, y1Re = x0Re - x1Re, y2Re = x2Re + x3Re, y3Re = x2Re - x3Re;
            const V y0Im = x0Im + x1Im, y1Im = x0Im - x1Im, y2Im = x2Im + x3Im, y3Im = x2Im - x3Im;
            storeAs (aRe, y0Re + y2Re);
            storeAs (aRe + g, y1Re - y3Im);
            storeAs (aRe + 2 * g, y0Re - y2Re);
            storeAs (aRe + 3 * g, y1Re + y3Im);
            storeAs (aIm, y0Im + y2Im);
            storeAs (aIm + g, y1Im + y3Re);
            storeAs (aIm + 2 * g, y0Im - y2Im);
            storeAs (aIm + 3 * g, y1Im - y3Re);
        }
    for (int h = 4; h < n; h *= 2)
        for (int s = 0; s < n; s += 2 * h)
            for (int j = 0; j < h; ++j)
            {
                const V cRe = V {} + twiddleRe[h + j], cIm = V {} + twiddleIm[h + j];
                for (int c = 0; c < g; c += width)
                {
                    float* aRe = re + (s + j) * g + c;
                    float* aIm = im + (s + j) * g + c;
                    const V xRe = *unaligned<V> (aRe), xIm = *unaligned<V> (aIm), yRe = *unaligned<V> (aRe + h * g), yIm = *unaligned<V> (aIm + h * g);
                    const V tRe = yRe * cRe + yIm * cIm, tIm = yIm * cRe - yRe * cIm;
                    storeAs (aRe, xRe + tRe);
                    storeAs (aIm, xIm + tIm);
                    storeAs (aRe + h * g, xRe - tRe);
                    storeAs (aIm + h * g, xIm - tIm);
                }
            }
}

void forwardColumns (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    forwardSideBySide<Vector> (twiddleRe, twiddleIm, n, re, im);
}

WIDE_LOOP void forwardColumnsWide (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    forwardSideBySide<Wide> (twiddleRe, twiddleIm, n, re, im);
}

void inverseColumns (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    inverseSideBySide<Vector> (twiddleRe, twiddleIm, n, re, im);
}

WIDE_LOOP void inverseColumnsWide (const float* twiddleRe, const float* twiddleIm, int n, float* re, float* im) noexcept
{
    inverseSideBySide<Wide> (twiddleRe, twiddleIm, n, re, im);
}
#pragma GCC diagnostic pop

/** Adds every product of kernels[p] and spectra[p] (split spectra, stride apart) to acc, for the
    bins first .. first + count - 1 in vectors of eight; the sums stay in registers. */
void accumulateProducts (float* acc, const float* const* kernels, const float* const* spectra, int products, int first,
                                  int count, int stride) noexcept
{
    for (int k = first; k < first + count; k += 2 * lanes)
    {
        Vector re0 = load (acc + k), re1 = load (acc + k + lanes);
        Vector im0 = load (acc + stride + k), im1 = load (acc + stride + k + lanes);
        for (int p = 0; p < products; ++p)
        {
            const float* h = kernels[(size_t) p] + k;
            const float* x = spectra[(size_t) p] + k;
            const Vector hRe0 = load (h), hRe1 = load (h + lanes), hIm0 = load (h + stride), hIm1 = load (h + stride + lanes);
            const Vector xRe0 = load (x), xRe1 = load (x + lanes), xIm0 = load (x + stride), xIm1 = load (x + stride + lanes);
            re0 += hRe0 * xRe0 - hIm0 * xIm0;
            im0 += hRe0 * xIm0 + hIm0 * xRe0;
            re1 += hRe1 * xRe1 - hIm1 * xIm1;
            im1 += hRe1 * xIm1 + hIm1 * xRe1;
        }
        store (acc + k, re0);
        store (acc + k + lanes, re1);
        store (acc + stride + k, im0);
        store (acc + stride + k + lanes, im1);
    }
}

/** The direct taps of one term added to m outputs: eight outputs at a time held in registers while
    the taps run past them. x[-blockSize + 1 .. m - 1] is the input. */
VANTOR_WITH_AVX_CLONE void addDirectTaps (const float* taps, const float* spreadTaps, const float* x, float* out, int m) noexcept
{
    constexpr int blockSize = PartitionedConvolver::blockSize;
    int k = 0;
    for (; k + 2 * lanes <= m; k += 2 * lanes)
    {
        Vector first = load (out + k), second = load (out + k + lanes);
        for (int t = 0; t < blockSize; ++t)
        {
            const Vector c = load (spreadTaps + lanes * t);
            first += c * load (x + k - t);
            second += c * load (x + k + lanes - t);
        }
        store (out + k, first);
        store (out + k + lanes, second);
    }
    for (; k < m; ++k)
    {
        float sum = out[k];
        for (int t = 0; t < blockSize; ++t)
            sum += taps[t] * x[k - t];
        out[k] = sum;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
/** addDirectTaps with sixteen outputs at a time in two eight-float registers, each tap broadcast. */
WIDE_LOOP void addDirectTapsWide (const float* taps, const float* x, float* out, int m) noexcept
{
    constexpr int blockSize = PartitionedConvolver::blockSize;
    int k = 0;
    for (; k + 2 * wideLanes <= m; k += 2 * wideLanes)
    {
        Wide first = *unaligned<Wide> (out + k), second = *unaligned<Wide> (out + k + wideLanes);
        for (int t = 0; t < blockSize; ++t)
        {
            const Wide c = Wide {} + taps[t];
            first += c * *unaligned<Wide> (x + k - t);
            second += c * *unaligned<Wide> (x + k + wideLanes - t);
        }
        storeAs (out + k, first);
        storeAs (out + k + wideLanes, second);
    }
    for (; k + wideLanes <= m; k += wideLanes)
    {
        Wide sum = *unaligned<Wide> (out + k);
        for (int t = 0; t < blockSize; ++t)
            sum += (Wide {} + taps[t]) * *unaligned<Wide> (x + k - t);
        storeAs (out + k, sum);
    }
    for (; k < m; ++k)
    {
        float sum = out[k];
        for (int t = 0; t < blockSize; ++t)
            sum += taps[t] * x[k - t];
        out[k] = sum;
    }
}
#pragma GCC diagnostic pop

inline Vector reversed (Vector x) noexcept
{
    return pick<3, 2, 1, 0> (x, x);
}

/** Unpacks product bins from .. to - 1 of one run: a = Z[z] + conj Z[m], b = -i (Z[z] - conj Z[m]). */
template <typename Run>
void unpackRun (const float* zRe, const float* zIm, float* a, float* b, int stride, const Run& run, int from, int to) noexcept
{
    int c = from;
    for (; c + lanes <= to; c += lanes)
    {
        const int z = run.position + c - run.first, m = run.mirror - (c - run.first) - (lanes - 1);
        const Vector xRe = load (zRe + z), xIm = load (zIm + z), yRe = reversed (load (zRe + m)), yIm = reversed (load (zIm + m));
        store (a + c, xRe + yRe);
        store (a + stride + c, xIm - yIm);
        if (b != nullptr)
        {
            store (b + c, xIm + yIm);
            store (b + stride + c, yRe - xRe);
        }
    }
    for (; c < to; ++c)
    {
        const int z = run.position + c - run.first, m = run.mirror - (c - run.first);
        a[c] = zRe[z] + zRe[m];
        a[stride + c] = zIm[z] - zIm[m];
        if (b != nullptr)
        {
            b[c] = zIm[z] + zIm[m];
            b[stride + c] = zRe[m] - zRe[z];
        }
    }
}

/** Packs product bins from .. to - 1 of one run of a and b (b may be absent: silent) as a + i b into Z,
    clearing them. A bin that is its own mirror takes the mirror's value, written last. */
template <typename Run>
void packRun (float* a, float* b, int stride, const Run& run, int from, int to, float* zRe, float* zIm) noexcept
{
    int c = from;
    const Vector zero {};
    for (; c + lanes <= to; c += lanes)
    {
        const int z = run.position + c - run.first, m = run.mirror - (c - run.first) - (lanes - 1);
        const Vector xr = load (a + c), xi = load (a + stride + c);
        const Vector yr = b != nullptr ? load (b + c) : zero, yi = b != nullptr ? load (b + stride + c) : zero;
        store (zRe + z, xr - yi);
        store (zIm + z, xi + yr);
        store (zRe + m, reversed (xr + yi));
        store (zIm + m, reversed (yr - xi));
        store (a + c, zero);
        store (a + stride + c, zero);
        if (b != nullptr)
        {
            store (b + c, zero);
            store (b + stride + c, zero);
        }
    }
    for (; c < to; ++c)
    {
        const int z = run.position + c - run.first, m = run.mirror - (c - run.first);
        const float xr = a[c], xi = a[stride + c];
        const float yr = b != nullptr ? b[c] : 0.0f, yi = b != nullptr ? b[stride + c] : 0.0f;
        zRe[z] = xr - yi;
        zIm[z] = xi + yr;
        zRe[m] = xr + yi;
        zIm[m] = yr - xi;
        a[c] = a[stride + c] = 0.0f;
        if (b != nullptr)
            b[c] = b[stride + c] = 0.0f;
    }
}

struct LevelShape
{
    int size, start, partitions;
};

/** Where each level sits: the head level right after the direct taps, every later one 2 P in, each
    running until the next begins; the last one reaches the end of the longest kernel. */
std::vector<LevelShape> shapesOf (std::span<const int> sizes, int length)
{
    std::vector<LevelShape> shapes;
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        const int size = sizes[i];
        const int start = i == 0 ? PartitionedConvolver::blockSize : 2 * size;
        const bool last = i + 1 == sizes.size();
        const int end = last ? length : 2 * sizes[i + 1];
        shapes.push_back ({ size, start, (end - start + size - 1) / size });
    }
    return shapes;
}
} // namespace

void PartitionedConvolver::SplitTransform::setSize (int size)
{
    n = size;
    wide = wideVectorsAllowed;
    order = log2Of (size);
    twiddleRe.assign ((size_t) n, 0.0f);
    twiddleIm.assign ((size_t) n, 0.0f);
    reversal.assign ((size_t) n, 0);
    for (int i = 0; i < n; ++i)
        for (int bit = 0; bit < order; ++bit)
            reversal[(size_t) i] |= ((i >> bit) & 1) << (order - 1 - bit);
    for (int h = 4; h < n; h *= 2)
        for (int j = 0; j < h; ++j)
        {
            const double angle = -std::numbers::pi * j / h;
            twiddleRe[(size_t) (h + j)] = (float) std::cos (angle);
            twiddleIm[(size_t) (h + j)] = (float) std::sin (angle);
        }
}


void PartitionedConvolver::SplitTransform::forward (float* re, float* im) const noexcept
{
    (wide ? forwardButterfliesWide : forwardButterflies) (twiddleRe.data(), twiddleIm.data(), n, re, im);
}

void PartitionedConvolver::SplitTransform::inverse (float* re, float* im) const noexcept
{
    (wide ? inverseButterfliesWide : inverseButterflies) (twiddleRe.data(), twiddleIm.data(), n, re, im);
}

void PartitionedConvolver::SplitTransform::forwardEight (float* re, float* im) const noexcept
{
    (wide ? forwardColumnsWide : forwardColumns) (twiddleRe.data(), twiddleIm.data(), n, re, im);
}

void PartitionedConvolver::SplitTransform::inverseEight (float* re, float* im) const noexcept
{
    (wide ? inverseColumnsWide : inverseColumns) (twiddleRe.data(), twiddleIm.data(), n, re, im);
}

std::vector<int> PartitionedConvolver::planLevels (std::span<const int> termLengths, int inputGroups, int outputPairs)
{
    const int length = termLengths.empty() ? 0 : *std::max_element (termLengths.begin(), termLengths.end());
    if (length <= blockSize)
        return {};

    // Candidate later sizes 128 .. 65536; every subset is one plan, the cheapest estimate wins.
    std::vector<int> candidates;
    for (int size = 2 * blockSize; size <= largestPartition; size *= 2)
        candidates.push_back (size);

    std::vector<int> best;
    double bestCost = 0.0;
    for (unsigned mask = 0; mask < (1u << candidates.size()); ++mask)
    {
        std::vector<int> sizes { blockSize };
        for (size_t c = 0; c < candidates.size(); ++c)
            if ((mask >> c) & 1u)
                sizes.push_back (candidates[c]);
        // A level that would begin past the end of the kernel is never worth having.
        if (sizes.size() > 1 && 2 * sizes.back() >= length)
            continue;

        double cost = 0.0;
        for (const auto& shape : shapesOf (sizes, length))
        {
            const int fftSize = 2 * shape.size;
            double products = 0.0;
            int reached = 0;
            for (int termLength : termLengths)
            {
                const int active = std::clamp ((termLength - shape.start + shape.size - 1) / shape.size, 0, shape.partitions);
                products += active;
                reached += active > 0 ? 1 : 0;
            }
            const int transforms = inputGroups + std::min (outputPairs, std::max (1, reached));
            cost += (transforms * (transformCost (fftSize) + fftSize * binMoveCost) + products * (shape.size + 1) * productCost)
                    / shape.size;
        }
        if (best.empty() || cost < bestCost)
        {
            best = sizes;
            bestCost = cost;
        }
    }
    return best;
}

bool PartitionedConvolver::prepare (int inputs, int outputs, std::span<const Kernel> kernels)
{
    try
    {
        if (build (inputs, outputs, kernels))
            return true;
    }
    catch (const std::bad_alloc&)
    {
    }
    numInputs = numOutputs = 0;
    headTerms.clear();
    levels.clear();
    recent.clear();
    history.clear();
    pending.clear();
    return false;
}

bool PartitionedConvolver::build (int inputs, int outputs, std::span<const Kernel> kernels)
{
    if (inputs < 1 || inputs > maxInputs || outputs < 1 || outputs > maxOutputs)
        return false;
    for (const auto& k : kernels)
        if (k.input < 0 || k.input >= inputs || k.output < 0 || k.output >= outputs || k.length < 0
            || (k.length > 0 && k.samples == nullptr))
            return false;

    numInputs = inputs;
    numOutputs = outputs;
    wideVectors = wideVectorsAllowed;

    // Terms: the kernels that are not silent, each trimmed to its last nonzero tap.
    std::vector<Term> terms;
    std::vector<int> lengths;
    for (const auto& k : kernels)
        if (const int length = k.length > 0 ? lastNonzero (k.samples, k.length) : 0; length > 0)
        {
            terms.push_back ({ k.input, k.output, length, k.samples });
            lengths.push_back (length);
        }
    buildHeadTerms (terms);

    const auto sizes = planLevels (lengths, (inputs + 1) / 2, (outputs + 1) / 2);
    const int longest = lengths.empty() ? 0 : *std::max_element (lengths.begin(), lengths.end());
    levels.clear();
    levels.resize (sizes.size());
    const auto shapes = shapesOf (sizes, longest);
    int largestFft = 2 * blockSize;
    for (size_t l = 0; l < shapes.size(); ++l)
    {
        auto& level = levels[l];
        const auto& shape = shapes[l];
        level.size = shape.size;
        level.fftSize = 2 * shape.size;
        level.firstOffset = shape.start;
        level.partitions = shape.partitions;
        level.ticks = shape.size / blockSize;
        level.bins = shape.size + 1;
        level.stride = (level.bins + 2 * wideLanes - 1) / (2 * wideLanes) * (2 * wideLanes);
        largestFft = std::max (largestFft, level.fftSize);

        setUpTransforms (level, l == 0);
        const auto productBins = mapMirrorRuns (level);
        const int n = level.fftSize;
        level.inputMatrix.assign ((size_t) (inputs + 1) / 2, std::vector<float> (2 * (size_t) n));
        level.outputMatrix.assign ((size_t) (outputs + 1) / 2, std::vector<float> (2 * (size_t) n));
        level.spectra.assign ((size_t) inputs, std::vector<float> ((size_t) level.partitions * 2 * (size_t) level.stride));
        level.accumulators.assign ((size_t) outputs, std::vector<float> (2 * (size_t) level.stride));
        level.scratch.assign (2 * (size_t) level.columnSize * (level.rowSize > 1 ? columnsTogether : 1), 0.0f);

        std::vector<bool> outputReached ((size_t) outputs, false);
        if (! transformTerms (level, terms, productBins, outputReached))
            return false;
        layOutTasks (level, planTasks (level, outputReached));
    }

    sizeHistories (largestFft);
    reset();
    return true;
}

void PartitionedConvolver::buildHeadTerms (const std::vector<Term>& terms)
{
    headTerms.clear();
    for (const auto& t : terms)
        if (anyNonzero (t.samples, 0, std::min (blockSize, t.length)))
        {
            HeadTerm head;
            head.input = t.input;
            head.output = t.output;
            std::copy (t.samples, t.samples + std::min (blockSize, t.length), head.taps.begin());
            for (int i = 0; i < 4 * blockSize; ++i)
                head.spreadTaps[(size_t) i] = head.taps[(size_t) i / 4];
            headTerms.push_back (head);
        }
}

void PartitionedConvolver::setUpTransforms (Level& level, bool head)
{
    const int n = level.fftSize;
    const int order = log2Of (n);
    // The head level transforms in one piece; later ones as columns and rows of about sqrt (N), at
    // least 16 rows (N >= 256), taken eight neighbouring columns at a time.
    level.columnSize = head ? n : 1 << ((order + 1) / 2);
    level.rowSize = n / level.columnSize;
    level.columnFft.setSize (level.columnSize);
    if (level.rowSize <= 1)
        return;
    level.rowFft.setSize (level.rowSize);
    level.twiddleRe.resize ((size_t) n);
    level.twiddleIm.resize ((size_t) n);
    for (int n2 = 0; n2 < level.rowSize; ++n2)
        for (int i = 0; i < level.columnSize; ++i)
        {
            const double angle = -2.0 * std::numbers::pi * n2 * level.columnFft.reversed (i) / n;
            level.twiddleRe[(size_t) (i * level.rowSize + n2)] = (float) std::cos (angle);
            level.twiddleIm[(size_t) (i * level.rowSize + n2)] = (float) std::sin (angle);
        }
}

std::vector<int> PartitionedConvolver::mapMirrorRuns (Level& level)
{
    const int n = level.fftSize;
    // Bin k = k1 + columnSize k2 ends up in row k1 and column k2, each bit-reversed by its transform.
    auto storageOf = [&level] (int k) {
        const int row = level.columnFft.reversed (k % level.columnSize);
        const int column = level.rowSize > 1 ? level.rowFft.reversed (k / level.columnSize) : 0;
        return row * level.rowSize + column;
    };
    std::vector<int> binOfPosition ((size_t) n);
    for (int k = 0; k < n; ++k)
        binOfPosition[(size_t) storageOf (k)] = k;
    // Each pair is kept at the earlier of its two positions; its product bin is k or, conjugated, N - k.
    std::vector<int> productBins;
    level.mirrorRuns.clear();
    for (int position = 0; position < n; ++position)
    {
        const int k = binOfPosition[(size_t) position];
        const int mirror = storageOf ((n - k) % n);
        if (mirror < position)
            continue;
        auto& runs = level.mirrorRuns;
        const bool extends = ! runs.empty() && runs.back().position + runs.back().length == position
                             && runs.back().mirror - runs.back().length == mirror && mirror != position;
        if (extends && runs.back().mirror != runs.back().position)
            ++runs.back().length;
        else
            runs.push_back ({ position, mirror, 1, (int) productBins.size() });
        productBins.push_back (k);
    }
    return productBins;
}

// Kernel spectra, scaled by 1 / (2 N): the unpacked input spectra come out doubled and the inverse
// transform is unnormalised.
bool PartitionedConvolver::transformTerms (Level& level, const std::vector<Term>& terms, const std::vector<int>& productBins,
                                           std::vector<bool>& outputReached)
{
    const int n = level.fftSize;
    Fft whole;
    if (! whole.setOrder (log2Of (n)))
        return false;
    std::vector<Complex> buffer ((size_t) n);
    for (const auto& t : terms)
    {
        LevelTerm lt;
        lt.input = t.input;
        lt.output = t.output;
        lt.active.assign ((size_t) level.partitions, 0);
        bool any = false;
        for (int j = 0; j < level.partitions; ++j)
        {
            const int from = std::min (t.length, level.firstOffset + j * level.size);
            const int to = std::min (t.length, from + level.size);
            if (anyNonzero (t.samples, from, to))
                lt.active[(size_t) j] = 1;
            any = any || lt.active[(size_t) j] != 0;
        }
        if (! any)
            continue;
        lt.spectra.assign ((size_t) level.partitions * 2 * (size_t) level.stride, 0.0f);
        for (int j = 0; j < level.partitions; ++j)
        {
            if (lt.active[(size_t) j] == 0)
                continue;
            const int from = level.firstOffset + j * level.size;
            std::fill (buffer.begin(), buffer.end(), Complex {});
            for (int i = 0; i < level.size && from + i < t.length; ++i)
                buffer[(size_t) i] = t.samples[from + i];
            whole.perform (buffer.data(), false);
            const double scale = 1.0 / (2.0 * n);
            float* spectrum = lt.spectra.data() + (size_t) j * 2 * (size_t) level.stride;
            for (size_t c = 0; c < productBins.size(); ++c)
            {
                const int k = productBins[c];
                const auto& bin = buffer[(size_t) std::min (k, n - k)];
                spectrum[c] = (float) (bin.real() * scale);
                const float imag = (float) (bin.imag() * scale);
                spectrum[(size_t) level.stride + c] = k <= n / 2 ? imag : -imag;
            }
        }
        outputReached[(size_t) t.output] = true;
        level.terms.push_back (std::move (lt));
    }
    return true;
}

// The period's tasks in order, with their estimated costs.
std::vector<double> PartitionedConvolver::planTasks (Level& level, const std::vector<bool>& outputReached)
{
    const int inputGroups = (numInputs + 1) / 2;
    const int outputs = numOutputs, outputPairs = (numOutputs + 1) / 2;
    std::vector<double> costs;
    auto add = [&] (Step step, int index, int channel, int first, int count, double cost, int partitionEnd = 0) {
        level.tasks.push_back ({ step, index, channel, first, count, partitionEnd });
        costs.push_back (cost);
    };
    const int columnStep = level.rowSize > 1 ? columnsTogether : 1;
    const double columnCost = layoutTransformWeight * (transformCost (level.columnSize) + 2.0 * level.columnSize);
    const double rowCost = layoutTransformWeight * (transformCost (level.rowSize) + level.rowSize);
    for (int g = 0; g < inputGroups; ++g)
        for (int c = 0; c < level.rowSize; c += columnStep)
            add (Step::forwardColumn, c, g, 0, 0, columnCost * columnStep);
    if (level.rowSize > 1)
        for (int g = 0; g < inputGroups; ++g)
            for (int r = 0; r < level.columnSize; ++r)
                add (Step::forwardRow, r, g, 0, 0, rowCost);
    for (int g = 0; g < inputGroups; ++g)
        for (int first = 0; first < level.bins; first += binsPerTask)
        {
            const int count = std::min (binsPerTask, level.bins - first);
            add (Step::unpack, 0, g, first, count, count * binMoveCost * 2.0);
        }
    for (int o = 0; o < outputs; ++o)
        for (int j = 0; j < level.partitions; j += partitionsPerTask)
        {
            const int end = std::min (level.partitions, j + partitionsPerTask);
            int feeding = 0;
            for (const auto& lt : level.terms)
                for (int i = j; i < end; ++i)
                    feeding += lt.output == o && lt.active[(size_t) i] != 0 ? 1 : 0;
            if (feeding == 0)
                continue;
            for (int first = 0; first < level.stride; first += binsPerTask)
            {
                const int count = std::min (binsPerTask, level.stride - first);
                add (Step::multiply, j, o, first, count, count * productCost * feeding, end);
            }
        }
    for (int p = 0; p < outputPairs; ++p)
    {
        const bool reached = outputReached[(size_t) (2 * p)] || (2 * p + 1 < outputs && outputReached[(size_t) (2 * p + 1)]);
        if (! reached)
            continue;
        for (int first = 0; first < level.bins; first += binsPerTask)
        {
            const int count = std::min (binsPerTask, level.bins - first);
            add (Step::pack, 0, p, first, count, count * binMoveCost * 2.0);
        }
        if (level.rowSize > 1)
            for (int r = 0; r < level.columnSize; ++r)
                add (Step::inverseRow, r, p, 0, 0, rowCost);
        for (int c = 0; c < level.rowSize; c += columnStep)
            add (Step::inverseColumn, c, p, 0, 0, columnCost * columnStep);
    }
    return costs;
}

// The period's tasks laid out over its blocks by their estimated cost.
void PartitionedConvolver::layOutTasks (Level& level, const std::vector<double>& costs)
{
    double total = 0.0;
    for (double c : costs)
        total += c;
    level.firstTaskOfTick.assign ((size_t) level.ticks + 1, (int) level.tasks.size());
    double before = 0.0;
    int tickOfTask = 0;
    for (size_t t = 0; t < level.tasks.size(); ++t)
    {
        const double middle = before + 0.5 * costs[t];
        const int at = total > 0.0 ? std::min (level.ticks - 1, (int) (middle / total * level.ticks)) : 0;
        for (; tickOfTask <= at; ++tickOfTask)
            level.firstTaskOfTick[(size_t) tickOfTask] = (int) t;
        before += costs[t];
    }
}

void PartitionedConvolver::sizeHistories (int largestFft)
{
    int ringSize = 256;
    while (ringSize < 2 * largestFft)
        ringSize *= 2;
    ringMask = ringSize - 1;
    // Through a level an input sample reaches the spectra at most one transform after it and the pending
    // outputs at most one period after its last partition; older history is overwritten before it is read.
    std::int64_t reach = 0;
    for (const auto& level : levels)
        reach = std::max (reach, (std::int64_t) level.firstOffset + (std::int64_t) level.partitions * level.size + 2 * (std::int64_t) level.fftSize);
    restSpan = reach + 2 * blockSize;
    recent.assign ((size_t) numInputs, {});
    history.assign ((size_t) numInputs, std::vector<float> ((size_t) ringSize));
    pending.assign ((size_t) numOutputs, std::vector<float> ((size_t) ringSize));
}

void PartitionedConvolver::reset() noexcept
{
    for (auto& r : recent)
        r.fill (0.0f);
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0f);
    for (auto& p : pending)
        std::fill (p.begin(), p.end(), 0.0f);
    for (auto& level : levels)
    {
        for (auto* group : { &level.inputMatrix, &level.outputMatrix, &level.spectra, &level.accumulators })
            for (auto& v : *group)
                std::fill (v.begin(), v.end(), 0.0f);
        level.newestSlot = level.partitions - 1;
        level.periodEnd = 0;
    }
    phase = 0;
    now = 0;
    silentRun = restSpan;
}

void PartitionedConvolver::tick() noexcept
{
    const std::int64_t block = now / blockSize;
    for (auto& level : levels)
    {
        const int q = (int) (block % level.ticks);
        if (q == 0)
        {
            level.periodEnd = now;
            level.newestSlot = level.newestSlot + 1 == level.partitions ? 0 : level.newestSlot + 1;
        }
        for (int t = level.firstTaskOfTick[(size_t) q]; t < level.firstTaskOfTick[(size_t) q + 1]; ++t)
            runTask (level, level.tasks[(size_t) t]);
    }
}

// Columns n2 of the input window [T - N, T): every rows-th sample from n2, the pair's first input as
// the real part and its second as the imaginary part, transformed and (rows > 1) twiddled into the rows.
inline void PartitionedConvolver::forwardWindowColumns (Level& level, const Task& task) noexcept
{
    const int rows = level.rowSize, columns = level.columnSize, n = level.fftSize;
    float* scratchRe = level.scratch.data();
    float* scratchIm = scratchRe + level.scratch.size() / 2;
    const float* first = history[(size_t) (2 * task.channel)].data();
    const float* second = 2 * task.channel + 1 < numInputs ? history[(size_t) (2 * task.channel + 1)].data() : nullptr;
    float* matrixRe = level.inputMatrix[(size_t) task.channel].data();
    float* matrixIm = matrixRe + n;
    const std::int64_t windowStart = level.periodEnd - level.fftSize + task.index;
    if (rows == 1)
    {
        // A single column transforms in place in the matrix, copied in whole blocks (the window
        // starts on one, and a block never straddles the ring's end).
        for (int n1 = 0; n1 < columns; n1 += blockSize)
        {
            const size_t at = (size_t) ((windowStart + n1) & ringMask);
            std::copy (first + at, first + at + blockSize, matrixRe + n1);
            if (second != nullptr)
                std::copy (second + at, second + at + blockSize, matrixIm + n1);
            else
                std::fill (matrixIm + n1, matrixIm + n1 + blockSize, 0.0f);
        }
        level.columnFft.forward (matrixRe, matrixIm);
        return;
    }
    // Eight neighbouring columns at once: their samples sit side by side in the ring (a whole
    // number of blocks, so eight never straddle its end), and so do their bins in the matrix rows.
    constexpr int g = columnsTogether;
    for (int n1 = 0; n1 < columns; ++n1)
    {
        const size_t at = (size_t) ((windowStart + (std::int64_t) n1 * rows) & ringMask);
        std::copy (first + at, first + at + g, scratchRe + n1 * g);
        if (second != nullptr)
            std::copy (second + at, second + at + g, scratchIm + n1 * g);
        else
            std::fill (scratchIm + n1 * g, scratchIm + (n1 + 1) * g, 0.0f);
    }
    level.columnFft.forwardEight (scratchRe, scratchIm);
    for (int i = 0; i < columns; ++i)
    {
        const float* wRe = level.twiddleRe.data() + i * rows + task.index;
        const float* wIm = level.twiddleIm.data() + i * rows + task.index;
        const float* re = scratchRe + i * g;
        const float* im = scratchIm + i * g;
        float* outRe = matrixRe + i * rows + task.index;
        float* outIm = matrixIm + i * rows + task.index;
        for (int c = 0; c < g; c += lanes)
        {
            const Vector xRe = load (re + c), xIm = load (im + c), cRe = load (wRe + c), cIm = load (wIm + c);
            store (outRe + c, xRe * cRe - xIm * cIm);
            store (outIm + c, xRe * cIm + xIm * cRe);
        }
    }
}

// The pair's two real spectra from their one complex transform, each doubled.
inline void PartitionedConvolver::unpackSpectra (Level& level, const Task& task) noexcept
{
    const float* matrixRe = level.inputMatrix[(size_t) task.channel].data();
    const size_t offset = (size_t) level.newestSlot * 2 * (size_t) level.stride;
    const int first = 2 * task.channel;
    float* a = level.spectra[(size_t) first].data() + offset;
    float* b = first + 1 < numInputs ? level.spectra[(size_t) first + 1].data() + offset : nullptr;
    for (const auto& run : level.mirrorRuns)
        if (const int from = std::max (task.first, run.first), to = std::min (task.first + task.count, run.first + run.length);
            from < to)
            unpackRun (matrixRe, matrixRe + level.fftSize, a, b, level.stride, run, from, to);
}

// Every product of the task's partitions into this output, bin vector by bin vector, the sums held in
// registers. Bins run in whole vectors: the padding of every spectrum is zero.
inline void PartitionedConvolver::multiplyPartitions (Level& level, const Task& task) noexcept
{
    const int stride = level.stride;
    std::array<const float*, partitionsPerTask * maxInputs> kernels, spectra;
    int products = 0;
    for (int j = task.index; j < task.partitionEnd; ++j)
    {
        const int slot = (level.newestSlot - j + level.partitions) % level.partitions;
        for (const auto& lt : level.terms)
            if (lt.output == task.channel && lt.active[(size_t) j] != 0)
            {
                kernels[(size_t) products] = lt.spectra.data() + (size_t) j * 2 * (size_t) stride;
                spectra[(size_t) products] = level.spectra[(size_t) lt.input].data() + (size_t) slot * 2 * (size_t) stride;
                ++products;
            }
    }
    (wideVectors ? accumulateProductsWide : accumulateProducts) (level.accumulators[(size_t) task.channel].data(), kernels.data(), spectra.data(), products,
                        task.first, task.count, stride);
}

// Two real outputs' spectra as one complex spectrum: a + i b, with the mirrored bins.
inline void PartitionedConvolver::packSpectra (Level& level, const Task& task) noexcept
{
    float* matrixRe = level.outputMatrix[(size_t) task.channel].data();
    const int first = 2 * task.channel;
    float* a = level.accumulators[(size_t) first].data();
    float* b = first + 1 < numOutputs ? level.accumulators[(size_t) first + 1].data() : nullptr;
    for (const auto& run : level.mirrorRuns)
        if (const int from = std::max (task.first, run.first), to = std::min (task.first + task.count, run.first + run.length);
            from < to)
            packRun (a, b, level.stride, run, from, to, matrixRe, matrixRe + level.fftSize);
}

// Columns n2 of the output window back to time, (rows > 1) gathered with the conjugate twiddles, and
// the half free of wrap-around added to the pair's pending output.
inline void PartitionedConvolver::inverseColumnsToPending (Level& level, const Task& task) noexcept
{
    const int rows = level.rowSize, columns = level.columnSize, n = level.fftSize;
    float* scratchRe = level.scratch.data();
    float* scratchIm = scratchRe + level.scratch.size() / 2;
    float* matrixRe = level.outputMatrix[(size_t) task.channel].data();
    float* matrixIm = matrixRe + n;
    // Only the second half of the window is free of wrap-around; sample n is due at base + n.
    const std::int64_t base = level.periodEnd + level.firstOffset - level.fftSize;
    const int first = 2 * task.channel;
    float* a = pending[(size_t) first].data();
    float* b = first + 1 < numOutputs ? pending[(size_t) first + 1].data() : nullptr;
    if (rows == 1)
    {
        // A single column transforms in place: pack rewrites the whole matrix every period.
        level.columnFft.inverse (matrixRe, matrixIm);
        for (int n1 = columns / 2; n1 < columns; n1 += lanes)
        {
            const size_t at = (size_t) ((base + n1) & ringMask); // vectors never straddle the ring's end
            store (a + at, load (a + at) + load (matrixRe + n1));
            if (b != nullptr)
                store (b + at, load (b + at) + load (matrixIm + n1));
        }
        return;
    }
    // Eight neighbouring columns at once, as they gather with the conjugate twiddles and as their
    // samples fall side by side in the ring.
    constexpr int g = columnsTogether;
    for (int i = 0; i < columns; ++i)
    {
        const float* wRe = level.twiddleRe.data() + i * rows + task.index;
        const float* wIm = level.twiddleIm.data() + i * rows + task.index;
        const float* mRe = matrixRe + i * rows + task.index;
        const float* mIm = matrixIm + i * rows + task.index;
        float* re = scratchRe + i * g;
        float* im = scratchIm + i * g;
        for (int c = 0; c < g; c += lanes)
        {
            const Vector xRe = load (mRe + c), xIm = load (mIm + c), cRe = load (wRe + c), cIm = load (wIm + c);
            store (re + c, xRe * cRe + xIm * cIm);
            store (im + c, xIm * cRe - xRe * cIm);
        }
    }
    level.columnFft.inverseEight (scratchRe, scratchIm);
    for (int n1 = columns / 2; n1 < columns; ++n1)
    {
        const size_t at = (size_t) ((base + (std::int64_t) n1 * rows + task.index) & ringMask);
        const float* re = scratchRe + n1 * g;
        const float* im = scratchIm + n1 * g;
        for (int c = 0; c < g; c += lanes)
        {
            store (a + at + c, load (a + at + c) + load (re + c));
            if (b != nullptr)
                store (b + at + c, load (b + at + c) + load (im + c));
        }
    }
}

void PartitionedConvolver::runTask (Level& level, const Task& task) noexcept
{
    const int rows = level.rowSize, n = level.fftSize;
    switch (task.step)
    {
        case Step::forwardColumn:
            forwardWindowColumns (level, task);
            break;
        case Step::forwardRow:
        {
            float* matrixRe = level.inputMatrix[(size_t) task.channel].data();
            level.rowFft.forward (matrixRe + task.index * rows, matrixRe + n + task.index * rows);
            break;
        }
        case Step::unpack:
            unpackSpectra (level, task);
            break;
        case Step::multiply:
            multiplyPartitions (level, task);
            break;
        case Step::pack:
            packSpectra (level, task);
            break;
        case Step::inverseRow:
        {
            float* rowRe = level.outputMatrix[(size_t) task.channel].data() + task.index * rows;
            float* rowIm = rowRe + n;
            level.rowFft.inverse (rowRe, rowIm); // the conjugate twiddles follow as the columns gather
            break;
        }
        case Step::inverseColumn:
            inverseColumnsToPending (level, task);
            break;
    }
}

void PartitionedConvolver::process (const float* const* inputs, float* const* outputs, int numSamples) noexcept
{
    if (numInputs == 0)
    {
        return;
    }
    int done = 0;
    while (done < numSamples)
    {
        if (phase == 0)
            tick();
        const int m = std::min (numSamples - done, blockSize - phase);
        const size_t ringAt = (size_t) (now & ringMask);

        std::uint32_t heard = 0; // the magnitude bits of every input sample: 0 when all are +-0
        for (int i = 0; i < numInputs; ++i)
        {
            const float* in = inputs[i] + done;
            for (int k = 0; k < m; ++k)
                heard |= std::bit_cast<std::uint32_t> (in[k]) & 0x7fffffffu;
            std::copy (in, in + m, recent[(size_t) i].data() + (blockSize - 1) + phase);
            // A block never straddles the ring's end: the ring is a whole number of blocks.
            std::copy (in, in + m, history[(size_t) i].data() + ringAt);
        }

        for (int o = 0; o < numOutputs; ++o)
        {
            float* out = outputs[o] + done;
            float* due = pending[(size_t) o].data() + ringAt; // inside the ring, as the block is
            std::copy (due, due + m, out);
            std::fill (due, due + m, 0.0f);
        }

        // The direct taps.
        for (const auto& head : headTerms)
        {
            const float* x = recent[(size_t) head.input].data() + (blockSize - 1) + phase;
            if (wideVectors)
                addDirectTapsWide (head.taps.data(), x, outputs[head.output] + done, m);
            else
                VANTOR_AVX_CHOSEN (addDirectTaps (head.taps.data(), head.spreadTaps.data(), x, outputs[head.output] + done, m));
        }

        silentRun = heard == 0 ? silentRun + m : 0;
        phase += m;
        now += m;
        done += m;
        if (phase == blockSize)
        {
            phase = 0;
            for (auto& r : recent)
                std::copy (r.begin() + blockSize, r.end(), r.begin());
        }
    }
}

std::size_t PartitionedConvolver::memoryBytes() const noexcept
{
    std::size_t bytes = sizeof (*this) + headTerms.capacity() * sizeof (HeadTerm) + recent.capacity() * sizeof (recent[0]);
    for (const auto& h : history)
        bytes += h.capacity() * sizeof (float);
    for (const auto& p : pending)
        bytes += p.capacity() * sizeof (float);
    for (const auto& level : levels)
    {
        bytes += sizeof (Level) + (level.twiddleRe.capacity() + level.twiddleIm.capacity() + level.scratch.capacity()) * sizeof (float)
                 + level.mirrorRuns.capacity() * sizeof (MirrorRun) + level.firstTaskOfTick.capacity() * sizeof (int)
                 + level.tasks.capacity() * sizeof (Task);
        // The transforms' own tables: a complex twiddle per point.
        bytes += (std::size_t) (level.columnSize + level.rowSize) * 2 * sizeof (float);
        for (const auto* group : { &level.inputMatrix, &level.outputMatrix, &level.spectra, &level.accumulators })
            for (const auto& v : *group)
                bytes += v.capacity() * sizeof (float);
        for (const auto& lt : level.terms)
            bytes += sizeof (LevelTerm) + lt.spectra.capacity() * sizeof (float) + lt.active.capacity();
    }
    return bytes;
}

void PartitionedConvolver::useWideVectors (bool allowed) noexcept
{
    wideVectorsAllowed = allowed && processorHasWideVectors();
}

std::vector<int> PartitionedConvolver::levelSizes() const
{
    std::vector<int> sizes;
    for (const auto& level : levels)
        sizes.push_back (level.size);
    return sizes;
}
} // namespace vantor::dsp
