#pragma once

// The tape model runs both channels at once: two doubles side by side in one SSE2 register. Every lane sees
// the operations of the one-channel code in the same order, so it rounds exactly as that code would.

#include <emmintrin.h>

namespace vantor::tape
{
using Stereo = double __attribute__ ((vector_size (16)));
using StereoFloat = float __attribute__ ((vector_size (8)));
using StereoIndex = int __attribute__ ((vector_size (8)));
using StereoMask = long long __attribute__ ((vector_size (16)));
/** Two stereo signals side by side (lanes 0-1 and 2-3): one AVX register where the host has it, two SSE2
    registers elsewhere. Kept inside inline bodies and passed by reference, so no call's ABI depends on it. */
using Quad = double __attribute__ ((vector_size (32)));

/** Per lane: the sign bit where x is below zero (not for -0), else nothing; xor it in to flip those lanes. */
inline StereoMask signWhereNegative (Stereo x) noexcept
{
    return (x < 0.0) & (StereoMask) Stereo { -0.0, -0.0 };
}

/** Per lane: x < limit ? x : limit, so NaN gives the limit (one SSE2 minimum). */
inline Stereo belowOrAt (Stereo x, double limit) noexcept { return _mm_min_pd (x, _mm_set1_pd (limit)); }

inline Stereo flipSign (Stereo x, StereoMask sign) noexcept { return (Stereo) ((StereoMask) x ^ sign); }

/** Whether this host runs AVX2: the model then takes paths built for it, with identical results. */
extern const bool hostHasAvx2;
} // namespace vantor::tape
