#pragma once

#include "Core/Lancet/LancetConfig.h"
#include "Core/Lancet/LancetKernelBands.h"
#include "Core/Lancet/LancetLatencyPlan.h"
#include "Core/Lancet/LancetLinearPhase.h"
#include "Core/Lancet/LancetNaturalPhase.h"
#include "Core/Lancet/LancetSpectralStage.h"

#include <array>

namespace vantor::eq
{
/** The stages that add latency, after the band stage: the natural-phase correction (Natural Phase),
    the linear-phase convolution with its background kernel builds (Linear Phase without spectral
    bands), and the spectral dynamics (any mode with spectral bands). Which are present comes from
    the latency plan. */
class LatentStages
{
public:
    /** Sizes everything for the plan (message thread; allocates). */
    bool prepare (double rate, int channels, const LatencyPlan& plan);
    /** The latent stages carry the bands the plan gives them; the band stage leaves those out. */
    bool carriesBands() const noexcept { return true; }
    /** A new configuration's bands (gain-scaled), with the bands the spectral stage takes flagged.
        Forced: kernels are complete and in use before this returns. */
    void configure (const Config& scaled, const std::array<bool, bandCount>& spectral, bool force) noexcept;
    /** After the band stage, in place, at most 256 samples; key for keyed spectral bands. */
    void process (float* const* channels, int numSamples, const float* const* key = nullptr, int keyChannels = 0) noexcept;
    /** Zeroes the convolution and spectral buffers (forced reconfiguration). */
    void reset() noexcept;
    /** A primed engine about to take over: natural history cleared; spectral frames at the given phase
        of the hop, gains and levels restarted, responses at their targets. Call after configuring. */
    void prime (int spectralHopCounter) noexcept;
    /** The next forced configuration builds the spectral tables in slices before the next frame. */
    void sliceNextSpectralBuilds (bool slice) noexcept { spectral.sliceNextForcedBuilds (slice && hasSpectral); }

    bool isBusy() const noexcept;
    double reductionDb() const noexcept { return hasSpectral ? spectral.frameReductionDb() : 0.0; }
    int spectralHop() const noexcept { return hasSpectral ? spectral.hopSize() : 0; }
    int spectralHopCounter() const noexcept { return hasSpectral ? spectral.hopPosition() : 0; }

    const NaturalPhaseStage& naturalStage() const noexcept { return natural; }
    const LinearPhaseStage& linearStage() const noexcept { return linear; }
    const SpectralStage& spectralStage() const noexcept { return spectral; }

private:
    NaturalPhaseStage natural;
    LinearPhaseStage linear;
    SpectralStage spectral;
    DesignedBands naturalBands, linearBands;
    // What the kernels were last built from, so that a change elsewhere does not rebuild them.
    std::array<Band, bandCount> naturalBuiltFrom {}, linearBuiltFrom {};
    bool naturalBuilt = false, linearBuilt = false;
    bool hasNatural = false, hasLinear = false, hasSpectral = false;
    double sampleRate = 48000.0;
    int numChannels = 2;
};
} // namespace vantor::eq
