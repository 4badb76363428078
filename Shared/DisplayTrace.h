#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>

namespace vantor::dsp
{
/** A lock-free history for an engine's "display" query: written on the audio thread, read on the
    message thread. Every slot and index access is a single 32-bit atomic operation; a reader may see a
    mix of old and new points, which a display tolerates. */
class DisplayTrace
{
public:
    static constexpr int numSlots = 2048;
    static constexpr unsigned slotMask = numSlots - 1;
    static constexpr int numPoints = 128;
    static constexpr int maxPages = 16;

    DisplayTrace() noexcept;

    /** Pages = ceil (window x 120 / 128) in 1..16; one point stored every rate x window / (pages x 128)
        samples (rounded, at least 1). Clears the history. Not concurrent with write or read. */
    void reset (double sampleRate, double windowSeconds, bool peakMode) noexcept;

    /** Audio thread: gathers one sample into the current point. */
    void write (float v) noexcept
    {
        accumulator = peakMode ? std::max (std::abs (v), accumulator) : v;
        if (++sampleCounter >= samplesPerPoint)
        {
            const int index = writeIndex.load (std::memory_order_relaxed);
            slots[slotOf (index)].store (accumulator, std::memory_order_relaxed);
            // Unsigned increment: the count may run past INT_MAX without undefined behaviour.
            writeIndex.store ((int) ((unsigned) index + 1u), std::memory_order_release);
            sampleCounter = 0;
            accumulator = 0.0f;
        }
    }

    /** Audio thread: whether the next write stores a point (else, outside peak mode, the value written
        is overwritten before anything reads it). */
    bool nextWriteStores() const noexcept { return sampleCounter + 1 >= samplesPerPoint; }

    /** Message thread: the last pages x 128 stored points, oldest first, combined into 128 points
        (maximum with 0 in peak mode, else the last of each group). */
    std::array<float, numPoints> read() const noexcept;

    int getPages() const noexcept { return pages; }
    bool isPeakMode() const noexcept { return peakMode; }
    int getSamplesPerPoint() const noexcept { return samplesPerPoint; }
    int getWriteIndex() const noexcept { return writeIndex.load (std::memory_order_acquire); }

    /** For tests only: moves the stored-point count, e.g. next to INT_MAX, to exercise wrapping. */
    void setWriteIndexForTesting (int index) noexcept { writeIndex.store (index, std::memory_order_release); }

private:
    // The count is taken modulo 2^32 before the mask, so a wrapped (negative) count keeps its slots.
    static size_t slotOf (unsigned count) noexcept { return (size_t) (count & slotMask); }
    static size_t slotOf (int count) noexcept { return slotOf ((unsigned) count); }

    std::array<std::atomic<float>, numSlots> slots;
    int pages = 1;
    bool peakMode = false;
    std::atomic<int> writeIndex { 0 };
    int sampleCounter = 0;
    int samplesPerPoint = 1;
    float accumulator = 0.0f;
};
} // namespace vantor::dsp
