#pragma once

// Coming to rest in silence: decaying state is set to exactly 0 once it lies far below anything it could
// still change, so an engine fed silence reaches the state of a fresh one within seconds, instead of
// decaying for as long as its precision lasts. A rack may then skip it until sound returns, and the
// result is the same as running it. Engines settle their state once per block and report rest when all
// of it is 0.

#include "Shared/LowFrequencySaturator.h"
#include "Shared/OnePole.h"
#include "Shared/Svf.h"
#include "Shared/SvfPair.h"

#include <cmath>

namespace vantor::dsp
{
/** States of the signal path (filter integrators, in full-scale units): 1e-20 is -400 dB. */
inline constexpr double restSignalLevel = 1.0e-20;
/** Gain-reduction states in dB: 1e-6 dB moves a gain by about 1e-7 (-138 dB). */
inline constexpr double restReductionDb = 1.0e-6;

template <typename Value>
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
    // Four lanes at once: each state below the rest level becomes +0.
    const __m128 level = _mm_set1_ps ((float) restSignalLevel);
    const __m128 magnitude = _mm_set1_ps (-0.0f);
    filters.ic1eq = _mm_and_ps (filters.ic1eq, _mm_cmpge_ps (_mm_andnot_ps (magnitude, filters.ic1eq), level));
    filters.ic2eq = _mm_and_ps (filters.ic2eq, _mm_cmpge_ps (_mm_andnot_ps (magnitude, filters.ic2eq), level));
}
template <typename Sample>
inline bool atRest (const OnePoleT<Sample>& filter) noexcept { return filter.s == 0; }
inline bool atRest (const Svf& filter) noexcept { return filter.ic1eq == 0.0f && filter.ic2eq == 0.0f; }
inline bool atRest (const LowFrequencySaturator& saturator) noexcept { return atRest (saturator.lowPass); }
inline bool atRest (const SvfPair& filters) noexcept
{
    return _mm_movemask_ps (_mm_cmpneq_ps (_mm_or_ps (filters.ic1eq, filters.ic2eq), _mm_setzero_ps())) == 0;
}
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
