#pragma once

// Two channels stepped side by side: lanes 0 and 1 of an SSE register hold left and right. Each helper
// runs the scalar piece's arithmetic in the same order on every lane, so each lane's result is
// bit-identical to the scalar one (SSE2 has no fused multiply-add to change the rounding).

#include "Shared/FastTanh.h"

#include <emmintrin.h>

namespace vantor::dsp
{
/** a where mask is set, b elsewhere. */
inline __m128 selectLanes (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }
inline __m128d selectLanes (__m128d mask, __m128d a, __m128d b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }

inline __m128 absLanes (__m128 x) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }

inline float lane (__m128 x, int index) noexcept
{
    alignas (16) float values[4];
    _mm_store_ps (values, x);
    return values[index];
}

/** The OnePole low-pass on every lane, one shared coefficient. */
struct OnePoleLanes
{
    float g = 0.0f;
    __m128 s = _mm_setzero_ps();

    __m128 lowPass (__m128 x) noexcept
    {
        const __m128 v = _mm_mul_ps (_mm_sub_ps (x, s), _mm_set1_ps (g));
        const __m128 low = _mm_add_ps (v, s);
        s = _mm_add_ps (low, v);
        return low;
    }
    __m128 highPass (__m128 x) noexcept { return _mm_sub_ps (x, lowPass (x)); }
    void reset() noexcept { s = _mm_setzero_ps(); }
};

/** The LowFrequencySaturator on every lane: lp / sqrt (1 + (amount lp)^2) + x - lp. */
struct LowFrequencySaturatorLanes
{
    OnePoleLanes lowPass;
    float amount = 0.0f;

    __m128 process (__m128 x) noexcept
    {
        const __m128 lp = lowPass.lowPass (x);
        const __m128 scaled = _mm_mul_ps (_mm_set1_ps (amount), lp);
        const __m128 root = _mm_sqrt_ps (_mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (scaled, scaled)));
        return _mm_sub_ps (_mm_add_ps (_mm_div_ps (lp, root), x), lp);
    }
    void reset() noexcept { lowPass.reset(); }
};

/** dsp::tanhFloat on lanes 0 and 1 (lanes 2 and 3 come back 0): the polynomial in double for both when
    both lie within [-1, 1], the scalar function lane by lane otherwise. */
inline __m128 tanhFloatTwoLanes (__m128 x) noexcept
{
    const __m128 inside = _mm_cmple_ps (absLanes (x), _mm_set1_ps (1.0f));
    if ((_mm_movemask_ps (inside) & 3) != 3) [[unlikely]]
        return _mm_setr_ps (tanhFloat (lane (x, 0)), tanhFloat (lane (x, 1)), 0.0f, 0.0f);
    const __m128d v = _mm_cvtps_pd (x);
    const __m128d t = _mm_mul_pd (v, v);
    const auto step = [t] (__m128d p, double c) { return _mm_add_pd (_mm_mul_pd (p, t), _mm_set1_pd (c)); };
    __m128d p = _mm_set1_pd (-4.05907009954342081e-05);
    p = step (p, 3.03107046359102318e-04);
    p = step (p, -1.17916288728707160e-03);
    p = step (p, 3.41685223545249014e-03);
    p = step (p, -8.79147796853652595e-03);
    p = step (p, 2.18511498332845180e-02);
    p = step (p, -5.39655182423445581e-02);
    p = step (p, 1.33333123694019257e-01);
    p = step (p, -3.33333327045137628e-01);
    p = step (p, 9.99999999968622655e-01);
    return _mm_cvtpd_ps (_mm_mul_pd (v, p));
}

/** dsp::follow on two double lanes: towards a larger target with attack, a smaller one with release. */
inline void followLanes (__m128d& state, __m128d target, __m128d attack, __m128d release) noexcept
{
    const __m128d coefficient = selectLanes (_mm_cmpgt_pd (target, state), attack, release);
    state = _mm_add_pd (state, _mm_mul_pd (_mm_sub_pd (target, state), coefficient));
}

/** dsp::settle on every lane: magnitudes below the level go to exactly 0. */
inline void settleLanes (__m128& state, float below) noexcept
{
    state = _mm_andnot_ps (_mm_cmplt_ps (absLanes (state), _mm_set1_ps (below)), state);
}
inline void settleLanes (__m128d& state, double below) noexcept
{
    const __m128d magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), state);
    state = _mm_andnot_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (below)), state);
}

/** Whether the first count lanes (1 or 2) are exactly 0. */
inline bool lanesAtZero (__m128 state, int count) noexcept
{
    const int wanted = count > 1 ? 3 : 1;
    return (_mm_movemask_ps (_mm_cmpeq_ps (state, _mm_setzero_ps())) & wanted) == wanted;
}
inline bool lanesAtZero (__m128d state, int count) noexcept
{
    const int wanted = count > 1 ? 3 : 1;
    return (_mm_movemask_pd (_mm_cmpeq_pd (state, _mm_setzero_pd())) & wanted) == wanted;
}
} // namespace vantor::dsp
