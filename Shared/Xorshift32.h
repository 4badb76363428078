#pragma once

#include "Shared/FastExpLog.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace vantor::dsp
{
/** The 13 / 17 / 5 xorshift step on a 32-bit state: cheap, repeatable noise for drift and hiss
    generators. Each engine keeps its own state and fixed seed, so every preparation sounds the same.
    A zero state stays zero. */
inline uint32_t xorshift32 (uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

/** The state as a fraction 0..1 of the largest 32-bit value. */
inline double unitFraction (uint32_t state) noexcept { return state / 4294967295.0; }

/** A slow random wander in -1..1: raised-cosine glides between random points, one segment per unit of
    phase. The point after each wrap comes from xorshift32, so fixed seeds make every preparation drift
    the same way. */
struct RandomDrift
{
    uint32_t state = 0;
    uint32_t seed = 0;
    double previous = 0.0;
    double target = 0.0;
    double phase = 1.0;

    /** Back to the seed; the first glide starts at 0 and its target is drawn on the next advance. */
    void start (uint32_t newSeed) noexcept
    {
        seed = newSeed;
        state = newSeed;
        previous = target = 0.0;
        phase = 1.0;
    }

    /** Advances the phase by step and moves to the next segment when it wraps. */
    void advance (double step) noexcept
    {
        phase += step;
        if (phase < 1.0)
            return;
        phase -= std::floor (phase);
        previous = target;
        target = unitFraction (xorshift32 (state)) * 2.0 - 1.0;
    }

    /** The raised-cosine progress 0..1 through a segment at a phase. */
    /** (1 - cos (pi phase)) / 2, the cosine as the sine polynomial in turns (absolute error below 1e-15). */
    static double glide (double atPhase) noexcept { return (1.0 - sinOfTurns (0.25 - 0.5 * atPhase)) * 0.5; }

    /** The wander, given glide (phase) of this generator's phase. */
    double value (double glideNow) const noexcept { return previous + (target - previous) * glideNow; }
    double value() const noexcept { return value (glide (phase)); }
};
} // namespace vantor::dsp
