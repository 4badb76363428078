#include "Shared/PitchTracker.h"

#include "Shared/AvxClone.h"
#include "Shared/Rest.h"

#include "framework/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vantor::shared
{
namespace
{
/** The difference function's sums over a window of `window` samples (a multiple of 8) for lags
    1 .. longestLag. The lag loop runs innermost so that it vectorises (four lags to an AVX vector where the
    processor has it); eight window positions at a time are added to each lag's sum in order, as summing lag
    by lag would. */
VANTOR_WITH_AVX_CLONE void accumulateDifferences (const double* r, int window, int longestLag, double* difference) noexcept
{
    for (int j = 0; j < window; j += 8)
    {
        const double h0 = r[j], h1 = r[j + 1], h2 = r[j + 2], h3 = r[j + 3];
        const double h4 = r[j + 4], h5 = r[j + 5], h6 = r[j + 6], h7 = r[j + 7];
        const double* later = r + j;
        for (int tau = 1; tau <= longestLag; ++tau)
        {
            const double d0 = h0 - later[tau], d1 = h1 - later[tau + 1];
            const double d2 = h2 - later[tau + 2], d3 = h3 - later[tau + 3];
            const double d4 = h4 - later[tau + 4], d5 = h5 - later[tau + 5];
            const double d6 = h6 - later[tau + 6], d7 = h7 - later[tau + 7];
            difference[tau] = (((((((difference[tau] + d0 * d0) + d1 * d1) + d2 * d2) + d3 * d3) + d4 * d4) + d5 * d5) + d6 * d6) + d7 * d7;
        }
    }
}
} // namespace

void PitchTracker::prepare (double newSampleRate) noexcept
{
    rate = newSampleRate;
    factor = (int32_t) std::max (1L, roundHalfAway (rate / 12000.0));
    reducedRate = rate / factor;
    shortestLag = (int32_t) std::max (2.0, std::floor (reducedRate / highestHz));
    longestLag = (int32_t) std::min ((double) maxLagCeiling, std::ceil (reducedRate / lowestHz));

    // Butterworth pole pair Qs; the cutoff leaves the decimated band's top alias-free enough for YIN.
    const double cutoff = 0.35 * reducedRate;
    antiAlias1.setCutoff (cutoff, 0.5411961, rate);
    antiAlias2.setCutoff (cutoff, 1.306563, rate);
    reset();
}

bool PitchTracker::push (double x) noexcept
{
    // Both sections run on every sample, kept or not, so the decimated copy is properly band-limited.
    const float filtered = antiAlias2.step (antiAlias1.step ((float) x).low).low;

    if (++decimationCounter < factor)
        return false;
    decimationCounter = 0;

    ring[(size_t) writeIndex] = ring[(size_t) (writeIndex + ringSize)] = (double) filtered;
    writeIndex = (writeIndex + 1) & ringMask;
    filled = std::min (filled + 1, ringSize);
    ++hopCounter;

    // Decimated samples still to come before the next analysis. Its sums are built over the 64 before
    // it, a slice each, so no single call carries the whole analysis: the difference window ends 71
    // samples before the newest, so its data is all there a hop ahead; the energy takes its samples in
    // their order as they arrive. The verdict still comes on the same sample, from the same sums.
    const int remaining = std::max (hopSize - hopCounter, ringSize - filled);
    if (remaining < hopSize)
        advanceAnalysis (hopSize - remaining, (writeIndex + remaining) & ringMask);

    if (hopCounter < hopSize || filled < ringSize)
        return false;
    hopCounter = 0;
    analyse();
    return true;
}

void PitchTracker::settle() noexcept
{
    dsp::settle (antiAlias1);
    dsp::settle (antiAlias2);
}

void PitchTracker::advanceResting (int64_t numSamples) noexcept
{
    const int64_t total = decimationCounter + numSamples;
    const int64_t kept = total / factor;
    decimationCounter = (int32_t) (total % factor);
    writeIndex = (int32_t) ((writeIndex + kept) & ringMask);
    hopCounter = (int32_t) ((hopCounter + kept) % hopSize);
}

void PitchTracker::advanceAnalysis (int step, int oldest) noexcept
{
    // step 1 .. hopSize; the pending analysis' window starts at ring slot `oldest`.
    static_assert (windowSize == 4 * hopSize && ringSize == 8 * hopSize && hopSize % 2 == 0);
    if (step == 1)
    {
        difference.fill (0.0);
        energy = 0.0;
        slicesSummed = 0;
    }
    const double* r = ring.data() + oldest;
    for (int i = 8 * (step - 1); i < 8 * step; ++i)
        energy += r[i] * r[i];
    // The sums are only worth building once the energy gate is sure to pass (a partial sum of squares
    // never exceeds the whole); slices held back until then are caught up in order, at the latest on
    // the analysis' own sample, so near-silence costs nothing.
    if (energy * (1.0 / ringSize) >= energyFloor)
        sumSlices (step / 2, oldest);
}

void PitchTracker::sumSlices (int upTo, int oldest) noexcept
{
    const double* r = ring.data() + oldest;
    // A slice is eight window positions, one per two decimated samples.
    if (slicesSummed < upTo)
    {
        VANTOR_AVX_CHOSEN (accumulateDifferences (r + 8 * slicesSummed, 8 * (upTo - slicesSummed), longestLag, difference.data()));
        slicesSummed = upTo;
    }
}

void PitchTracker::reset() noexcept
{
    antiAlias1.reset();
    antiAlias2.reset();
    ring.fill (0.0);
    writeIndex = decimationCounter = hopCounter = filled = 0;
    slicesSummed = 0;
    energy = 0.0;
    isVoiced = false;
    frequency = 0.0;
    period = rate / 220.0;
}

void PitchTracker::declareUnvoiced() noexcept
{
    isVoiced = false;
    frequency = 0.0;
}

void PitchTracker::analyse() noexcept
{
    if (energy * (1.0 / ringSize) < energyFloor)
    {
        declareUnvoiced();
        return;
    }

    // Cumulative mean normalised difference.
    std::array<double, maxLagCeiling + 1> cmnd;
    cmnd[0] = 1.0;
    double runningSum = 0.0;
    for (int tau = 1; tau <= longestLag; ++tau)
    {
        const double d = difference[(size_t) tau];
        runningSum += d;
        cmnd[(size_t) tau] = runningSum > 1.0e-30 ? tau * d / runningSum : 1.0;
    }

    int tau = shortestLag;
    while (tau < longestLag && ! (cmnd[(size_t) tau] < threshold))
        ++tau;
    if (tau >= longestLag)
    {
        declareUnvoiced();
        return;
    }
    // Walk down into the dip the threshold crossed, so the estimate sits on its minimum.
    while (tau + 1 < longestLag && cmnd[(size_t) (tau + 1)] < cmnd[(size_t) tau])
        ++tau;

    const double a = cmnd[(size_t) (tau - 1)], b = cmnd[(size_t) tau], c = cmnd[(size_t) (tau + 1)];
    const double den = a - 2.0 * b + c;
    const double offset = std::abs (den) > 1.0e-15 ? std::clamp (0.5 * (a - c) / den, -0.5, 0.5) : 0.0;

    const double f = reducedRate / (tau + offset);
    if (! std::isfinite (f) || f < lowestHz || f > highestHz)
    {
        declareUnvoiced();
        return;
    }
    isVoiced = true;
    frequency = f;
    period = rate / f;
}
} // namespace vantor::shared
