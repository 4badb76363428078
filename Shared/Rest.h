#pragma once

// Coming to rest in silence: decaying state is set to exactly 0 once it lies far below anything it could
// still change, so an engine fed silence reaches the state of a fresh one within seconds, instead of
// decaying for as long as its precision lasts. A rack may then skip it until sound returns, and the
// result is the same as running it. Engines settle their state once per block and report rest when all
// of it is 0.

#include "Shared/LowFrequencySaturator.h"
#include "Shared/OnePole.h"
#include "Shared/StereoLanes.h"
#include "Shared/Svf.h"
#include "Shared/SvfPair.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace vantor::dsp
{
/** States of the signal path (filter integrators, in full-scale units): 1e-20 is -400 dB. */
inline constexpr double restSignalLevel = 1.0e-20;
/** Gain-reduction states in dB: 1e-6 dB moves a gain by about 1e-7 (-138 dB). */
inline constexpr double restReductionDb = 1.0e-6;

/** The last count samples a ring was written before its write position (a block: at most a ring, so
    the span wraps at most once), set to exactly 0 where below `below` in magnitude; true when all of
    them are 0 then. For delay lines that come to rest only once what they hold has settled. */
inline bool settleWritten (float* ring, size_t length, size_t write, size_t count, float below) noexcept
{
    int sounding = 0;
    const auto settleRun = [&sounding, below] (float* v, size_t n) {
        for (size_t i = 0; i < n; ++i)
        {
            const float x = std::abs (v[i]) < below ? 0.0f : v[i];
            v[i] = x;
            sounding |= (int) (x != 0.0f);
        }
    };
    const size_t wrapped = count > write ? count - write : 0;
    settleRun (ring + length - wrapped, wrapped);
    settleRun (ring + write - (count - wrapped), count - wrapped);
    return sounding == 0;
}

template <typename Value>
    requires std::is_arithmetic_v<Value>
inline void settle (Value& state, double below) noexcept
{
    if (std::abs (state) < (Value) below)
        state = 0;
}

template <typename Sample>
inline void settle (OnePoleT<Sample>& filter) noexcept { settle (filter.s, restSignalLevel); }
inline void settle (Svf& filter) noexcept
{
    settle (filter.ic1eq, restSignalLevel);
    settle (filter.ic2eq, restSignalLevel);
}
inline void settle (LowFrequencySaturator& saturator) noexcept { settle (saturator.lowPass); }
inline void settle (SvfPair& filters) noexcept
{
    // Every lane, the unused ones too, as the scalar form settles each value.
    settle (filters.ic1eq, (float) restSignalLevel);
    settle (filters.ic2eq, (float) restSignalLevel);
}
template <typename Sample>
inline bool atRest (const OnePoleT<Sample>& filter) noexcept { return filter.s == 0; }
inline bool atRest (const Svf& filter) noexcept { return filter.ic1eq == 0.0f && filter.ic2eq == 0.0f; }
inline bool atRest (const LowFrequencySaturator& saturator) noexcept { return atRest (saturator.lowPass); }
inline bool atRest (const SvfPair& filters) noexcept { return atRest (filters.ic1eq, 4) && atRest (filters.ic2eq, 4); }
} // namespace vantor::dsp

#include "Shared/RampedBiquad.h"

namespace vantor::dsp
{
inline void settle (RampedBiquad& filter) noexcept
{
    settle (filter.s1, restSignalLevel);
    settle (filter.s2, restSignalLevel);
}
inline bool atRest (const RampedBiquad& filter) noexcept { return filter.s1 == 0.0 && filter.s2 == 0.0; }
} // namespace vantor::dsp
