#pragma once

#include "Shared/Svf.h"

#include <array>
#include <cstdint>

namespace vantor::shared
{
/** Monophonic YIN pitch detector for the pitch engines.

    Works on a low-passed copy of the input decimated to about 12 kHz, searches fundamentals between
    65 Hz and 1200 Hz and, after every analysis (one per 64 decimated samples once 512 are held),
    publishes a verdict that stands alone: no smoothing, no hysteresis, no confidence. While the input
    is unvoiced periodSamples keeps the last voiced period, so owners choose their own fallback. */
class PitchTracker
{
public:
    static constexpr int ringSize = 512;
    static constexpr int windowSize = 256;
    static constexpr int hopSize = 64;
    static constexpr double lowestHz = 65.0;
    static constexpr double highestHz = 1200.0;
    static constexpr double threshold = 0.12;
    static constexpr double energyFloor = 1.0e-8;

    PitchTracker() = default;

    /** Derives the decimation, lag range and anti-alias filters for the rate, then resets. Owners pass
        only rates they accept (44.1 to 192 kHz). Allocates nothing. */
    void prepare (double newSampleRate) noexcept;

    /** One input sample at the full rate; true when an analysis ran in this call. */
    bool push (double x) noexcept;

    /** Clears the history and the verdict; the rate-derived values stay. */
    void reset() noexcept;

    /** Silence has left nothing behind but the counters: the filters and this hop's sums at 0, the ring
        filled and the verdict unvoiced. Its ring then holds only zeros once the owner has pushed a ring's
        worth of decimated silence (ringSize + 2 hops, to be sure of the verdict). */
    bool atRest() const noexcept
    {
        return ! isVoiced && energy == 0.0 && slicesSummed == 0 && filled == ringSize && antiAlias1.ic1eq == 0.0f
               && antiAlias1.ic2eq == 0.0f && antiAlias2.ic1eq == 0.0f && antiAlias2.ic2eq == 0.0f;
    }
    /** For owners that rest in silence, after a block of it: filter states too small to matter are set
        to exactly 0, where otherwise they would hang just above the smallest normal number for ever. */
    void settle() noexcept;
    /** What pushing numSamples of exact silence does to a tracker at rest whose ring holds only zeros: the
        counters move, every analysis finds no energy. */
    void advanceResting (int64_t numSamples) noexcept;

    bool voiced() const noexcept { return isVoiced; }
    /** Frequency of the last analysis, 0 when it was unvoiced. */
    double frequencyHz() const noexcept { return frequency; }
    /** Last voiced period in samples of the full rate (rate / 220 until the first voiced verdict). */
    double periodSamples() const noexcept { return period; }
    double sampleRate() const noexcept { return rate; }
    double decimatedRate() const noexcept { return reducedRate; }
    int decimation() const noexcept { return factor; }
    int minLag() const noexcept { return shortestLag; }
    int maxLag() const noexcept { return longestLag; }

private:
    static constexpr int ringMask = ringSize - 1;
    static constexpr int maxLagCeiling = ringSize - windowSize - 2; // keeps every window inside the ring

    void advanceAnalysis (int step, int oldest) noexcept;
    void sumSlices (int upTo, int oldest) noexcept;
    void analyse() noexcept;
    void declareUnvoiced() noexcept;

    dsp::Svf antiAlias1, antiAlias2; // together a fourth-order Butterworth low-pass
    // Slot i + ringSize mirrors slot i, so every analysis window reads straight from the ring.
    std::array<double, 2 * ringSize> ring {};
    // The coming analysis' sums, built a slice per decimated sample over the hop before it.
    std::array<double, maxLagCeiling + 1> difference {};
    double energy = 0.0;  // over the window's oldest samples so far, in their order
    int32_t slicesSummed = 0;
    double rate = 48000.0;
    double reducedRate = 12000.0;
    double period = 48000.0 / 220.0;
    double frequency = 0.0;
    int32_t factor = 4;
    int32_t shortestLag = 10;
    int32_t longestLag = 185;
    int32_t writeIndex = 0;
    int32_t decimationCounter = 0;
    int32_t hopCounter = 0;
    int32_t filled = 0;
    bool isVoiced = false;
};
} // namespace vantor::shared
