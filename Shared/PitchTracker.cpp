#include "Shared/PitchTracker.h"

#include "Shared/AvxClone.h"

#include "framework/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vantor::shared
{
namespace
{
/** The difference function's sums over a window of `window` samples for lags 1 .. longestLag. The lag loop
    runs innermost so that it vectorises (four lags to an AVX vector where the processor has it); four window
    positions at a time are added to each lag's sum in order, as summing lag by lag would. */
VANTOR_WITH_AVX_CLONE void accumulateDifferences (const double* r, int window, int longestLag, double* difference) noexcept
{
    for (int j = 0; j < window; j += 4)
    {
        const double h0 = r[j], h1 = r[j + 1], h2 = r[j + 2], h3 = r[j + 3];
        const double* later = r + j;
        for (int tau = 1; tau <= longestLag; ++tau)
        {
            const double d0 = h0 - later[tau], d1 = h1 - later[tau + 1];
            const double d2 = h2 - later[tau + 2], d3 = h3 - later[tau + 3];
            difference[tau] = (((difference[tau] + d0 * d0) + d1 * d1) + d2 * d2) + d3 * d3;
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

    ring[(size_t) writeIndex] = (double) filtered;
    writeIndex = (writeIndex + 1) & ringMask;
    filled = std::min (filled + 1, ringSize);
    ++hopCounter;

    if (hopCounter < hopSize || filled < ringSize)
        return false;
    hopCounter = 0;
    analyse();
    return true;
}

void PitchTracker::reset() noexcept
{
    antiAlias1.reset();
    antiAlias2.reset();
    ring.fill (0.0);
    writeIndex = decimationCounter = hopCounter = filled = 0;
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
    // The ring is full, so the write index is the oldest sample; unroll it once into a straight copy.
    std::array<double, ringSize> r;
    for (int i = 0; i < ringSize; ++i)
        r[(size_t) i] = ring[(size_t) ((writeIndex + i) & ringMask)];

    double energy = 0.0;
    for (double v : r)
        energy += v * v;
    if (energy * (1.0 / ringSize) < energyFloor)
    {
        declareUnvoiced();
        return;
    }

    // Difference function over a 256-sample window.
    std::array<double, maxLagCeiling + 1> difference {};
    static_assert (windowSize % 4 == 0);
    VANTOR_AVX_CHOSEN (accumulateDifferences (r.data(), windowSize, longestLag, difference.data()));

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
