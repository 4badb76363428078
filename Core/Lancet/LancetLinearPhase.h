#pragma once

#include "Core/Lancet/LancetPartitionedConvolution.h"
#include "Core/Lancet/LancetPhaseKernels.h"
#include "Shared/Fft.h"

#include <atomic>
#include <complex>
#include <vector>

namespace vantor::eq
{
/** Builds a linear-phase kernel set (zero-phase magnitude of the bands' analog responses, centred
    at half the kernel length, Blackman-windowed, cut into the convolution's partitions) into the
    convolution's idle slot, in resumable steps under a work budget, so that a rebuild can run on
    the audio thread a slice at a time. */
class LinearKernelBuilder
{
public:
    enum Step : int { idle = 0, responses = 1, spectrum = 2, inverseTransform = 3, window = 4, partitions = 5 };

    /** Allocates for kernels of `length` taps at `sampleRate`. */
    bool prepare (double sampleRate, int length);
    /** Starts again from the first step for these bands, into `convolution`'s idle slot. The source
        must stay unchanged until the builder is idle again. */
    void start (const KernelBandSource& bands, PartitionedConvolution& convolution) noexcept;
    /** Runs until `budget` units are spent or the kernel is published. Returns the units spent. */
    long long advance (long long budget) noexcept;
    /** Allocates the partition transform's scratch for blocks of `blockSize`. */
    void sizePartitionScratch (int blockSize) { partitionBuffer.assign ((size_t) (2 * blockSize), {}); }
    void cancel() noexcept { step.store (idle, std::memory_order_release); }

    int currentStep() const noexcept { return step.load (std::memory_order_acquire); }
    bool isBusy() const noexcept { return currentStep() != idle; }

private:
    bool entryUsed (int entry) const noexcept;
    long long runResponses (long long budget) noexcept;
    long long runSpectrum (long long budget) noexcept;
    long long runWindow (long long budget) noexcept;
    long long runPartition() noexcept;
    void nextEntry (int from) noexcept;

    Fft fft;
    double rate = 48000.0;
    int size = 4096;
    const KernelBandSource* source = nullptr;
    PartitionedConvolution* target = nullptr;
    int sectionTotal = 0;

    std::atomic<int> step { idle };
    int bin = 0, entry = 0, partition = 0, position = 0;
    bool cross = false, symmetric = true;
    std::vector<double> response[PartitionedConvolution::entryCount];
    std::vector<std::complex<double>> buffer;
    std::vector<double> taps, blackmanWindow;
    std::vector<std::complex<double>> partitionBuffer;
    Fft::Slice slice;
};

/** The linear-phase stage: the partitioned convolution of the bands' kernel, rebuilt in the
    background of the audio blocks when the bands change. Latency firLength / 2 + blockSize. */
class LinearPhaseStage
{
public:
    /** The rebuild budget of a chunk of n samples: the kernel is the same whatever the chunk size,
        only its arrival time depends on it. */
    static constexpr long long budgetFor (int numSamples) noexcept { return 65536LL * numSamples / 256; }

    bool prepare (double sampleRate, int numChannels, int firLength, int blockSize);
    void reset() noexcept { convolution.reset(); }
    void process (float* const* channels, int numSamples) noexcept { convolution.process (channels, numSamples); }

    /** Starts a rebuild for these bands (the source outlives the build). */
    void startRebuild (const KernelBandSource& bands) noexcept;
    /** One budgeted slice after a processed chunk of n samples. */
    void continueRebuild (int numSamples) noexcept;
    /** Runs a pending rebuild to the end and lets its kernel take over at once (preparation, priming). */
    void completeRebuildNow() noexcept;

    bool rebuildPending() const noexcept { return builder.isBusy(); }
    bool swapPending() const noexcept { return convolution.isSwapPending(); }
    bool isBusy() const noexcept { return rebuildPending() || swapPending(); }
    int latencySamples() const noexcept { return firLength / 2 + convolution.blockSize(); }

    const PartitionedConvolution& kernels() const noexcept { return convolution; }

private:
    PartitionedConvolution convolution;
    LinearKernelBuilder builder;
    int firLength = 4096;
};
} // namespace vantor::eq
