#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <utility>

namespace vantor::dsp
{
/** Coefficient of a topology-preserving one-pole at a cutoff, g = t / (1 + t) with t = tan (pi fc / rate);
    the cutoff is kept inside 0.001 Hz .. 0.49 rate so a high corner at a low rate stays stable. */
inline double onePoleCoefficient (double cutoffHz, double sampleRate) noexcept
{
    const double fc = std::clamp (cutoffHz, 0.001, 0.49 * sampleRate);
    const double t = std::tan (std::numbers::pi * fc / sampleRate);
    return t / (1.0 + t);
}

/** The number type of one lane of Sample: Sample itself, or the element of a vector of lanes. */
template <typename Sample>
struct LaneValue
{
    using type = Sample;
};
template <typename Sample>
    requires requires (Sample v) { v[0]; }
struct LaneValue<Sample>
{
    using type = std::remove_cvref_t<decltype (std::declval<Sample&>()[0])>;
};

/** Topology-preserving (trapezoidal) one-pole low-pass; the input minus its low-pass is the matching
    high-pass. Sample is float for audio paths and double where an engine keeps its filters in double,
    or a vector of either for channels that share one cutoff (Shared/StereoLanes.h). */
template <typename Sample>
struct OnePoleT
{
    Sample g {};
    Sample s {};

    void setCutoff (double cutoffHz, double sampleRate) noexcept
    {
        // Minus a zero Sample: the coefficient in every lane of a vector, unchanged for a number.
        g = (typename LaneValue<Sample>::type) onePoleCoefficient (cutoffHz, sampleRate) - Sample {};
    }

    Sample lowPass (Sample x) noexcept
    {
        const Sample v = (x - s) * g;
        const Sample low = v + s;
        s = low + v;
        return low;
    }

    Sample highPass (Sample x) noexcept { return x - lowPass (x); }

    void reset() noexcept { s = Sample {}; }
};

using OnePole = OnePoleT<float>;
} // namespace vantor::dsp
