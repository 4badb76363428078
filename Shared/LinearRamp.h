#pragma once

#include <algorithm>

namespace vantor::dsp
{
/** A control value that glides linearly to its target over a fixed number of samples. */
struct LinearRamp
{
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;
    int length = 1;

    void setLength (int samples) noexcept { length = std::max (1, samples); }

    /** Starts a glide to t; an unchanged target leaves a running glide alone (NaN always counts as a change). */
    void retarget (float t) noexcept
    {
        if (t == target)
            return;
        target = t;
        remaining = length;
        step = (t - value) / (float) length;
    }

    /** One sample further; the glide ends exactly on the target. */
    float advance() noexcept
    {
        if (remaining > 0)
        {
            value += step;
            if (--remaining == 0)
                value = target;
        }
        return value;
    }

    void snap() noexcept
    {
        value = target;
        step = 0.0f;
        remaining = 0;
    }

    /** Target and value at once, as on preparation. */
    void reset (float v) noexcept
    {
        target = v;
        snap();
    }
};
} // namespace vantor::dsp
