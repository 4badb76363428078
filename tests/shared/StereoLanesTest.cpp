// The two-lane forms against their scalar counterparts, bit for bit: each lane of a pair must give what
// the scalar form gives for that lane's input alone, whatever the other lane holds.
#include "Shared/Dynamics.h"
#include "Shared/LowFrequencySaturator.h"
#include "Shared/Rest.h"
#include "Shared/StereoLanes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace vantor::test
{
namespace
{
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr float infinityF = std::numeric_limits<float>::infinity();

// Comparing bit patterns is stricter than ==: 0.0 and -0.0 count as different, while a NaN matches
// a NaN with the same bits, so special results can be compared like ordinary ones.
std::uint32_t bits (float v) { return std::bit_cast<std::uint32_t> (v); }
std::uint64_t bits (double v) { return std::bit_cast<std::uint64_t> (v); }

/** The lanes of a pair as bits. */
std::pair<std::uint32_t, std::uint32_t> laneBits (__m128 v) { return { bits (dsp::lane0 (v)), bits (dsp::lane1 (v)) }; }
std::pair<std::uint64_t, std::uint64_t> laneBits (__m128d v) { return { bits (dsp::lane0 (v)), bits (dsp::lane1 (v)) }; }

/** Noise with bursts up to the sanitised input limit and stretches of silence, left and right unalike. */
struct TestSignal
{
    // The fixed seed makes a fresh TestSignal repeat the same sequence on each run, so a failing
    // sample number can be reproduced.
    std::mt19937 random { 5 };
    std::uniform_real_distribution<float> unit { -1.0f, 1.0f };
    int n = 0;
    std::pair<float, float> next()
    {
        // The level goes by blocks of 500 samples: 0 to 999 at 0.7, 1000 to 1499 at 60, 1500 to
        // 1999 silent, and then round again. A run of 4000 samples covers two rounds. In silence
        // the product 0.0f * unit can also be -0.0, so signed zeros reach the filters.
        const float level = (n / 500) % 4 == 3 ? 0.0f : ((n / 500) % 4 == 2 ? 60.0f : 0.7f);
        ++n;
        // A braced list is evaluated left to right, so the left sample takes the first draw and
        // the right sample the second.
        return { level * unit (random), 0.3f * level * unit (random) };
    }
};

TEST (StereoLanes, TanhEqualsTheScalarFormBitForBitInsideAndBeyondThePolynomial)
{
    for (int i = -40000; i <= 40000; ++i)
    {
        const float x = (float) i * 3.0e-4f; // -12 .. 12: both the polynomial and the library's range
        // The second lane moves the other way and more slowly, so many pairs hold one small and
        // one large value: x = 2.4 comes with -0.778. That tests lanes that need different
        // treatment in one call.
        const float other = -0.37f * x + 0.11f;
        const auto [a, b] = laneBits (dsp::tanhFloatPair (dsp::pair (x, other)));
        EXPECT_EQ (a, bits (dsp::tanhFloat (x))) << x;
        EXPECT_EQ (b, bits (dsp::tanhFloat (other))) << other;
    }
    // Special values go in the second lane only. The first stays at 0.5 and must keep its own
    // scalar result next to an infinity or a NaN.
    for (const float odd : { infinityF, -infinityF, std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f, std::nextafter (1.0f, 2.0f) })
    {
        const auto [a, b] = laneBits (dsp::tanhFloatPair (dsp::pair (0.5f, odd)));
        EXPECT_EQ (a, bits (dsp::tanhFloat (0.5f)));
        EXPECT_EQ (b, bits (dsp::tanhFloat (odd))) << odd;
    }
}

/** A lane the scalar form hands to the library sends the pair through the scalar form. */
TEST (StereoLanes, ExpAndLnEqualTheScalarFormsBitForBit)
{
    for (int i = -70000; i <= 70000; ++i)
    {
        // The sweep takes a from about -700 to 700, inside the range where e^x is a normal double,
        // and b from about 259 down to -259. The small offsets keep the arguments off round
        // values; at i = 0, a is 0.000123.
        const double a = i * 0.01 + 0.000123, b = -0.37 * a + 1.0e-3;
        // _mm_setr_pd takes the lowest lane first, so a is lane 0 and b lane 1. With _mm_set_pd
        // the two would be swapped.
        const auto [ea, eb] = laneBits (dsp::expAccuratePair (_mm_setr_pd (a, b)));
        EXPECT_EQ (ea, bits (dsp::expAccurate (a))) << a;
        EXPECT_EQ (eb, bits (dsp::expAccurate (b))) << b;
    }
    for (int i = -3000; i <= 600; ++i)
    {
        // The lanes cross the range in opposite directions: a climbs from about 1e-30 to 1e6 while
        // b falls from about 2.6e23 to 5e-5. The binary exponents of a pair therefore differ over
        // most of the sweep, and each lane must use its own.
        const double a = std::pow (10.0, i * 0.01 + 0.0000371), b = std::pow (10.0, -i * 0.0077 + 0.31);
        const auto [la, lb] = laneBits (dsp::lnAccuratePair (_mm_setr_pd (a, b)));
        EXPECT_EQ (la, bits (dsp::lnAccurate (a))) << a;
        EXPECT_EQ (lb, bits (dsp::lnAccurate (b))) << b;
    }
    // The doubles next to sqrt 2 on either side check that both forms change their reduction at
    // exactly the same value; 1, 2 and 0.5 have a mantissa of exactly 1.
    for (const double x : { 1.0, 2.0, 0.5, std::sqrt (2.0), std::nextafter (std::sqrt (2.0), 2.0), std::nextafter (std::sqrt (2.0), 1.0) })
    {
        EXPECT_EQ (laneBits (dsp::lnAccuratePair (_mm_setr_pd (x, 3.0))).first, bits (dsp::lnAccurate (x))) << x;
    }
    // Outside the ordinary domain of ln: zero, a negative number, a subnormal (1e-310 is below the
    // smallest normal double, about 2.2e-308), infinity and NaN. The 0.25 beside them must still
    // give its own scalar result.
    for (const double odd : { 0.0, -1.0, 1.0e-310, infinity, std::nan ("") })
    {
        const auto [l0, l1] = laneBits (dsp::lnAccuratePair (_mm_setr_pd (odd, 0.25)));
        EXPECT_EQ (l0, bits (dsp::lnAccurate (odd))) << odd;
        EXPECT_EQ (l1, bits (dsp::lnAccurate (0.25)));
        // Zero is an ordinary argument for exp, so that pass uses -800 instead, where e^x is too
        // small for a double and underflows. The odd value now sits in lane 1, with the ordinary
        // one in lane 0.
        const auto [e0, e1] = laneBits (dsp::expAccuratePair (_mm_setr_pd (0.25, odd == 0.0 ? -800.0 : odd)));
        EXPECT_EQ (e0, bits (dsp::expAccurate (0.25)));
        EXPECT_EQ (e1, bits (dsp::expAccurate (odd == 0.0 ? -800.0 : odd))) << odd;
    }
}

/** expAccurateQuad in place on four values, in a build for AVX (one register) or the baseline (two). */
__attribute__ ((target ("avx"))) void expQuadWithAvx (dsp::QuadLanes& x) noexcept { dsp::expAccurateQuad (x); }
// Without a target attribute this wrapper is built for the file's default instruction set. Both
// builds thus live in one binary and can be compared in one run.
void expQuadWithSse2 (dsp::QuadLanes& x) noexcept { dsp::expAccurateQuad (x); }

TEST (StereoLanes, ExpOfFourLanesEqualsTheScalarFormBitForBit)
{
    // The comma operator runs the CPU detection before the query reads its result. Where AVX is
    // missing, the AVX wrapper must not be called, since its instructions would fault.
    const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx"));
    auto check = [avx] (const dsp::QuadLanes& in) {
        // Both wrappers overwrite their argument, so each gets a copy and `in` stays intact for
        // the scalar comparison. Without AVX, y still holds the raw input, which is why its check
        // below is guarded.
        dsp::QuadLanes x = in, y = in;
        expQuadWithSse2 (x);
        if (avx)
            expQuadWithAvx (y);
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ (bits (x[lane]), bits (dsp::expAccurate (in[lane]))) << in[lane];
            if (avx)
            {
                EXPECT_EQ (bits (y[lane]), bits (dsp::expAccurate (in[lane]))) << in[lane];
            }
        }
    };
    for (int i = -70000; i <= 70000; ++i)
    {
        const double a = i * 0.01 + 0.000123;
        // Four arguments of different size and sign share a call: a = 700 gives about 700, -259,
        // 350 and -700.
        check (dsp::QuadLanes { a, -0.37 * a + 1.0e-3, 0.5 * a, -a });
    }
    // x log2 e at and beside halves, where the nearest integer is a tie or nearly one.
    for (int k = -1000; k <= 1000; ++k)
    {
        // Multiplying by ln 2 puts x log2 e at k + 0.5; k = 1 gives 1.0397, which is 1.5 ln 2.
        // Both forms must pick the same integer there, because another choice leaves another
        // remainder and can change the last bits.
        const double half = (k + 0.5) * 0.69314718055994530942;
        // The products stay within about 694 of zero, so 1000 always lies above and -1000 below,
        // and nextafter takes one step up and one step down. The last lane tries the same point
        // with the opposite sign.
        check (dsp::QuadLanes { half, std::nextafter (half, 1000.0), std::nextafter (half, -1000.0), -half });
    }
    // e^800 overflows and e^-800 underflows, while 700 and -700 still give normal doubles. Three
    // ordinary lanes surround the odd one and must not be disturbed by it.
    for (const double odd : { -800.0, 800.0, 700.0, -700.0, infinity, -infinity, std::nan ("") })
        check (dsp::QuadLanes { 0.25, odd, -1.5, 3.0 });
}

/** tanhFloatQuad on four values, in a build for AVX (one register of doubles) or the baseline (two). */
__attribute__ ((target ("avx"))) __m128 tanhQuadWithAvx (__m128 x) noexcept { return dsp::tanhFloatQuad (x); }
__m128 tanhQuadWithSse2 (__m128 x) noexcept { return dsp::tanhFloatQuad (x); }

TEST (StereoLanes, TanhOfFourLanesEqualsTheScalarFormBitForBit)
{
    const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx"));
    auto check = [avx] (float a, float b, float c, float d) {
        const __m128 in = _mm_setr_ps (a, b, c, d);
        // _mm_store_ps needs an address aligned to 16 bytes, which a plain float array does not
        // promise.
        alignas (16) float x[4], y[4];
        _mm_store_ps (x, tanhQuadWithSse2 (in));
        // Without AVX, y repeats the baseline result, so unlike in the exp test both comparisons
        // can run unguarded.
        _mm_store_ps (y, avx ? tanhQuadWithAvx (in) : tanhQuadWithSse2 (in));
        const float inputs[4] { a, b, c, d };
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ (bits (x[lane]), bits (dsp::tanhFloat (inputs[lane]))) << inputs[lane];
            EXPECT_EQ (bits (y[lane]), bits (dsp::tanhFloat (inputs[lane]))) << inputs[lane];
        }
    };
    for (int i = -40000; i <= 40000; ++i)
    {
        const float x = (float) i * 3.0e-4f; // -12 .. 12: both the polynomial and the library's range
        // The third lane stays within 0.6 of zero while the others travel far out: x = 12 gives
        // 12, -4.33, 0.6 and -12. Small and large arguments are thus mixed in one register.
        check (x, -0.37f * x + 0.11f, 0.05f * x, -x);
    }
    for (const float odd : { infinityF, -infinityF, std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f, std::nextafter (1.0f, 2.0f) })
    {
        // First the odd value stands alone in lane 1, then it fills lanes 0 and 2, so both the
        // lower and the upper half of the register have to cope with it.
        check (0.5f, odd, -0.25f, 0.75f);
        check (odd, 0.1f, odd, -0.9f);
    }
}

/** lnAccurateQuad in place on four values, in a build for AVX (one register) or the baseline (two). */
__attribute__ ((target ("avx"))) void lnQuadWithAvx (dsp::QuadLanes& x) noexcept { dsp::lnAccurateQuad (x); }
void lnQuadWithSse2 (dsp::QuadLanes& x) noexcept { dsp::lnAccurateQuad (x); }

TEST (StereoLanes, LnOfFourLanesEqualsTheScalarFormBitForBit)
{
    const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx"));
    auto check = [avx] (const dsp::QuadLanes& in) {
        dsp::QuadLanes x = in, y = in;
        lnQuadWithSse2 (x);
        // The AVX build runs only where the CPU has it; otherwise y keeps the input and is not
        // compared.
        if (avx)
            lnQuadWithAvx (y);
        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_EQ (bits (x[lane]), bits (dsp::lnAccurate (in[lane]))) << in[lane];
            if (avx)
            {
                EXPECT_EQ (bits (y[lane]), bits (dsp::lnAccurate (in[lane]))) << in[lane];
            }
        }
    };
    for (int i = -3000; i <= 600; ++i)
    {
        const double a = std::pow (10.0, i * 0.01 + 0.0000371);
        // As a rises from about 1e-30 to 1e6, 3.7 a rises with it while 0.0123 / a falls from
        // about 1.2e28 to 1.2e-8, so the four lanes carry different exponents and mantissas.
        check (dsp::QuadLanes { a, std::pow (10.0, -i * 0.0077 + 0.31), 3.7 * a, 0.0123 / a });
    }
    // Mantissas at and beside sqrt 2, where the argument is halved or not, over a range of exponents.
    for (int e = -1020; e <= 1020; e += 7)
    {
        // ldexp changes only the exponent here, so each root keeps the mantissa of sqrt 2. Steps
        // of 7 from -1020 end at 1017, and all four lanes stay normal and finite.
        const double root = std::ldexp (std::sqrt (2.0), e);
        // One step up and one step down from the root land on either side of the switch; the exact
        // power of two adds a mantissa of 1.
        check (dsp::QuadLanes { root, std::nextafter (root, infinity), std::nextafter (root, 0.0), std::ldexp (1.0, e) });
    }
    // 0x1p-1022 is the smallest normal double and max() the largest finite one, so the values
    // cover both ends of the normal range as well as what lies outside it.
    for (const double odd : { 0.0, -1.0, 1.0e-310, 0x1p-1022, std::numeric_limits<double>::max(), infinity, std::nan ("") })
        check (dsp::QuadLanes { 0.25, odd, 1.5, 3.0e-7 });
}

struct FilterCase
{
    double cornerHz, rate;
};
// The last case asks for 30000 Hz at a rate of 44100, above half the rate, so the pair and scalar
// forms must also agree on a cutoff that is out of range. The first, 2.5 Hz, moves the filter
// state very slowly.
constexpr FilterCase filterCases[] { { 2.5, 44100.0 }, { 20.0, 48000.0 }, { 1500.0, 96000.0 }, { 30000.0, 44100.0 } };

TEST (StereoLanes, OnePolesAndTheLowFrequencySaturatorEqualTheScalarFiltersBitForBit)
{
    for (const auto& [hz, rate] : filterCases)
    {
        // Pair and scalar filters are built anew for each case and get the same settings, so both
        // sides start from the same state.
        dsp::OnePolePair pair;
        dsp::OnePoleDoublePair doublePair;
        dsp::LowFrequencySaturatorPair saturatorPair;
        pair.setCutoff (hz, rate);
        doublePair.setCutoff (hz, rate);
        saturatorPair.setup (hz, 0.4f, rate);
        std::array<dsp::OnePole, 2> poles;
        std::array<dsp::OnePoleT<double>, 2> doublePoles;
        std::array<dsp::LowFrequencySaturator, 2> saturators;
        for (size_t c = 0; c < 2; ++c)
        {
            poles[c].setCutoff (hz, rate);
            doublePoles[c].setCutoff (hz, rate);
            saturators[c].setup (hz, 0.4f, rate);
        }
        TestSignal signal;
        for (int n = 0; n < 4000; ++n)
        {
            const auto [l, r] = signal.next();
            const bool high = n % 2 == 1; // the high-pass runs the low-pass too, so alternating covers both
            const auto lanes = laneBits (high ? pair.highPass (dsp::pair (l, r)) : pair.lowPass (dsp::pair (l, r)));
            // Widening a float to double is exact, so the double filters see the same sample
            // values as the float ones.
            const auto doubleLanes = laneBits (high ? doublePair.highPass (_mm_setr_pd (l, r)) : doublePair.lowPass (_mm_setr_pd (l, r)));
            const auto saturated = laneBits (saturatorPair.process (dsp::pair (l, r)));
            const float inputs[2] { l, r };
            // Each scalar filter hears one channel only. Anything leaking between the lanes of a
            // pair would make its state drift from the scalar one, and later samples would show it
            // too.
            for (size_t c = 0; c < 2; ++c)
            {
                const float x = inputs[c];
                const float single = high ? poles[c].highPass (x) : poles[c].lowPass (x);
                const double singleDouble = high ? doublePoles[c].highPass (x) : doublePoles[c].lowPass (x);
                EXPECT_EQ (c == 0 ? lanes.first : lanes.second, bits (single)) << hz << " Hz, sample " << n;
                EXPECT_EQ (c == 0 ? doubleLanes.first : doubleLanes.second, bits (singleDouble)) << hz << " Hz, sample " << n;
                // EXPECT_EQ evaluates each argument once, so the call to process inside it
                // advances the scalar saturator by exactly one sample, in step with the pair.
                EXPECT_EQ (c == 0 ? saturated.first : saturated.second, bits (saturators[c].process (x))) << hz << " Hz, sample " << n;
            }
        }
    }
}

TEST (StereoLanes, FollowEqualsTheScalarFollowerBitForBit)
{
    // The two coefficients differ widely, so a lane that used the wrong one would soon part from
    // its scalar follower.
    const double attack = dsp::timeConstantCoefficient (0.002, 48000.0), release = dsp::timeConstantCoefficient (0.3, 48000.0);
    __m128d state = _mm_setzero_pd();
    std::array<double, 2> single {};
    TestSignal signal;
    for (int n = 0; n < 4000; ++n)
    {
        const auto [l, r] = signal.next();
        // The followers track the magnitude of the signal. Left and right are drawn separately, so
        // one lane can be rising while the other falls, and a single call must then treat the
        // lanes differently.
        const double targets[2] { std::abs (l), std::abs (r) };
        dsp::follow (state, _mm_setr_pd (targets[0], targets[1]), _mm_set1_pd (attack), _mm_set1_pd (release));
        for (size_t c = 0; c < 2; ++c)
            dsp::follow (single[c], targets[c], attack, release);
        // The whole state is compared after each sample; it feeds the next step, so an early
        // difference is reported at the sample where it starts.
        EXPECT_EQ (laneBits (state), std::pair (bits (single[0]), bits (single[1]))) << n;
    }
}

/** Settling each lane is settling each value, NaN and signed zeros included; rest counts only the lanes asked for. */
TEST (StereoLanes, SettleAndRestActLaneByLaneAsTheScalarForms)
{
    const double nan = std::nan ("");
    // Ten values, tried in all 100 ordered pairs, so each one meets each other in both lanes. The
    // tiny ones come with both signs, since settling has to go by magnitude.
    const double values[] { 0.0, -0.0, 1.0e-21, -1.0e-21, 1.0e-20, -1.0e-19, 0.5, -3.0, infinity, nan };
    for (const double a : values)
        for (const double b : values)
        {
            double scalar[2] { a, b };
            for (auto& v : scalar)
                dsp::settle (v, dsp::restSignalLevel);
            __m128d d = _mm_setr_pd (a, b);
            dsp::settle (d, dsp::restSignalLevel);
            EXPECT_EQ (laneBits (d), std::pair (bits (scalar[0]), bits (scalar[1]))) << a << ", " << b;

            // The tiny values survive the cast: 1e-21 is far above the smallest normal float,
            // about 1.2e-38, so the float lanes are not handed zeros in their place.
            float scalarF[2] { (float) a, (float) b };
            for (auto& v : scalarF)
                dsp::settle (v, (float) dsp::restSignalLevel);
            __m128 f = dsp::pair ((float) a, (float) b);
            dsp::settle (f, (float) dsp::restSignalLevel);
            EXPECT_EQ (laneBits (f), std::pair (bits (scalarF[0]), bits (scalarF[1]))) << a << ", " << b;

            for (const int lanes : { 1, 2 })
            {
                // A settled -0.0 equals 0.0 and counts as rest, while a NaN equals nothing and
                // never does. With one lane asked for, the second is ignored: 0.0 beside 0.5 rests
                // for one lane but not for two.
                const bool expected = scalar[0] == 0.0 && (lanes == 1 || scalar[1] == 0.0);
                EXPECT_EQ (dsp::atRest (d, lanes), expected) << a << ", " << b << ", " << lanes << " lanes";
                // The expectation comes from the settled doubles, so this also requires float
                // lanes to come to rest for the same inputs.
                EXPECT_EQ (dsp::atRest (f, lanes), expected) << a << ", " << b << ", " << lanes << " lanes";
            }
        }
}

/** The filters' own overloads reach every state: a lone value left in any one keeps the filter from rest. */
TEST (StereoLanes, FiltersComeToRestOnlyWhenEveryStateHas)
{
    const auto level = (float) dsp::restSignalLevel;
    for (int state = 0; state < 2; ++state)
        for (int lane = 0; lane < 2; ++lane)
        {
            dsp::SvfOf<dsp::FloatLanes> svf;
            // A reference, so writing through it changes the filter itself. The two loops place
            // the loud value in each state and lane in turn, while the other state of that lane
            // gets a tenth of the level, which settling must clear.
            auto& held = state == 0 ? svf.ic1eq : svf.ic2eq;
            held[lane] = 1.0e-3f;
            (state == 0 ? svf.ic2eq : svf.ic1eq)[lane] = 0.1f * level;
            dsp::settle (svf, level);
            EXPECT_FALSE (dsp::atRest (svf, 2)) << state << ", " << lane;
            // When only the first lane counts, a value left in lane 1 must not keep the filter
            // awake.
            EXPECT_EQ (dsp::atRest (svf, 1), lane == 1) << state << ", " << lane;
            // Half the level is small enough for settling to clear, so the last state that was
            // holding the filter now lets it go.
            held[lane] = 0.5f * level;
            dsp::settle (svf, level);
            EXPECT_TRUE (dsp::atRest (svf, 2)) << state << ", " << lane;
        }
    for (int lane = 0; lane < 2; ++lane)
    {
        dsp::OnePolePair pole;
        dsp::OnePoleDoublePair doublePole;
        // 1e-3 is far above the rest level and has to survive settling, so one lane alone keeps
        // the pair from rest.
        pole.s[lane] = 1.0e-3f;
        doublePole.s[lane] = 1.0e-3;
        dsp::settle (pole, level);
        dsp::settle (doublePole, dsp::restSignalLevel);
        EXPECT_FALSE (dsp::atRest (pole, 2));
        EXPECT_FALSE (dsp::atRest (doublePole, 2));
        pole.s[lane] = 0.5f * level;
        doublePole.s[lane] = 0.5 * dsp::restSignalLevel;
        dsp::settle (pole, level);
        dsp::settle (doublePole, dsp::restSignalLevel);
        EXPECT_TRUE (dsp::atRest (pole, 2));
        EXPECT_TRUE (dsp::atRest (doublePole, 2));
    }
    // The filter pair settles and rests over all four lanes.
    for (int lane = 0; lane < 4; ++lane)
    {
        dsp::SvfPair filters;
        // The loud value is negative: a test on the signed value instead of the magnitude would
        // take it for small and clear it.
        filters.ic2eq[lane] = -1.0e-3f;
        filters.ic1eq[lane] = 0.5f * level;
        dsp::settle (filters);
        EXPECT_FALSE (dsp::atRest (filters)) << lane;
        // The small state is cleared although its neighbour in the same lane is still loud, so
        // each state settles by itself.
        EXPECT_EQ (filters.ic1eq[lane], 0.0f) << lane;
        filters.ic2eq[lane] = -0.5f * level;
        dsp::settle (filters);
        EXPECT_TRUE (dsp::atRest (filters)) << lane;
    }
}
} // namespace
} // namespace vantor::test

TEST (StereoLanes, SmallTanhPairIsWithinItsBoundInsideAndTheLibraryBeyond)
{
    // Inside |x| <= 1 the polynomial's relative error stays below 4e-11; beyond it (and for NaN) each
    // lane is the library's tanh, whatever the other lane holds.
    double worst = 0.0;
    for (int i = -1000; i <= 1000; ++i)
    {
        // Both lanes run from -1 to 1 and never leave the polynomial's range.
        const double x = i / 1000.0, other = 1.0e-3 * i;
        const __m128d y = vantor::dsp::tanhSmallPair (_mm_setr_pd (x, other));
        // At zero both tanh values are 0 and a relative error has no meaning.
        if (x != 0.0)
            worst = std::max (worst, std::abs (vantor::dsp::lane0 (y) / std::tanh (x) - 1.0));
        // Lane 1 must give the same value whether lane 0 holds x or 0.5.
        EXPECT_EQ (vantor::dsp::lane1 (y), vantor::dsp::lane1 (vantor::dsp::tanhSmallPair (_mm_setr_pd (0.5, other))));
    }
    EXPECT_LT (worst, 4.0e-11);
    // One value just past the limit, one moderate negative one, and 40, where tanh rounds to 1 in
    // double.
    for (const double x : { 1.0000001, -3.0, 40.0 })
    {
        const __m128d y = vantor::dsp::tanhSmallPair (_mm_setr_pd (0.25, x));
        EXPECT_DOUBLE_EQ (vantor::dsp::lane1 (y), std::tanh (x)) << x; // a folded constant may be rounded apart
        // Lane 0 keeps its result whether lane 1 is beyond the limit or at 0.
        EXPECT_EQ (vantor::dsp::lane0 (y), vantor::dsp::lane0 (vantor::dsp::tanhSmallPair (_mm_setr_pd (0.25, 0.0)))) << x;
    }
    EXPECT_TRUE (std::isnan (vantor::dsp::lane0 (vantor::dsp::tanhSmallPair (_mm_setr_pd (std::numeric_limits<double>::quiet_NaN(), 0.0)))));
}
