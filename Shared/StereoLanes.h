#pragma once

// Two channels side by side in the low two lanes of an SSE2 register: left in lane 0, right in lane 1.
// Every helper runs the operations of its scalar form (Shared/FastExpLog.h, FastTanh.h, OnePole.h,
// LowFrequencySaturator.h, Dynamics.h, Rest.h) in the same order on each lane, so each lane's result is
// bit-identical to the scalar one (SSE2 has no fused multiply-add to change the rounding); the lanes only
// halve the instruction count. Lanes 2 and 3 of a float register carry nothing an output reads.

#include "Shared/FastExpLog.h"
#include "Shared/FastTanh.h"
#include "Shared/OnePole.h"
#include "Shared/Svf.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <emmintrin.h>

namespace vantor::dsp
{
/** __m128 and __m128d without their aliasing attribute, so they can be template arguments (SvfOf<FloatLanes>). */
using FloatLanes = float __attribute__ ((vector_size (16)));
using DoubleLanes = double __attribute__ ((vector_size (16)));

/** Coefficient tables held whole in memory, each entry in both lanes, read as operands of the arithmetic.
    The table's address goes through an empty asm so the compiler cannot see the values: left to itself
    it keeps one element per constant and broadcasts it at each use, two instructions instead of none. */
template <size_t size>
struct alignas (16) LaneTable
{
    double entries[size][2];
    constexpr LaneTable (const double (&values)[size])
    {
        for (size_t i = 0; i < size; ++i)
            entries[i][0] = entries[i][1] = values[i];
    }
    const double (*opaque() const noexcept)[2]
    {
        const double (*p)[2] = entries;
        asm ("" : "+r"(p));
        return p;
    }
};

/** The same for floats, each entry in all four lanes. */
template <size_t size>
struct alignas (16) FloatLaneTable
{
    float entries[size][4];
    constexpr FloatLaneTable (const float (&values)[size])
    {
        for (size_t i = 0; i < size; ++i)
            entries[i][0] = entries[i][1] = entries[i][2] = entries[i][3] = values[i];
    }
    const float (*opaque() const noexcept)[4]
    {
        const float (*p)[4] = entries;
        asm ("" : "+r"(p));
        return p;
    }
};

inline __m128 pair (float left, float right) noexcept { return _mm_setr_ps (left, right, 0.0f, 0.0f); }
inline float lane0 (__m128 v) noexcept { return _mm_cvtss_f32 (v); }
inline float lane1 (__m128 v) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
inline double lane0 (__m128d v) noexcept { return _mm_cvtsd_f64 (v); }
inline double lane1 (__m128d v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

/** mask ? a : b, lane by lane (SSE2 has no blend). */
inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); }
inline __m128d select (__m128d mask, __m128d a, __m128d b) noexcept { return _mm_or_pd (_mm_and_pd (mask, a), _mm_andnot_pd (mask, b)); }

inline __m128 absolute (__m128 v) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); }
inline __m128d absolute (__m128d v) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), v); }

/** tanhFloat of lanes 0 and 1; a lane beyond |x| <= 1 (or NaN) takes the library function as there. */
inline __m128 tanhFloatPair (__m128 x) noexcept
{
    static constexpr LaneTable<10> coefficients ({ -4.05907009954342081e-05, 3.03107046359102318e-04, -1.17916288728707160e-03,
                                                   3.41685223545249014e-03, -8.79147796853652595e-03, 2.18511498332845180e-02,
                                                   -5.39655182423445581e-02, 1.33333123694019257e-01, -3.33333327045137628e-01,
                                                   9.99999999968622655e-01 });
    const auto* c = coefficients.opaque();
    const __m128d v = _mm_cvtps_pd (x);
    const __m128d t = _mm_mul_pd (v, v);
    __m128d p = _mm_load_pd (c[0]);
    for (size_t i = 1; i < 10; ++i)
        p = _mm_add_pd (_mm_mul_pd (p, t), _mm_load_pd (c[i]));
    __m128 y = _mm_cvtpd_ps (_mm_mul_pd (v, p));
    static constexpr FloatLaneTable<2> limits ({ -0.0f, 1.0f });
    const auto* l = limits.opaque();
    const int inside = _mm_movemask_ps (_mm_cmple_ps (_mm_andnot_ps (_mm_load_ps (l[0]), x), _mm_load_ps (l[1]))) & 3;
    if (inside != 3) [[unlikely]]
    {
        alignas (16) float lanes[4], results[4];
        _mm_store_ps (lanes, x);
        _mm_store_ps (results, y);
        for (int i = 0; i < 2; ++i)
            if ((inside & (1 << i)) == 0)
                results[i] = std::tanh (lanes[i]);
        y = _mm_load_ps (results);
    }
    return y;
}

/** tanh of two doubles for laws whose argument stays small: for |x| <= 1 the polynomial of tanhFloat in
    double (relative error below 4e-11), beyond it (or NaN) the library function on that lane. */
inline __m128d tanhSmallPair (__m128d x) noexcept
{
    static constexpr LaneTable<12> coefficients ({ -4.05907009954342081e-05, 3.03107046359102318e-04, -1.17916288728707160e-03,
                                                   3.41685223545249014e-03, -8.79147796853652595e-03, 2.18511498332845180e-02,
                                                   -5.39655182423445581e-02, 1.33333123694019257e-01, -3.33333327045137628e-01,
                                                   9.99999999968622655e-01, -0.0, 1.0 });
    const auto* c = coefficients.opaque();
    const __m128d t = _mm_mul_pd (x, x);
    __m128d p = _mm_load_pd (c[0]);
    for (size_t i = 1; i < 10; ++i)
        p = _mm_add_pd (_mm_mul_pd (p, t), _mm_load_pd (c[i]));
    __m128d y = _mm_mul_pd (x, p);
    const int inside = _mm_movemask_pd (_mm_cmple_pd (_mm_andnot_pd (_mm_load_pd (c[10]), x), _mm_load_pd (c[11])));
    if (inside != 3) [[unlikely]]
        y = _mm_setr_pd ((inside & 1) != 0 ? lane0 (y) : std::tanh (lane0 (x)), (inside & 2) != 0 ? lane1 (y) : std::tanh (lane1 (x)));
    return y;
}

/** expAccurate of both lanes; a lane outside |x| < 700 (or NaN) sends both through the scalar form. */
inline __m128d expAccuratePair (__m128d x) noexcept
{
    // log2 e, ln 2 in two parts (the high part's low bits zero, so n ln2High is exact), the Taylor
    // coefficients 1/9! .. 1/0!, then the sign bit and the range of the polynomial.
    static constexpr LaneTable<15> constants ({ 1.4426950408889634, 6.93147180369123816490e-01, 1.90821492927058770002e-10,
                                                1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0, 1.0 / 24.0,
                                                1.0 / 6.0, 0.5, 1.0, 1.0, -0.0, 700.0 });
    const auto* c = constants.opaque();
    if (_mm_movemask_pd (_mm_cmplt_pd (_mm_andnot_pd (_mm_load_pd (c[13]), x), _mm_load_pd (c[14]))) != 3) [[unlikely]]
        return _mm_setr_pd (expAccurate (lane0 (x)), expAccurate (lane1 (x)));
    const __m128i n = _mm_cvtpd_epi32 (_mm_mul_pd (x, _mm_load_pd (c[0])));
    const __m128d dn = _mm_cvtepi32_pd (n);
    const __m128d r = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (dn, _mm_load_pd (c[1]))), _mm_mul_pd (dn, _mm_load_pd (c[2])));
    __m128d p = _mm_load_pd (c[3]);
    for (size_t i = 4; i < 13; ++i)
        p = _mm_add_pd (_mm_mul_pd (p, r), _mm_load_pd (c[i]));
    const __m128i biased = _mm_unpacklo_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (1023)), _mm_setzero_si128());
    return _mm_mul_pd (p, _mm_castsi128_pd (_mm_slli_epi64 (biased, 52)));
}

/** Four double lanes in GCC's generic vectors: one AVX register where a function is built for AVX (see
    Shared/AvxClone.h), two SSE2 registers elsewhere, the same operations on each lane either way. */
using QuadLanes = double __attribute__ ((vector_size (32)));
using QuadBits = long long __attribute__ ((vector_size (32)));

/** LaneTable of four lanes. */
template <size_t size>
struct alignas (32) QuadLaneTable
{
    QuadLanes entries[size];
    constexpr QuadLaneTable (const double (&values)[size])
    {
        for (size_t i = 0; i < size; ++i)
            entries[i] = QuadLanes { values[i], values[i], values[i], values[i] };
    }
    const QuadLanes* opaque() const noexcept
    {
        const QuadLanes* p = entries;
        asm ("" : "+r"(p));
        return p;
    }
};

/** expAccurate of four lanes in place (two pairs' worth of exps in one pass): lane by lane the operations
    of expAccuratePair, so the same results; the nearest integer of x log2 e comes from adding and taking
    away 1.5 2^52 (round to nearest even, as the conversion there), and 2^n from that sum's low bits. A
    lane outside |x| < 700 (or NaN) sends all four through the scalar form. In place, so no 32-byte vector
    crosses a call where AVX is off. */
[[gnu::always_inline]] inline void expAccurateQuad (QuadLanes& x) noexcept
{
    static constexpr QuadLaneTable<12> constants ({ 1.4426950408889634, 6.93147180369123816490e-01, 1.90821492927058770002e-10,
                                                    1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
                                                    1.0 / 24.0, 1.0 / 6.0, 0.5, 1.0 });
    const QuadLanes* c = constants.opaque();
    const QuadBits inRange = (QuadLanes) ((QuadBits) x & 0x7fffffffffffffffll) < 700.0;
    __m128d halves[2];
    __builtin_memcpy (halves, &inRange, sizeof halves);
    if ((_mm_movemask_pd (halves[0]) & _mm_movemask_pd (halves[1])) != 3) [[unlikely]]
    {
        x = QuadLanes { expAccurate (x[0]), expAccurate (x[1]), expAccurate (x[2]), expAccurate (x[3]) };
        return;
    }
    constexpr double shifter = 0x1.8p52;
    const QuadLanes shifted = x * c[0] + shifter;
    const QuadLanes dn = shifted - shifter;
    const QuadLanes r = (x - dn * c[1]) - dn * c[2];
    QuadLanes p = c[3];
    for (size_t i = 4; i < 12; ++i)
        p = p * r + c[i];
    p = p * r + c[11];
    x = p * (QuadLanes) (((QuadBits) shifted + 1023) << 52);
}

/** lnAccurate of both lanes; a lane that is not a positive normal number sends both through the scalar form. */
inline __m128d lnAccuratePair (__m128d x) noexcept
{
    // The normal range, the mantissa's mask, the exponent of 1, sqrt 2's bits, then 0.5, 1023, 1, ln 2 and
    // 2 (the bit patterns as doubles, so every constant is an operand in memory).
    static constexpr LaneTable<10> constants ({ 0x1p-1022, HUGE_VAL, std::bit_cast<double> ((1ull << 52) - 1),
                                                std::bit_cast<double> (1023ull << 52), std::bit_cast<double> (0x3ff6a09e667f3bcdull),
                                                0.5, 1023.0, 1.0, 0.69314718055994530942, 2.0 });
    const auto* k = constants.opaque();
    const __m128d normal = _mm_and_pd (_mm_cmpge_pd (x, _mm_load_pd (k[0])), _mm_cmplt_pd (x, _mm_load_pd (k[1])));
    if (_mm_movemask_pd (normal) != 3) [[unlikely]]
        return _mm_setr_pd (lnAccurate (lane0 (x)), lnAccurate (lane1 (x)));
    const __m128i bits = _mm_castpd_si128 (x);
    const __m128i mantissaMask = _mm_castpd_si128 (_mm_load_pd (k[2]));
    const __m128d unit = _mm_castsi128_pd (_mm_or_si128 (_mm_and_si128 (bits, mantissaMask), _mm_castpd_si128 (_mm_load_pd (k[3]))));
    // 1.mantissa beyond sqrt 2 is halved: the same as comparing the mantissa bits, the exponent being equal.
    const __m128d above = _mm_cmpgt_pd (unit, _mm_load_pd (k[4]));
    const __m128d m = select (above, _mm_mul_pd (unit, _mm_load_pd (k[5])), unit);
    const __m128i biased = _mm_shuffle_epi32 (_mm_srli_epi64 (bits, 52), _MM_SHUFFLE (3, 3, 2, 0));
    const __m128d e = _mm_add_pd (_mm_sub_pd (_mm_cvtepi32_pd (biased), _mm_load_pd (k[6])), _mm_and_pd (above, _mm_load_pd (k[7])));
    const __m128d one = _mm_load_pd (k[7]);
    const __m128d s = _mm_div_pd (_mm_sub_pd (m, one), _mm_add_pd (m, one));
    const __m128d s2 = _mm_mul_pd (s, s);
    static constexpr LaneTable<8> series ({ 1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0 });
    const auto* c = series.opaque();
    __m128d p = _mm_load_pd (c[0]);
    for (size_t i = 1; i < 8; ++i)
        p = _mm_add_pd (_mm_mul_pd (p, s2), _mm_load_pd (c[i]));
    return _mm_add_pd (_mm_mul_pd (e, _mm_load_pd (k[8])), _mm_mul_pd (_mm_mul_pd (_mm_load_pd (k[9]), s), p));
}

/** tanhFloat of all four lanes (two pairs' worth in one pass): lane by lane the operations of
    tanhFloatPair, so the same results; a lane beyond |x| <= 1 (or NaN) takes the library function. */
[[gnu::always_inline]] inline __m128 tanhFloatQuad (__m128 x) noexcept
{
    static constexpr QuadLaneTable<10> coefficients ({ -4.05907009954342081e-05, 3.03107046359102318e-04, -1.17916288728707160e-03,
                                                       3.41685223545249014e-03, -8.79147796853652595e-03, 2.18511498332845180e-02,
                                                       -5.39655182423445581e-02, 1.33333123694019257e-01, -3.33333327045137628e-01,
                                                       9.99999999968622655e-01 });
    const QuadLanes* c = coefficients.opaque();
    const QuadLanes v = __builtin_convertvector ((FloatLanes) x, QuadLanes);
    const QuadLanes t = v * v;
    QuadLanes p = c[0];
    for (size_t i = 1; i < 10; ++i)
        p = p * t + c[i];
    __m128 y = (__m128) __builtin_convertvector (v * p, FloatLanes);
    static constexpr FloatLaneTable<2> limits ({ -0.0f, 1.0f });
    const auto* l = limits.opaque();
    const int inside = _mm_movemask_ps (_mm_cmple_ps (_mm_andnot_ps (_mm_load_ps (l[0]), x), _mm_load_ps (l[1])));
    if (inside != 15) [[unlikely]]
    {
        alignas (16) float lanes[4], results[4];
        _mm_store_ps (lanes, x);
        _mm_store_ps (results, y);
        for (int i = 0; i < 4; ++i)
            if ((inside & (1 << i)) == 0)
                results[i] = std::tanh (lanes[i]);
        y = _mm_load_ps (results);
    }
    return y;
}

/** lnAccurate of four lanes in place (two pairs' worth of logarithms in one pass): lane by lane the
    operations of lnAccuratePair, so the same results; the exponent becomes a double beside 2^52, taken
    away with the bias in one exact step. A lane that is not a positive normal number sends all four
    through the scalar form. In place, so no 32-byte vector crosses a call where AVX is off. */
[[gnu::always_inline]] inline void lnAccurateQuad (QuadLanes& x) noexcept
{
    // The series 1/15 .. 1/1, then the normal range, the halving point sqrt 2 (its bits), 0.5, 1 (also the
    // biased exponent of [1, 2)), ln 2, 2, 2^52 plus the bias, 2^52 and the mantissa's bits.
    static constexpr QuadLaneTable<18> constants ({ 1.0 / 15.0, 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0,
                                                    1.0, 0x1p-1022, HUGE_VAL, std::bit_cast<double> (0x3ff6a09e667f3bcdll), 0.5,
                                                    1.0, 0.69314718055994530942, 2.0, 0x1p52 + 1023.0, 0x1p52,
                                                    std::bit_cast<double> ((1ll << 52) - 1) });
    const QuadLanes* c = constants.opaque();
    const QuadBits normal = (x >= c[8]) & (x < c[9]);
    __m128d halves[2];
    __builtin_memcpy (halves, &normal, sizeof halves);
    if ((_mm_movemask_pd (halves[0]) & _mm_movemask_pd (halves[1])) != 3) [[unlikely]]
    {
        x = QuadLanes { lnAccurate (x[0]), lnAccurate (x[1]), lnAccurate (x[2]), lnAccurate (x[3]) };
        return;
    }
    const QuadBits bits = (QuadBits) x;
    const QuadLanes unit = (QuadLanes) ((bits & (QuadBits) c[17]) | (QuadBits) c[12]);
    // 1.mantissa beyond sqrt 2 is halved: the same as comparing the mantissa bits, the exponent being equal.
    const QuadBits above = unit > c[10];
    const QuadLanes m = above ? unit * c[11] : unit;
    // x is positive, so its top twelve bits are the biased exponent: 2^52 + biased, exactly.
    const QuadLanes biased = (QuadLanes) ((bits >> 52) | (QuadBits) c[16]);
    const QuadLanes e = (biased - c[15]) + (QuadLanes) (above & (QuadBits) c[12]);
    const QuadLanes s = (m - c[12]) / (m + c[12]);
    const QuadLanes s2 = s * s;
    QuadLanes p = c[0];
    for (size_t i = 1; i < 8; ++i)
        p = p * s2 + c[i];
    x = e * c[13] + (c[14] * s) * p;
}

/** tanhWide of both lanes. */
inline __m128d tanhWidePair (__m128d x) noexcept
{
    const __m128d sign = _mm_and_pd (x, _mm_set1_pd (-0.0));
    const __m128d t = expAccuratePair (_mm_mul_pd (absolute (x), _mm_set1_pd (-2.0)));
    const __m128d one = _mm_set1_pd (1.0);
    return _mm_or_pd (_mm_div_pd (_mm_sub_pd (one, t), _mm_add_pd (one, t)), sign);
}

/** follow on two double lanes: towards a larger target with attack, a smaller one with release. */
inline void follow (__m128d& state, __m128d target, __m128d attack, __m128d release) noexcept
{
    const __m128d coefficient = select (_mm_cmpgt_pd (target, state), attack, release);
    state = _mm_add_pd (state, _mm_mul_pd (_mm_sub_pd (target, state), coefficient));
}

/** OnePole and OnePoleT<double> with one state per channel and a shared coefficient. */
using OnePolePair = OnePoleT<FloatLanes>;
using OnePoleDoublePair = OnePoleT<DoubleLanes>;

/** Two samples through an OnePolePair in turn, the first in lanes 0 and 1, the second in 2 and 3: each
    sample's lanes as two calls of lowPass would give them (the state's lanes 2 and 3 carry nothing). */
[[gnu::always_inline]] inline __m128 lowPassTwo (OnePolePair& filter, __m128 x) noexcept
{
    const __m128 first = filter.lowPass (x);
    const __m128 second = filter.lowPass (_mm_movehl_ps (x, x));
    return _mm_movelh_ps (first, second);
}
[[gnu::always_inline]] inline __m128 highPassTwo (OnePolePair& filter, __m128 x) noexcept { return _mm_sub_ps (x, lowPassTwo (filter, x)); }

/** LowFrequencySaturator with one state per channel: lp / sqrt (1 + (amount lp)^2) + x - lp. */
struct LowFrequencySaturatorPair
{
    OnePolePair lowPass;
    __m128 amount = _mm_setzero_ps();

    void setup (double cornerHz, float newAmount, double sampleRate) noexcept
    {
        lowPass.setCutoff (cornerHz, sampleRate);
        amount = _mm_set1_ps (newAmount);
    }

    __m128 process (__m128 x) noexcept { return saturate (lowPass.lowPass (x), x); }

    /** Two samples in turn, laid out as for lowPassTwo: the low-pass sample by sample, the rest on all lanes at once. */
    [[gnu::always_inline]] __m128 processTwo (__m128 x) noexcept { return saturate (lowPassTwo (lowPass, x), x); }

    [[gnu::always_inline]] __m128 saturate (__m128 lp, __m128 x) const noexcept
    {
        const __m128 scaled = _mm_mul_ps (amount, lp);
        static constexpr FloatLaneTable<1> one ({ 1.0f });
        const __m128 root = _mm_sqrt_ps (_mm_add_ps (_mm_load_ps (one.opaque()[0]), _mm_mul_ps (scaled, scaled)));
        return _mm_sub_ps (_mm_add_ps (_mm_div_ps (lp, root), x), lp);
    }

    void reset() noexcept { lowPass.reset(); }
};

/** settle on every lane: magnitudes below the level go to exactly 0 (a NaN stays, as in the scalar form). */
inline void settle (__m128d& state, double below) noexcept { state = _mm_and_pd (_mm_cmpnlt_pd (absolute (state), _mm_set1_pd (below)), state); }
inline void settle (__m128& state, float below) noexcept { state = _mm_and_ps (_mm_cmpnlt_ps (absolute (state), _mm_set1_ps (below)), state); }
inline void settle (OnePolePair& filter, float below) noexcept { settle (filter.s, below); }
inline void settle (OnePoleDoublePair& filter, double below) noexcept { settle (filter.s, below); }
inline void settle (SvfOf<FloatLanes>& filter, float below) noexcept
{
    settle (filter.ic1eq, below);
    settle (filter.ic2eq, below);
}

/** Whether lanes 0 .. lanes - 1 are exactly 0. */
inline bool atRest (__m128d state, int lanes) noexcept
{
    const int mask = (1 << lanes) - 1;
    return (_mm_movemask_pd (_mm_cmpeq_pd (state, _mm_setzero_pd())) & mask) == mask;
}
inline bool atRest (__m128 state, int lanes) noexcept
{
    const int mask = (1 << lanes) - 1;
    return (_mm_movemask_ps (_mm_cmpeq_ps (state, _mm_setzero_ps())) & mask) == mask;
}
inline bool atRest (const OnePolePair& filter, int lanes) noexcept { return atRest (filter.s, lanes); }
inline bool atRest (const OnePoleDoublePair& filter, int lanes) noexcept { return atRest (filter.s, lanes); }
inline bool atRest (const SvfOf<FloatLanes>& filter, int lanes) noexcept { return atRest (filter.ic1eq, lanes) && atRest (filter.ic2eq, lanes); }
} // namespace vantor::dsp
