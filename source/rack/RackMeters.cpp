/*
 * Measures levels and loudness while audio runs, and condenses captured stereo frames into JSON
 * arrays. The RMS accumulator and the loudness meter are fed chunk by chunk and publish through
 * relaxed atomics, so reading them takes no lock. Loudness runs from the K-weighting filters into
 * 100 ms sums; each closed sum enters a ring that yields the short-term value and the overlapping
 * blocks, whose histogram yields the gated integrated value. The two capture functions keep no
 * measurement between calls.
 */
#include "rack/RackMeters.h"

#include "Shared/Fft.h"
#include "framework/Rounding.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace vantor
{
namespace
{
// Compared with the count before a chunk is added, so the stored count may pass it by one chunk.
constexpr std::uint32_t rmsHalvingCount = 16777216u; // 2^24

float floatFromBits (std::uint32_t bits) noexcept
{
    // Copying the bytes reinterprets them without breaking the aliasing rules, which a pointer
    // cast would.
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

std::uint32_t bitsFromFloat (float value) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
} // namespace

void RmsAccumulator::add (float sumOfSquares, int samples) noexcept
{
    // An infinite or NaN sum would stay in the word and spoil every reading until the next take.
    if (samples <= 0 || ! std::isfinite (sumOfSquares))
        return;

    // When the exchange fails, current receives the word's present value and the loop decodes it
    // afresh, so a take that slips in between is neither undone nor counted twice.
    auto current = word.load (std::memory_order_relaxed);
    for (;;)
    {
        auto count = (std::uint32_t) (current >> 32);
        auto sum = floatFromBits ((std::uint32_t) current);
        // Halving both parts keeps their ratio, hence the RMS, while older audio loses weight: a
        // count of 16777216 becomes 8388608, and a chunk of 512 makes it 8388608 + 512 = 8389120.
        if (count >= rmsHalvingCount)
        {
            count >>= 1;
            sum *= 0.5f;
        }
        sum += sumOfSquares;
        count += (std::uint32_t) samples;
        const auto next = ((std::uint64_t) count << 32) | bitsFromFloat (sum);
        if (word.compare_exchange_weak (current, next, std::memory_order_relaxed))
            return;
    }
}

float RmsAccumulator::take() noexcept
{
    // One exchange reads and clears both halves together. The zero word decodes as count 0 and sum
    // 0.0.
    const auto taken = word.exchange (0, std::memory_order_relaxed);
    const auto count = (std::uint32_t) (taken >> 32);
    const auto sum = floatFromBits ((std::uint32_t) taken);
    // Written as a negated comparison so that NaN also ends in 0.
    if (count == 0 || ! (sum > 0.0f))
        return 0.0f;
    return std::sqrt (sum / (float) count);
}

//==============================================================================
LoudnessMeter::LoudnessMeter (double sampleRate)
    : binEnergy ((size_t) histogramBins, 0.0), binCount ((size_t) histogramBins, 0u)
{
    // BS.1770 K-weighting: the head shelf, then the revised low-frequency B high-pass.
    Biquad shelf;
    {
        // The coefficients depend on the sample rate through this tangent, so a meter fits only
        // the rate it was built with.
        const double K = std::tan (5284.078578647628 / sampleRate);
        const double Q = 0.7071752369554196;
        const double Vh = std::pow (10.0, 0.19999219269866736);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    Biquad highPass;
    {
        const double K = std::tan (119.8061151453059 / sampleRate);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // The numerator is left undivided by a0, the form BS.1770 tabulates. Its terms add up to
        // 0, so a constant offset contributes nothing once the filter has settled.
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }
    // Each channel gets its own copy because a biquad carries its delay state with its
    // coefficients.
    for (auto& channel : filters)
        channel = { shelf, highPass };

    // At 48000 Hz this is 4800 samples. The minimum of 1 keeps the division in closeSubBlock
    // defined.
    subBlockLength = (int) std::max (1L, roundHalfAway (0.1 * sampleRate));
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int n) noexcept
{
    numChannels = std::min (numChannels, 2);
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            // Tested before filtering, so that exact digital silence can be told from a very quiet
            // signal.
            const double x = channels[c][i];
            if (x != 0.0)
                subBlockHeardSignal = true;
            auto& chain = filters[(size_t) c];
            const double y = chain[1].process (chain[0].process (x));
            // Channel energies add with equal weight and are not averaged, so the same signal on
            // two channels reads about 3 dB above one channel.
            subBlockSum += y * y;
        }
        // Sub-blocks run on across calls, so the caller's chunk size does not shift their
        // boundaries.
        if (++subBlockSamples >= subBlockLength)
            closeSubBlock();
    }
}

void LoudnessMeter::closeSubBlock() noexcept
{
    double energy = subBlockSum / (double) subBlockLength;
    // After the input stops, the filters still ring at tiny levels. Without this the readings
    // would keep sinking instead of reaching minus infinity.
    if (energy < 1.0e-16 && ! subBlockHeardSignal)
        energy = 0.0;

    energies[(size_t) ringPosition] = energy;
    // From here ringPosition names the next slot to overwrite, which is the oldest one once the
    // ring is full.
    ringPosition = (ringPosition + 1) % (int) energies.size();
    subBlocksSeen = std::min (subBlocksSeen + 1, (int) energies.size());
    subBlockSum = 0.0;
    subBlockSamples = 0;
    subBlockHeardSignal = false;

    auto meanOfLast = [this] (int count) {
        double sum = 0.0;
        // Counts back from the newest entry. Adding the ring size keeps the index from going
        // negative: position 0 with k = 1 gives slot 29.
        for (int k = 1; k <= count; ++k)
            sum += energies[(size_t) ((ringPosition - k + (int) energies.size()) % (int) energies.size())];
        return sum / (double) count;
    };

    // Needs all 30 sub-blocks, so the short-term value stays at minus infinity for the first 3
    // seconds.
    if (subBlocksSeen == (int) energies.size())
    {
        const double mean = meanOfLast ((int) energies.size());
        shortTerm.store (mean > 0.0 ? (float) (10.0 * std::log10 (mean) - 0.691) : minusInfinity, std::memory_order_relaxed);
    }

    if (subBlocksSeen < 4)
        return;

    // Maps loudness to 0.05 LU steps: -23 LUFS gives (47 * 20) = bin 940. Anything from +40 LUFS
    // up lands in the last bin, 2200.
    auto binOf = [] (double lufs) { return std::clamp ((int) std::floor ((lufs + 70.0) * 20.0), 0, histogramBins - 1); };

    const double block = meanOfLast (4); // 400 ms, every 100 ms
    if (block > 0.0)
    {
        const double lufs = 10.0 * std::log10 (block) - 0.691;
        // The absolute gate: quieter blocks enter neither the histogram nor the mean that sets the
        // relative gate.
        if (lufs > -70.0)
        {
            const auto bin = (size_t) binOf (lufs);
            // Bins keep summed energy rather than a count alone, so the 0.05 LU steps blur only
            // the gate's edge, not the averaged level.
            binEnergy[bin] += block;
            ++binCount[bin];
            gatedSum += block;
            ++gatedCount;
        }
    }

    if (gatedCount == 0)
        return;

    // The relative gate lies 10 LU below the mean of the blocks past the absolute gate: a mean of
    // -23 LUFS puts it at -33. It moves with each block, hence the fresh pass over the histogram.
    const double relativeGate = 10.0 * std::log10 (gatedSum / (double) gatedCount) - 0.691 - 10.0;
    double sum = 0.0;
    std::uint64_t count = 0;
    for (int bin = binOf (relativeGate); bin < histogramBins; ++bin)
    {
        sum += binEnergy[(size_t) bin];
        count += binCount[(size_t) bin];
    }
    if (count == 0)
        return;
    const double ratio = sum / (double) count;
    integrated.store (ratio > 0.0 ? (float) (10.0 * std::log10 (ratio) - 0.691) : minusInfinity, std::memory_order_relaxed);
}

//==============================================================================
juce::var bandSpectrum (std::span<const StereoFrame> frames, double sampleRate)
{
    constexpr int size = 4096;
    constexpr int half = size / 2;
    // Kept per thread, so the transform and its buffer are set up once and reused; order 12 means
    // 2^12 = 4096 points.
    thread_local Fft fft;
    thread_local std::vector<std::complex<double>> z;
    if (fft.getSize() != size)
    {
        fft.setOrder (12);
        z.resize ((size_t) size);
    }

    double windowSum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size);
        windowSum += w;
        // A capture shorter than 4096 frames is padded with silence.
        const auto frame = (size_t) i < frames.size() ? frames[(size_t) i] : StereoFrame {};
        z[(size_t) i] = { w * frame[0], w * frame[1] };
    }
    fft.perform (z.data(), false);

    // Both channels went through one transform; the mirror bin separates them again.
    const double scale = 0.25 * 4.0 / (windowSum * windowSum);
    // a + b is twice the left spectrum and a - b twice the right one in magnitude; the 0.25 in
    // scale undoes the squared factor. The louder channel counts. The modulo pairs bin 0 with
    // itself.
    auto power = [&] (int k) {
        const auto a = z[(size_t) k];
        const auto b = std::conj (z[(size_t) ((size - k) % size)]);
        return std::max (std::norm (a + b), std::norm (a - b)) * scale;
    };

    juce::Array<juce::var> bands;
    // Half a band step, so neighbouring bands meet midway on the logarithmic axis.
    const double ratio = std::pow (1000.0, 1.0 / 142.0);
    for (int j = 0; j < 72; ++j)
    {
        const double centre = 20.0 * std::pow (1000.0, j / 71.0);
        // Bin 0, the constant offset, is left out. At 48000 Hz the 20 Hz band spans 1.63 to 1.79
        // bins, widened to bins 1 to 2.
        int lo = std::clamp ((int) std::floor (centre / ratio * size / sampleRate), 1, half);
        int hi = std::clamp ((int) std::ceil (centre * ratio * size / sampleRate), 1, half);
        if (lo >= hi)
            hi = std::min (lo + 1, half);

        double peak = 0.0, total = 0.0;
        for (int k = lo; k <= hi; ++k)
        {
            const double p = power (k);
            peak = std::max (peak, p);
            total += p;
        }
        // A Hann window spreads a bin-centred sine over three bins with powers 1, 0.25 and 0.25,
        // so dividing the total by 1.5 gives back its peak.
        const double u = std::max (peak, total / 1.5);
        // The floor of 1e-14 makes silence read -140 dB and keeps the logarithm finite.
        bands.add ((double) roundHalfAway (1000.0 * std::log10 (std::max (u, 1.0e-14))) / 100.0);
    }
    return bands;
}

juce::var waveOverview (std::span<const StereoFrame> frames)
{
    // 1696 + 120 * 20 = 4096, so the last group ends with the capture's final frame.
    constexpr int first = 1696, groups = 120, perGroup = 20;
    juce::Array<juce::var> points;
    for (int g = 0; g < groups; ++g)
    {
        float lo = 0.0f, hi = 0.0f;
        for (int i = 0; i < perGroup; ++i)
        {
            const auto index = (size_t) (first + g * perGroup + i);
            // Missing frames leave the group's extremes as they are, so a short capture still
            // yields 240 numbers.
            if (index >= frames.size())
                continue;
            for (const float x : frames[index])
            {
                lo = std::min (lo, x);
                hi = std::max (hi, x);
            }
        }
        points.add ((double) roundHalfAway (1000.0 * lo) / 1000.0);
        points.add ((double) roundHalfAway (1000.0 * hi) / 1000.0);
    }
    return points;
}
} // namespace vantor
