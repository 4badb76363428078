#pragma once

#include "Shared/AvxClone.h"

#include <complex>
#include <vector>

namespace vantor
{
inline constexpr bool isPowerOfTwo (int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

/** The smallest order whose transform holds n points. */
inline constexpr int fftOrderFor (int n) noexcept
{
    int order = 0;
    while ((1 << order) < n)
        ++order;
    return order;
}

/** Radix-2 complex FFT in double precision. Tables are built by setOrder (allocates: call at
    construction or in prepare); perform allocates nothing. Neither direction scales, so a forward
    then inverse transform multiplies by the size. One object per user; not shared between threads. */
class Fft
{
public:
    static constexpr int minOrder = 1;
    static constexpr int maxOrder = 22;

    /** Size 2^order. Returns false and changes nothing for an order outside 1..22. */
    bool setOrder (int newOrder);

    /** Transforms getSize() values in place: forward with kernel exp (-2 pi i jk / N), inverse with
        exp (+2 pi i jk / N). Does nothing before the first successful setOrder. */
    void perform (std::complex<double>* data, bool inverse) const noexcept;

    /** Where a transform done in slices stands: the bit-reversal index, then the stage and the
        butterfly inside it. A default value starts a new transform. */
    struct Slice
    {
        int reorderIndex = 0;
        int half = 0;      // butterfly span of the running stage; 0 while reordering
        int butterfly = 0; // next butterfly of that stage, 0 .. size / 2
        bool finished = false;
    };

    /** Continues a sliced transform of the same data by at most `budget` work units (a butterfly is
        one, a reordered entry four; every call makes some progress, so the first step of a call may
        take up to four units) and returns the units spent. Once `slice.finished` is set the data
        holds the transform (radix-2 stages: equal to perform() within rounding). */
    int performSlice (std::complex<double>* data, bool inverse, Slice& slice, int budget) const noexcept;

    /** Work units of one whole sliced transform. */
    long long sliceUnits() const noexcept { return (long long) size / 2 * order + (long long) reorderUnits * size; }
    static constexpr int reorderUnits = 4;

    int getOrder() const noexcept { return order; }
    int getSize() const noexcept { return size; }

private:
    // The whole transform, also built for AVX (the same operations in the same order).
    VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN void performBody (std::complex<double>* data, bool inverse) const noexcept;
    template <bool inverse>
    void runStagePair (std::complex<double>* data, int half) const noexcept;
    template <bool inverse>
    void runRadix4 (std::complex<double>* data, int half, const double* twiddles) const noexcept;
    template <bool inverse>
    void runStage (std::complex<double>* data, int half, int firstButterfly, int endButterfly) const noexcept;
    /** Butterflies next .. endButterfly - 1 of the span-half stage, block by block. */
    template <bool inverse>
    void runBlocks (double* values, const double* w, int half, int next, int endButterfly) const noexcept;

    // Stage by stage: the span-h stage reads its h twiddles exp (-pi i k / h) contiguously from
    // offset h - 1, so the inner loop walks memory with stride one. The last N / 2 entries are the
    // table of the whole size.
    std::vector<std::complex<double>> stageTwiddles;
    // Radix-4 passes (spans h and 2h at once, h = 2, 8, 32, ...): per k the twiddles v, v^2, v^3 of
    // v = exp (-pi i k / 2h), each held as (re, re, im, im) so a register loads it ready to use.
    std::vector<double> radix4Twiddles;
    std::vector<int> bitReverse;
    int order = 0;
    int size = 0;
};
} // namespace vantor
