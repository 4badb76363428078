#pragma once

#include "Shared/Fft.h"

#include <atomic>
#include <complex>
#include <vector>

namespace vantor::eq
{
/** Uniformly partitioned FFT convolution of one or two channels through a 2 x 2 matrix of FIR kernels
    (entries LL, LR, RL, RR), in blocks of B frames with B frames of delay. Two kernel slots: a kernel
    published into the idle slot is faded in over exactly one output block.

    The multiply-accumulate of the older partitions is spread over the block's chunks (it only needs
    input that has already arrived), so the chunk that completes a block pays for the transforms and
    the newest partition alone. A kernel published while a block is under way is therefore faded in
    at the following block boundary. */
class PartitionedConvolution
{
public:
    static constexpr int entryCount = 4; // LL, LR, RL, RR
    enum Entry { ll = 0, lr = 1, rl = 2, rr = 3 };

    /** Allocates. firLength / blockSize partitions; 2 x blockSize must be a power of two. */
    bool prepare (int numChannels, int firLength, int blockSize);
    /** Zeroes the delay line, blocks, accumulators and the block position; kernels stay. */
    void reset() noexcept;
    /** In place; numChannels as prepared. */
    void process (float* const* channels, int numSamples) noexcept;

    int blockSize() const noexcept { return block; }
    int bins() const noexcept { return block + 1; }
    int partitions() const noexcept { return partitionCount; }
    int channels() const noexcept { return channelCount; }
    const Fft& blockFft() const noexcept { return fft; }

    int activeSlot() const noexcept { return active; }
    int idleSlot() const noexcept { return 1 - active; }
    /** Kernel bins of one partition of one entry of a slot, split real and imaginary parts. */
    float* kernelReal (int slot, int entry, int partition) noexcept;
    float* kernelImag (int slot, int entry, int partition) noexcept;
    /** Layout of a slot: cross (off-diagonal entries used), symmetric (RR is LL). */
    void setSlotLayout (int slot, bool cross, bool symmetric) noexcept;

    /** The idle slot holds a finished kernel: fade it in at the next block boundary. */
    void publishIdleKernel() noexcept { waiting.store (true, std::memory_order_release); }
    /** A published kernel takes over at once (forced builds), without a fade. */
    void adoptPublishedKernel() noexcept;
    /** A published kernel has not finished fading in yet. */
    bool isSwapPending() const noexcept { return waiting.load (std::memory_order_acquire) || fading; }

private:
    struct Accumulator
    {
        std::vector<float> leftRe, leftIm, rightRe, rightIm;
    };

    void accumulatePartitions (int upTo) noexcept;
    void accumulate (Accumulator& into, int slot, int partition, int delaySlot) noexcept;
    void transformInputBlock() noexcept;
    void finishBlock() noexcept;
    void synthesise (const Accumulator& from, std::vector<float>* outLeftRight) noexcept;
    void planNextBlock() noexcept;

    Fft fft;
    int channelCount = 2, block = 1024, partitionCount = 4, binCount = 1025;

    // Kernels: [slot][entry] -> partitions x bins, split parts.
    std::vector<float> kernelRe[2][entryCount], kernelIm[2][entryCount];
    bool slotCross[2] {}, slotSymmetric[2] { true, true };
    int active = 0;
    std::atomic<bool> waiting { false };
    bool fading = false; // this block's output fades to the idle slot

    // Input spectra of the last P blocks, per channel.
    std::vector<float> delayLeftRe, delayLeftIm, delayRightRe, delayRightIm;
    int writePosition = 0; // delay slot of the next block's spectrum

    std::vector<float> inputBlock[2], previousBlock[2], outputBlock[2], fadeBlock[2];
    std::vector<std::complex<double>> transform;
    Accumulator current, incoming;
    int partitionsDone = 1; // older partitions (1 .. P-1) already in the accumulators
    int blockPosition = 0;
};
} // namespace vantor::eq
