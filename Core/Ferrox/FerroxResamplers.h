#pragma once

// The tape model's own 4x resamplers: two linear-phase half-band stages each way, polyphase over doubled
// rings so no window ever wraps. Up and down together delay by exactly 20 samples of the working rate.
// Sample is a double for one channel or Stereo for both at once.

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

/** Taps spread across every lane of Sample, so each product reads them whole instead of broadcasting a
    scalar per tap. */
template <typename Sample, size_t n>
std::array<Sample, n> spreadTaps (const std::array<double, n>& taps) noexcept
{
    std::array<Sample, n> spread {};
    for (size_t j = 0; j < n; ++j)
        spread[j] = Sample {} + taps[j];
    return spread;
}

/** A history of size samples, each stored twice so any size consecutive values read without wrapping;
    the newest value sits at offset 0. */
template <int size, typename Sample = double>
struct DoubledRing
{
    static_assert (size > 0 && (size & (size - 1)) == 0, "the position wraps by a mask");

    std::array<Sample, 2 * size> values {};
    size_t position = 0;

    void write (const Sample& x) noexcept
    {
        position = (position - 1) & (size_t) (size - 1);
        Sample* newest = values.data() + position;
        newest[0] = x;
        newest[size] = x;
    }

    /** The value written d writes ago (0 <= d < size). */
    Sample at (int d) const noexcept { return values[position + (size_t) d]; }

    /** The window starting at the newest value: window()[d] is at (d). */
    const Sample* window() const noexcept { return values.data() + position; }

    void reset() noexcept { *this = {}; }
};

/** One working-rate sample in, four samples of four times the rate out. The taps are copied in when the
    resampler is made, so the audio path reads them without a first-use check. */
template <typename Sample = double>
struct Upsampler4xOf
{
    DoubledRing<16, Sample> first;
    DoubledRing<8, Sample> second;
    std::array<Sample, 8> taps31 = spreadTaps<Sample> (halfbandTaps31());
    std::array<Sample, 4> taps15 = spreadTaps<Sample> (halfbandTaps15());

    std::array<Sample, 4> process (const Sample& x) noexcept
    {
        first.write (x);
        const Sample* w = first.window();
        Sample between {};
        for (size_t j = 0; j < 8; ++j)
            between += taps31[j] * (w[8 + j] + w[7 - j]);
        const std::array<Sample, 2> half { w[8], 2.0 * between };

        std::array<Sample, 4> out {};
        for (size_t h = 0; h < 2; ++h)
        {
            second.write (half[h]);
            const Sample* v = second.window();
            Sample mid {};
            for (size_t j = 0; j < 4; ++j)
                mid += taps15[j] * (v[4 + j] + v[3 - j]);
            out[2 * h] = v[4];
            out[2 * h + 1] = 2.0 * mid;
        }
        return out;
    }

    void reset() noexcept
    {
        first.reset();
        second.reset();
    }
};

/** Four samples of four times the working rate in, one working-rate sample out. */
template <typename Sample = double>
struct Decimator4xOf
{
    DoubledRing<32, Sample> last;  // 31-tap stage, 2x to 1x
    DoubledRing<16, Sample> first; // 15-tap stage, 4x to 2x
    std::array<Sample, 8> taps31 = spreadTaps<Sample> (halfbandTaps31());
    std::array<Sample, 4> taps15 = spreadTaps<Sample> (halfbandTaps15());

    Sample process (const std::array<Sample, 4>& y) noexcept
    {
        Sample out;
        process (y, out);
        return out;
    }

    /** The same, written to out (four lanes pass through references only). */
    void process (const std::array<Sample, 4>& y, Sample& out) noexcept
    {
        Sample a, b;
        decimate15 (y[0], y[1], a);
        decimate15 (y[2], y[3], b);
        last.write (a);
        const Sample* w = last.window();
        out = 0.5 * w[16];
        for (size_t j = 0; j < 8; ++j)
            out += taps31[j] * (w[17 + 2 * j] + w[15 - 2 * j]);
        last.write (b);
    }

    void reset() noexcept
    {
        last.reset();
        first.reset();
    }

private:
    /** One 2x-rate sample from two 4x-rate ones through the 15-tap stage. */
    void decimate15 (const Sample& p, const Sample& q, Sample& out) noexcept
    {
        first.write (p);
        const Sample* w = first.window();
        out = 0.5 * w[8];
        for (size_t j = 0; j < 4; ++j)
            out += taps15[j] * (w[9 + 2 * j] + w[7 - 2 * j]);
        first.write (q);
    }
};

using Upsampler4x = Upsampler4xOf<double>;
using Decimator4x = Decimator4xOf<double>;
} // namespace vantor::tape
