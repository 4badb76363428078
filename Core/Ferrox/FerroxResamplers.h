#pragma once

// The tape model's own 4x resamplers: two linear-phase half-band stages each way, polyphase over doubled
// rings so no window ever wraps. Up and down together delay by exactly 20 samples of the working rate.

#include <array>
#include <cstddef>

namespace vantor::tape
{
/** Odd taps h(1), h(3), ... h(N - 1) of a Kaiser (beta 8.96) half-band of N = 2 x tapCount, scaled so the
    filter (centre tap 0.5) passes 0 Hz at unity. */
template <int tapCount>
std::array<double, tapCount> kaiserHalfbandTaps();

const std::array<double, 4>& halfbandTaps15();
const std::array<double, 8>& halfbandTaps31();

/** A history of size doubles, each value stored twice so any size consecutive values read without wrapping;
    the newest value sits at offset 0. */
template <int size>
struct DoubledRing
{
    std::array<double, 2 * size> values {};
    int position = 0;

    void write (double x) noexcept
    {
        position = position == 0 ? size - 1 : position - 1;
        values[(size_t) position] = x;
        values[(size_t) (position + size)] = x;
    }

    /** The value written d writes ago (0 <= d < size). */
    double at (int d) const noexcept { return values[(size_t) (position + d)]; }

    void reset() noexcept { *this = {}; }
};

/** One working-rate sample in, four samples of four times the rate out. */
struct Upsampler4x
{
    DoubledRing<16> first;
    DoubledRing<8> second;

    std::array<double, 4> process (double x) noexcept;
    void reset() noexcept { *this = {}; }
};

/** One 2x-rate sample from two 4x-rate ones through the 15-tap stage. */
double halfbandDecimate15 (DoubledRing<16>& ring, double p, double q) noexcept;

/** Four samples of four times the working rate in, one working-rate sample out. */
struct Decimator4x
{
    DoubledRing<32> last;   // 31-tap stage, 2x to 1x
    DoubledRing<16> first;  // 15-tap stage, 4x to 2x

    double process (const std::array<double, 4>& y) noexcept;
    void reset() noexcept { *this = {}; }
};
} // namespace vantor::tape
