#include "rack/processor/ProcessorMeters.h"

#include "rack/ChunkKernels.h"
#include "rack/RackMeters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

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

using Floats = float __attribute__ ((vector_size (16)));
using Lanes = std::int32_t __attribute__ ((vector_size (16)));
using Octet = float __attribute__ ((vector_size (32)));
using OctetLanes = std::int32_t __attribute__ ((vector_size (32)));
using DoublePair = double __attribute__ ((vector_size (16)));
using DoubleQuad = double __attribute__ ((vector_size (32)));

inline Floats largerMagnitudes (Floats v, Floats peaks) noexcept
{
    const Floats magnitude = (Floats) ((Lanes) v & 0x7fffffff);
    return magnitude > peaks ? magnitude : peaks; // a NaN sample leaves the peak
}

/** The running peak of eight samples a step, as two SSE2 registers. */
struct PairedPeaks
{
    Floats low {}, high {};

    void fold (const float* x) noexcept
    {
        Floats a, b;
        std::memcpy (&a, x, sizeof a);
        std::memcpy (&b, x + 4, sizeof b);
        low = largerMagnitudes (a, low);
        high = largerMagnitudes (b, high);
    }
    Floats lanes (Floats peaks) const noexcept { return largerMagnitudes (high, largerMagnitudes (low, peaks)); }
};

/** The same in one AVX register. */
struct OctetPeaks
{
    Octet v {};

    void fold (const float* x) noexcept
    {
        Octet a;
        std::memcpy (&a, x, sizeof a);
        const Octet magnitude = (Octet) ((OctetLanes) a & 0x7fffffff);
        v = magnitude > v ? magnitude : v;
    }
    Floats lanes (Floats peaks) const noexcept
    {
        return largerMagnitudes (Floats { v[4], v[5], v[6], v[7] }, largerMagnitudes (Floats { v[0], v[1], v[2], v[3] }, peaks));
    }
};

/** Four doubles as two SSE2 registers. */
struct PairedDoubles
{
    DoublePair low, high;

    static PairedDoubles ofFloats (const float* x) noexcept
    {
        return { DoublePair { (double) x[0], (double) x[1] }, DoublePair { (double) x[2], (double) x[3] } };
    }
    static PairedDoubles load (const double* p) noexcept
    {
        PairedDoubles d;
        std::memcpy (&d.low, p, sizeof d.low);
        std::memcpy (&d.high, p + 2, sizeof d.high);
        return d;
    }
    PairedDoubles operator* (PairedDoubles o) const noexcept { return { low * o.low, high * o.high }; }
    void operator+= (PairedDoubles o) noexcept { low += o.low, high += o.high; }
    /** (lane 0 + lane 2) + (lane 1 + lane 3), as chunk::energyOf adds its partial sums. */
    double sum() const noexcept { return (low[0] + high[0]) + (low[1] + high[1]); }
};

/** The same four lanes in one AVX register. */
struct QuadDoubles
{
    DoubleQuad v;

    static QuadDoubles ofFloats (const float* x) noexcept
    {
        return { DoubleQuad { (double) x[0], (double) x[1], (double) x[2], (double) x[3] } };
    }
    static QuadDoubles load (const double* p) noexcept
    {
        QuadDoubles d;
        std::memcpy (&d.v, p, sizeof d.v);
        return d;
    }
    QuadDoubles operator* (QuadDoubles o) const noexcept { return { v * o.v }; }
    void operator+= (QuadDoubles o) noexcept { v += o.v; }
    double sum() const noexcept { return (v[0] + v[2]) + (v[1] + v[3]); }
};

/** What one pass over a channel's block gives. */
struct ChannelReading
{
    float peak = 0.0f;   // largest magnitude; NaN samples are passed over
    double energy = 0.0; // sum of squares, summed as chunk::energyOf sums it (when asked for)
};

/** One channel of a block: its peak and energy, and the mean square `m` followed through it. Every
    double lane sees the same operations in the same order whichever type carries the four lanes. */
template <typename Four, typename Peaks, bool withEnergy>
[[gnu::always_inline]] inline ChannelReading followChannelWith (const float* x, int n, const MeanSquareWeights& weights,
                                                               double& m) noexcept
{
    constexpr int span = MeanSquareWeights::span;
    Floats peaks {};
    Peaks widePeaks;
    Four energies {};
    double mean = m;
    int i = 0;
    for (int runStart = 0; runStart < n; runStart += span)
    {
        const int length = std::min (span, n - runStart);
        const double* w = weights.weight.data() + (span - length); // w[j]: the run's sample j
        Four weighted {};
        auto addGroup = [&] (int at) {
            const Four squares = Four::ofFloats (x + at) * Four::ofFloats (x + at);
            if constexpr (withEnergy)
                energies += squares;
            weighted += squares * Four::load (w + (at - runStart));
        };
        const int groupsEnd = runStart + (length & ~3);
        for (; i + 8 <= groupsEnd; i += 8)
        {
            widePeaks.fold (x + i);
            addGroup (i);
            addGroup (i + 4);
        }
        if (i < groupsEnd)
        {
            Floats v;
            std::memcpy (&v, x + i, sizeof v);
            peaks = largerMagnitudes (v, peaks);
            addGroup (i);
            i += 4;
        }
        double sum = weighted.sum();
        for (; i < runStart + length; ++i)
            sum += ((double) x[i] * x[i]) * w[i - runStart];
        mean = weights.decay[(size_t) length] * mean + sum;
    }
    m = mean;

    ChannelReading reading;
    peaks = widePeaks.lanes (peaks);
    reading.peak = std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
    if constexpr (withEnergy)
        reading.energy = energies.sum();
    for (i = n & ~3; i < n; ++i)
    {
        reading.peak = std::max (reading.peak, std::abs (x[i]));
        if constexpr (withEnergy)
            reading.energy += (double) x[i] * x[i];
    }
    return reading;
}

template <bool withEnergy>
ChannelReading followChannelPortable (const float* x, int n, const MeanSquareWeights& weights, double& m) noexcept
{
    return followChannelWith<PairedDoubles, PairedPeaks, withEnergy> (x, n, weights, m);
}

#if defined(__GNUC__) && defined(__x86_64__)
 #define VANTOR_METER_AVX 1
// The same loop built for AVX, chosen once at load time: no fused multiply-add, so identical readings.
template <bool withEnergy>
[[gnu::target ("avx")]] ChannelReading followChannelAvx (const float* x, int n, const MeanSquareWeights& weights, double& m) noexcept
{
    return followChannelWith<QuadDoubles, OctetPeaks, withEnergy> (x, n, weights, m);
}

const bool cpuHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif

template <bool withEnergy>
ChannelReading followChannel (const float* x, int n, const MeanSquareWeights& weights, double& m) noexcept
{
#ifdef VANTOR_METER_AVX
    if (cpuHasAvx)
        return followChannelAvx<withEnergy> (x, n, weights, m);
#endif
    return followChannelPortable<withEnergy> (x, n, weights, m);
}

/** Meters up to two main channels; returns their energies when asked for (else 0). */
template <bool withEnergy>
std::array<double, 2> meterDirection (ProcessorMeters::Direction& direction, const juce::AudioBuffer<float>& buffer,
                                      int mainChannels, const MeanSquareWeights& weights) noexcept
{
    std::array<double, 2> energies {};
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (mainChannels, buffer.getNumChannels(), 2);
    if (n <= 0)
        return energies;
    if (channels < 1 || weights.coefficient <= 0.0)
    {
        for (int c = 0; c < channels; ++c)
        {
            atomicMax (direction.channelPeaks[(size_t) c], channelPeak (buffer, c));
            if constexpr (withEnergy)
                energies[(size_t) c] = chunk::energyOf (buffer.getReadPointer (c), n);
        }
        return energies;
    }
    for (int c = 0; c < channels; ++c)
    {
        double mean = direction.meanSquares[(size_t) c].load (std::memory_order_relaxed);
        const auto reading = followChannel<withEnergy> (buffer.getReadPointer (c), n, weights, mean);
        energies[(size_t) c] = reading.energy;
        atomicMax (direction.channelPeaks[(size_t) c], reading.peak);
        if (! std::isfinite (mean) || mean < 1.0e-24)
            mean = 0.0;
        direction.meanSquares[(size_t) c].store ((float) mean, std::memory_order_relaxed);
        // Release: the mean square stored above is what the reader of the counter sees.
        direction.sampleCounters[(size_t) c].fetch_add (n, std::memory_order_release);
    }
    return energies;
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

void ProcessorMeters::meterInput (const juce::AudioBuffer<float>& buffer, int mainChannels, const MeanSquareWeights& weights,
                                  bool blockMeanSquare) noexcept
{
    if (! blockMeanSquare)
    {
        meterDirection<false> (input, buffer, mainChannels, weights);
        return;
    }
    const auto energies = meterDirection<true> (input, buffer, mainChannels, weights);
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (mainChannels, buffer.getNumChannels());
    if (n <= 0 || channels <= 0)
        return;
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
        sum += c < 2 ? energies[(size_t) c] : chunk::energyOf (buffer.getReadPointer (c), n);
    const double mean = sum / ((double) n * channels);
    if (! std::isfinite (mean))
        inputBlockMeanSquare.store (0.0);
    else if (mean >= 0.0)
        inputBlockMeanSquare.store (mean);
}

void ProcessorMeters::meterOutput (const juce::AudioBuffer<float>& buffer, int mainChannels, const MeanSquareWeights& weights) noexcept
{
    meterDirection<false> (output, buffer, mainChannels, weights);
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

MeanSquareWeights meanSquareWeightsFor (double sampleRate) noexcept
{
    MeanSquareWeights weights;
    const double k = meterCoefficientFor (sampleRate);
    weights.coefficient = k;
    const double a = 1.0 - k;
    for (int length = 0; length <= MeanSquareWeights::span; ++length)
        weights.decay[(size_t) length] = std::pow (a, (double) length);
    for (int j = 0; j < MeanSquareWeights::span; ++j)
        weights.weight[(size_t) j] = k * weights.decay[(size_t) (MeanSquareWeights::span - 1 - j)];
    return weights;
}
} // namespace vantor
