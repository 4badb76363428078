/*
 * Runs a stereo channel strip frame by frame: input gain, fixed filters, a soft clip, an optional
 * high pass and three-band EQ with a second clip, output gain and a transformer stage. Two
 * coefficient sets share the stage arrays, set 0 in lanes 0 and 1, set 1 in lanes 2 and 3.
 * updateCoefficients stores targets, and controlUpdate acts on them every 16 frames: a changed
 * choice is designed into the idle set and crossfaded in, while moving band gains glide inside the
 * sets. prepareState fixes the rate-dependent lengths, and snapSmoothing designs set 0, so both
 * have to run before audio does.
 */
#include "Core/Stackpre/StackpreEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/Rest.h"
#include "Shared/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::brickwell
{
namespace
{
/** An analog prototype (num2 s^2 + num1 s + num0) / (den2 s^2 + den1 s + den0) in Hz; den2 0 is first order. */
struct Prototype
{
    // With s in Hz, a first-order low-pass at 100 is { 0, 0, 100, 0, 1, 100 }, and a second-order
    // den0 is the corner squared.
    double num2, num1, num0, den2, den1, den0;
};

// Digital biquad scaled so that its leading denominator term is 1; runStage subtracts a1 and a2.
struct Coefficients
{
    double b0, b1, b2, a1, a2;
};

/** Prewarped bilinear transform at the prototype's own corner. */
Coefficients designBilinear (const Prototype& p, double rate) noexcept
{
    // The second-order corner is read from den0 alone, which holds because the prototypes here
    // keep den2 at 1.
    double f0 = p.den2 > 0.0 ? std::sqrt (p.den0) : p.den0 / p.den1;
    // Keeps the tangent's argument below pi / 2. The 40 kHz low-pass at a rate of 48000 would
    // otherwise give a negative k; it is matched at 23520 Hz instead.
    f0 = std::min (f0, 0.49 * rate);
    // k stands for s in s = k (1 - 1/z) / (1 + 1/z), chosen so that the analog and digital
    // responses agree exactly at f0.
    const double k = f0 / std::tan (std::numbers::pi * f0 / rate);
    if (p.den2 > 0.0)
    {
        const double k2 = k * k;
        const double d = k2 * p.den2 + k * p.den1 + p.den0;
        // At DC the k terms cancel, so the gain there stays num0 / den0 whatever the rate.
        return { (k2 * p.num2 + k * p.num1 + p.num0) / d, 2.0 * (p.num0 - k2 * p.num2) / d, (k2 * p.num2 - k * p.num1 + p.num0) / d,
                 2.0 * (p.den0 - k2 * p.den2) / d, (k2 * p.den2 - k * p.den1 + p.den0) / d };
    }
    // A first-order design leaves b2 and a2 at 0, so the same second-order stage can run it.
    const double d = k * p.den1 + p.den0;
    return { (k * p.num1 + p.num0) / d, (p.num0 - k * p.num1) / d, 0.0, (p.den0 - k * p.den1) / d, 0.0 };
}

// Equal to the control interval in processFrame, so a glide has taken its last step before the
// next control update can start another. The 0.0625 factors are its reciprocal and must change
// with it.
constexpr int glideSamples = 16;

/** One design onto a set's two lanes of a stage, at once or over 16 samples. */
void applyDesign (StageLanes& stage, size_t set, const Coefficients& c, bool glide) noexcept
{
    // Both channels of a set get the same coefficients; set 1, for instance, fills lanes 2 and 3.
    for (size_t lane = 2 * set; lane < 2 * set + 2; ++lane)
    {
        if (glide)
        {
            // Steps start from the coefficients as they stand, so rounding left by the previous
            // glide does not build up.
            stage.stepB0[lane] = (c.b0 - stage.b0[lane]) * 0.0625;
            stage.stepB1[lane] = (c.b1 - stage.b1[lane]) * 0.0625;
            stage.stepB2[lane] = (c.b2 - stage.b2[lane]) * 0.0625;
            stage.stepA1[lane] = (c.a1 - stage.a1[lane]) * 0.0625;
            stage.stepA2[lane] = (c.a2 - stage.a2[lane]) * 0.0625;
            stage.rampCount[lane] = glideSamples;
        }
        else
        {
            stage.b0[lane] = c.b0;
            stage.b1[lane] = c.b1;
            stage.b2[lane] = c.b2;
            stage.a1[lane] = c.a1;
            stage.a2[lane] = c.a2;
            // Cancels a glide left from the set's earlier use, which would otherwise go on moving
            // the new coefficients.
            stage.stepB0[lane] = stage.stepB1[lane] = stage.stepB2[lane] = stage.stepA1[lane] = stage.stepA2[lane] = 0.0;
            stage.rampCount[lane] = 0;
        }
    }
}

// t is not clamped here, so a value outside 0..1 extrapolates.
double lerp (double a, double b, double t) noexcept { return a + (b - a) * t; }
// Equal steps of t multiply by equal factors, so both ends must be non-zero and of one sign.
// Halfway from 500 to 2000 gives 1000.
double geometric (double a, double b, double t) noexcept { return a * std::pow (b / a, t); }

/** Where x falls on an ascending key column: the segment and its fraction clamped to 0..1. */
template <size_t n>
std::pair<size_t, double> locate (const std::array<double, n>& keys, double x) noexcept
{
    // Stops at n - 2 so that keys[i + 1] exists even when x lies beyond the last key.
    size_t i = 0;
    while (i + 2 < n && x > keys[i + 1])
        ++i;
    // Past either end the fraction sticks at 0 or 1, so the column's end value is held rather than
    // extrapolated.
    return { i, std::clamp ((x - keys[i]) / (keys[i + 1] - keys[i]), 0.0, 1.0) };
}

// High shelf by gain: key dB, gain dB, corner, num1 factor, den1 factor.
constexpr std::array<double, 9> shelfKey { -17.8641, -12.8002, -7.55595, -3.5374, 0, 3.42386, 7.18027, 12.0251, 17.8355 };
// The columns are read at a position found in shelfKey, so their rows must stay aligned with it.
constexpr std::array<double, 9> shelfGain { -20.7658, -13.4242, -7.71543, -3.59196, 0, 3.47397, 7.30425, 12.3734, 19.3903 };
constexpr std::array<double, 9> shelfCorner { 489.926, 518.528, 557.491, 600.057, 660.784, 721.511, 825.33, 1017.88, 1419.17 };
// At key 0 this equals the den1 factor and the gain is 0 dB, so the numerator matches the
// denominator and the shelf passes the signal unchanged.
constexpr std::array<double, 9> shelfNum1 { 2.28911, 2.22406, 2.21929, 2.28917, 2.48305, 2.67661, 3.09058, 3.93454, 5.81848 };
constexpr std::array<double, 9> shelfDen1 { 2.22577, 2.18087, 2.19523, 2.27831, 2.48305, 2.68813, 3.11929, 4.00034, 5.97496 };

// Mid bandwidth by gain.
constexpr std::array<double, 9> bandwidthKey { -19.9005, -12.3105, -7.06953, -3.28954, 0, 3.28933, 7.00771, 11.9989, 18.2901 };
// Read linearly, then multiplied by the bandwidth factors of the chosen mid frequency's row.
constexpr std::array<double, 9> bandwidthFactor { 5.43824, 4.93718, 4.33669, 3.74059, 3.69473, 3.64888, 4.11747, 4.5468, 4.85099 };

// One mid frequency choice: the bell's centre and bandwidth factors, and the coefficients of the
// fixed network that follows the bell.
struct MidRow
{
    double centreCut, centreBoost, bandwidthCut, bandwidthBoost; // at -18 and +18 dB
    double n, c, e1, e2, e0;                                      // the mid frequency network
};
// Indexed directly by the choice, so row 0 is an empty filler. Row 3 is the reference: its
// bandwidth factors are 1, and its network has equal numerator and denominator, hence no effect.
constexpr std::array<MidRow, 7> midRows { {
    {},
    { 357.23, 356.874, 1.09417, 1.10857, 1.26935, 5377.27, 3.26873, 3.6197, 1.04813 },
    { 734.626, 731.472, 1.0288, 1.03922, 1.18296, 6823.1, 2.2222, 2.37086, 1.02314 },
    { 1536.4, 1520.33, 1, 1, 1, 1000, 1, 1, 1 },
    { 3127.19, 3047.01, 1.17118, 1.14229, 1.63009, 2047.74, 8.25939, 8.50998, 1.00304 },
    { 5092.95, 4953.04, 0.704058, 0.684661, 1.5984, 2287.04, 5.77097, 6.26126, 1.00521 },
    { 7156.38, 6992.34, 0.51268, 0.500368, 1.74283, 2991.37, 4.97747, 5.59876, 0.999333 },
} };

// Low network by gain: key dB, corner, den1 factor, pole, num1 factor, num2.
constexpr std::array<double, 8> lowKey { -18.5929, -12.4205, -7.36887, -3.45673, 3.14625, 6.46683, 10.2881, 13.9396 };
// No key sits at 0 dB; a gain of 0 falls inside the segment from -3.45673 to 3.14625, a span that
// designGainStages also uses to blend the multipliers.
constexpr std::array<double, 8> lowCorner { 99.7907, 131.032, 161.537, 191.17, 194.06, 168.789, 144.968, 124.903 };
constexpr std::array<double, 8> lowDen1 { 1.26583, 1.4035, 1.57305, 1.75534, 1.84124, 1.71441, 1.59392, 1.49148 };
constexpr std::array<double, 8> lowPole { 1182.29, 1079.92, 930.632, 815.333, 820.012, 947.766, 1102.39, 1215.18 };
constexpr std::array<double, 8> lowNum1 { 0.783329, 1.01601, 1.27193, 1.53867, 1.6426, 1.44596, 1.26887, 1.13359 };
constexpr std::array<double, 8> lowNum2 { 0.0149784, 0.0127979, 0.0127269, 0.0159742, 0.0225403, 0.0224713, 0.0247695, 0.0299153 };

// Scales the values read from the low columns for one frequency choice; the row of ones leaves
// them as they are.
struct LowMultipliers
{
    double corner, den1, pole, num1, num2;
};
/** Per Low Frequency choice: at the cut end, then at the boost end. */
constexpr std::array<std::array<LowMultipliers, 2>, 5> lowRows { {
    {},
    { { { 0.328251, 0.91492, 0.634298, 0.944503, 0.18949 }, { 0.342028, 0.979498, 0.602197, 1.0688, 0.392115 } } },
    { { { 0.570227, 0.885659, 0.729899, 1.06889, 0.554179 }, { 0.578815, 0.981624, 0.698295, 1.12946, 0.69723 } } },
    { { { 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1 } } },
    { { { 2.12709, 1.43408, 2.32478, 0.70647, 1.25079 }, { 1.9096, 1.15315, 3.06443, 0.724279, 0.932283 } } },
} };

struct HighPassRow
{
    // c is the second-order corner and c * q its damping term. p is the shelf's pole; the shelf
    // has gain g at DC and rises to 1 far above p.
    double c, q, g, p;
};
constexpr std::array<HighPassRow, 5> highPassRows { {
    {},
    { 39.136, 0.77294, 0.149406, 58.1703 },
    { 68.2644, 0.665612, 0.106614, 130.33 },
    { 145.285, 0.679961, 0.104169, 244.731 },
    { 307.592, 0.667708, 0.0897412, 485.229 },
} };

// 0.04 dB, a factor of about 1.0046.
const double outputTrim = std::pow (10.0, 0.002);

// The position must come from a key column of the same length, since its index is used unchecked.
template <size_t n>
double at (const std::array<double, n>& column, std::pair<size_t, double> where) noexcept
{
    return lerp (column[where.first], column[where.first + 1], where.second);
}

// As at, but interpolating by ratio, so the column's values have to be positive.
template <size_t n>
double geometricAt (const std::array<double, n>& column, std::pair<size_t, double> where) noexcept
{
    return geometric (column[where.first], column[where.first + 1], where.second);
}
} // namespace

// Steps are 5 dB apart from -10 dB, so the line range 0..6 covers -10 to +20 dB and the mic range
// 6..18 covers +20 to +80 dB. Mic step 10 with the pad gives 50 - 10 - 20 = 20 dB, a factor of 10,
// and low impedance makes it 7.5.
double inputGain (const Settings& s) noexcept
{
    const bool isMic = s.input == mic;
    // The step is clamped to the selected input's range, so a step stored for the mic cannot
    // overdrive the line input: 18 becomes 6.
    const int step = isMic ? std::clamp (s.inputGainStep, 6, 18) : std::clamp (s.inputGainStep, 0, 6);
    const double pad = isMic && s.pad ? 20.0 : 0.0;
    const double loading = isMic && s.micLowImpedance ? 0.75 : 1.0;
    return std::pow (10.0, (5.0 * step - 10.0 - pad) / 20.0) * loading;
}

namespace
{
// Leaves x alone up to 2.4, then bends towards a ceiling of 4.0. The slope is 1 on both sides of
// the join, so there is no corner; an input of 4.0 comes out near 3.62.
inline double clipAmplifier (double x) noexcept
{
    const double a = std::abs (x);
    if (a <= 2.4) [[likely]]
        return x;
    return std::copysign (2.4 + 1.6 * std::tanh ((a - 2.4) / 1.6), x);
}
} // namespace

// Gives callers outside this namespace the same curve in scalar form; the audio loop uses
// clipLanes.
double softClip (double x) noexcept { return clipAmplifier (x); }

namespace
{
using QuadLanes = StageLanes::Lanes;
using PairLanes = dsp::DoubleLanes;

// Pairs a vector of doubles with the 64-bit integer vector of equal width, the type its
// comparisons yield: all bits set for true, 0 for false.
template <typename Lanes>
struct LaneCounts;
template <>
struct LaneCounts<PairLanes>
{
    using Type = long long __attribute__ ((vector_size (16)));
};
template <>
struct LaneCounts<QuadLanes>
{
    using Type = long long __attribute__ ((vector_size (32)));
};
template <typename Lanes>
using CountsOf = typename LaneCounts<Lanes>::Type;

/** A field's lanes from firstLane on, as many as Lanes holds. In place, so no 32-byte vector crosses a
    call where AVX is off. */
template <typename Lanes, typename Field>
[[gnu::always_inline]] inline void load (Lanes& to, const Field& field, size_t firstLane) noexcept
{
    // A lane is 8 bytes, so the offset counts lanes. firstLane plus the width of Lanes must stay
    // within the field's four lanes; copying bytes asks for no alignment.
    __builtin_memcpy (&to, reinterpret_cast<const char*> (&field) + 8 * firstLane, sizeof to);
}

// The counterpart of load, under the same bounds; lanes outside the written range keep their
// values, which lets one set run while the other stays untouched.
template <typename Field, typename Lanes>
[[gnu::always_inline]] inline void store (Field& field, size_t firstLane, const Lanes& from) noexcept
{
    __builtin_memcpy (reinterpret_cast<char*> (&field) + 8 * firstLane, &from, sizeof from);
}

/** One bit per lane whose mask is set. */
template <typename Counts>
[[gnu::always_inline]] inline int laneBits (const Counts& mask) noexcept
{
    // The mask is taken in 16-byte halves, so the sign-bit gather needs no AVX. Lanes 0 and 3 set
    // give 1 | 8 = 9.
    __m128d halves[sizeof (Counts) / 16];
    __builtin_memcpy (halves, &mask, sizeof halves);
    int bits = 0;
    for (size_t i = 0; i < sizeof (Counts) / 16; ++i)
        bits |= _mm_movemask_pd (halves[i]) << (2 * i);
    return bits;
}

/** RampedBiquad::processInlined lane by lane; only the stages that glide (the gain stages) look at their counts. */
template <bool glides, typename Lanes>
[[gnu::always_inline]] inline void runStage (StageLanes& stage, size_t firstLane, Lanes& x) noexcept
{
    using Counts = CountsOf<Lanes>;
    // All state is read into locals first, so the later stores cannot disturb the values still
    // needed.
    Lanes b0, b1, b2, a1, a2, s1, s2;
    load (b0, stage.b0, firstLane);
    load (b1, stage.b1, firstLane);
    load (b2, stage.b2, firstLane);
    load (a1, stage.a1, firstLane);
    load (a2, stage.a2, firstLane);
    if constexpr (glides)
    {
        Lanes count;
        load (count, stage.rampCount, firstLane);
        // The counts are held as doubles, so this comparison gives a mask of the same width as the
        // coefficients.
        const Counts on = count > 0.0;
        // With no lane gliding, the five coefficient updates and their stores are skipped.
        if (laneBits (on) != 0) [[unlikely]]
        {
            Lanes step;
            load (step, stage.stepB0, firstLane);
            // The step is added before the coefficient is used, so the sixteenth frame of a glide
            // already runs on the target. Lanes whose count is 0 keep their value.
            b0 = on ? b0 + step : b0;
            load (step, stage.stepB1, firstLane);
            b1 = on ? b1 + step : b1;
            load (step, stage.stepB2, firstLane);
            b2 = on ? b2 + step : b2;
            load (step, stage.stepA1, firstLane);
            a1 = on ? a1 + step : a1;
            load (step, stage.stepA2, firstLane);
            a2 = on ? a2 + step : a2;
            store (stage.b0, firstLane, b0);
            store (stage.b1, firstLane, b1);
            store (stage.b2, firstLane, b2);
            store (stage.a1, firstLane, a1);
            store (stage.a2, firstLane, a2);
            // A count stops at 0 and never goes negative, since finished lanes are passed through.
            store (stage.rampCount, firstLane, (Lanes) (on ? count - 1.0 : count));
        }
    }
    load (s1, stage.s1, firstLane);
    load (s2, stage.s2, firstLane);
    // Transposed direct form II: the output needs just the direct term and s1, which is what lets
    // lowBand solve its feedback loop without running the stage.
    const Lanes y = b0 * x + s1;
    // Takes s2 as it was before this frame; the new s2 is written afterwards.
    store (stage.s1, firstLane, (Lanes) (b1 * x - a1 * y + s2));
    store (stage.s2, firstLane, (Lanes) (b2 * x - a2 * y));
    x = y;
}

/** The bend of clipAmplifier for the lanes above 2.4 (or NaN), tanh by tanhWide; out of line, so the frame
    loop keeps its registers for the common case. */
template <typename Lanes>
[[gnu::noinline]] void bendLanes (Lanes& x, const Lanes& a, const CountsOf<Lanes>& over) noexcept
{
    using Counts = CountsOf<Lanes>;
    // Every bit but the sign, used both to strip a sign and to keep x's own.
    const Counts magnitude = Counts {} | 0x7fffffffffffffffll;
    // Worked out for all lanes, including those below 2.4, whose results are dropped at the end.
    Lanes bend = (a - 2.4) / 1.6;
    __m128d halves[sizeof (Lanes) / 16];
    __builtin_memcpy (halves, &bend, sizeof halves);
    for (auto& h : halves)
        h = dsp::tanhWidePair (h);
    __builtin_memcpy (&bend, halves, sizeof bend);
    // The bend is positive, so copysign is its magnitude with x's sign.
    const Lanes bent = (Lanes) (((Counts) (2.4 + 1.6 * bend) & magnitude) | ((Counts) x & ~magnitude));
    // Lanes at or below 2.4 keep x bit for bit, so a loud channel does not alter a quiet one.
    x = over ? bent : x;
}

/** clipAmplifier lane by lane. */
template <typename Lanes>
[[gnu::always_inline]] inline void clipLanes (Lanes& x) noexcept
{
    using Counts = CountsOf<Lanes>;
    // Clearing the sign bit gives the absolute value.
    const Lanes a = (Lanes) ((Counts) x & 0x7fffffffffffffffll);
    // Written as not (a <= 2.4) rather than a > 2.4, so that a NaN takes the bend just as it does
    // in the scalar form.
    const Counts over = ~(a <= 2.4);
    if (laneBits (over) != 0) [[unlikely]]
        bendLanes (x, a, over);
}

/** The low band lane by lane: a boost adds the band; a cut feeds it back, y = x - k L(y), solved through
    the two stages' direct terms (read before their glide's step, as the stages then take it). */
template <typename Lanes>
[[gnu::always_inline]] inline void lowBand (StageLanes& network, StageLanes& lowPass, size_t firstLane, const Lanes& m, Lanes& x) noexcept
{
    using Counts = CountsOf<Lanes>;
    // A mix of 0 counts as a boost, so a flat band takes the short path and adds nothing.
    const Counts boost = m >= 0.0;
    // The constant has one bit per lane: 3 for two lanes, 15 for four.
    if (laneBits (boost) == (1 << (sizeof (Lanes) / 8)) - 1) [[likely]]
    {
        Lanes z = x;
        runStage<true> (network, firstLane, z);
        runStage<true> (lowPass, firstLane, z);
        // The stages have already filtered a copy, so x is still the dry signal to which the band
        // is added.
        x += m * z;
        return;
    }
    // These values must be fetched before the stages run, because runStage overwrites s1.
    Lanes networkB0, networkS1, lowPassB0, lowPassS1;
    load (networkB0, network.b0, firstLane);
    load (networkS1, network.s1, firstLane);
    load (lowPassB0, lowPass.b0, firstLane);
    load (lowPassS1, lowPass.s1, firstLane);
    // The mix is negative on a cut, so k is positive there and the divisor below stays above 1
    // when the direct terms are positive.
    const Lanes k = -m;
    // The band's output this frame is lowPassB0 * (networkB0 * y + networkS1) + lowPassS1. Putting
    // that into y = x - k L(y) and collecting y gives this quotient, so the loop closes with no
    // added sample of delay.
    const Lanes cut = (x - k * (lowPassB0 * networkS1 + lowPassS1)) / (1.0 + k * networkB0 * lowPassB0);
    // Lanes can differ during a switch: a set whose low frequency choice is 0 has mix 0 and counts
    // as a boost while the other set cuts.
    const Lanes y = boost ? x : cut;
    Lanes z = y;
    // On cut lanes the stages run to advance their state from the solved y; their output z is not
    // used again.
    runStage<true> (network, firstLane, z);
    runStage<true> (lowPass, firstLane, z);
    x = boost ? y + m * z : y;
}
} // namespace

// Clears both channels of one set in all stages and leaves the coefficients and the other set
// alone.
void Engine::clearStates (size_t set) noexcept
{
    for (auto& stage : stages)
        for (size_t lane = 2 * set; lane < 2 * set + 2; ++lane)
            stage.s1[lane] = stage.s2[lane] = 0.0;
}

// Moves the gain through two one-pole smoothers in a row, so it starts gently as well as ending
// gently. The result says whether the filters need a new design.
bool Engine::BandGain::follow (double coefficient) noexcept
{
    if (intermediate == target && current == target)
        return false;
    intermediate += (target - intermediate) * coefficient;
    // Uses the intermediate value just updated above, not the one from the previous call.
    current += (intermediate - current) * coefficient;
    // The smoothers approach the target ever more slowly; ending within 0.001 dB lets the equality
    // test above succeed and stops the redesigning.
    if (std::abs (intermediate - target) < 0.001 && std::abs (current - target) < 0.001)
        snap();
    // Also true on the call that snaps, so that the final gain still reaches the filters.
    return true;
}

void Engine::prepareState()
{
    const double fi = coreRate;
    // 30 ms, for example 2880 samples at a core rate of 96000. The floor of one sample protects
    // the division by the length in controlUpdate.
    const int length = (int) std::max (1L, roundHalfAway (0.03 * fi));
    for (auto* ramp : { &inputGainRamp, &outputGain, &headroom, &phase })
    {
        ramp->setLength (length);
        ramp->reset (1.0f);
    }
    crossfade.setLength (length);
    crossfade.reset (0.0f);
    // A 15 ms time constant per smoother. The 16 is there because follow runs once per 16 frames,
    // so it has to match the control counter.
    controlCoefficient = 1.0 - std::exp (-16.0 / (0.015 * fi));
    // A one-pole low-pass at 10 Hz, updated every frame.
    transformerCoefficient = 1.0 - std::exp (-2.0 * std::numbers::pi * 10.0 / fi);
    // Turns the difference between two neighbouring samples into a rate of change relative to the
    // same 10 Hz corner, so the transformer's effect does not depend on the sample rate.
    transformerCoupling = fi / (2.0 * std::numbers::pi * 10.0);
}

void Engine::updateCoefficients (const Settings& next)
{
    // Held as a target only; controlUpdate compares it with the active set and starts the switch.
    targetConfiguration = { next.input, next.midFrequency, next.lowFrequency, next.highPass, next.eq };
    inputGainRamp.retarget ((float) inputGain (next));
    outputGain.retarget (dsp::dbToGainF (next.outputDb));
    headroom.retarget (dsp::dbToGainF (next.headroomDb));
    // The polarity ramps through 0 rather than jumping, so a flip fades out and back in instead of
    // stepping.
    phase.retarget (next.phaseInverted ? -1.0f : 1.0f);
    retargetBypass (next.bypass);
    high.target = next.highGainDb;
    mid.target = next.midGainDb;
    low.target = next.lowGainDb;
}

// Drops ramps, crossfade and filter history and starts from set 0 at the stored targets, so
// updateCoefficients has to come first.
void Engine::snapSmoothing()
{
    for (auto* ramp : { &inputGainRamp, &outputGain, &headroom, &phase })
        ramp->snap();
    crossfade.reset (0.0f);
    switching = false;
    active = 0;
    // The band gains must be at their targets before the designs below, which read each band's
    // current value.
    for (auto* band : { &high, &mid, &low })
        band->snap();
    resetState();
    // Fixed stages go first: this call stores the configuration that designGainStages then reads
    // from the set.
    designFixedStages (0, targetConfiguration);
    designGainStages (0, false);
}

// Clears filter history in both sets but leaves gains, coefficients and a running crossfade as
// they are.
void Engine::resetState()
{
    clearStates (0);
    clearStates (1);
    transformers = {};
}

void Engine::designFixedStages (size_t index, const Configuration& configuration) noexcept
{
    using S = CoefficientSet;
    const double fi = coreRate;
    // Recorded even for choices that design no stage, since strips, designGainStages and atRest go
    // by this copy rather than by the target.
    sets[index].configuration = configuration;

    // The mic input raises both coupling corners, from about 8.9 Hz to about 9.95 Hz.
    const double mu = configuration.input == mic ? 1.11825 : 1.0;
    const double b = 8.89694 * mu, c = 8.89673 * mu;
    // The denominator is (s + b)(s + c) multiplied out, and the missing constant term in the
    // numerator makes the gain 0 at DC.
    applyDesign (stages[S::inputCoupling], index, designBilinear ({ 1.0, 1.21824 * b, 0.0, 1.0, b + c, b * c }, fi), false);
    // Second order at 40 kHz; the middle term is 40000 times the square root of 2, which makes it
    // a Butterworth response.
    applyDesign (stages[S::ultrasonicLowPass], index, designBilinear ({ 0.0, 0.0, 1.6e9, 1.0, 56568.5424, 1.6e9 }, fi), false);

    // With the high pass off, the two stages keep old coefficients, which is harmless to the sound
    // because strip passes them by.
    if (configuration.highPass >= 1 && configuration.highPass <= 4)
    {
        const auto& r = highPassRows[(size_t) configuration.highPass];
        applyDesign (stages[S::highPassFilter], index, designBilinear ({ 1.0, 0.0, 0.0, 1.0, r.c * r.q, r.c * r.c }, fi), false);
        applyDesign (stages[S::highPassShelf], index, designBilinear ({ 0.0, 1.0, r.p * r.g, 0.0, 1.0, r.p }, fi), false);
    }

    // strip runs the mid network whenever the EQ is on, so choice 0 needs a design too: equal
    // numerator and denominator, which passes the signal unchanged.
    if (configuration.midFrequency >= 1)
    {
        const auto& r = midRows[(size_t) configuration.midFrequency];
        applyDesign (stages[S::midNetwork], index,
                     designBilinear ({ r.n, r.c * r.e1, r.c * r.c * r.e0, 1.0, r.c * r.e2, r.c * r.c }, fi), false);
    }
    else
        applyDesign (stages[S::midNetwork], index, designBilinear ({ 1.0, 1000.0, 1.0e6, 1.0, 1000.0, 1.0e6 }, fi), false);

    // The DC gain is about 1.117 here and 0.915 in the shelf below, so together the two leave
    // about 1.02.
    applyDesign (stages[S::outputLowPass], index, designBilinear ({ 0.0, 0.0, 18785.84961, 0.0, 1.0, 16823.4 }, fi), false);
    applyDesign (stages[S::outputShelf], index, designBilinear ({ 0.0, 1.0, 1156.4538678, 0.0, 1.0, 1264.34 }, fi), false);
}

// Designs the three gain-dependent bands of one set from the smoothed gains and that set's own
// configuration, so during a crossfade each set keeps its own frequencies.
void Engine::designGainStages (size_t index, bool glide) noexcept
{
    using S = CoefficientSet;
    const double fi = coreRate;
    auto& set = sets[index];
    const auto& cfg = set.configuration;

    {
        // A gain of 5 lies 0.42 of the way from key 3.42386 to 7.18027, which reads as 5.08 dB
        // from the gain column.
        const auto where = locate (shelfKey, high.current);
        const double d = std::pow (10.0, at (shelfGain, where) / 20.0);
        const double g = geometricAt (shelfCorner, where);
        const double numerator = geometricAt (shelfNum1, where) * g;
        const double denominator = geometricAt (shelfDen1, where) * g;
        // g * g in both constant terms keeps the gain at 1 at DC, while d is the gain far above
        // the corner.
        applyDesign (stages[S::highShelf], index, designBilinear ({ d, numerator, g * g, 1.0, denominator, g * g }, fi), glide);
    }

    {
        // Choice 0 forces 0 dB. The bell's numerator then equals its denominator, so the stage
        // runs without effect.
        const double f = cfg.midFrequency == 0 ? 0.0 : mid.current;
        const double gain = std::pow (10.0, f / 20.0);
        // Row 0 is empty, so choice 0 borrows row 1 to keep the centre frequency non-zero.
        const auto& r = midRows[(size_t) std::max (1, cfg.midFrequency)];
        // Maps -18 dB to 0, 0 dB to 0.5 and +18 dB to 1.
        const double n = (f + 18.0) / 36.0;
        const double centre = lerp (r.centreCut, r.centreBoost, n);
        const double bw = at (bandwidthFactor, locate (bandwidthKey, f)) * lerp (r.bandwidthCut, r.bandwidthBoost, n);
        const double m2 = centre * centre;
        // At the centre the gain is the ratio of the middle terms: a gain of 2 halves the
        // denominator's, a gain of 0.5 halves the numerator's. Cut and boost therefore mirror each
        // other for equal centre and bandwidth.
        const Prototype bell = gain >= 1.0 ? Prototype { 1.0, bw * centre, m2, 1.0, bw / gain * centre, m2 }
                                           : Prototype { 1.0, bw * gain * centre, m2, 1.0, bw * centre, m2 };
        applyDesign (stages[S::midBell], index, designBilinear (bell, fi), glide);
    }

    {
        const double p = cfg.lowFrequency == 0 ? 0.0 : low.current;
        const auto where = locate (lowKey, p);
        // Blends from the cut multipliers to the boost ones across the keys -3.45673 to 3.14625
        // and holds them outside. At 0 dB, s is about 0.52.
        const double s = std::clamp ((p + 3.45673) / 6.60298, 0.0, 1.0);
        const auto& row = lowRows[(size_t) std::max (1, cfg.lowFrequency)];
        const auto multiplier = [&row, s] (double LowMultipliers::*field) { return lerp (row[0].*field, row[1].*field, s); };
        // The middle terms below are scaled by this final corner, while the low-pass pole is
        // already in Hz.
        const double v = at (lowCorner, where) * multiplier (&LowMultipliers::corner);
        const double den1 = at (lowDen1, where) * multiplier (&LowMultipliers::den1) * v;
        const double pole = at (lowPole, where) * multiplier (&LowMultipliers::pole);
        const double num1 = at (lowNum1, where) * multiplier (&LowMultipliers::num1) * v;
        const double num2 = at (lowNum2, where) * multiplier (&LowMultipliers::num2);
        applyDesign (stages[S::lowNetwork], index, designBilinear ({ num2, num1, v * v, 1.0, den1, v * v }, fi), glide);
        applyDesign (stages[S::lowPathLowPass], index, designBilinear ({ 0.0, 0.0, pole, 0.0, 1.0, pole }, fi), glide);

        const double q = std::pow (10.0, p / 20.0);
        // The band path has gain 1 at DC, where a boost gives 1 + mix and a cut 1 / (1 - mix), so
        // both come out at q. A q of 2 gives mix 1; a q of 0.5 gives -1, hence 1 / 2.
        const double mix = p >= 0.0 ? q - 1.0 : 1.0 - 1.0 / q;
        if (glide)
        {
            // The mix glides over the same 16 frames as the filters, so level and shape move
            // together.
            set.mixStep = (mix - set.mixGain) * 0.0625;
            set.mixCount = glideSamples;
        }
        else
        {
            set.mixGain = mix;
            set.mixStep = 0.0;
            set.mixCount = 0;
        }
    }
}

// Runs one set, or both at once, through the stages. The shape decides the branches for all lanes
// together, so a four-lane call needs both sets to agree on eq and on whether the high pass is on.
template <typename Lanes>
inline __attribute__ ((always_inline)) void Engine::strip (size_t firstLane, const Configuration& shape, const Lanes& mix, Lanes& x) noexcept
{
    using S = CoefficientSet;
    runStage<false> (stages[S::inputCoupling], firstLane, x);
    runStage<false> (stages[S::ultrasonicLowPass], firstLane, x);
    clipLanes (x);
    // With the EQ off, the output filters and the second clip are left out as well, not just the
    // bands.
    if (! shape.eq)
        return;
    if (shape.highPass > 0)
    {
        runStage<false> (stages[S::highPassFilter], firstLane, x);
        runStage<false> (stages[S::highPassShelf], firstLane, x);
    }
    lowBand (stages[S::lowNetwork], stages[S::lowPathLowPass], firstLane, mix, x);
    runStage<true> (stages[S::midBell], firstLane, x);
    runStage<false> (stages[S::midNetwork], firstLane, x);
    runStage<true> (stages[S::highShelf], firstLane, x);
    runStage<false> (stages[S::outputLowPass], firstLane, x);
    runStage<false> (stages[S::outputShelf], firstLane, x);
    // The bands can lift the signal again after the first clip, so it is bounded a second time.
    clipLanes (x);
}

// Returns the active set's output, or a linear blend towards the incoming set while a switch runs;
// xf is 0 for all active and 1 for all incoming.
inline __attribute__ ((always_inline)) dsp::DoubleLanes Engine::strips (dsp::DoubleLanes u, double xf) noexcept
{
    const auto a = (size_t) active;
    const auto& shape = sets[a].configuration;
    const auto& otherShape = sets[1 - a].configuration;
    dsp::DoubleLanes y = u, o = u;
    if (! switching)
    {
        strip (2 * a, shape, dsp::DoubleLanes { sets[a].mixGain, sets[a].mixGain }, y);
        return y;
    }
    // With the EQ off in both, the high pass choice does not matter, because strip returns before
    // reaching it.
    if (shape.eq == otherShape.eq && (! shape.eq || (shape.highPass > 0) == (otherShape.highPass > 0)))
    {
        // Both sets run the same stages: all four lanes at once.
        QuadLanes x { u[0], u[1], u[0], u[1] };
        // The mixes go in set order, not active first, because the lanes belong to fixed sets.
        // Passing the active shape is enough, since the test above made the branches equal.
        strip (0, shape, QuadLanes { sets[0].mixGain, sets[0].mixGain, sets[1].mixGain, sets[1].mixGain }, x);
        dsp::DoubleLanes halves[2];
        __builtin_memcpy (halves, &x, sizeof halves);
        // Half 0 is set 0, so the active index picks the matching output directly.
        y = halves[a];
        o = halves[1 - a];
    }
    else
    {
        strip (2 * a, shape, dsp::DoubleLanes { sets[a].mixGain, sets[a].mixGain }, y);
        // 2 - 2a is the other set's first lane: 2 when set 0 is active, 0 when set 1 is.
        strip (2 - 2 * a, otherShape, dsp::DoubleLanes { sets[1 - a].mixGain, sets[1 - a].mixGain }, o);
    }
    return y + (o - y) * xf;
}

void Engine::controlUpdate() noexcept
{
    // Finishing the old switch comes before looking for a new one, so a change that was waiting
    // can start in this same call.
    if (switching && crossfade.remaining == 0)
    {
        switching = false;
        active = 1 - active;
        // The incoming set is now the active one, so the weight has to return to 0 along with the
        // swap; otherwise the output would jump to the old set.
        crossfade.reset (0.0f);
    }
    if (! switching && ! (targetConfiguration == sets[(size_t) active].configuration))
    {
        // A second change during a crossfade waits here for its end.
        const auto idle = (size_t) (1 - active);
        // The idle set has not been running, so its history belongs to older audio.
        clearStates (idle);
        designFixedStages (idle, targetConfiguration);
        designGainStages (idle, false);
        switching = true;
        crossfade.value = 0.0f;
        crossfade.target = 1.0f;
        crossfade.remaining = crossfade.length;
        // The weight rises linearly from 0 and covers the whole way in length frames.
        crossfade.step = 1.0f / (float) crossfade.length;
    }

    bool moved = false;
    // follow stands to the left of the or, so it runs for all three bands even after one has
    // reported movement.
    for (auto* band : { &high, &mid, &low })
        moved = band->follow (controlCoefficient) || moved;
    if (moved)
    {
        designGainStages ((size_t) active, true);
        // Both sets are audible during a crossfade, so the incoming one has to follow the gains
        // too.
        if (switching)
            designGainStages ((size_t) (1 - active), true);
    }
}

inline __attribute__ ((always_inline)) void Engine::processFrame (float& left, float& right) noexcept
{
    // Control work comes before the ramps advance, so a switch started here already takes its
    // first step in this frame.
    if (--controlCounter < 1)
    {
        controlCounter = 16;
        controlUpdate();
    }

    const double gi = inputGainRamp.advance();
    const double go = outputGain.advance();
    // Headroom multiplies the input and is divided out at the end, so it shifts where the
    // nonlinear stages bend. With h at 2, a level of 1.2 before scaling already meets the clip's
    // 2.4.
    const double h = headroom.advance();
    const double ph = phase.advance();
    const double xf = crossfade.advance();
    // Stepped ahead of the strips, so the mix reaches its target in the same frame as the gliding
    // coefficients.
    for (auto& set : sets)
        if (set.mixCount > 0)
        {
            set.mixGain += set.mixStep;
            --set.mixCount;
        }

    const bool stereo = numChannels == 2;
    // A mono lane 1 carries silence, so its stages stay at rest.
    const dsp::DoubleLanes u { (double) left * gi * h, stereo ? (double) right * gi * h : 0.0 };
    // Output gain is applied ahead of the transformer, so it also sets how hard that stage is
    // driven.
    const dsp::DoubleLanes scaled = strips (u, xf) * go;
    // On mono, lane 1 repeats the processed left signal so that the transformer works on two equal
    // lanes.
    const double strip[2] { scaled[0], stereo ? scaled[1] : scaled[0] };

    // Output transformer, both channels at once: the core's low-frequency saturation loss, differentiated,
    // taken off. The low-passed flux stays small, so its tanh is the short polynomial's; the last term's
    // tanh is scaled by 1.84e-4, so the wide form's absolute precision is ample.
    const __m128d y = _mm_loadu_pd (strip);
    // A mono lane 1 reads channel 0's state too, which keeps it identical to lane 0.
    const __m128d lowPassBefore = _mm_setr_pd (transformers[0].lowPass, transformers[stereo ? 1 : 0].lowPass);
    const __m128d lossBefore = _mm_setr_pd (transformers[0].previousLoss, transformers[stereo ? 1 : 0].previousLoss);
    const __m128d lp = _mm_add_pd (lowPassBefore, _mm_mul_pd (_mm_sub_pd (y, lowPassBefore), _mm_set1_pd (transformerCoefficient)));
    const __m128d fluxScale = _mm_set1_pd (1.667);
    // What saturation takes from the low-passed signal: almost nothing when small, about 0.0145 at
    // 0.5.
    const __m128d loss = _mm_sub_pd (lp, _mm_mul_pd (fluxScale, dsp::tanhSmallPair (_mm_div_pd (lp, fluxScale))));
    // The loss acts through its change from frame to frame, so a steady value subtracts nothing.
    const __m128d coupled = _mm_sub_pd (y, _mm_mul_pd (_mm_sub_pd (loss, lossBefore), _mm_set1_pd (transformerCoupling)));
    // For small signals this takes off 1.84e-4 / 0.02 = 0.92 percent; for large ones it levels out
    // at a constant 1.84e-4.
    const __m128d soft = _mm_mul_pd (_mm_set1_pd (1.84e-4), dsp::tanhWidePair (_mm_div_pd (coupled, _mm_set1_pd (0.02))));
    const __m128d out = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_sub_pd (coupled, soft), _mm_set1_pd (ph)), _mm_set1_pd (outputTrim)), _mm_set1_pd (h));
    transformers[0].lowPass = dsp::lane0 (lp);
    transformers[0].previousLoss = dsp::lane0 (loss);
    // Channel 1's state is left untouched on mono.
    if (stereo)
    {
        transformers[1].lowPass = dsp::lane1 (lp);
        transformers[1].previousLoss = dsp::lane1 (loss);
    }
    const __m128 outFloat = _mm_cvtpd_ps (out);
    left = dsp::lane0 (outFloat);
    right = stereo ? dsp::lane1 (outFloat) : left;
}

void Engine::finishBlock() noexcept
{
    // The idle set starts from cleared states at its next switch, so only the active one settles.
    for (auto& stage : stages)
        for (int c = 0; c < numChannels; ++c)
        {
            const auto lane = (size_t) (2 * active + c);
            for (auto* field : { &stage.s1, &stage.s2 })
            {
                double v = (*field)[lane];
                // atRest tests for exactly 0, so decayed history has to be settled here before the
                // engine can report rest.
                dsp::settle (v, dsp::restSignalLevel);
                (*field)[lane] = v;
            }
        }
    for (int c = 0; c < numChannels; ++c)
    {
        dsp::settle (transformers[(size_t) c].lowPass, dsp::restSignalLevel);
        dsp::settle (transformers[(size_t) c].previousLoss, dsp::restSignalLevel);
    }
}

bool Engine::atRest() const noexcept
{
    // A pending or running switch still needs frames to finish, even in silence.
    if (switching || ! (targetConfiguration == sets[(size_t) active].configuration))
        return false;
    // A gain still on its way would be frozen by a skipped block, so both smoother values must
    // have arrived.
    for (const auto* band : { &high, &mid, &low })
        if (band->intermediate != band->target || band->current != band->target)
            return false;
    const auto& set = sets[(size_t) active];
    if (set.mixCount > 0)
        return false;

    // Stages the configuration does not run keep their state either way.
    using S = CoefficientSet;
    // Marks the stages strip runs for this configuration. A stage that is not run never decays, so
    // testing its history could block rest for good.
    std::array<bool, S::stageCount> runs {};
    runs[S::inputCoupling] = runs[S::ultrasonicLowPass] = true;
    if (set.configuration.eq)
    {
        runs[S::highPassFilter] = runs[S::highPassShelf] = set.configuration.highPass > 0;
        for (auto stage : { S::lowNetwork, S::lowPathLowPass, S::midBell, S::midNetwork, S::highShelf, S::outputLowPass, S::outputShelf })
            runs[stage] = true;
    }
    for (size_t stage = 0; stage < S::stageCount; ++stage)
        for (int c = 0; c < numChannels; ++c)
        {
            const auto lane = (size_t) (2 * active + c);
            // Exact comparison works because finishBlock has turned small values into true zeros.
            if (runs[stage] && (stages[stage].s1[lane] != 0.0 || stages[stage].s2[lane] != 0.0))
                return false;
        }
    for (int c = 0; c < numChannels; ++c)
        if (transformers[(size_t) c].lowPass != 0.0 || transformers[(size_t) c].previousLoss != 0.0)
            return false;
    return true;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    return VANTOR_AVX_CHOSEN (processBody (channels, channelCount, numSamples));
}

VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN bool Engine::processBody (float* const* channels, int channelCount, int numSamples)
{
    // The qualified name reaches the base class's loop; a plain process would call this class's
    // own and recurse without end.
    return EngineFrame::process (channels, channelCount, numSamples);
}
} // namespace vantor::brickwell
