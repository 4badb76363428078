#pragma once

#include <cmath>
#include <numbers>

namespace vantor::dsp
{
/** First-order bilinear low-pass in single precision; the high-pass is what the low-pass leaves. */
struct OnePole
{
    float g = 0.0f;
    float s = 0.0f;

    /** Cutoff clamped to 0.001 Hz .. 0.49 fs before the prewarp; the state is kept. */
    void setCutoff (double cutoffHz, double sampleRate) noexcept
    {
        const double ceiling = 0.49 * sampleRate;
        const double fc = cutoffHz > ceiling ? ceiling : (cutoffHz < 0.001 ? 0.001 : cutoffHz);
        const double t = std::tan (std::numbers::pi * fc / sampleRate);
        g = (float) (t / (1.0 + t));
    }

    float lowPass (float q) noexcept
    {
        const float v = (q - s) * g;
        const float y = v + s;
        s = y + v;
        return y;
    }

    float highPass (float q) noexcept { return q - lowPass (q); }

    void reset() noexcept { s = 0.0f; }
};
} // namespace vantor::dsp
