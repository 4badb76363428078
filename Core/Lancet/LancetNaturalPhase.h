#pragma once

#include "Core/Lancet/LancetPhaseKernels.h"
#include "Shared/Fft.h"

#include <complex>
#include <vector>

namespace vantor::eq
{
/** The natural-phase stage: a short 2 x 2 FIR after the zero-latency band chain that turns the
    chain's digital response into the bands' analog one (undoing the warping near Nyquist), at half
    its length of delay. Run as a direct convolution per sample; a new kernel goes into the idle
    slot and is crossfaded in over 20 ms. */
class NaturalPhaseStage
{
public:
    /** Allocates. Kernel length 128 (rates up to 50 kHz), 256 (up to 100 kHz) or 512. */
    bool prepare (double sampleRate, int numChannels);
    /** Zeroes the input history (kernels and slots stay). */
    void clearHistory() noexcept;
    /** Designs the correction for these bands: into the active slot at once, or into the idle slot
        followed by a crossfade. */
    void buildKernel (const KernelBandSource& bands, bool immediate) noexcept;
    /** A running kernel crossfade ends at once on the new kernel. */
    void finishCrossfade() noexcept
    {
        if (crossfading)
            activeSlot = 1 - activeSlot;
        crossfading = false;
    }
    /** In place. */
    void process (float* const* channels, int numSamples) noexcept;

    int kernelLength() const noexcept { return length; }
    int latencySamples() const noexcept { return length / 2; }
    bool isCrossfading() const noexcept { return crossfading; }
    bool hasCrossTerms (int slot) const noexcept { return kernels[slot].cross; }
    int activeSlotIndex() const noexcept { return activeSlot; }

private:
    struct Kernel
    {
        std::vector<double> paths[4]; // LL, LR, RL, RR, time-reversed
        bool cross = false;
    };

    void dot (const Kernel& kernel, double out[2]) const noexcept;
    void setIdentity (Kernel& kernel) noexcept;

    Fft fft;
    double rate = 48000.0;
    int channelCount = 2, length = 128, fftSize = 512;
    Kernel kernels[2];
    std::vector<double> history[2];
    std::vector<std::complex<double>> correction[4], buffer;
    int activeSlot = 0, position = 0;
    int crossfadeLength = 960, crossfadeCount = 0;
    bool crossfading = false;
};
} // namespace vantor::eq
