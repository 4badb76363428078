/*
 * Convolves a stream with long FIR kernels by cutting them into partitions of one block and
 * multiplying spectra, using overlap-save. process() swaps incoming samples for finished output
 * and, as a block fills, adds up the products of older input spectra. finishBlock() then
 * transforms the new block, adds the newest partition and synthesises the output played during the
 * next block. New kernels are written into the idle slot and announced through the waiting flag,
 * which is sampled at block boundaries to start a crossfade. prepare() has to succeed before
 * anything else is used.
 */
#include "Core/Lancet/LancetPartitionedConvolution.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vantor::eq
{
namespace
{
// Keeps the size and allocates nothing, so finishBlock() can call it while audio is running.
void zero (std::vector<float>& v) noexcept { std::fill (v.begin(), v.end(), 0.0f); }
} // namespace

bool PartitionedConvolution::prepare (int numChannels, int firLength, int blockSize)
{
    // The FIR must fill whole partitions, at least one. A length of 4096 with blocks of 1024 gives
    // 4 partitions, while 4000 is refused.
    if (numChannels < 1 || numChannels > 2 || blockSize < 1 || ! isPowerOfTwo (2 * blockSize)
        || firLength < blockSize || firLength % blockSize != 0)
        return false;
    if (! fft.setOrder (fftOrderFor (2 * blockSize)))
        return false;

    channelCount = numChannels;
    block = blockSize;
    partitionCount = firLength / blockSize;
    // The spectrum of 2B real samples is fully described by bins 0 to B, and the rest are mirrored
    // conjugates.
    binCount = block + 1;
    const auto kernelSize = (size_t) partitionCount * (size_t) binCount;
    // The sizes above have already changed when an allocation fails, so after a false return
    // prepare() has to succeed before process() may run.
    try
    {
        for (int slot = 0; slot < 2; ++slot)
            for (int entry = 0; entry < entryCount; ++entry)
            {
                // Both slots start with all-zero kernels, so the output is silent until a kernel
                // has been written and published or adopted.
                kernelRe[slot][entry].assign (kernelSize, 0.0f);
                kernelIm[slot][entry].assign (kernelSize, 0.0f);
            }
        for (auto* v : { &delayLeftRe, &delayLeftIm, &delayRightRe, &delayRightIm })
            v->assign (kernelSize, 0.0f);
        for (int c = 0; c < 2; ++c)
            for (auto* v : { &inputBlock[c], &previousBlock[c], &outputBlock[c], &fadeBlock[c] })
                v->assign ((size_t) block, 0.0f);
        transform.assign ((size_t) (2 * block), {});
        for (auto* accumulator : { &current, &incoming })
            for (auto* v : { &accumulator->leftRe, &accumulator->leftIm, &accumulator->rightRe, &accumulator->rightIm })
                v->assign ((size_t) binCount, 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (int slot = 0; slot < 2; ++slot)
    {
        slotCross[slot] = false;
        slotSymmetric[slot] = true;
    }
    active = 0;
    // Has to be cleared before reset(), whose planNextBlock() copies it into fading and would
    // otherwise start a fade to an empty slot.
    waiting.store (false, std::memory_order_release);
    reset();
    return true;
}

void PartitionedConvolution::reset() noexcept
{
    for (auto* v : { &delayLeftRe, &delayLeftIm, &delayRightRe, &delayRightIm })
        zero (*v);
    for (int c = 0; c < 2; ++c)
        for (auto* v : { &inputBlock[c], &previousBlock[c], &outputBlock[c], &fadeBlock[c] })
            zero (*v);
    for (auto* accumulator : { &current, &incoming })
        for (auto* v : { &accumulator->leftRe, &accumulator->leftIm, &accumulator->rightRe, &accumulator->rightIm })
            zero (*v);
    writePosition = 0;
    // Partition 0 needs the block still being collected, so the work that can be done ahead starts
    // at partition 1.
    partitionsDone = 1;
    blockPosition = 0;
    fading = false;
    planNextBlock();
}

// Points at binCount consecutive floats: with 1025 bins, partition 2 starts at float 2050. Each
// partition should be the spectrum of at most B taps zero-padded to 2B, or the overlap-save output
// wraps around.
float* PartitionedConvolution::kernelReal (int slot, int entry, int partition) noexcept
{
    return kernelRe[slot][entry].data() + (size_t) partition * (size_t) binCount;
}

float* PartitionedConvolution::kernelImag (int slot, int entry, int partition) noexcept
{
    return kernelIm[slot][entry].data() + (size_t) partition * (size_t) binCount;
}

void PartitionedConvolution::setSlotLayout (int slot, bool cross, bool symmetric) noexcept
{
    slotCross[slot] = cross;
    // A slot with cross terms reads its own RR entry even if symmetric was requested, so RR must
    // be filled in that case.
    slotSymmetric[slot] = symmetric && ! cross;
}

void PartitionedConvolution::adoptPublishedKernel() noexcept
{
    if (! waiting.load (std::memory_order_acquire))
        return;
    // The flip comes before the release store, so a thread that reads the cleared flag with
    // acquire also sees the new active slot. Fading is dropped as well, since finishBlock() would
    // otherwise fade back to the old kernel.
    active = 1 - active;
    waiting.store (false, std::memory_order_release);
    fading = false;
}

void PartitionedConvolution::planNextBlock() noexcept
{
    // Decided at the boundary so that both accumulations of a fading block run over the same
    // partitions; a kernel published later waits for the next boundary.
    fading = waiting.load (std::memory_order_acquire);
}

void PartitionedConvolution::accumulate (Accumulator& into, int slot, int partition, int delaySlot) noexcept
{
    const auto offset = (size_t) partition * (size_t) binCount;
    const auto delayOffset = (size_t) delaySlot * (size_t) binCount;
    const float* xlr = delayLeftRe.data() + delayOffset;
    const float* xli = delayLeftIm.data() + delayOffset;
    const float* xrr = delayRightRe.data() + delayOffset;
    const float* xri = delayRightIm.data() + delayOffset;
    float* ylr = into.leftRe.data();
    float* yli = into.leftIm.data();
    float* yrr = into.rightRe.data();
    float* yri = into.rightIm.data();
    const int n = binCount;

    // Complex multiply-add on split arrays: x = 1 + 2i times k = 3 + 4i adds -5 + 10i. The
    // restrict qualifiers promise that the output arrays overlap none of the inputs.
    auto mac = [n] (float* __restrict yr, float* __restrict yi, const float* __restrict xr, const float* __restrict xi,
                    const float* __restrict kr, const float* __restrict ki) noexcept {
        for (int k = 0; k < n; ++k)
        {
            yr[k] += xr[k] * kr[k] - xi[k] * ki[k];
            yi[k] += xr[k] * ki[k] + xi[k] * kr[k];
        }
    };

    const float* llr = kernelRe[slot][ll].data() + offset;
    const float* lli = kernelIm[slot][ll].data() + offset;
    mac (ylr, yli, xlr, xli, llr, lli);
    if (channelCount < 2)
        return;
    // A symmetric slot reuses LL for the right channel, so whatever its RR entry holds is not
    // read.
    if (slotSymmetric[slot])
        mac (yrr, yri, xrr, xri, llr, lli);
    else
        mac (yrr, yri, xrr, xri, kernelRe[slot][rr].data() + offset, kernelIm[slot][rr].data() + offset);
    // LR carries right input into the left output and RL carries left input into the right one.
    if (slotCross[slot])
    {
        mac (ylr, yli, xrr, xri, kernelRe[slot][lr].data() + offset, kernelIm[slot][lr].data() + offset);
        mac (yrr, yri, xlr, xli, kernelRe[slot][rl].data() + offset, kernelIm[slot][rl].data() + offset);
    }
}

void PartitionedConvolution::accumulatePartitions (int upTo) noexcept
{
    // The argument is a target, not a count: work resumes at partitionsDone, and a target already
    // reached does nothing. With 4 partitions and writePosition 1, partition 3 reads delay slot (1
    // - 3 + 4) % 4 = 2.
    upTo = std::min (upTo, partitionCount);
    for (; partitionsDone < upTo; ++partitionsDone)
    {
        // The next block's spectrum goes to writePosition; partition i pairs with the block i back.
        const int delaySlot = (writePosition - partitionsDone + partitionCount) % partitionCount;
        accumulate (current, active, partitionsDone, delaySlot);
        if (fading)
            accumulate (incoming, 1 - active, partitionsDone, delaySlot);
    }
}

// Transforms the previous block followed by the new one. Left goes in as the real part and right
// as the imaginary part, so one complex FFT serves both channels.
void PartitionedConvolution::transformInputBlock() noexcept
{
    const int b = block;
    for (int i = 0; i < b; ++i)
    {
        const double right0 = channelCount > 1 ? previousBlock[1][(size_t) i] : 0.0;
        const double right1 = channelCount > 1 ? inputBlock[1][(size_t) i] : 0.0;
        transform[(size_t) i] = { previousBlock[0][(size_t) i], right0 };
        transform[(size_t) (i + b)] = { inputBlock[0][(size_t) i], right1 };
    }
    fft.perform (transform.data(), false);

    const auto offset = (size_t) writePosition * (size_t) binCount;
    const int size = 2 * b;
    for (int k = 0; k <= b; ++k)
    {
        const auto z = transform[(size_t) k];
        // The two spectra are separated by symmetry: the half sum with the mirrored conjugate is
        // left, the half difference divided by i is right. The modulo pairs bin 0 with itself
        // instead of reading past the end.
        const auto zc = std::conj (transform[(size_t) ((size - k) % size)]);
        const auto left = (z + zc) * 0.5;
        const auto right = (z - zc) * std::complex<double> (0.0, -0.5);
        delayLeftRe[offset + (size_t) k] = (float) left.real();
        delayLeftIm[offset + (size_t) k] = (float) left.imag();
        delayRightRe[offset + (size_t) k] = (float) right.real();
        delayRightIm[offset + (size_t) k] = (float) right.imag();
    }
    // The new block becomes the previous one without copying. The stale samples now in inputBlock
    // are overwritten as the next block fills.
    for (int c = 0; c < channelCount; ++c)
        std::swap (previousBlock[c], inputBlock[c]);
}

void PartitionedConvolution::synthesise (const Accumulator& from, std::vector<float>* outLeftRight) noexcept
{
    const int b = block, size = 2 * b;
    for (int k = 0; k <= b; ++k)
    {
        const std::complex<double> yl { from.leftRe[(size_t) k], from.leftIm[(size_t) k] };
        const std::complex<double> yr { from.rightRe[(size_t) k], from.rightIm[(size_t) k] };
        transform[(size_t) k] = yl + std::complex<double> (0.0, 1.0) * yr;
        // The upper bins mirror the lower ones so that each channel's inverse is real, which lets
        // left come back as the real part and right as the imaginary part. Bins 0 and B have no
        // partner to fill.
        if (k > 0 && k < b)
            transform[(size_t) (size - k)] = std::conj (yl) + std::complex<double> (0.0, 1.0) * std::conj (yr);
    }
    fft.perform (transform.data(), true);
    const double scale = 1.0 / size;
    for (int i = 0; i < b; ++i)
    {
        // Only the second half of the 2B results is free of wrap-around, so the first B are
        // discarded.
        const auto v = transform[(size_t) (b + i)] * scale;
        const float left = (float) v.real(), right = (float) v.imag();
        outLeftRight[0][(size_t) i] = std::isfinite (left) ? left : 0.0f;
        if (channelCount > 1)
            outLeftRight[1][(size_t) i] = std::isfinite (right) ? right : 0.0f;
    }
}

void PartitionedConvolution::finishBlock() noexcept
{
    accumulatePartitions (partitionCount);
    // Must precede the partition 0 products, which read the spectrum it stores at writePosition.
    transformInputBlock();
    accumulate (current, active, 0, writePosition);
    if (fading)
        accumulate (incoming, 1 - active, 0, writePosition);
    synthesise (current, outputBlock);
    if (fading)
    {
        synthesise (incoming, fadeBlock);
        for (int c = 0; c < channelCount; ++c)
            for (int j = 0; j < block; ++j)
            {
                auto& out = outputBlock[c][(size_t) j];
                // The weight reaches exactly 1 on the last frame, so the next block can continue
                // with the new kernel alone. With 4 frames it runs 0.25, 0.5, 0.75, 1.
                out += (fadeBlock[c][(size_t) j] - out) * (float) (j + 1) / (float) block;
            }
        active = 1 - active;
        // Clearing the flag hands the old slot back for writing. A publish made during the fade
        // would be wiped here, so builders have to wait until isSwapPending() is false.
        waiting.store (false, std::memory_order_release);
    }

    writePosition = (writePosition + 1) % partitionCount;
    for (auto* accumulator : { &current, &incoming })
        for (auto* v : { &accumulator->leftRe, &accumulator->leftIm, &accumulator->rightRe, &accumulator->rightIm })
            zero (*v);
    partitionsDone = 1;
    // Runs after the flag is cleared, or the finished fade would be planned again in the opposite
    // direction.
    planNextBlock();
}

void PartitionedConvolution::process (float* const* channels, int numSamples) noexcept
{
    int done = 0;
    while (done < numSamples)
    {
        // A run stops at the block boundary: at position 1000 of 1024, a call with 100 samples is
        // split into 24 and 76.
        const int run = std::min (numSamples - done, block - blockPosition);
        for (int c = 0; c < channelCount; ++c)
        {
            float* samples = channels[c] + done;
            float* in = inputBlock[c].data() + blockPosition;
            const float* out = outputBlock[c].data() + blockPosition;
            for (int i = 0; i < run; ++i)
            {
                // The input is saved before the output overwrites it, since both share the same
                // buffer.
                in[i] = samples[i];
                samples[i] = out[i];
            }
        }
        blockPosition += run;
        done += run;
        // For partial blocks, 4 partitions at position 512 of 1024 give a target of 1 + 3 * 512 /
        // 1024 = 2, so partition 1 is done by then.
        if (blockPosition == block)
        {
            finishBlock();
            blockPosition = 0;
        }
        else
        {
            // Older partitions in step with the block's progress, leaving the last share to the
            // chunk that completes the block.
            accumulatePartitions (1 + (int) ((long long) (partitionCount - 1) * blockPosition / block));
        }
    }
}
} // namespace vantor::eq
