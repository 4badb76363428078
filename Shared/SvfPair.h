#pragma once

#include "Shared/Svf.h"

#include <xmmintrin.h>

namespace vantor::dsp
{
/** Two state-variable filters with the same coefficients, stepped side by side in the first two lanes of
    an SSE vector. Each lane runs the scalar Svf's arithmetic in the same order, so every output is
    bit-identical to two separate Svf::step calls; one call costs about half as many instructions. */
struct SvfPair
{
    Svf coefficients; // g, k, a1 .. a3 for both lanes; its own states are not used
    __m128 ic1eq = _mm_setzero_ps();
    __m128 ic2eq = _mm_setzero_ps();

    void setCutoff (double cutoffHz, double q, double sampleRate) noexcept { coefficients.setCutoff (cutoffHz, q, sampleRate); }

    /** The high-pass outputs for inputs x (lanes 0 and 1). With stepSecond false the second filter keeps
        its state, as a filter that was not stepped would. */
    __m128 stepHigh (__m128 x, bool stepSecond) noexcept
    {
        const __m128 a1 = _mm_set1_ps (coefficients.a1), a2 = _mm_set1_ps (coefficients.a2), a3 = _mm_set1_ps (coefficients.a3);
        const __m128 two = _mm_set1_ps (2.0f);
        const __m128 t = _mm_sub_ps (x, ic2eq);
        const __m128 bp = _mm_add_ps (_mm_mul_ps (a1, ic1eq), _mm_mul_ps (a2, t));
        const __m128 lp = _mm_add_ps (_mm_add_ps (ic2eq, _mm_mul_ps (a2, ic1eq)), _mm_mul_ps (a3, t));
        const __m128 next1 = _mm_sub_ps (_mm_mul_ps (two, bp), ic1eq);
        const __m128 next2 = _mm_sub_ps (_mm_mul_ps (two, lp), ic2eq);
        if (stepSecond)
        {
            ic1eq = next1;
            ic2eq = next2;
        }
        else
        {
            ic1eq = _mm_move_ss (ic1eq, next1);
            ic2eq = _mm_move_ss (ic2eq, next2);
        }
        return _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (_mm_set1_ps (coefficients.k), bp)), lp);
    }

    void reset() noexcept { ic1eq = ic2eq = _mm_setzero_ps(); }
};
} // namespace vantor::dsp
