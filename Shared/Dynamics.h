#pragma once

// Building blocks of the compressors and levellers: time constants, detector ballistics, the soft knee
// of the gain computers and the breakpoint tables that calibrated knobs run through.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

namespace vantor::dsp
{
/** Per-sample coefficient of a one-pole follower with time constant seconds: 1 - exp (-1 / (seconds rate)). */
inline double timeConstantCoefficient (double seconds, double sampleRate) noexcept
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

/** One step of an attack/release follower: rises towards a larger target with attack, falls with release. */
template <typename Value>
inline void follow (Value& state, Value target, Value attack, Value release) noexcept
{
    state += (target - state) * (target > state ? attack : release);
}

/** Quadratic soft knee of width w (dB) around z = 0: 0 below -w/2, z above w/2, (z + w/2)^2 / (2 w)
    between. A width below 1e-6 dB is a hard knee. */
inline double softKnee (double z, double width) noexcept
{
    if (width < 1.0e-6 || z >= 0.5 * width)
        return z;
    if (z <= -0.5 * width)
        return 0.0;
    const double t = z + 0.5 * width;
    return t * t / (2.0 * width);
}

/** Slope of softKnee at z: 0, 1 or (z + w/2) / w inside the knee. */
inline double softKneeSlope (double z, double width) noexcept
{
    if (width < 1.0e-6 || z >= 0.5 * width)
        return 1.0;
    if (z <= -0.5 * width)
        return 0.0;
    return (z + 0.5 * width) / width;
}

/** 20 log10 of a level, floored at 1e-12 (-240 dB). */
inline double levelToDb (double level) noexcept { return 20.0 * std::log10 (std::max (level, 1.0e-12)); }

/** 10^(dB / 20), as exp (dB ln10 / 20): the same value at a fraction of pow's cost. */
inline double dbToGain (double db) noexcept { return std::exp (db * 0.11512925464970229); }

/** The single-precision form the audio paths use: exp (dB ln10 / 20). */
inline float dbToGainF (float db) noexcept { return std::exp (db * 0.115129255f); }

/** Piecewise lookup in a breakpoint table with ascending positions: the segment is the first whose end
    lies beyond x (the last one past the table), the fraction is clamped to 0..1, so values outside the
    table hold the end points. */
struct Breakpoints
{
    template <typename T>
    static double linear (std::span<const T> positions, std::span<const T> values, double x) noexcept
    {
        const auto [i, f] = locate (positions, x);
        return (double) values[i] + ((double) values[i + 1] - (double) values[i]) * f;
    }

    /** Interpolates the logarithm: for times and other ratio-like quantities. */
    template <typename T>
    static double geometric (std::span<const T> positions, std::span<const T> values, double x) noexcept
    {
        const auto [i, f] = locate (positions, x);
        return (double) values[i] * std::pow ((double) values[i + 1] / (double) values[i], f);
    }

private:
    struct Segment
    {
        size_t index;
        double fraction;
    };

    template <typename T>
    static Segment locate (std::span<const T> positions, double x) noexcept
    {
        const size_t last = positions.size() - 2;
        size_t i = 0;
        while (i < last && ! (x < (double) positions[i + 1]))
            ++i;
        const double span = (double) positions[i + 1] - (double) positions[i];
        return { i, std::clamp ((x - (double) positions[i]) / span, 0.0, 1.0) };
    }
};
} // namespace vantor::dsp
