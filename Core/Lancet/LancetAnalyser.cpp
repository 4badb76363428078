/*
 * Stereo frames go into one ring per tap in push, and measure turns the newest of them into a dB
 * spectrum on the caller's grid. display and learn both start from measure: the first keeps a held
 * curve per tap that rises at once and falls slowly, the second sums linear power that learned
 * later averages. prepare has to come first, as it sizes the rings; until then push drops its
 * frames and measure leaves its output alone. The FFT buffers are shared between taps, so one
 * measurement has to end before the next begins.
 */
#include "Core/Lancet/LancetAnalyser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace vantor::eq
{
namespace
{
    constexpr int baseFftSize = 2048;
    constexpr int maxResolution = 3;
    // The longest FFT, 2048 << 3 = 16384 frames per rate factor, fills half the ring, so the
    // writer must append as much again before it reaches the frames being measured.
    constexpr int ringFramesPerRateFactor = 32768;
    constexpr double floorPower = 1.0e-20;
    constexpr double emptyDisplayDb = -200.0;
    // A Hann window spreads white noise over 1.5 bins: dividing the band sum by it reads noise as power
    // per bin, comparable with a sine's peak.
    constexpr double hannNoiseBandwidthBins = 1.5;
    constexpr double fallSeconds[] = { 3.0, 1.5, 0.75, 0.35, 0.15 };

    // Both channels share one atomic word, so a reader can't pair the left of one frame with the
    // right of another.
    uint64_t packFrame (float left, float right) noexcept
    {
        return (uint64_t) std::bit_cast<uint32_t> (left) | ((uint64_t) std::bit_cast<uint32_t> (right) << 32);
    }

    float leftOf (uint64_t frame) noexcept { return std::bit_cast<float> ((uint32_t) (frame & 0xffffffffu)); }
    float rightOf (uint64_t frame) noexcept { return std::bit_cast<float> ((uint32_t) (frame >> 32)); }

    double tiltAt (double hz, double dbPerOctave) noexcept
    {
        return dbPerOctave * std::log2 (std::max (1.0, hz) / 1000.0);
    }

    int indexOf (Tap tap) noexcept { return (int) tap; }

    bool validTap (Tap tap) noexcept { return indexOf (tap) >= 0 && indexOf (tap) < tapCount; }
} // namespace

std::vector<double> logGrid (double lowHz, double highHz, int n)
{
    std::vector<double> grid ((size_t) std::max (0, n));
    for (int i = 0; i < n; ++i)
        grid[(size_t) i] = n > 1 ? lowHz * std::pow (highHz / lowHz, (double) i / (double) (n - 1)) : lowHz;
    return grid;
}

const std::vector<double>& displayGrid()
{
    static const std::vector<double> grid = logGrid (20.0, 20000.0, displayGridSize);
    return grid;
}

std::vector<double> matchGrid() { return logGrid (20.0, 20000.0, matchGridSize); }

void Analyser::prepare (double sampleRate)
{
    rate = sampleRate;
    // Longer FFTs at higher rates keep the bin width: 48 kHz over 2048 frames and 96 kHz over 4096
    // both give about 23.4 Hz.
    rateFactor = sampleRate > 100000.0 ? 4 : (sampleRate > 50000.0 ? 2 : 1);
    // A power of two, since push and measure wrap positions with capacity - 1 as a bit mask.
    capacity = (int) std::bit_ceil ((unsigned) (rateFactor * ringFramesPerRateFactor));

    for (auto& ring : taps)
    {
        ring.frames = std::make_unique<std::atomic<uint64_t>[]> ((size_t) capacity);
        for (int i = 0; i < capacity; ++i)
            ring.frames[(size_t) i].store (packFrame (0.0f, 0.0f), std::memory_order_relaxed);
        ring.written.store (0, std::memory_order_release);
    }
    externalMark.store (0, std::memory_order_release);
    seenExternalMark = 0;

    for (auto& h : held)
        h.clear();
    clearLearning();

    fft = Fft();
    spectrum.clear();
    power.clear();
    window.clear();
    windowSum = 0.0;
}

void Analyser::push (Tap tap, const float* const* channels, int numChannels, int numFrames) noexcept
{
    if (capacity <= 0 || numFrames <= 0 || ! validTap (tap))
        return;

    auto& ring = taps[(size_t) indexOf (tap)];
    const bool usable = channels != nullptr && numChannels > 0 && channels[0] != nullptr
                        && (numChannels != 2 || channels[1] != nullptr);
    if (! usable)
    {
        // Moving the mark to the current count leaves hasAudio false until new frames arrive; the
        // ring's contents stay, and measure treats those before the mark as silence.
        if (tap == Tap::external)
            externalMark.store (ring.written.load (std::memory_order_relaxed), std::memory_order_release);
        return;
    }

    const float* left = channels[0];
    const float* right = numChannels >= 2 ? channels[1] : channels[0];
    const int64_t start = ring.written.load (std::memory_order_relaxed); // only this thread writes it
    const auto mask = (int64_t) capacity - 1;
    for (int j = 0; j < numFrames; ++j)
        ring.frames[(size_t) ((start + j) & mask)].store (packFrame (left[j], right[j]), std::memory_order_relaxed);
    ring.written.store (start + numFrames, std::memory_order_release);
}

int64_t Analyser::framesWritten (Tap tap) const noexcept
{
    return validTap (tap) ? taps[(size_t) indexOf (tap)].written.load (std::memory_order_acquire) : 0;
}

bool Analyser::hasAudio (Tap tap) const noexcept
{
    const auto written = framesWritten (tap);
    if (tap == Tap::external)
        return written > externalMark.load (std::memory_order_acquire);
    return written > 0;
}

void Analyser::setUpFft (int order)
{
    if (fft.getOrder() == order && ! window.empty())
        return;
    fft.setOrder (order);
    const int n = fft.getSize();
    spectrum.assign ((size_t) n, {});
    power.assign ((size_t) n / 2 + 1, 0.0);
    window.resize ((size_t) n);
    windowSum = 0.0;
    for (int j = 0; j < n; ++j)
    {
        window[(size_t) j] = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / n); // periodic Hann
        windowSum += window[(size_t) j];
    }
}

void Analyser::measure (Tap tap, int resolution, std::span<const double> grid, std::span<double> out)
{
    if (! isPrepared() || ! validTap (tap) || grid.size() != out.size())
        return;

    const int r = std::clamp (resolution, 0, maxResolution);
    const int n = rateFactor * (baseFftSize << r);
    setUpFft (std::countr_zero ((unsigned) n));

    const auto& ring = taps[(size_t) indexOf (tap)];
    const int64_t written = ring.written.load (std::memory_order_acquire);
    const int64_t start = tap == Tap::external ? externalMark.load (std::memory_order_acquire) : 0;
    // With 1000 frames since the start and n = 2048, the first 1048 inputs are zero and the audio
    // sits at the window's end. A mark newer than the count read above gives a negative
    // difference, clamped to full silence.
    const int64_t available = std::clamp<int64_t> (written - start, 0, n);
    const int64_t silentLead = n - available;
    const auto mask = (int64_t) capacity - 1;

    // One complex transform carries both channels: left in the real part, right in the imaginary part.
    for (int j = 0; j < n; ++j)
    {
        if (j < silentLead)
        {
            spectrum[(size_t) j] = {};
            continue;
        }
        const auto frame = ring.frames[(size_t) ((written - n + j) & mask)].load (std::memory_order_relaxed);
        const double w = window[(size_t) j];
        spectrum[(size_t) j] = { leftOf (frame) * w, rightOf (frame) * w };
    }
    fft.perform (spectrum.data(), false);

    // A full-scale sine centred on a bin has |X| = windowSum / 2, so the factor 4 left in the
    // powers below brings it to 1, which is 0 dB.
    const double scale = 1.0 / (windowSum * windowSum);
    const int half = n / 2;
    for (int k = 0; k <= half; ++k)
    {
        const auto z = spectrum[(size_t) k];
        // z plus the mirrored conjugate leaves twice the left spectrum, and the difference twice
        // the right one (times i). The mask sends k = 0 to bin 0 instead of n.
        const auto mirrored = std::conj (spectrum[(size_t) ((n - k) & (n - 1))]);
        const double leftPower = std::norm (z + mirrored);  // 4 |X_L|^2
        const double rightPower = std::norm (z - mirrored); // 4 |X_R|^2
        power[(size_t) k] = std::max (leftPower, rightPower) * scale;
    }

    const double binsPerHz = n / rate;
    const double lowEdge = std::exp2 (-1.0 / 24.0);
    const double highEdge = std::exp2 (1.0 / 24.0);
    for (size_t i = 0; i < grid.size(); ++i)
    {
        const double centre = grid[i] * binsPerHz;
        // Clamp in double first: a grid far above Nyquist must not overflow the int conversion.
        int lo = (int) std::clamp (std::floor (lowEdge * centre), 0.0, (double) half);
        // For 1 kHz at 48 kHz with n = 8192 the centre is bin 170.67, and the edges round outwards
        // to bins 165 and 176.
        int hi = (int) std::clamp (std::ceil (highEdge * centre), 0.0, (double) half);
        if (lo >= hi)
            hi = std::min (half, lo + 1);
        double peak = 0.0, sum = 0.0;
        for (int k = lo; k <= hi; ++k)
        {
            peak = std::max (peak, power[(size_t) k]);
            sum += power[(size_t) k];
        }
        // A sine centred on a bin spreads 1 + 1/4 + 1/4 over three bins, so its sum / 1.5 equals
        // its peak; for wideband sound over many bins the sum wins.
        out[i] = 10.0 * std::log10 (std::max (floorPower, std::max (peak, sum / hannNoiseBandwidthBins)));
    }
}

bool Analyser::display (Tap tap, const DisplayOptions& options, std::span<const double> grid, std::span<double> out,
                        double dtSeconds)
{
    if (! validTap (tap) || grid.size() != out.size() || ! isPrepared())
        return false;

    auto& hold = held[(size_t) indexOf (tap)];
    if (tap == Tap::external)
    {
        const auto mark = externalMark.load (std::memory_order_acquire);
        if (mark != seenExternalMark)
        {
            hold.clear(); // the key went silent since: its old display no longer stands
            seenExternalMark = mark;
        }
        if (mark >= framesWritten (tap))
            return false;
    }

    // The hold is stored without tilt, so a new tilt still shows while frozen. With no hold of
    // this size yet, freeze falls through to a measurement.
    if (options.freeze && hold.size() == grid.size())
    {
        for (size_t i = 0; i < grid.size(); ++i)
            out[i] = hold[i] + tiltAt (grid[i], options.tiltDbPerOctave);
        return true;
    }

    scratch.resize (grid.size());
    measure (tap, options.resolution, grid, scratch);
    if (hold.size() != grid.size())
        hold.assign (grid.size(), emptyDisplayDb);

    const double fall = fallSeconds[std::clamp (options.speed, 0, 4)];
    // At speed 2 with dtSeconds = 0.1, a is 1 - exp (-0.1 / 0.75), about 0.125: a gap of 10 dB
    // shrinks by 1.25 dB. A zero or negative time gives 0, so nothing falls.
    const double a = 1.0 - std::exp (-std::max (dtSeconds, 0.0) / fall);
    for (size_t i = 0; i < grid.size(); ++i)
    {
        if (scratch[i] > hold[i])
            hold[i] = scratch[i];
        else
            hold[i] += (scratch[i] - hold[i]) * a;
        out[i] = hold[i] + tiltAt (grid[i], options.tiltDbPerOctave);
    }
    return true;
}

void Analyser::learn (std::span<const double> grid, int resolution)
{
    for (int t = 0; t < tapCount; ++t)
    {
        const auto tap = (Tap) t;
        // Audio implies a prepared analyser, as push stores nothing before, so measure below does
        // fill scratch. Skipped taps keep their own count.
        if (! hasAudio (tap))
            continue;
        auto& sums = learnSums[(size_t) t];
        if (sums.size() != grid.size())
        {
            sums.assign (grid.size(), 0.0);
            learnCounts[(size_t) t] = 0;
        }
        scratch.resize (grid.size());
        measure (tap, resolution, grid, scratch);
        // Power is averaged, not decibels: spectra of 0 dB and -20 dB average to 0.505, about -3
        // dB.
        for (size_t i = 0; i < grid.size(); ++i)
            sums[i] += std::pow (10.0, scratch[i] / 10.0);
        ++learnCounts[(size_t) t];
    }
}

bool Analyser::learned (Tap tap, std::span<double> out) const
{
    if (! validTap (tap))
        return false;
    const auto& sums = learnSums[(size_t) indexOf (tap)];
    const int count = learnCounts[(size_t) indexOf (tap)];
    if (count <= 0 || sums.size() != out.size())
        return false;
    for (size_t i = 0; i < sums.size(); ++i)
        out[i] = 10.0 * std::log10 (std::max (floorPower, sums[i] / count));
    return true;
}

int Analyser::learnCount (Tap tap) const noexcept
{
    return validTap (tap) ? learnCounts[(size_t) indexOf (tap)] : 0;
}

void Analyser::clearLearning()
{
    // Sums and counts are reset together: an empty vector makes the next learn on a non-empty grid
    // start again from zeros.
    for (auto& sums : learnSums)
        sums.clear();
    learnCounts.fill (0);
}
} // namespace vantor::eq
