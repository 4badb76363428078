#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vantor::dsp
{
/** Four-point Catmull-Rom cubic through y0 (fraction 0) and y1 (fraction 1), with their outer
    neighbours ym1 and y2 setting the slopes. Passes through every sample and reproduces straight
    lines exactly. */
inline double catmullRom (double ym1, double y0, double y1, double y2, double fraction) noexcept
{
    const double c1 = (y1 - ym1) * 0.5;
    const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - y2 * 0.5;
    const double c3 = 1.5 * (y0 - y1) + (y2 - ym1) * 0.5;
    return y0 + fraction * (c1 + fraction * (c2 + fraction * c3));
}

/** Reads a float ring of `length` slots at the fractional position writePosition - delaySamples
    (wrapped into the ring). The caller keeps the delay inside 2 .. length - 4, so the four points are
    written history whichever side of the write position the engine writes on. */
inline double readCatmullRom (const float* ring, size_t length, uint64_t writePosition, double delaySamples) noexcept
{
    const double position = (double) writePosition - delaySamples + (double) length;
    // The position is at least 4 here, so truncation is its floor.
    const auto wholeIndex = (uint64_t) (int64_t) position;
    const double fraction = position - (double) wholeIndex;
    const size_t i = (size_t) (wholeIndex % length);
    const size_t before = i == 0 ? length - 1 : i - 1;
    const size_t after = i + 1 < length ? i + 1 : i + 1 - length;
    const size_t afterNext = after + 1 < length ? after + 1 : after + 1 - length;
    return catmullRom (ring[before], ring[i], ring[after], ring[afterNext], fraction);
}
} // namespace vantor::dsp
