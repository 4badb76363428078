/*
 * Turns the bands' magnitude responses into a FIR kernel for a partitioned convolution, in small
 * slices between audio chunks. advance is a state machine: the responses are sampled once, then
 * each matrix entry in use passes through spectrum, inverse transform, window and partitions. The
 * result goes into the convolution's idle slot, so the kernel in use is not touched until
 * nextEntry publishes the new one. LinearPhaseStage owns both halves and decides how much work
 * each chunk pays for.
 */
#include "Core/Lancet/LancetLinearPhase.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace vantor::eq
{
namespace
{
// Linear magnitude at or below which a cross term, or a left/right difference, counts as none.
constexpr double crossLimit = 1.0e-12;
} // namespace

bool LinearKernelBuilder::prepare (double sampleRate, int length)
{
    if (! (sampleRate > 0.0) || ! isPowerOfTwo (length) || length < 2 || ! fft.setOrder (fftOrderFor (length)))
        return false;
    rate = sampleRate;
    size = length;
    try
    {
        for (auto& r : response)
            r.assign ((size_t) (size / 2 + 1), 0.0);
        buffer.assign ((size_t) size, {});
        taps.assign ((size_t) size, 0.0);
        blackmanWindow.resize ((size_t) size);
        for (int i = 0; i < size; ++i)
            blackmanWindow[(size_t) i] = blackman (i, size);
        partitionBuffer.clear();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    source = nullptr;
    target = nullptr;
    step.store (idle, std::memory_order_release);
    return true;
}

void LinearKernelBuilder::start (const KernelBandSource& bands, PartitionedConvolution& convolution) noexcept
{
    source = &bands;
    target = &convolution;
    // The section count only prices the work: it sets what runResponses charges per bin.
    sectionTotal = 0;
    for (int band = 0; band < bands.bandCount(); ++band)
        sectionTotal += std::max (0, bands.sectionCount (band));
    bin = 0;
    entry = 0;
    partition = 0;
    position = 0;
    cross = false;
    symmetric = true;
    step.store (responses, std::memory_order_release);
}

// Decides which matrix entries are worth a transform. Mono needs ll alone, a stereo kernel with
// equal sides also just ll, unequal sides add rr, and cross terms bring in lr and rl as well. The
// flags are final only after the last response bin.
bool LinearKernelBuilder::entryUsed (int which) const noexcept
{
    if (which == PartitionedConvolution::ll)
        return true;
    if (target->channels() < 2)
        return false;
    if (which == PartitionedConvolution::rr)
        return ! symmetric;
    return cross;
}

void LinearKernelBuilder::nextEntry (int from) noexcept
{
    for (int which = from; which < PartitionedConvolution::entryCount; ++which)
        if (entryUsed (which))
        {
            entry = which;
            position = 0;
            step.store (spectrum, std::memory_order_release);
            return;
        }
    // No entry is left. The layout has to be in the slot before it is published, since the
    // convolution may take the kernel over from then on.
    const int slot = target->idleSlot();
    target->setSlotLayout (slot, cross, symmetric);
    target->publishIdleKernel();
    step.store (idle, std::memory_order_release);
}

long long LinearKernelBuilder::runResponses (long long budget) noexcept
{
    const long long perBin = sectionTotal + 1;
    long long spent = 0;
    const int last = size / 2;
    // At least one bin is done per call, so a tiny budget still makes progress. With 10 sections a
    // bin costs 11 units, and a budget of 65536 covers 5957 bins.
    while (bin <= last && (spent == 0 || spent + perBin <= budget))
    {
        const auto m = linearMagnitudeAt (*source, bin * rate / size);
        const auto k = (size_t) bin;
        response[PartitionedConvolution::ll][k] = m.ll;
        response[PartitionedConvolution::lr][k] = m.lr;
        response[PartitionedConvolution::rl][k] = m.rl;
        response[PartitionedConvolution::rr][k] = m.rr;
        cross = cross || std::abs (m.lr) > crossLimit || std::abs (m.rl) > crossLimit;
        symmetric = symmetric && std::abs (m.ll - m.rr) <= crossLimit;
        spent += perBin;
        ++bin;
    }
    if (bin > last)
    {
        // Cross terms force rr to be built too, even when both sides are equal.
        symmetric = symmetric && ! cross;
        nextEntry (PartitionedConvolution::ll);
    }
    return spent;
}

long long LinearKernelBuilder::runSpectrum (long long budget) noexcept
{
    // Zero-phase: real, even spectrum; one unit per bin (each writes two entries).
    const int last = size / 2;
    const int end = (int) std::min<long long> (last + 1, position + std::max<long long> (1, budget));
    const auto& values = response[entry];
    for (int k = position; k < end; ++k)
    {
        buffer[(size_t) k] = values[(size_t) k];
        // Bins 0 and size / 2 have no mirror image. For 4096 taps bin 1 is copied to 4095, and
        // together the writes replace everything the previous entry left in the buffer.
        if (k > 0 && k < last)
            buffer[(size_t) (size - k)] = values[(size_t) k];
    }
    const long long spent = end - position;
    position = end;
    if (position > last)
    {
        slice = {};
        step.store (inverseTransform, std::memory_order_release);
    }
    return spent;
}

long long LinearKernelBuilder::runWindow (long long budget) noexcept
{
    const int end = (int) std::min<long long> (size, position + std::max<long long> (1, budget));
    const double scale = 1.0 / size;
    // Rotates the zero-phase result by half its length, so its centre, buffer[0], lands on tap
    // size / 2, where the window is centred. The scale undoes the gain of a forward and inverse
    // transform pair.
    for (int i = position; i < end; ++i)
        taps[(size_t) i] = buffer[(size_t) ((i - size / 2 + size) % size)].real() * scale * blackmanWindow[(size_t) i];
    const long long spent = end - position;
    position = end;
    if (position == size)
    {
        partition = 0;
        step.store (partitions, std::memory_order_release);
    }
    return spent;
}

// Transforms one block of b taps, padded with b zeros to length 2b. The taps are real, so bins 0
// to b hold the whole spectrum. After the last partition the next entry in use starts, or the
// kernel is published.
long long LinearKernelBuilder::runPartition() noexcept
{
    const int b = target->blockSize();
    const auto& blockFft = target->blockFft();
    // The block transform's scratch is the convolution's size; sized here once, not per call.
    if ((int) partitionBuffer.size() != 2 * b)
        return 0;
    for (int i = 0; i < b; ++i)
    {
        partitionBuffer[(size_t) i] = taps[(size_t) (partition * b + i)];
        partitionBuffer[(size_t) (i + b)] = 0.0;
    }
    blockFft.perform (partitionBuffer.data(), false);
    const int slot = target->idleSlot();
    float* re = target->kernelReal (slot, entry, partition);
    float* im = target->kernelImag (slot, entry, partition);
    for (int k = 0; k <= b; ++k)
    {
        re[k] = (float) partitionBuffer[(size_t) k].real();
        im[k] = (float) partitionBuffer[(size_t) k].imag();
    }
    if (++partition == target->partitions())
        nextEntry (entry + 1);
    return 12LL * b;
}

long long LinearKernelBuilder::advance (long long budget) noexcept
{
    long long spent = 0;
    while (spent < budget)
    {
        const long long left = budget - spent;
        switch (step.load (std::memory_order_acquire))
        {
            case responses: spent += runResponses (left); break;
            case spectrum: spent += runSpectrum (left); break;
            case inverseTransform:
            {
                const int chunk = (int) std::min<long long> (left, std::numeric_limits<int>::max());
                spent += fft.performSlice (buffer.data(), true, slice, chunk);
                if (slice.finished)
                {
                    position = 0;
                    step.store (window, std::memory_order_release);
                }
                break;
            }
            case window: spent += runWindow (left); break;
            case partitions:
                // A partition cannot be split. With blocks of 1024 it costs 12288 units, so a
                // budget of 65536 covers five and stops with 4096 left. When nothing has been
                // spent yet it runs regardless, or small chunks would never finish a kernel.
                if (spent > 0 && left < 12LL * target->blockSize())
                    return spent;
                spent += runPartition();
                break;
            default: return spent;
        }
    }
    return spent;
}

bool LinearPhaseStage::prepare (double sampleRate, int numChannels, int newFirLength, int blockSize)
{
    if (! isPowerOfTwo (newFirLength) || ! isPowerOfTwo (2 * blockSize) || newFirLength / std::max (1, blockSize) < 1)
        return false;
    if (! convolution.prepare (numChannels, newFirLength, blockSize) || ! builder.prepare (sampleRate, newFirLength))
        return false;
    // Must come after builder.prepare, which empties this scratch; without it runPartition does no
    // work and the build cannot end.
    builder.sizePartitionScratch (blockSize);
    firLength = newFirLength;
    return true;
}

void LinearPhaseStage::startRebuild (const KernelBandSource& bands) noexcept { builder.start (bands, convolution); }

void LinearPhaseStage::continueRebuild (int numSamples) noexcept
{
    if (builder.isBusy())
        builder.advance (budgetFor (numSamples));
}

void LinearPhaseStage::completeRebuildNow() noexcept
{
    // A quarter of the maximum is effectively unlimited, yet leaves room for the sums of position
    // and budget in the steps without overflow.
    while (builder.isBusy())
        builder.advance (std::numeric_limits<long long>::max() / 4);
    convolution.adoptPublishedKernel();
}
} // namespace vantor::eq
