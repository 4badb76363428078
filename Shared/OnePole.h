#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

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

/** Topology-preserving (trapezoidal) one-pole low-pass; the input minus its low-pass is the matching
    high-pass. Sample is float for audio paths, double where an engine keeps its filters in double, or a
    vector of floats for channels that share one cutoff (setCutoff then takes the scalar form's g). */
template <typename Sample>
struct OnePoleT
{
    Sample g {};
    Sample s {};

    void setCutoff (double cutoffHz, double sampleRate) noexcept { g = (Sample) onePoleCoefficient (cutoffHz, sampleRate); }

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
