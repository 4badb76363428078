/*
 * Checks four-path impulse responses and turns them into kernels of a wanted length and energy.
 * The functions share no state: validateImpulse judges the input, resampleImpulse or
 * stretchImpulse returns a new buffer, normaliseEnergy scales one in place and buildOverview
 * reduces one to peaks. A stretch makes one Vocoder, one StretchPlan and one window sum, then
 * sends each channel that isn't silent through analysis, phase advance, phase locking and
 * overlap-add. The original onset goes in last, because it overwrites stretched samples.
 */
#include "Core/Wraith/WraithKernels.h"

#include "Shared/Fft.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <span>
#include <vector>

namespace vantor::irverb
{
juce::Result validateImpulse (const juce::AudioBuffer<float>& ir, double sampleRate, const juce::String& assetId)
{
    const int frames = ir.getNumSamples();
    // The finite test is needed beside the range tests, since a NaN rate compares false with both
    // limits. The length limit follows the rate: at 48 kHz, 192000 frames pass and 192001 fail.
    if (assetId.isEmpty() || ! std::isfinite (sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0
        || ir.getNumChannels() != 4 || frames < 1 || (double) frames > 4.0 * sampleRate)
        return juce::Result::fail ("Wraith requires an identified four-path LL/LR/RL/RR IR, 8..384 kHz, at most 4 seconds.");

    // Summed over all four paths together, so single paths may be silent as long as another
    // carries signal.
    double energy = 0.0;
    for (int c = 0; c < 4; ++c)
    {
        const float* x = ir.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
        {
            // NaN would slip past the magnitude test alone, as every comparison with it is false.
            if (! std::isfinite (x[i]) || std::abs (x[i]) > 8.0f)
                return juce::Result::fail ("Wraith IR contains nonfinite or excessive coefficients.");
            energy += (double) x[i] * x[i];
        }
    }
    // Written as negated comparisons so that a NaN energy would also be refused.
    if (! (energy > 1.0e-20) || ! (energy < 1.0e6))
        return juce::Result::fail ("Wraith IR energy is silent or outside prototype bounds.");
    return juce::Result::ok();
}

juce::AudioBuffer<float> resampleImpulse (const juce::AudioBuffer<float>& ir, int frames)
{
    const int length = ir.getNumSamples();
    if (frames == length)
        return ir;

    const int channels = ir.getNumChannels();
    juce::AudioBuffer<float> source (ir);
    // With copying off, the memory source reads the local buffer in place, so that buffer must
    // outlive it. With looping off it yields silence past the end.
    juce::MemoryAudioSource memory (source, false, false);
    juce::ResamplingAudioSource resampler (&memory, false, channels);
    // The ratio is input samples per output sample: 48000 samples into 24000 frames gives 2.0,
    // half the duration and an octave up. It is set before prepareToPlay, which sizes the input
    // buffer from it.
    resampler.setResamplingRatio ((double) length / (double) frames);
    constexpr int block = 4096;
    resampler.prepareToPlay (block, 48000.0);

    juce::AudioBuffer<float> out (channels, frames);
    // The last block is cut to what remains, so 10000 frames arrive as 4096, 4096 and 1808.
    for (int done = 0; done < frames;)
    {
        const int n = std::min (block, frames - done);
        juce::AudioSourceChannelInfo info (&out, done, n);
        resampler.getNextAudioBlock (info);
        done += n;
    }
    resampler.releaseResources();
    return out;
}

namespace
{
int stretchFftSize (double sampleRate)
{
    // Keeps the window at 2048 samples up to 48 kHz and doubles it above, so its duration doesn't
    // shrink: 88.2 and 96 kHz give 4096, 192 kHz gives 8192. The result stays a power of two,
    // which the order computed in Vocoder relies on.
    int size = 2048;
    if (sampleRate > 48000.0)
        while ((double) size < 2048.0 * sampleRate / 48000.0)
            size *= 2;
    return size;
}

double wrapPhase (double phase)
{
    // Removes the nearest whole number of turns, leaving a value within half a turn of zero: 3.5
    // pi rounds to 2 turns and becomes -0.5 pi.
    return phase - juce::MathConstants<double>::twoPi * std::round (phase / juce::MathConstants<double>::twoPi);
}

/** Linear interpolation into x at a fractional position; zero outside it. */
double sampleAt (const float* x, int length, double position)
{
    // Floor, not truncation, keeps the fraction positive before the start: position -0.25 gives
    // index -1 and fraction 0.75, so the result fades in as 0.75 of x[0].
    const double base = std::floor (position);
    const auto i = (long long) base;
    const double frac = position - base;
    const double a = (i >= 0 && i < length) ? x[i] : 0.0;
    const double b = (i + 1 >= 0 && i + 1 < length) ? x[i + 1] : 0.0;
    return a + (b - a) * frac;
}

/** The phase vocoder's per-channel state, sized once for a whole kernel. */
struct Vocoder
{
    explicit Vocoder (int fftSize) : size (fftSize), bins (fftSize / 2 + 1)
    {
        fft.setOrder (juce::roundToInt (std::log2 ((double) fftSize)));
        window.resize ((size_t) size);
        // A Hann window divided by size rather than size - 1, so its squares at a hop of a quarter
        // window add up to a constant 1.5.
        for (int k = 0; k < size; ++k)
            window[(size_t) k] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * k / size);
        spectrum.resize ((size_t) size);
        magnitude.resize ((size_t) bins);
        analysisPhase.resize ((size_t) bins);
        previousAnalysis.resize ((size_t) bins);
        synthesisPhase.resize ((size_t) bins);
        peakOf.resize ((size_t) bins);
        isPeak.resize ((size_t) bins);
    }

    // Gives each bin between peaks the phase offset from its nearest peak that it had in the
    // input, which preserves the shape of a partial across bins. It needs this frame's magnitudes
    // and analysis phases, and synthesis phases already advanced. With a peak at analysis 1.0 and
    // synthesis 4.0, a neighbour analysed at 1.3 is set to 4.3.
    void lockPhases()
    {
        const int last = bins - 1;
        // A peak is strictly above the two bins below it and at least equal to the two above, so
        // from bin 2 on a run of equal bins yields its first one. The tests on k waive a side at
        // the spectrum's ends, where it would read outside the vector.
        auto peakAt = [&] (int k) {
            const double m = magnitude[(size_t) k];
            const bool lower = k < 2 || (m > magnitude[(size_t) k - 1] && m > magnitude[(size_t) k - 2]);
            const bool upper = k > size / 2 - 2 || (m >= magnitude[(size_t) k + 1] && m >= magnitude[(size_t) k + 2]);
            return lower && upper;
        };
        int previousPeak = -1;
        for (int k = 0; k <= last; ++k)
            isPeak[(size_t) k] = peakAt (k) ? 1 : 0;
        // Nearest peak per bin; a later peak wins only when strictly nearer.
        for (int k = 0; k <= last; ++k)
            peakOf[(size_t) k] = -1;
        for (int k = 0; k <= last; ++k)
        {
            if (isPeak[(size_t) k] == 0)
                continue;
            // Bins below the first peak all follow it. Between two peaks a tie stays with the
            // lower one: for peaks 10 and 14, bin 12 follows 10 and bin 13 follows 14.
            if (previousPeak < 0)
                for (int b = 0; b < k; ++b)
                    peakOf[(size_t) b] = k;
            else
                for (int b = previousPeak + 1; b < k; ++b)
                    peakOf[(size_t) b] = (k - b < b - previousPeak) ? k : previousPeak;
            peakOf[(size_t) k] = k;
            previousPeak = k;
        }
        if (previousPeak >= 0)
            for (int b = previousPeak + 1; b <= last; ++b)
                peakOf[(size_t) b] = previousPeak;
        for (int k = 0; k <= last; ++k)
        {
            const int p = peakOf[(size_t) k];
            if (p < 0 || p == k)
                continue;
            // Peaks are skipped above, so the phase read here is never one this loop has changed.
            synthesisPhase[(size_t) k] = synthesisPhase[(size_t) p] + analysisPhase[(size_t) k] - analysisPhase[(size_t) p];
        }
    }

    int size, bins;
    Fft fft;
    std::vector<double> window;
    std::vector<std::complex<double>> spectrum;
    // The analysis phases are wrapped angles of the current and previous frame, while
    // synthesisPhase accumulates from frame to frame without wrapping.
    std::vector<double> magnitude, analysisPhase, previousAnalysis, synthesisPhase;
    std::vector<int> peakOf;
    std::vector<char> isPeak;
};
/** The frames' hop and count for a stretch of an impulse to a new length. */
struct StretchPlan
{
    // Here frames counts output samples, whereas lastFrame is the index of the last vocoder frame.
    // n is the window size and hop the output step between windows.
    int length, frames, n, hop, lastFrame;
    double s, analysisHop; // the stretch factor and the hop it reads the input with
};

/** The sum of the squared synthesis windows over the output, to divide the overlap-add by. */
std::vector<double> overlapWindowSum (const Vocoder& v, const StretchPlan& plan)
{
    std::vector<double> windowSum ((size_t) plan.frames, 0.0);
    for (int j = 0; j <= plan.lastFrame; ++j)
    {
        // Frame j is centred on output sample j * hop, so the first ones begin before the buffer
        // and are clipped. At sample 0 the sum is 1 + 0.25 = 1.25 instead of the inner 1.5, and
        // dividing by it evens out the edge.
        const int t = j * plan.hop - plan.n / 2;
        for (int k = 0; k < plan.n; ++k)
            if (t + k >= 0 && t + k < plan.frames)
                windowSum[(size_t) (t + k)] += v.window[(size_t) k] * v.window[(size_t) k];
    }
    return windowSum;
}

/** Frame j's phases: the first frame keeps its own, later ones advance by each bin's measured frequency;
    then locked to their peaks. */
void advancePhases (Vocoder& v, const StretchPlan& plan, int j)
{
    const int n = plan.n;
    if (j == 0)
    {
        // Overwriting the whole vector also drops the previous channel's phases, so one Vocoder
        // can serve every channel without a reset.
        v.synthesisPhase = v.analysisPhase;
    }
    else
    {
        for (int k = 0; k < v.bins; ++k)
        {
            const double w = juce::MathConstants<double>::twoPi * k / n;
            // The phase change beyond what the bin's centre frequency would produce over the
            // analysis hop. Wrapped and divided by that hop, it corrects the frequency. With hops
            // of 256 in and 512 out, a deviation of 0.3 rad becomes 0.6 rad in the output.
            const double advance = v.analysisPhase[(size_t) k] - v.previousAnalysis[(size_t) k] - w * plan.analysisHop;
            const double frequency = w + wrapPhase (advance) / plan.analysisHop;
            v.synthesisPhase[(size_t) k] += frequency * plan.hop;
        }
    }
    v.previousAnalysis = v.analysisPhase;
    v.lockPhases();
}

/** One channel through the phase vocoder, overlap-added into sum and normalised into y. */
void stretchChannel (Vocoder& v, const StretchPlan& plan, const float* x, std::span<const double> windowSum,
                     std::vector<double>& sum, float* y)
{
    const int n = plan.n;
    // The accumulator is shared between channels and must start empty for each.
    std::fill (sum.begin(), sum.end(), 0.0);
    for (int j = 0; j <= plan.lastFrame; ++j)
    {
        const int t = j * plan.hop - n / 2;
        // Centres the input window on the matching input time. For n = 2048, hop 512 and s = 2,
        // frame 4 has t = 1024 and start = 2048 / 2 - 1024 = 0.
        const double start = (t + n / 2) / plan.s - n / 2;
        for (int k = 0; k < n; ++k)
            v.spectrum[(size_t) k] = { sampleAt (x, plan.length, start + k) * v.window[(size_t) k], 0.0 };
        v.fft.perform (v.spectrum.data(), false);
        for (int k = 0; k < v.bins; ++k)
        {
            v.magnitude[(size_t) k] = std::abs (v.spectrum[(size_t) k]);
            v.analysisPhase[(size_t) k] = std::arg (v.spectrum[(size_t) k]);
        }
        advancePhases (v, plan, j);

        for (int k = 0; k < v.bins; ++k)
            v.spectrum[(size_t) k] = std::polar (v.magnitude[(size_t) k], v.synthesisPhase[(size_t) k]);
        // The upper half mirrors the lower as conjugates, so the inverse transform comes out real.
        // Bins 0 and n / 2 have no partner; taking the real part below discards what their phases
        // leave over.
        for (int k = 1; k < n / 2; ++k)
            v.spectrum[(size_t) (n - k)] = std::conj (v.spectrum[(size_t) k]);
        v.fft.perform (v.spectrum.data(), true);
        for (int k = 0; k < n; ++k)
            if (t + k >= 0 && t + k < plan.frames)
                sum[(size_t) (t + k)] += v.spectrum[(size_t) k].real() / n * v.window[(size_t) k];
    }
    // The window was applied before and after the transform, hence the division by the sum of its
    // squares.
    for (int i = 0; i < plan.frames; ++i)
        y[i] = windowSum[(size_t) i] > 1.0e-9 ? (float) (sum[(size_t) i] / windowSum[(size_t) i]) : 0.0f;
}

/** The original attack kept: the input up to 10 ms past the first largest magnitude over every channel
    in the first 100 ms, then a 10 ms crossfade into the stretch. */
void keepOriginalOnset (const juce::AudioBuffer<float>& ir, juce::AudioBuffer<float>& out, double sampleRate)
{
    const int length = ir.getNumSamples(), frames = out.getNumSamples(), channels = ir.getNumChannels();
    const int search = std::min ((int) (0.1 * sampleRate), length);
    int peakAt = 0;
    float peak = -1.0f;
    // One peak position serves all channels, so they switch to the stretch at the same sample. The
    // strict comparison keeps the earliest of equal peaks.
    for (int i = 0; i < search; ++i)
        for (int c = 0; c < channels; ++c)
            if (std::abs (ir.getSample (c, i)) > peak)
            {
                peak = std::abs (ir.getSample (c, i));
                peakAt = i;
            }
    const int crossfade = std::max (1, (int) (0.01 * sampleRate));
    // At 48 kHz with the peak at sample 200, samples 0 to 679 are copied and 680 to 1159 fade into
    // the stretch.
    const int keep = peakAt + (int) (0.01 * sampleRate);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = ir.getReadPointer (c);
        float* y = out.getWritePointer (c);
        for (int i = 0; i < std::min (keep, frames); ++i)
            y[i] = i < length ? x[i] : 0.0f;
        for (int i = keep; i < std::min (keep + crossfade, frames); ++i)
        {
            const float a = (float) (i - keep) / (float) crossfade;
            const float dry = i < length ? x[i] : 0.0f;
            y[i] = dry + (y[i] - dry) * a;
        }
    }
}
} // namespace

juce::AudioBuffer<float> stretchImpulse (const juce::AudioBuffer<float>& ir, int frames, double sampleRate, bool keepOnset)
{
    const int length = ir.getNumSamples();
    if (frames == length)
        return ir;

    const int channels = ir.getNumChannels();
    Vocoder v (stretchFftSize (sampleRate));
    StretchPlan plan;
    // For 48000 samples stretched to 96000 at 48 kHz: s = 2, n = 2048, hop = 512, analysisHop =
    // 256 and lastFrame = 192, whose centre at 98304 lies past the end, so the tail is fully
    // covered.
    plan.length = length;
    plan.frames = frames;
    plan.s = (double) frames / (double) length;
    plan.n = v.size;
    plan.hop = plan.n / 4;
    plan.analysisHop = plan.hop / plan.s;
    plan.lastFrame = (frames + plan.n) / plan.hop + 1;

    juce::AudioBuffer<float> out (channels, frames);
    // Needed because a new AudioBuffer holds undefined samples and silent channels are skipped
    // below.
    out.clear();
    std::vector<double> sum ((size_t) frames);
    const auto windowSum = overlapWindowSum (v, plan);
    for (int c = 0; c < channels; ++c)
    {
        const float* x = ir.getReadPointer (c);
        if (juce::FloatVectorOperations::findMaximum (x, length) == 0.0f && juce::FloatVectorOperations::findMinimum (x, length) == 0.0f)
            continue; // a silent path stays silent
        stretchChannel (v, plan, x, windowSum, sum, out.getWritePointer (c));
    }

    if (keepOnset)
        keepOriginalOnset (ir, out, sampleRate);
    return out;
}

double pairEnergy (const juce::AudioBuffer<float>& ir)
{
    // A channel the buffer lacks counts as zero energy, so fewer than four paths are accepted.
    auto energyOf = [&] (int a, int b) {
        double e = 0.0;
        for (const int c : { a, b })
            if (c < ir.getNumChannels())
            {
                const float* x = ir.getReadPointer (c);
                for (int i = 0; i < ir.getNumSamples(); ++i)
                    e += (double) x[i] * x[i];
            }
        return e;
    };
    return std::max (energyOf (0, 1), energyOf (2, 3));
}

double normaliseEnergy (juce::AudioBuffer<float>& kernel, double targetEnergy)
{
    const double e = pairEnergy (kernel);
    if (! (e > 1.0e-20) || ! std::isfinite (e))
        return 0.0;
    // Energy grows with the square of the gain: going from 0.25 to 1.0 takes a gain of 2. The
    // limit of 32 therefore allows at most 1024 times the energy.
    const double gain = std::sqrt (targetEnergy / e);
    if (! std::isfinite (gain) || gain > 32.0)
        return 0.0;
    kernel.applyGain ((float) gain);
    return gain;
}

void buildOverview (const juce::AudioBuffer<float>& kernel, OverviewPoints& points)
{
    const int length = kernel.getNumSamples();
    for (int p = 0; p < overviewPoints; ++p)
    {
        // Widened before multiplying so a long kernel can't overflow int. Each span ends where the
        // next begins: 1000 samples give 0..7, then 7..15. Below 128 samples some spans are empty
        // and stay 0.
        const int begin = (int) ((long long) p * length / overviewPoints);
        const int end = (int) ((long long) (p + 1) * length / overviewPoints);
        float largest = 0.0f;
        for (int c = 0; c < kernel.getNumChannels(); ++c)
            if (end > begin)
                largest = std::max (largest, kernel.getMagnitude (c, begin, end - begin));
        points[(size_t) p] = largest;
    }
}
} // namespace vantor::irverb
