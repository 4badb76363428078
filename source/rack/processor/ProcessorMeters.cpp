/*
 * Measures block peaks and smoothed mean squares and passes them to readers through atomics.
 * meterInput and meterOutput go through meterDirection, which loads the previous mean squares,
 * runs followStereo over the block, stores the results and raises the sample counter last.
 * followStereo picks the AVX or the portable pass; both walk the block in runs of up to span
 * frames, using weights that meanSquareWeightsFor must have built for the sample rate beforehand.
 * meterRmsValue takes the counter before it reads the mean square, which mirrors the order of the
 * writes.
 */
#include "rack/processor/ProcessorMeters.h"

#include "rack/ChunkKernels.h"
#include "rack/RackMeters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>
#if defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
#endif

namespace vantor
{
namespace
{
float channelPeak (const juce::AudioBuffer<float>& buffer, int channel) noexcept
{
    // A buffer marked as cleared is known to be silent, so the scan is skipped.
    if (buffer.hasBeenCleared())
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (channel), buffer.getNumSamples());
    // The lowest sample is negated to compare magnitudes: a range of -0.8 to 0.5 gives 0.8, and
    // 0.2 to 0.5 gives 0.5.
    return juce::jmax (-range.getStart(), range.getEnd());
}

// Both builds below keep four double lanes (left and right of an even frame, left and right of the
// odd frame after it) and add each two-frame group into them in frame order, so they give identical
// readings; the peaks are maxima (NaN samples passed over).
inline __m128d framePairSquares (__m128 frames) noexcept
{
    // Only the lower two floats are converted, which is why callers move the upper frame down with
    // movehl first.
    const __m128d d = _mm_cvtps_pd (frames);
    return _mm_mul_pd (d, d);
}

inline void followTail (const float* l, const float* r, int from, int to, const double* pairedWeight, int runStart,
                        double& sumLeft, double& sumRight, StereoMeterPass& f) noexcept
{
    // i counts from the start of the block but the weights belong to the run, hence the
    // subtraction. The pair loops leave at most one frame for this loop.
    for (int i = from; i < to; ++i)
    {
        const double w = pairedWeight[2 * (i - runStart)];
        sumLeft += ((double) l[i] * l[i]) * w;
        sumRight += ((double) r[i] * r[i]) * w;
        // std::max returns its first argument when the comparison fails, so a NaN sample leaves
        // the peak as it was. Swapping the arguments would let NaN in.
        f.peaks[0] = std::max (f.peaks[0], std::abs (l[i]));
        f.peaks[1] = std::max (f.peaks[1], std::abs (r[i]));
    }
}

} // namespace

void followStereoPortable (const float* l, const float* r, int n, const MeanSquareWeights& weights, StereoMeterPass& f) noexcept
{
    constexpr int span = MeanSquareWeights::span;
    // The mask clears the sign bit of each float, which gives its magnitude.
    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peakLeft = _mm_setzero_ps(), peakRight = _mm_setzero_ps();
    // Runs are taken in order because each decays the mean left by the one before: 100 frames make
    // runs of 64 and 36, and the old mean is scaled by a^64 and then a^36.
    for (int runStart = 0; runStart < n; runStart += span)
    {
        const int length = std::min (span, n - runStart);
        // A short run uses the end of the table so that its newest frame weighs k. With 10 frames
        // the pointer starts at index 108 and frame 9 reads index 126, the last pair.
        const double* w = weights.pairedWeight.data() + 2 * (span - length); // frame j of the run: w[2j], w[2j + 1]
        __m128d even = _mm_setzero_pd(), odd = _mm_setzero_pd();
        int j = 0;
        for (; j + 4 <= length; j += 4)
        {
            const __m128 left = _mm_loadu_ps (l + runStart + j), right = _mm_loadu_ps (r + runStart + j);
            // _mm_max_ps returns its second operand when either one is NaN, so the running peak
            // has to stand second.
            peakLeft = _mm_max_ps (_mm_and_ps (left, magnitudeMask), peakLeft);
            peakRight = _mm_max_ps (_mm_and_ps (right, magnitudeMask), peakRight);
            // Interleaving gives l0 r0 l1 r1 and l2 r2 l3 r3, so each half of a register is one
            // stereo frame.
            const __m128 low = _mm_unpacklo_ps (left, right), high = _mm_unpackhi_ps (left, right);
            // _mm_load_pd needs 16-byte alignment. It holds because the table is aligned to 16 and
            // the index is an even number of doubles; an odd offset would fault.
            even = _mm_add_pd (even, _mm_mul_pd (framePairSquares (low), _mm_load_pd (w + 2 * j)));
            odd = _mm_add_pd (odd, _mm_mul_pd (framePairSquares (_mm_movehl_ps (low, low)), _mm_load_pd (w + 2 * j + 2)));
            even = _mm_add_pd (even, _mm_mul_pd (framePairSquares (high), _mm_load_pd (w + 2 * j + 4)));
            odd = _mm_add_pd (odd, _mm_mul_pd (framePairSquares (_mm_movehl_ps (high, high)), _mm_load_pd (w + 2 * j + 6)));
        }
        // Fewer than four frames remain, so this runs at most once. A run of 7 takes one step of
        // four, one pair and one tail frame.
        for (; j + 2 <= length; j += 2)
        {
            const int i = runStart + j;
            const __m128 pair = _mm_movelh_ps (_mm_unpacklo_ps (_mm_load_ss (l + i), _mm_load_ss (r + i)),
                                               _mm_unpacklo_ps (_mm_load_ss (l + i + 1), _mm_load_ss (r + i + 1))); // l r l r
            peakLeft = _mm_max_ps (_mm_and_ps (_mm_unpacklo_ps (_mm_load_ss (l + i), _mm_load_ss (l + i + 1)), magnitudeMask), peakLeft);
            peakRight = _mm_max_ps (_mm_and_ps (_mm_unpacklo_ps (_mm_load_ss (r + i), _mm_load_ss (r + i + 1)), magnitudeMask), peakRight);
            even = _mm_add_pd (even, _mm_mul_pd (framePairSquares (pair), _mm_load_pd (w + 2 * j)));
            odd = _mm_add_pd (odd, _mm_mul_pd (framePairSquares (_mm_movehl_ps (pair, pair)), _mm_load_pd (w + 2 * j + 2)));
        }
        // Adding the even and odd lanes leaves the left sum in the lower half and the right sum in
        // the upper.
        const __m128d sums = _mm_add_pd (even, odd);
        double sumLeft = _mm_cvtsd_f64 (sums), sumRight = _mm_cvtsd_f64 (_mm_unpackhi_pd (sums, sums));
        followTail (l, r, runStart + j, runStart + length, w, runStart, sumLeft, sumRight, f);
        f.means[0] = weights.decay[(size_t) length] * f.means[0] + sumLeft;
        f.means[1] = weights.decay[(size_t) length] * f.means[1] + sumRight;
    }
    // followTail may already have written f.peaks, so the vector peaks are merged with it instead
    // of replacing it.
    f.peaks[0] = std::max (f.peaks[0], chunk::detail::largestLane (peakLeft));
    f.peaks[1] = std::max (f.peaks[1], chunk::detail::largestLane (peakRight));
}

namespace
{
#if defined(__GNUC__) && defined(__x86_64__)
 #define VANTOR_METER_AVX 1
// The target attribute enables AVX for this function alone, so it may be called only after
// cpuHasAvx has been found true.
[[gnu::target ("avx")]] inline __m256d framePairSquaresAvx (__m128 frames) noexcept
{
    const __m256d d = _mm256_cvtps_pd (frames);
    return _mm256_mul_pd (d, d);
}

/** The same, eight frames a step, for processors with AVX (chosen once at load time). */
[[gnu::target ("avx")]] void followStereoAvx (const float* l, const float* r, int n, const MeanSquareWeights& weights, StereoMeterPass& f) noexcept
{
    constexpr int span = MeanSquareWeights::span;
    const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 peakLeft = _mm256_setzero_ps(), peakRight = _mm256_setzero_ps();
    for (int runStart = 0; runStart < n; runStart += span)
    {
        const int length = std::min (span, n - runStart);
        const double* w = weights.pairedWeight.data() + 2 * (span - length);
        __m256d lanes = _mm256_setzero_pd(); // even left, even right, odd left, odd right
        int j = 0;
        for (; j + 8 <= length; j += 8)
        {
            const __m256 left = _mm256_loadu_ps (l + runStart + j), right = _mm256_loadu_ps (r + runStart + j);
            peakLeft = _mm256_max_ps (_mm256_and_ps (left, magnitudeMask), peakLeft);
            peakRight = _mm256_max_ps (_mm256_and_ps (right, magnitudeMask), peakRight);
            const __m256 low = _mm256_unpacklo_ps (left, right);  // frames 0 1 | 4 5
            const __m256 high = _mm256_unpackhi_ps (left, right); // frames 2 3 | 6 7
            // Taking the lower halves of low and high before the upper ones adds frames 0 1, 2 3,
            // 4 5, 6 7 in order. Floating-point sums depend on order, so another sequence could
            // differ from the portable pass. The loads are unaligned because the table guarantees
            // 16 bytes, not 32.
            lanes = _mm256_add_pd (lanes, _mm256_mul_pd (framePairSquaresAvx (_mm256_castps256_ps128 (low)), _mm256_loadu_pd (w + 2 * j)));
            lanes = _mm256_add_pd (lanes, _mm256_mul_pd (framePairSquaresAvx (_mm256_castps256_ps128 (high)), _mm256_loadu_pd (w + 2 * j + 4)));
            lanes = _mm256_add_pd (lanes, _mm256_mul_pd (framePairSquaresAvx (_mm256_extractf128_ps (low, 1)), _mm256_loadu_pd (w + 2 * j + 8)));
            lanes = _mm256_add_pd (lanes, _mm256_mul_pd (framePairSquaresAvx (_mm256_extractf128_ps (high, 1)), _mm256_loadu_pd (w + 2 * j + 12)));
        }
        __m128 tailPeakLeft = _mm_setzero_ps(), tailPeakRight = _mm_setzero_ps();
        // Up to seven frames are left after the steps of eight, so this can run three times, with
        // the last odd frame going to followTail.
        for (; j + 2 <= length; j += 2)
        {
            const int i = runStart + j;
            const __m128 pair = _mm_movelh_ps (_mm_unpacklo_ps (_mm_load_ss (l + i), _mm_load_ss (r + i)),
                                               _mm_unpacklo_ps (_mm_load_ss (l + i + 1), _mm_load_ss (r + i + 1))); // l r l r
            tailPeakLeft = _mm_max_ps (_mm_and_ps (_mm_unpacklo_ps (_mm_load_ss (l + i), _mm_load_ss (l + i + 1)), _mm256_castps256_ps128 (magnitudeMask)), tailPeakLeft);
            tailPeakRight = _mm_max_ps (_mm_and_ps (_mm_unpacklo_ps (_mm_load_ss (r + i), _mm_load_ss (r + i + 1)), _mm256_castps256_ps128 (magnitudeMask)), tailPeakRight);
            lanes = _mm256_add_pd (lanes, _mm256_mul_pd (framePairSquaresAvx (pair), _mm256_loadu_pd (w + 2 * j)));
        }
        // The tail peaks belong to this run alone and are merged before the next run starts them
        // at zero.
        f.peaks[0] = std::max (f.peaks[0], chunk::detail::largestLane (tailPeakLeft));
        f.peaks[1] = std::max (f.peaks[1], chunk::detail::largestLane (tailPeakRight));
        // The lower half holds the even frame and the upper half the odd one, so this is the same
        // final addition as in the portable pass.
        const __m128d sums = _mm_add_pd (_mm256_castpd256_pd128 (lanes), _mm256_extractf128_pd (lanes, 1));
        double sumLeft = _mm_cvtsd_f64 (sums), sumRight = _mm_cvtsd_f64 (_mm_unpackhi_pd (sums, sums));
        followTail (l, r, runStart + j, runStart + length, w, runStart, sumLeft, sumRight, f);
        f.means[0] = weights.decay[(size_t) length] * f.means[0] + sumLeft;
        f.means[1] = weights.decay[(size_t) length] * f.means[1] + sumRight;
    }
    f.peaks[0] = std::max (f.peaks[0], chunk::detail::largestLane (_mm_max_ps (_mm256_castps256_ps128 (peakLeft), _mm256_extractf128_ps (peakLeft, 1))));
    f.peaks[1] = std::max (f.peaks[1], chunk::detail::largestLane (_mm_max_ps (_mm256_castps256_ps128 (peakRight), _mm256_extractf128_ps (peakRight, 1))));
}

const bool cpuHasAvx = [] {
    // This runs during static initialisation, when the processor data may not be filled in yet, so
    // it is initialised before the query.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif
} // namespace

void followStereo (const float* l, const float* r, int n, const MeanSquareWeights& weights, StereoMeterPass& f) noexcept
{
#ifdef VANTOR_METER_AVX
    if (cpuHasAvx)
        return followStereoAvx (l, r, n, weights, f);
#endif
    followStereoPortable (l, r, n, weights, f);
}

namespace
{

/** Meters up to two main channels. */
void meterDirection (ProcessorMeters::Direction& direction, const juce::AudioBuffer<float>& buffer, int mainChannels,
                     const MeanSquareWeights& weights) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (mainChannels, buffer.getNumChannels(), 2);
    if (n <= 0)
        return;
    // Without a usable coefficient only the peaks are taken; mean squares and counters stay
    // untouched, so these blocks give meterRmsValue nothing to report.
    if (channels < 1 || weights.coefficient <= 0.0)
    {
        for (int c = 0; c < channels; ++c)
            atomicMax (direction.channelPeaks[(size_t) c], channelPeak (buffer, c));
        return;
    }
    StereoMeterPass f { { direction.meanSquares[0].load (std::memory_order_relaxed), direction.meanSquares[1].load (std::memory_order_relaxed) } };
    // A mono block passes channel 0 twice, and the second result is dropped because the loop below
    // stops at channels.
    followStereo (buffer.getReadPointer (0), buffer.getReadPointer (channels > 1 ? 1 : 0), n, weights, f);
    for (int c = 0; c < channels; ++c)
    {
        atomicMax (direction.channelPeaks[(size_t) c], f.peaks[(size_t) c]);
        double mean = f.means[(size_t) c];
        // A NaN or infinity would otherwise feed into each later mean and stay there; zero lets
        // the meter recover with the next block. The small floor ends the long decay before it
        // reaches subnormal floats.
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
    // Zero would be a valid reading of silence, so -1 marks that there is none.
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
    meterDirection (input, buffer, mainChannels, weights);
    const int n = buffer.getNumSamples();
    // Unlike meterDirection this is not capped at two, so the block mean covers all main channels
    // present.
    const int channels = juce::jmin (mainChannels, buffer.getNumChannels());
    if (! blockMeanSquare || n <= 0 || channels <= 0)
        return;
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
        sum += chunk::energyOf (buffer.getReadPointer (c), n);
    // With 512 frames on two channels, a summed energy of 256 gives 256 / 1024 = 0.25, read out
    // later as an RMS of 0.5.
    const double mean = sum / ((double) n * channels);
    // A block with non-finite energy is stored as silence, not as a missing reading.
    if (! std::isfinite (mean))
        inputBlockMeanSquare.store (0.0);
    else if (mean >= 0.0)
        inputBlockMeanSquare.store (mean);
}

void ProcessorMeters::meterOutput (const juce::AudioBuffer<float>& buffer, int mainChannels, const MeanSquareWeights& weights) noexcept
{
    meterDirection (output, buffer, mainChannels, weights);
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
    // The acquire pairs with the release in meterDirection, so the mean square read next is at
    // least as new as the counted samples. Taking the counter to zero makes a second read without
    // new audio return void.
    if (counter.exchange (0, std::memory_order_acquire) <= 0)
        return {};
    return std::sqrt (juce::jmax (0.0, (double) meanSquare.load (std::memory_order_relaxed)));
}

double meterCoefficientFor (double sampleRate) noexcept
{
    // At 48 kHz the time constant is 0.065 * 48000 = 3120 samples, so k is about 0.00032.
    return sampleRate > 0.0 ? 1.0 - std::exp (-1.0 / (0.065 * sampleRate)) : 0.0;
}

MeanSquareWeights meanSquareWeightsFor (double sampleRate) noexcept
{
    MeanSquareWeights weights;
    const double k = meterCoefficientFor (sampleRate);
    weights.coefficient = k;
    const double a = 1.0 - k;
    // The bound is inclusive because a full run of span frames uses decay[span].
    for (int length = 0; length <= MeanSquareWeights::span; ++length)
        weights.decay[(size_t) length] = std::pow (a, (double) length);
    // Slot 63 is the newest frame and weighs k * a^0 = k, while slot 0 weighs k * a^63. Both
    // entries of a pair are equal because left and right share one weight.
    for (int j = 0; j < MeanSquareWeights::span; ++j)
        weights.pairedWeight[(size_t) (2 * j)] = weights.pairedWeight[(size_t) (2 * j + 1)]
            = k * weights.decay[(size_t) (MeanSquareWeights::span - 1 - j)];
    return weights;
}
} // namespace vantor
