#include "Shared/HalfbandOversampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::dsp
{
namespace
{
constexpr double kaiserBeta = 8.96;

/** Modified Bessel function of order 0 by its power series, 47 terms after the leading 1. */
double besselI0 (double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 47; ++k)
    {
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
        const double i = 2.0 * j - 47.0;
        const double x = i / 47.0;
        const double window = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - x * x))) / norm;
        h[(size_t) j] = std::sin (std::numbers::pi * i / 2.0) / (std::numbers::pi * i) * window;
        sum += h[(size_t) j];
    }
    for (int j = 0; j < numTaps; ++j)
        taps[(size_t) j] = (float) (0.5 * h[(size_t) j] / sum);
}

void HalfbandOversampler::reset() noexcept
{
    upRing.fill (0.0f);
    downRingA.fill (0.0f);
    downRingB.fill (0.0f);
    upIndex = 0;
    downIndex = 0;
}

HalfbandQuad::HalfbandQuad() noexcept
{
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

void StereoHalfbandPipeline::reset() noexcept
{
    filters.reset();
    for (auto& pair : plain)
        pair.fill (0.0f);
    upFirst.fill (0.0f);
    upAhead = false;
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
    const int count = to - from;
    if (count <= 0)
        return;
    for (size_t c = 0; c < 2; ++c)
    {
        float* h = history[c].data();
        std::copy_n ((c == 0 ? left : right) + from, count, h + past);
        for (int k = 0; k < count; k += lanes)
        {
            // lane l: the sum over j of taps[j] times the input j samples before sample k + l
            const float* newest = h + past + k;
            __m128 total = _mm_setzero_ps();
#pragma GCC unroll 48
            for (int j = 0; j < HalfbandOversampler::numTaps; ++j)
                total = _mm_add_ps (total, _mm_mul_ps (_mm_load_ps (splatTaps[(size_t) j].data()), _mm_loadu_ps (newest - j)));
            _mm_storeu_ps (firsts[c].data() + from + k, _mm_mul_ps (_mm_set1_ps (2.0f), total));
        }
        std::copy_n (h + past - HalfbandOversampler::upDelay, count, seconds[c].data() + from);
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
    pair.up.reset();
    for (auto& channel : pair.values)
        channel.fill (0.0f);
    pair.phase = 0;
}
} // namespace vantor::dsp
