/*
 * Drives the stages that delay the signal, as a latency plan selects them. prepare must come
 * first: it records which stages the plan uses, and later calls skip the others. configure splits
 * the bands between the kernel stages and the spectral stage by the flags, and rebuilds a kernel
 * when its share of the bands changed. process runs natural, linear and spectral in turn on the
 * same buffers, each working on what the one before left.
 */
#include "Core/Lancet/LancetLatentStages.h"

namespace vantor::eq
{
namespace
{
bool sameBands (const std::array<Band, bandCount>& a, const std::array<Band, bandCount>& b) noexcept
{
    for (size_t i = 0; i < bandCount; ++i)
        if (! sameBand (a[i], b[i]))
            return false;
    return true;
}
} // namespace

bool LatentStages::prepare (double rate, int channels, const LatencyPlan& plan)
{
    sampleRate = rate;
    numChannels = channels;
    hasNatural = plan.naturalDelay > 0;
    hasLinear = plan.firLength > 0;
    hasSpectral = plan.stftSize > 0;
    // Forgetting the old builds makes the next configure design kernels for the new rate and
    // sizes, even with identical bands.
    naturalBuilt = linearBuilt = false;
    // A stage whose own delay differs from the plan would make the planned total wrong, so it
    // counts as a failure.
    if (hasNatural && (! natural.prepare (rate, channels) || natural.latencySamples() != plan.naturalDelay))
        return false;
    if (hasLinear && ! linear.prepare (rate, channels, plan.firLength, plan.linearBlock))
        return false;
    if (hasSpectral && ! spectral.prepare (rate, channels, plan.stftSize, plan.phaseMode == PhaseMode::linearPhase ? plan.linearBlock : 0))
        return false;
    return true;
}

void LatentStages::configure (const Config& scaled, const std::array<bool, bandCount>& spectralFlags, bool force) noexcept
{
    if (hasNatural)
    {
        // The band stage's share: every band the spectral stage does not take.
        Config chain = scaled;
        for (size_t b = 0; b < bandCount; ++b)
            if (spectralFlags[b])
                chain.bands[b].enabled = false;
        // Unchanged bands keep their kernel (a forced call only ends its crossfade), so that priming
        // designs no more than what changed.
        if (! naturalBuilt || ! sameBands (chain.bands, naturalBuiltFrom))
        {
            naturalBands.designChain (chain, sampleRate);
            natural.buildKernel (naturalBands, force);
            naturalBuiltFrom = chain.bands;
            naturalBuilt = true;
        }
        else if (force)
            natural.finishCrossfade();
    }
    if (hasLinear)
    {
        std::array<bool, bandCount> include {};
        // Flagged bands stay default entries in this copy, so editing a spectral band does not
        // restart the FIR build.
        std::array<Band, bandCount> kernelBands {};
        for (size_t b = 0; b < bandCount; ++b)
        {
            include[b] = ! spectralFlags[b];
            if (include[b])
                kernelBands[b] = scaled.bands[b];
        }
        if (! linearBuilt || ! sameBands (kernelBands, linearBuiltFrom))
        {
            // A running build may still be reading linearBands. startRebuild must follow at once:
            // it drops that build's progress and begins at the first step, so no kernel mixes old
            // and new bands.
            linearBands.designAnalog (scaled, include, sampleRate);
            linear.startRebuild (linearBands);
            linearBuiltFrom = kernelBands;
            linearBuilt = true;
        }
        // Needed with unchanged bands too: an earlier unforced build may still be running, or its
        // kernel waiting to take over.
        if (force)
            linear.completeRebuildNow();
    }
    if (hasSpectral)
        spectral.configureBands (scaled.bands, scaled.dynamicsAttackMs, scaled.dynamicsReleaseMs, spectralFlags, force);
}

void LatentStages::process (float* const* channels, int numSamples, const float* const* key, int keyChannels) noexcept
{
    if (hasNatural)
        natural.process (channels, numSamples);
    if (hasLinear)
    {
        linear.process (channels, numSamples);
        linear.continueRebuild (numSamples);
    }
    if (hasSpectral)
        spectral.process (channels, numSamples, key, keyChannels);
}

void LatentStages::reset() noexcept
{
    if (hasLinear)
        linear.reset();
    if (hasSpectral)
        spectral.reset();
}

void LatentStages::prime (int spectralHopCounter) noexcept
{
    if (hasNatural)
        natural.clearHistory();
    if (hasSpectral)
        spectral.primeAt (spectralHopCounter);
}

bool LatentStages::isBusy() const noexcept
{
    return (hasNatural && natural.isCrossfading()) || (hasLinear && linear.isBusy());
}
} // namespace vantor::eq
