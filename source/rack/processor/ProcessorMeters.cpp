#include "rack/processor/ProcessorMeters.h"

#include "rack/ChunkKernels.h"
#include "rack/RackMeters.h"

#include <array>
#include <cmath>
#include <emmintrin.h>

namespace vantor
{
namespace
{
float channelPeak (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (channel), buffer.getNumSamples());
    return juce::jmax (-range.getStart(), range.getEnd());
}

void meterDirection (ProcessorMeters::Direction& direction, const juce::AudioBuffer<float>& buffer, int mainChannels,
                     double coefficient) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (mainChannels, buffer.getNumChannels(), 2);
    if (n <= 0)
        return;
    if (channels < 1 || coefficient <= 0.0)
    {
        for (int c = 0; c < channels; ++c)
            atomicMax (direction.channelPeaks[(size_t) c], channelPeak (buffer, c));
        return;
    }
    // Both channels' followers side by side in one SSE2 vector: the same double operations per channel.
    // The peaks come from the same loads (a NaN sample is passed over).
    std::array<double, 2> means {};
    for (int c = 0; c < channels; ++c)
        means[(size_t) c] = direction.meanSquares[(size_t) c].load (std::memory_order_relaxed);
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (channels > 1 ? 1 : 0);
    __m128d m = _mm_loadu_pd (means.data());
    const __m128d k = _mm_set1_pd (coefficient);
    auto follow = [&m, k] (__m128d x) { m = _mm_add_pd (m, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (x, x), m), k)); };
    __m128 peakLeft = _mm_setzero_ps(), peakRight = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 l = _mm_loadu_ps (left + i);
        const __m128 r = _mm_loadu_ps (right + i);
        peakLeft = _mm_max_ps (chunk::detail::absolute (l), peakLeft);
        peakRight = _mm_max_ps (chunk::detail::absolute (r), peakRight);
        const __m128 first = _mm_unpacklo_ps (l, r); // l0 r0 l1 r1
        const __m128 second = _mm_unpackhi_ps (l, r); // l2 r2 l3 r3
        follow (_mm_cvtps_pd (first));
        follow (_mm_cvtps_pd (_mm_movehl_ps (first, first)));
        follow (_mm_cvtps_pd (second));
        follow (_mm_cvtps_pd (_mm_movehl_ps (second, second)));
    }
    std::array<float, 2> peaks { chunk::detail::largestLane (peakLeft), chunk::detail::largestLane (peakRight) };
    for (; i < n; ++i)
    {
        follow (_mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i))));
        peaks[0] = std::max (peaks[0], std::abs (left[i]));
        peaks[1] = std::max (peaks[1], std::abs (right[i]));
    }
    for (int c = 0; c < channels; ++c)
        atomicMax (direction.channelPeaks[(size_t) c], peaks[(size_t) c]);
    _mm_storeu_pd (means.data(), m);
    for (int c = 0; c < channels; ++c)
    {
        double mean = means[(size_t) c];
        if (! std::isfinite (mean) || mean < 1.0e-24)
            mean = 0.0;
        direction.meanSquares[(size_t) c].store ((float) mean, std::memory_order_relaxed);
        // Release: the mean square stored above is what the reader of the counter sees.
        direction.sampleCounters[(size_t) c].fetch_add (n, std::memory_order_release);
    }
}
} // namespace

void ProcessorMeters::reset() noexcept
{
    inputBlockMeanSquare.store (-1.0);
    inputPeak.store (0.0f);
    outputPeak.store (0.0f);
    for (auto* direction : { &input, &output })
        for (size_t c = 0; c < 2; ++c)
        {
            direction->channelPeaks[c].store (0.0f);
            direction->meanSquares[c].store (0.0f);
            direction->sampleCounters[c].store (0);
        }
}

void ProcessorMeters::meterInput (const juce::AudioBuffer<float>& buffer, int mainChannels, double coefficient,
                                  bool blockMeanSquare) noexcept
{
    meterDirection (input, buffer, mainChannels, coefficient);
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (mainChannels, buffer.getNumChannels());
    if (! blockMeanSquare || n <= 0 || channels <= 0)
        return;
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
        sum += chunk::energyOf (buffer.getReadPointer (c), n);
    const double mean = sum / ((double) n * channels);
    if (! std::isfinite (mean))
        inputBlockMeanSquare.store (0.0);
    else if (mean >= 0.0)
        inputBlockMeanSquare.store (mean);
}

void ProcessorMeters::meterOutput (const juce::AudioBuffer<float>& buffer, int mainChannels, double coefficient) noexcept
{
    meterDirection (output, buffer, mainChannels, coefficient);
}

juce::var ProcessorMeters::takeInputBlockRms() noexcept
{
    const double meanSquare = inputBlockMeanSquare.exchange (-1.0);
    if (meanSquare < 0.0)
        return {};
    return std::sqrt (meanSquare);
}

float ProcessorMeters::blockPeak (const juce::AudioBuffer<float>& buffer, int mainChannels) noexcept
{
    float peak = 0.0f;
    for (int c = 0; c < juce::jmin (mainChannels, buffer.getNumChannels()); ++c)
        peak = juce::jmax (peak, channelPeak (buffer, c));
    return peak;
}

juce::var meterRmsValue (const std::atomic<float>& meanSquare, std::atomic<juce::int64>& counter)
{
    if (counter.exchange (0, std::memory_order_acquire) <= 0)
        return {};
    return std::sqrt (juce::jmax (0.0, (double) meanSquare.load (std::memory_order_relaxed)));
}

double meterCoefficientFor (double sampleRate) noexcept
{
    return sampleRate > 0.0 ? 1.0 - std::exp (-1.0 / (0.065 * sampleRate)) : 0.0;
}
} // namespace vantor
