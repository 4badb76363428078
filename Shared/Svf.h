#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::dsp
{
/** The three simultaneous outputs of one state-variable filter step. */
template <typename Sample>
struct SvfOutputsOf
{
    Sample low;
    Sample band;
    Sample high;
};
using SvfOutputs = SvfOutputsOf<float>;

/** Trapezoidal state-variable filter in single precision. Engines call step inline per sample and pick
    the output they need. Sample is a float, or a vector of floats for channels that share one design. */
template <typename Sample = float>
struct SvfOf
{
    float g = 0.0f;
    float k = (float) std::numbers::sqrt2;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    Sample ic1eq {}; // integrator states
    Sample ic2eq {};

    /** Cutoff clamped to 0.001 Hz .. 0.49 fs and Q to at least 0.001 (k at most 1000). The prewarp runs
        in double; the coefficients derived from the stored g and k stay in float like the filter.
        The states are kept, so a moving cutoff does not click. */
    void setCutoff (double cutoffHz, double q, double sampleRate) noexcept
    {
        const double ceiling = 0.49 * sampleRate;
        const double fc = cutoffHz > ceiling ? ceiling : (cutoffHz < 0.001 ? 0.001 : cutoffHz);
        g = (float) std::tan (std::numbers::pi * fc / sampleRate);
        k = (float) (1.0 / std::max (q, 0.001));
        a1 = 1.0f / (g * (g + k) + 1.0f);
        a2 = g * a1;
        a3 = g * a2;
    }

    SvfOutputsOf<Sample> step (Sample x) noexcept
    {
        const Sample t = x - ic2eq;
        const Sample bp = a1 * ic1eq + a2 * t;
        const Sample lp = ic2eq + a2 * ic1eq + a3 * t;
        ic1eq = 2.0f * bp - ic1eq;
        ic2eq = 2.0f * lp - ic2eq;
        return { lp, bp, x - k * bp - lp };
    }

    void reset() noexcept
    {
        ic1eq = Sample {};
        ic2eq = Sample {};
    }
};
using Svf = SvfOf<float>;
} // namespace vantor::dsp
