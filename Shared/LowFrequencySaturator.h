#pragma once

#include "Shared/OnePole.h"

#include <cmath>

namespace vantor::dsp
{
/** Saturates only the lowest octaves, the way a transformer core does: the band below a corner near 20 Hz
    goes through an algebraic soft clip of the given amount while the rest passes untouched,
    out = lp / sqrt (1 + (amount lp)^2) + x - lp. */
struct LowFrequencySaturator
{
    OnePole lowPass;
    float amount = 0.0f;

    void setup (double cornerHz, float newAmount, double sampleRate) noexcept
    {
        lowPass.setCutoff (cornerHz, sampleRate);
        amount = newAmount;
    }

    float process (float x) noexcept
    {
        const float lp = lowPass.lowPass (x);
        const float scaled = amount * lp;
        return lp / std::sqrt (1.0f + scaled * scaled) + x - lp;
    }

    void reset() noexcept { lowPass.reset(); }
};
} // namespace vantor::dsp
