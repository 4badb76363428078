#include "Core/Ferrox/FerroxTables.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace vantor::tape
{
namespace
{
void evaluateEightNarrow (const TransferCurve& curve, const Stereo* x, Stereo* y) noexcept
{
    for (size_t i = 0; i < 8; ++i)
        y[i] = curve.evaluate (x[i]);
}

void evaluatePairNarrow (const TransferCurve& first, const TransferCurve& second, const Quad* x, Quad* y) noexcept
{
    const auto* in = reinterpret_cast<const double*> (x);
    auto* out = reinterpret_cast<double*> (y);
    for (size_t i = 0; i < 32; i += 4)
    {
        const Stereo a = first.evaluate (Stereo { in[i], in[i + 1] });
        const Stereo b = second.evaluate (Stereo { in[i + 2], in[i + 3] });
        out[i] = a[0];
        out[i + 1] = a[1];
        out[i + 2] = b[0];
        out[i + 3] = b[1];
    }
}

// The same operations in the same order as the two-lane evaluate (no fused multiply-add), so both give
// identical results. Each lane reads the table at its entry plus its own offset (in doubles) from table.
__attribute__ ((target ("avx2"), always_inline)) inline __m256d curveLanes (const double* table, __m128i laneOffset, __m256d v) noexcept
{
    static_assert (sizeof (TransferCurve::Entry) == 4 * sizeof (double));
    const __m256d signBit = _mm256_set1_pd (-0.0), zero = _mm256_setzero_pd(), one = _mm256_set1_pd (1.0);
    const __m256d everyLane = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    const __m256d scale = _mm256_set1_pd ((double) TransferCurve::segments);
    const __m256d lastSegment = _mm256_set1_pd ((double) (TransferCurve::segments - 1));
    const __m256d sign = _mm256_and_pd (_mm256_cmp_pd (v, zero, _CMP_LT_OQ), signBit);
    const __m256d a = _mm256_xor_pd (v, sign);
    const __m256d b = _mm256_div_pd (_mm256_mul_pd (scale, a), _mm256_add_pd (a, one));
    const __m128i k = _mm256_cvttpd_epi32 (_mm256_min_pd (b, lastSegment));
    const __m256d t = _mm256_sub_pd (b, _mm256_cvtepi32_pd (k));
    const __m128i at = _mm_add_epi32 (_mm_slli_epi32 (k, 2), laneOffset); // four doubles per entry
    // (The masked form with every lane set: the plain one trips a false uninitialised warning in gcc 12.)
    const __m256d c3 = _mm256_mask_i32gather_pd (zero, table + 3, at, everyLane, 8);
    const __m256d c2 = _mm256_mask_i32gather_pd (zero, table + 2, at, everyLane, 8);
    const __m256d slope = _mm256_mask_i32gather_pd (zero, table + 1, at, everyLane, 8);
    const __m256d value = _mm256_mask_i32gather_pd (zero, table, at, everyLane, 8);
    __m256d r = _mm256_add_pd (_mm256_mul_pd (c3, t), c2);
    r = _mm256_add_pd (_mm256_mul_pd (r, t), slope);
    r = _mm256_add_pd (_mm256_mul_pd (r, t), value);
    return _mm256_xor_pd (r, sign);
}

__attribute__ ((target ("avx2"))) void evaluateEightWide (const TransferCurve& curve, const Stereo* x, Stereo* y) noexcept
{
    const auto* in = reinterpret_cast<const double*> (x);
    auto* out = reinterpret_cast<double*> (y);
    for (int i = 0; i < 16; i += 4)
        _mm256_storeu_pd (out + i, curveLanes (&curve.entries[0].value, _mm_setzero_si128(), _mm256_loadu_pd (in + i)));
}

__attribute__ ((target ("avx2"))) void evaluatePairWide (const TransferCurve& first, const TransferCurve& second, const Quad* x, Quad* y) noexcept
{
    static_assert (sizeof (TransferCurve) == sizeof (TransferCurve::entries));
    const int secondOffset = (int) ((&second - &first) * (std::ptrdiff_t) (sizeof (TransferCurve) / sizeof (double)));
    const __m128i laneOffset = _mm_set_epi32 (secondOffset, secondOffset, 0, 0);
    const auto* in = reinterpret_cast<const double*> (x);
    auto* out = reinterpret_cast<double*> (y);
    for (int i = 0; i < 32; i += 4)
        _mm256_storeu_pd (out + i, curveLanes (&first.entries[0].value, laneOffset, _mm256_loadu_pd (in + i)));
}
} // namespace

// Chosen once at start-up rather than through an indirect function, whose resolver would run before a
// sanitizer's runtime is ready.
const bool hostHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

void TransferCurve::evaluate (const CurvePoints& x, CurvePoints& y) const noexcept
{
    if (hostHasAvx2)
        evaluateEightWide (*this, x.data(), y.data());
    else
        evaluateEightNarrow (*this, x.data(), y.data());
}

void TransferCurve::evaluatePair (const TransferCurve& other, const std::array<Quad, 8>& x, std::array<Quad, 8>& y) const noexcept
{
    if (hostHasAvx2)
        evaluatePairWide (*this, other, x.data(), y.data());
    else
        evaluatePairNarrow (*this, other, x.data(), y.data());
}

void TransferCurve::build (double p0, double p1, double p2, double p3)
{
    const double knee = std::max (1.0e-4, p1);
    for (int i = 0; i < segments; ++i)
    {
        const double x = i / (double) (segments - i);
        const double d = x / (x + knee);
        const double u = (1.0 + p0 * d) * x;
        const double f = std::pow (u / p2, p3);
        const double g = std::pow (1.0 + f, -1.0 / p3);
        auto& e = entries[(size_t) i];
        e.value = g * u;
        // d value / d index: the curve's slope in x times dx/di = (x + 1)^2 / 512.
        e.slope = (1.0 + p0 * d * (2.0 - d)) * g / (1.0 + f) * (x + 1.0) * (x + 1.0) / segments;
    }
    entries[segments] = { p2, 0.0, 0.0, 0.0 };
    fitSegments();
}

void TransferCurve::buildLessReference (const TransferCurve& tape, const TransferCurve& reference, double levelRatio)
{
    for (int i = 0; i < segments; ++i)
    {
        const double x = i / (double) (segments - i);
        const double y = x / levelRatio;
        auto& e = entries[(size_t) i];
        e.value = tape.entries[(size_t) i].value - levelRatio * reference.evaluate (y);
        // The reference's slope in its own index coordinate carried to this one, db'/db = (x + 1)^2 / (y + 1)^2 / r,
        // times the ratio r it is scaled by.
        e.slope = tape.entries[(size_t) i].slope - reference.indexSlope (y) * (x + 1.0) * (x + 1.0) / ((y + 1.0) * (y + 1.0));
    }
    entries[segments] = { tape.entries[segments].value - levelRatio * reference.entries[segments].value, 0.0, 0.0, 0.0 };
    fitSegments();
}

void TransferCurve::fitSegments() noexcept
{
    for (int i = 0; i < segments; ++i)
    {
        auto& e = entries[(size_t) i];
        const auto& next = entries[(size_t) i + 1];
        const double rise = next.value - e.value;
        e.c2 = 3.0 * rise - 2.0 * e.slope - next.slope;
        e.c3 = e.slope + next.slope - 2.0 * rise;
    }
}

const CurveTables& curveTables()
{
    // Half a megabyte: kept off every stack and built once for all instances.
    static const std::unique_ptr<const CurveTables> tables = [] {
        auto t = std::make_unique<CurveTables>();
        for (size_t i = 0; i < t->tape.size(); ++i)
        {
            const auto& row = tapeStandardTable[i];
            t->tape[i].build (row[curveP0], row[curveP1], row[curveP2], row[curveP3]);
        }
        for (size_t i = 0; i < t->bias.size(); ++i)
        {
            const auto& row = biasTable[i];
            t->bias[i].build (row.p0, row.p1, row.p2, row.p3);
        }
        for (size_t i = 0; i < t->tape.size(); ++i)
            t->tapeLessReference[i].buildLessReference (t->tape[i], t->bias[referenceBiasRow], levelRatioOf (tapeStandardTable[i]));
        return std::unique_ptr<const CurveTables> (std::move (t));
    }();
    return *tables;
}
} // namespace vantor::tape
