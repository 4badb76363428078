#include "Core/Nether/NetherEngine.h"

#include "Shared/FastExpLog.h"

#include "Shared/CatmullRom.h"
#include "Shared/Xorshift32.h"
#include "framework/Rounding.h"
#include "framework/TempoDivisions.h"

#include <algorithm>
#include <emmintrin.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace vantor::underhall
{
// clang-format off
const std::array<PresetRow, numPresets> presetTable { {
    { "underhall.01", "Underworld",      -9.57,  0.5077,  666, 0.3462, 0.3462, 0.1538, 0.0 },
    { "underhall.02", "Carnival of Ash",  8.016, 0.7231,  586, 0.1923, 0.1462, 0.0,    0.0 },
    { "underhall.03", "Wine of Lethe",   -4.018, 0.5692,  586, 0.6,    0.1846, 0.1462, 0.0 },
    { "underhall.04", "Iron Needles",    -9.57,  0.9923,   69, 0.0,    0.6538, 0.0,    0.0 },
    { "underhall.05", "Fourth Gate",      4.87,  0.0308,   69, 0.3923, 0.6308, 0.1538, 0.0 },
    { "underhall.06", "Cold Vault",      -7.525, 0.1,    1333, 0.5308, 0.7154, 0.3077, 0.0 },
    { "underhall.07", "Deep Below",     -12.03,  0.0,     662, 0.1615, 0.1385, 0.0,    0.0 },
    { "underhall.08", "Chapel Hex",     -12.03,  0.0,     666, 0.2538, 0.3462, 0.0,    6.6 },
    { "underhall.09", "Cliff Rite",       6.751, 0.1923,  666, 0.5385, 1.0,    0.1538, 6.6 },
    { "underhall.10", "Witch Trial",     -6.968, 0.2308, 1290, 0.0,    0.1923, 0.3846, 6.6 },
    { "underhall.11", "Alchemist Haze",   1.58,  0.4231,  210, 0.6923, 0.4462, 0.3846, 6.6 },
    { "underhall.12", "Pine Shadows",     4.87,  0.0,    1333, 0.8077, 0.7692, 0.8462, 6.6 },
    { "underhall.13", "Swarm",           12.03,  1.0,     191, 0.7615, 0.0,    0.0,    6.6 },
    { "underhall.14", "Island Fog",      -9.57,  0.0769,  875, 0.5385, 0.1923, 0.1538, 6.6 },
    { "underhall.15", "Harvest Fire",     0.197, 0.0,      69, 0.1154, 0.5,    0.1923, 6.6 },
    { "underhall.16", "Wire Snap",       -2.415, 1.0,    1333, 0.2769, 0.1538, 0.0,    6.6 },
    { "underhall.17", "Cradle Wraith",   11.514, 0.3077,  333, 0.3462, 0.3462, 0.1538, 6.6 },
    { "underhall.18", "Velvet Pact",     -9.012, 0.5077,  666, 0.1923, 0.5077, 0.5077, 6.6 },
    { "underhall.19", "Six Bells",        0.197, 0.5077,  666, 0.5077, 0.5077, 0.5077, 6.6 },
    { "underhall.20", "Bent Strings",     7.293, 0.0,     585, 0.7,    0.6,    0.0,    0.0 },
    { "underhall.21", "Crooked Fifth",    3.92,  0.2154,   69, 0.0,    0.1,    0.0,    0.0 },
    { "underhall.22", "Wraith Keys",     12.03,  0.5,     169, 0.1231, 0.3308, 0.0,    0.0 },
    { "underhall.23", "Stone Coder",     -5.413, 0.8615,  971, 0.0,    0.2154, 0.0,    1.1 },
    { "underhall.24", "Phantom Pad",      7.293, 0.0,     853, 0.0692, 1.0,    0.1231, 0.0 },
    { "underhall.25", "Bone Drums",      -5.812, 0.7385,  520, 0.3769, 1.0,    0.0308, -3.0 },
    { "underhall.26", "Buried Alive",    -1.006, 0.3538,  469, 0.0,    0.3538, 0.0,    0.0 },
    { "underhall.27", "Drowned Siren",    8.557, 0.1538,  469, 0.3077, 0.9231, 0.0,    0.0 },
    { "underhall.28", "Cackle",         -12.03,  0.1769,  827, 0.2308, 0.7538, 0.1538, 0.0 },
    { "underhall.29", "Six Feet Loop",   12.03,  1.0,      69, 1.0,    0.6077, 0.2923, 0.0 },
    { "underhall.30", "Low Dread",      -12.03,  0.1615,   69, 0.0538, 0.1,    0.0,    0.0 },
    { "underhall.31", "Three Spirits",  -12.03,  0.2154,  116, 0.0923, 0.1385, 0.1692, 0.0 },
    { "underhall.32", "Night Terror",     6.01,  0.6,     659, 0.2923, 0.1385, 0.1846, 0.0 },
    { "underhall.33", "Vault Echo",       0.0,   0.0,    1219, 0.4923, 0.8692, 0.0,    1.4 },
    { "underhall.34", "Vault Warp",       0.0,   1.0,      69, 1.0,    0.0077, 0.0,    1.2 },
    { "underhall.35", "Wrong Room",       2.963, 0.0,    1333, 0.0,    0.0,    0.0,    1.4 },
    { "underhall.36", "Unquiet Hall",     0.0,   0.1154, 1333, 0.0846, 0.6692, 0.0,    1.2 },
} };
// clang-format on

namespace
{
constexpr double shortestEcho = 69.0, longestEcho = 1333.0;
constexpr double howlAttackSeconds = 0.85, howlReleaseSeconds = 3.2;
constexpr uint32_t howlSeed = 2654435769u;

constexpr std::array<double, 8> reverbAxis { 0.0, 6.0 / 130.0, 13.0 / 130.0, 20.0 / 130.0, 33.0 / 130.0, 65.0 / 130.0, 98.0 / 130.0, 1.0 };
constexpr std::array<double, 8> decayTable { 1.6, 1.7, 1.77, 1.84, 1.91, 2.54, 3.9, 7.71 };
constexpr std::array<double, 8> wetDbTable { -40.0, -20.6, -13.7, -9.5, -4.0, -3.2, -3.3, -3.4 };

double lookUp (const std::array<double, 8>& table, double x) noexcept
{
    if (! (x > reverbAxis.front()))
        return table.front();
    if (x >= reverbAxis.back())
        return table.back();
    size_t i = 1;
    while (x > reverbAxis[i])
        ++i;
    const double t = (x - reverbAxis[i - 1]) / (reverbAxis[i] - reverbAxis[i - 1]);
    return table[i - 1] + (table[i] - table[i - 1]) * t;
}

double morph (double v, double a) noexcept
{
    if (v <= 0.0)
        return 0.0;
    const double m = std::clamp (1.0 / v, 4.0 / 3.0, 4.0);
    return std::min (1.0, v * ((4.0 - m) * a + (2.0 * m - 4.0) * a * a));
}

/** The sine of `turns`, in -0.5 .. 0.5 turns, lane by lane: the fold into a quarter turn, the angle and the
    polynomial of dsp::sinOfTurns. Vectors pass by reference, so no call's ABI depends on their size. */
template <typename V>
[[gnu::always_inline]] inline void sinOfHalfTurnRange (const V& turns, V& sine) noexcept
{
    const V x = turns > 0.25 ? 0.5 - turns : (turns < -0.25 ? -0.5 - turns : turns);
    const V a = 6.283185307179586477 * x;
    const V a2 = a * a;
    V p = a2 * (1.0 / 51090942171709440000.0) - 1.0 / 121645100408832000.0;
    p = p * a2 + 1.0 / 355687428096000.0;
    p = p * a2 - 1.0 / 1307674368000.0;
    p = p * a2 + 1.0 / 6227020800.0;
    p = p * a2 - 1.0 / 39916800.0;
    p = p * a2 + 1.0 / 362880.0;
    p = p * a2 - 1.0 / 5040.0;
    p = p * a2 + 1.0 / 120.0;
    p = p * a2 - 1.0 / 6.0;
    sine = a + a * a2 * p;
}

/** dsp::sinOfTurns of two phases in 0 .. 1 at once, each lane doing its operations: the nearest whole
    turn by the packed conversion (the same rounding as the scalar one, the phases being far inside 32
    bits), the fold, the angle and the polynomial. */
[[gnu::always_inline]] inline std::pair<double, double> sinOfTurnsPair (double first, double second) noexcept
{
    using Pair = double __attribute__ ((vector_size (16)));
    const Pair turns { first, second };
    Pair x = turns - (Pair) _mm_cvtepi32_pd (_mm_cvtpd_epi32 ((__m128d) turns)); // -0.5 .. 0.5, exactly
    Pair r;
    sinOfHalfTurnRange (x, r);
    return { (double) r[0], (double) r[1] };
}

using Four = double __attribute__ ((vector_size (32)));

/** sinOfTurnsPair's operations on four phases in 0 .. 1, lane by lane: there the nearest whole turn is 0 up
    to a half (a half rounds to even) and 1 above, so the comparison gives the packed conversion's values. */
[[gnu::always_inline]] inline void sinOfUnitTurnsFour (const Four& turns, Four& sine) noexcept
{
    Four x = turns > 0.5 ? turns - 1.0 : turns - 0.0;
    sinOfHalfTurnRange (x, sine);
}

/** phase - floor (phase) for a phase in 0 .. 2 (a unit phase plus one step): the subtraction is exact. */
[[gnu::always_inline]] inline double wrapUnit (double phase) noexcept { return phase >= 1.0 ? phase - 1.0 : phase; }

/** One alignment search's points: each point's reference sample, where candidate 0 reads it in the
    straight copy of the ring (straight[m] = the sample m + nearest back), and whether its rounding must
    be taken candidate by candidate. */
struct SearchPoints
{
    const double* reference;
    const int32_t* offset;
    const uint8_t* nearHalf;
    int count;
    const int32_t* rounded; // the points with nearHalf set, in order
    int roundedCount;
    const double* straight;
    const double* squares; // straight, squared
    int64_t nearest;
    double startDelay, ratio;
};

/** roundHalfAway without the library call: below 2^52 in magnitude x less its truncation is exact, so
    comparing that fraction with a half rounds as std::round does. */
inline long roundAway (double x) noexcept
{
    if (! (std::abs (x) < 4.0e15))
        return roundHalfAway (x);
    const auto t = (long) x;
    const double f = x - (double) t;
    return f >= 0.5 ? t + 1 : (f <= -0.5 ? t - 1 : t);
}

/** The ring read backwards from index from, count samples (no wrap): straight[m] = ring[from - m] and
    its square. */
[[gnu::always_inline]] inline void copyBackwards (const float* ring, size_t from, size_t count, double* straight, double* squares) noexcept
{
    const float* source = ring + from;
    for (size_t m = 0; m < count; ++m)
    {
        const auto v = (double) source[-(std::ptrdiff_t) m];
        straight[m] = v;
        squares[m] = v * v;
    }
}

/** dsp::readCatmullRom for a ring whose write position stays below its length (both far below 2^63) and
    that keeps copies of its first two samples past its end (at least three long): the same position,
    fraction and points, the conversions through signed integers (which give the same values), the wrap a
    comparison, the position lying below twice the length, and the three points after the first read
    straight on. */
[[gnu::always_inline]] inline double readMirroredRing (const float* ring, size_t length, uint64_t writePosition, double delaySamples) noexcept
{
    const double position = (double) (int64_t) writePosition - delaySamples + (double) (int64_t) length;
    const auto wholeIndex = (int64_t) position;
    const double fraction = position - (double) wholeIndex;
    const size_t i = (size_t) wholeIndex < length ? (size_t) wholeIndex : (size_t) wholeIndex - length;
    const float* at = ring + i;
    return dsp::catmullRom (i == 0 ? ring[length - 1] : at[-1], at[0], at[1], at[2], fraction);
}

using Two = double __attribute__ ((vector_size (16)));

/** dsp::catmullRom on two lanes, each doing its operations. */
[[gnu::always_inline]] inline Two catmullRomTwo (Two ym1, Two y0, Two y1, Two y2, Two fraction) noexcept
{
    const Two c1 = (y1 - ym1) * 0.5;
    const Two c2 = ym1 - 2.5 * y0 + 2.0 * y1 - y2 * 0.5;
    const Two c3 = 1.5 * (y0 - y1) + (y2 - ym1) * 0.5;
    return y0 + fraction * (c1 + fraction * (c2 + fraction * c3));
}

/** For a positive x below 2^52, floor (x + 0.5) is x rounded with halves away from zero. */
inline int64_t roundPositive (double x) noexcept { return (int64_t) (x + 0.5); }

/** Four search points' roundings, as the gather works them out one by one. */
struct PointRoundings
{
    int32_t back[4], k[4];
    bool half[4];
};

/** For the points i = 2p, 2p + 2, 2p + 4, 2p + 6: back = max (1, roundAway (refDelay - i ratio)),
    k = roundAway (start - i ratio) and whether start - i ratio lies within 1e-6 of a half (or k < 1),
    lane by lane with the same values: below 2^30 in magnitude the packed truncation is the scalar one,
    and truncation less one where it lies above the value is the floor. False, with nothing worked out,
    when a value lies outside that range (the caller then takes the scalar way). */
[[gnu::always_inline]] inline bool roundFourPoints (double refDelay, double start, double ratio, int p, PointRoundings& out) noexcept
{
    using Lanes32 = int32_t __attribute__ ((vector_size (16)));
    const Four i { (double) (2 * p), (double) (2 * p + 2), (double) (2 * p + 4), (double) (2 * p + 6) };
    const Four a = refDelay - i * ratio, x = start - i * ratio;
    constexpr double limit = 1073741824.0;
    const auto inside = (a < limit) & (a > -limit) & (x < limit) & (x > -limit);
    if ((inside[0] & inside[1] & inside[2] & inside[3]) == 0)
        return false;
    auto roundLanes = [] (const Four& v, Four& truncated, Four& rounded) {
        truncated = __builtin_convertvector (__builtin_convertvector (v, Lanes32), Four);
        const Four f = v - truncated;
        rounded = f >= 0.5 ? truncated + 1.0 : (f <= -0.5 ? truncated - 1.0 : truncated);
    };
    Four ta, tx, backs, ks;
    roundLanes (a, ta, backs);
    roundLanes (x, tx, ks);
    const Four below = x - (x < tx ? tx - 1.0 : tx) - 0.5;
    const auto half = ((below < 1.0e-6) & (below > -1.0e-6)) | (ks < 1.0);
    const Lanes32 back32 = __builtin_convertvector (backs > 1.0 ? backs : Four { 1.0, 1.0, 1.0, 1.0 }, Lanes32);
    const Lanes32 k32 = __builtin_convertvector (ks, Lanes32);
    for (int t = 0; t < 4; ++t)
    {
        out.back[t] = back32[t];
        out.k[t] = k32[t];
        out.half[t] = half[t] != 0;
    }
    return true;
}

/** The sums over the points, in point order, of the candidates j0 .. j0 + 4 x vectors - 1: c[j] =
    reference x sample and q[j] = sample squared, held in registers over the points. Each candidate sees
    the same operations in the same order as in a plain search, so the sums are exact copies of the
    plain ones (no fused multiply-add: the AVX2 build asks for nothing more). */
/** A point rounded candidate by candidate: its samples and squares for the candidates j0 .. j0 + lanes - 1. */
[[gnu::noinline]] void gatherRoundedPoint (const SearchPoints& s, int p, int j0, int lanes, double* x, double* x2) noexcept
{
    for (int t = 0; t < lanes; ++t)
    {
        const int64_t back = std::max<int64_t> (1, roundPositive (s.startDelay + (j0 + t) - 2 * p * s.ratio));
        const auto m = (size_t) (back - s.nearest);
        x[t] = s.straight[m];
        x2[t] = s.squares[m];
    }
}

template <int vectors>
[[gnu::always_inline]] inline void addPoint (Four (&cs)[vectors], Four (&qs)[vectors], double r, const double* x, const double* x2) noexcept
{
#pragma GCC unroll 8
    for (int v = 0; v < vectors; ++v)
    {
        Four xv, yv;
        std::memcpy (&xv, x + 4 * v, sizeof xv);
        std::memcpy (&yv, x2 + 4 * v, sizeof yv);
        cs[v] += r * xv;
        qs[v] += yv;
    }
}

template <int vectors>
[[gnu::always_inline]] inline void sumCandidateRun (const SearchPoints& s, int j0, double* c, double* q) noexcept
{
    const double* const reference = s.reference;
    const int32_t* const offset = s.offset;
    const double* const straight = s.straight + j0;
    const double* const squares = s.squares + j0;
    const int count = s.count;
    Four cs[vectors] {}, qs[vectors] {};
    int p = 0;
    for (int k = 0; k <= s.roundedCount; ++k)
    {
        // A stretch of points read straight along the copy, then one rounded on its own.
        const int end = k < s.roundedCount ? s.rounded[k] : count;
        for (; p < end; ++p)
            addPoint<vectors> (cs, qs, reference[p], straight + offset[p], squares + offset[p]);
        if (p < count)
        {
            alignas (32) double x[4 * vectors], x2[4 * vectors];
            gatherRoundedPoint (s, p, j0, 4 * vectors, x, x2);
            addPoint<vectors> (cs, qs, reference[p], x, x2);
            ++p;
        }
    }
#pragma GCC unroll 8
    for (int v = 0; v < vectors; ++v)
    {
        std::memcpy (c + j0 + 4 * v, &cs[v], sizeof (Four));
        std::memcpy (q + j0 + 4 * v, &qs[v], sizeof (Four));
    }
}

/** The sums of the candidates jBegin .. jEnd - 1: 4 x vectors at a time, then four, then one by one. With
    AVX registers six vectors (twelve accumulators, the point's reference and a product) still fit; the
    portable build takes four. */
template <int vectors>
[[gnu::always_inline]] inline void sumCandidatesIn (const SearchPoints& s, int jBegin, int jEnd, double* c, double* q) noexcept
{
    int j0 = jBegin;
    for (; j0 + 4 * vectors <= jEnd; j0 += 4 * vectors)
        sumCandidateRun<vectors> (s, j0, c, q);
    for (; j0 + 4 <= jEnd; j0 += 4)
        sumCandidateRun<1> (s, j0, c, q);
    for (int j = j0; j < jEnd; ++j)
    {
        double cj = 0.0, qj = 0.0;
        for (int p = 0; p < s.count; ++p)
        {
            size_t m = (size_t) (s.offset[p] + j);
            if (s.nearHalf[p] != 0)
                m = (size_t) (std::max<int64_t> (1, roundPositive (s.startDelay + j - 2 * p * s.ratio)) - s.nearest);
            cj += s.reference[p] * s.straight[m];
            qj += s.squares[m];
        }
        c[j] = cj;
        q[j] = qj;
    }
}

[[gnu::target ("avx2")]] void sumCandidatesAvx2 (const SearchPoints& s, int jBegin, int jEnd, double* c, double* q) noexcept
{
    sumCandidatesIn<6> (s, jBegin, jEnd, c, q);
}

void sumCandidatesPortable (const SearchPoints& s, int jBegin, int jEnd, double* c, double* q) noexcept
{
    sumCandidatesIn<4> (s, jBegin, jEnd, c, q);
}

// Asked once at load time, so the audio thread never meets a guarded first use.
const bool cpuHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

void sumCandidates (const SearchPoints& s, int jBegin, int jEnd, double* c, double* q) noexcept
{
    if (cpuHasAvx2)
        sumCandidatesAvx2 (s, jBegin, jEnd, c, q);
    else
        sumCandidatesPortable (s, jBegin, jEnd, c, q);
}

bool sameRamp (const dsp::LinearRamp& a, const dsp::LinearRamp& b) noexcept
{
    return a.value == b.value && a.target == b.target && a.step == b.step && a.remaining == b.remaining && a.length == b.length;
}

/** Slices of an idle voice shifter's foreseen search summed per block. */
constexpr int idleSlicesPerBlock = 2;

/** Candidates summed per slice of a foreseen search. */
constexpr int candidatesPerSlice = 24;
/** What a search's gather costs, in slices' worth of sums. */
constexpr int gatherSlices = 5;
} // namespace

//==============================================================================
PresetValues presetValues (int preset, double amount) noexcept
{
    const auto& row = presetTable[(size_t) std::clamp (preset, 0, numPresets - 1)];
    const double a = std::clamp (amount, 0.0, 1.0);
    return { row.pitchSt, morph (row.modulation, a), row.echoMs, morph (row.feedback, a), morph (row.reverb, a), morph (row.howl, a),
             row.trimDb };
}

double tempoSnapEchoMs (double ms, double bpm) noexcept
{
    const double tempo = sanitiseBpm (bpm);
    double result = ms, bestDistance = 0.0;
    bool found = false;
    for (int division = 0; division < 18; ++division)
    {
        const double length = tempoSyncedMs (division, tempo);
        if (length < shortestEcho || length > longestEcho)
            continue;
        const double distance = std::abs (std::log (length / ms));
        if (! found || distance < bestDistance) // a tie keeps the shorter division
        {
            found = true;
            bestDistance = distance;
            result = length;
        }
    }
    return std::clamp (result, shortestEcho, longestEcho);
}

double reverbDecaySeconds (double x) noexcept { return lookUp (decayTable, x); }

shared::ReverbNetworkSettings reverbNetworkSettings (double x) noexcept
{
    const double decay = reverbDecaySeconds (x);
    shared::ReverbNetworkSettings s;
    s.predelayMs = 0.0;
    s.size = 1.4;
    s.lowDecay = 1.05 * decay;
    s.midDecay = decay;
    s.lowCrossoverHz = 500.0;
    s.highCrossoverHz = 3000.0;
    s.highDecay = 0.7 * decay;
    s.tapLevel = 0.5;
    s.earlyLevel = 0.0;
    s.diffuseLevel = 0.3;
    s.lateLevel = 1.0;
    s.dampingHz = 14000.0;
    s.diffusion = 0.8;
    s.modulation = 0.3;
    return s;
}

double reverbWetGain (double x) noexcept { return x <= 0.0 ? 0.0 : std::pow (10.0, lookUp (wetDbTable, x) / 20.0); }

//==============================================================================
void GrainShifter::prepare (double fs)
{
    length = 2 * (int32_t) roundHalfAway (0.011 * fs);
    hopLength = length / 2;
    searchSpan = (int32_t) roundHalfAway (0.005 * fs);
    searchRangeSamples = (int32_t) roundHalfAway (0.01 * fs);
    base = 2.5 * searchSpan + 4.0;
    forecastLead = retryLead = std::max (1, hopLength * 3 / 5);
    ringLength = (size_t) (1.6 * length + base + searchRangeSamples + 16.0);
    input.assign (ringLength + mirroredSamples, 0.0f);
    window.resize ((size_t) length);
    for (int32_t i = 0; i < length; ++i)
    {
        const double s = std::sin (std::numbers::pi * i / length);
        window[(size_t) i] = (float) (s * s);
    }
    const size_t points = (size_t) (searchSpan + 1) / 2;
    straight.assign (ringLength, 0.0);
    squares.assign (ringLength, 0.0);
    correlation.assign ((size_t) searchRangeSamples + 1, 0.0);
    candidateEnergy.assign ((size_t) searchRangeSamples + 1, 0.0);
    reference.assign (points, 0.0);
    offset.assign (points, 0);
    nearHalf.assign (points, 0);
    roundedPoints.assign (points, 0);
    reset();
}

void GrainShifter::reset() noexcept
{
    std::fill (input.begin(), input.end(), 0.0f);
    write = 0;
    hopCount = 0;
    foreseen.pending = false;
    grains[0] = { base, hopLength, true };
    grains[1] = { base, 0, false };
}

int GrainShifter::slotToStart() const noexcept { return slotToStart (grains); }

int GrainShifter::slotToStart (const std::array<Slot, 2>& slots) noexcept
{
    if (slots[0].active && slots[1].active)
        return slots[0].windowIndex > slots[1].windowIndex ? 0 : 1;
    return slots[0].active ? 1 : 0;
}

double GrainShifter::plainStartDelay (double ratio) const noexcept { return std::max (0.0, ratio - 1.0) * length + base; }

double GrainShifter::chooseStartDelay (double ratio) noexcept
{
    foreseen.pending = false;
    const int start = slotToStart();
    const auto& ref = grains[(size_t) (1 - start)];
    if (! ref.active)
        return plainStartDelay (ratio);
    gatherSearch (ref.delay, ratio, write);
    sumSearch (0, searchRangeSamples + 1);
    workInCalls += gatherSlices + (searchRangeSamples + candidatesPerSlice) / candidatesPerSlice;
    return bestCandidate();
}

VANTOR_WITH_FLATTENED_AVX_CLONE GrainShifter::SearchReach GrainShifter::gatherSearchAnyIsa (double refDelay, double ratio, uint64_t writeAt) noexcept
{
    // Every candidate j reads the points i = 0, 2, 4 .. below the search length at round (B + j - i ratio)
    // samples back. Away from a rounding half that is round (B - i ratio) + j: one rounding per point, and
    // candidate j's samples sit j places along a straight copy of the ring, so the sums over the points run
    // for all candidates at once. Each candidate still adds its points in the same order, so every score
    // is the one a plain search computes, bit for bit.
    const auto n = (int64_t) ringLength;
    const auto w = (int64_t) (writeAt % (uint64_t) n);
    auto sampleBack = [&] (int64_t back) {
        int64_t at = (w - back) % n;
        return (double) input[(size_t) (at < 0 ? at + n : at)];
    };

    searchRatio = ratio;
    searchStart = plainStartDelay (ratio);
    const int points = (searchSpan + 1) / 2;
    int64_t nearest = INT64_MAX;
    roundedCount = 0;
    SearchReach reach { INT64_MAX, 0 };
    double energy = 0.0;
    // A point from its two roundings and its flag, in point order.
    auto takePoint = [&] (int p, long back, long k, bool half) {
        reach.nearest = std::min<int64_t> (reach.nearest, back);
        reach.farthest = std::max<int64_t> (reach.farthest, back);
        const double r = sampleBack (back);
        reference[(size_t) p] = r;
        energy += r * r;
        nearHalf[(size_t) p] = half;
        if (half)
            roundedPoints[(size_t) roundedCount++] = p;
        offset[(size_t) p] = (int32_t) k;
        nearest = std::min<int64_t> (nearest, k);
    };
    int point = 0;
    for (PointRoundings four; point + 4 <= points && roundFourPoints (refDelay, searchStart, ratio, point, four); point += 4)
        for (int t = 0; t < 4; ++t)
            takePoint (point + t, four.back[t], four.k[t], four.half[t]);
    for (; point < points; ++point)
    {
        const int i = 2 * point;
        const double x = searchStart - i * ratio;
        const long k = roundAway (x);
        takePoint (point, std::max (1L, roundAway (refDelay - i * ratio)), k, std::abs (x - std::floor (x) - 0.5) < 1.0e-6 || k < 1);
    }
    searchEnergy = energy;
    // straight[m] = the sample m + nearest back from the write position, as far as any candidate reads
    // (one further each way for the points rounded candidate by candidate).
    nearest = std::max<int64_t> (1, nearest - 1);
    int64_t farthest = 0;
    for (int p = 0; p < points; ++p)
        farthest = std::max<int64_t> (farthest, offset[(size_t) p] + searchRangeSamples + 1);
    const int64_t span = std::min<int64_t> (farthest - nearest + 1, (int64_t) straight.size());
    // Walks the ring backwards from nearest, wrapping once at most.
    int64_t from = (w - nearest) % n;
    from = from < 0 ? from + n : from;
    const int64_t firstRun = std::min (span, from + 1);
    copyBackwards (input.data(), (size_t) from, (size_t) firstRun, straight.data(), squares.data());
    if (span > firstRun)
        copyBackwards (input.data(), (size_t) n - 1, (size_t) (span - firstRun), straight.data() + firstRun, squares.data() + firstRun);
    scoredUpTo = 0;
    bestScore = -2.0;
    bestDelay = searchStart;
    for (int p = 0; p < points; ++p)
        offset[(size_t) p] -= (int32_t) nearest;
    searchNearest = nearest;
    reach.nearest = std::min (reach.nearest, nearest);
    reach.farthest = std::max (reach.farthest, nearest + span - 1);
    return reach;
}

GrainShifter::SearchReach GrainShifter::gatherSearch (double refDelay, double ratio, uint64_t writeAt) noexcept
{
    return VANTOR_AVX_CHOSEN (gatherSearchAnyIsa (refDelay, ratio, writeAt));
}

void GrainShifter::sumSearch (int jBegin, int jEnd) noexcept
{
    const SearchPoints search { reference.data(), offset.data(), nearHalf.data(), (searchSpan + 1) / 2, roundedPoints.data(), roundedCount,
                                straight.data(),  squares.data(), searchNearest, searchStart, searchRatio };
    sumCandidates (search, jBegin, jEnd, correlation.data(), candidateEnergy.data());
}

void GrainShifter::scoreUpTo (int end) noexcept
{
    // The candidates in order, as far as their sums are done: scoring a search in pieces picks what
    // scoring it whole picks.
    const double* c = correlation.data();
    const double* q = candidateEnergy.data();
    double best = bestScore, chosen = bestDelay;
    for (int j = scoredUpTo; j < end; ++j)
    {
        const double score = c[j] / std::sqrt (q[j] * searchEnergy + 1.0e-18);
        if (score > best + 1.0e-9)
        {
            best = score;
            chosen = searchStart + j;
        }
    }
    bestScore = best;
    bestDelay = chosen;
    scoredUpTo = std::max (scoredUpTo, end);
}

double GrainShifter::bestCandidate() noexcept
{
    scoreUpTo (searchRangeSamples + 1);
    return bestDelay;
}

void GrainShifter::foresee (std::span<const double> ratios) noexcept
{
    foreseen.pending = false;
    const auto calls = (int32_t) ratios.size();
    if (calls < 1 || calls != callsToGrainStart())
        return;
    // The running grains as the start will find them: each call before it ages them (a grain ends once
    // its window is through) and moves their delays; only the one still playing then, the reference,
    // needs its delay moved call by call.
    auto slots = grains;
    for (auto& grain : slots)
        if (grain.active)
        {
            grain.active = grain.windowIndex + (calls - 1) < length;
            grain.windowIndex = grain.active ? grain.windowIndex + (calls - 1) : length;
        }
    const int start = slotToStart (slots);
    auto& ref = slots[(size_t) (1 - start)];
    if (! ref.active)
        return;
    for (int32_t k = 0; k + 1 < calls; ++k)
        ref.delay = std::max (2.0, ref.delay + 1.0 - ratios[(size_t) k]);
    const double ratio = ratios.back();
    // Everything the search reads must be written by now and stay unwritten until the start: at least
    // `calls` samples back then, and inside the ring.
    const auto reach = gatherSearch (ref.delay, ratio, write + (uint64_t) (calls - 1));
    workInCalls += gatherSlices;
    if (reach.nearest < calls || reach.farthest >= (int64_t) ringLength)
        return;
    // Left to the owner, the sums need no count of the calls left.
    foreseen = { true, start, ref.delay, ratio, calls - 1, slicedByOwner ? 0 : calls - 1, 0, 0 };
    foreseen.nextSliceCall = firstCallPastSlices();
}

int GrainShifter::slicesLeft() const noexcept
{
    const int slices = (searchRangeSamples + candidatesPerSlice) / candidatesPerSlice;
    return foreseen.pending ? slices - foreseen.slicesDone : 0;
}

int32_t GrainShifter::firstCallPastSlices() const noexcept
{
    // The target below passes slicesDone once slices x done >= (slicesDone + 1) x callsAhead.
    const int slices = (searchRangeSamples + candidatesPerSlice) / candidatesPerSlice;
    if (slicedByOwner || foreseen.slicesDone >= slices)
        return INT32_MAX;
    return (int32_t) (((int64_t) (foreseen.slicesDone + 1) * foreseen.callsAhead + slices - 1) / slices);
}

void GrainShifter::sumForeseenSlice() noexcept
{
    // Slices spread evenly over the calls before the start, so no one block takes the whole search.
    const int slices = (searchRangeSamples + candidatesPerSlice) / candidatesPerSlice;
    const int done = foreseen.callsAhead - foreseen.callsLeft;
    const int target = (int) ((int64_t) slices * done / foreseen.callsAhead);
    const int candidates = searchRangeSamples + 1;
    if (target > foreseen.slicesDone)
    {
        sumSearch (foreseen.slicesDone * candidatesPerSlice, std::min (candidates, target * candidatesPerSlice));
        scoreUpTo (std::min (candidates, target * candidatesPerSlice));
        foreseen.slicesDone = target;
    }
    foreseen.nextSliceCall = firstCallPastSlices();
}

void GrainShifter::sumSlicesAhead (int count) noexcept
{
    if (! foreseen.pending)
        return;
    const int slices = (searchRangeSamples + candidatesPerSlice) / candidatesPerSlice;
    const int target = std::min (slices, foreseen.slicesDone + count);
    if (target > foreseen.slicesDone)
    {
        sumSearch (foreseen.slicesDone * candidatesPerSlice, std::min (searchRangeSamples + 1, target * candidatesPerSlice));
        scoreUpTo (std::min (searchRangeSamples + 1, target * candidatesPerSlice));
        foreseen.slicesDone = target;
        foreseen.nextSliceCall = firstCallPastSlices();
    }
}

void GrainShifter::startGrain (double ratio) noexcept
{
    const int start = slotToStart();
    const auto& ref = grains[(size_t) (1 - start)];
    double delay = 0.0;
    if (foreseen.pending && ref.active && foreseen.slot == start && foreseen.refDelay == ref.delay && foreseen.ratio == ratio)
    {
        // Foreseen rightly: the search's inputs are the ones it was gathered with.
        const int candidates = searchRangeSamples + 1;
        sumSearch (std::min (candidates, foreseen.slicesDone * candidatesPerSlice), candidates);
        workInCalls += slicesLeft();
        foreseen.pending = false;
        delay = bestCandidate();
    }
    else
        delay = chooseStartDelay (ratio);
    grains[(size_t) start] = { delay, 0, true };
}

double GrainShifter::process (double x, double ratio) noexcept { return step (x, ratio); }

inline double GrainShifter::readBothGrains (double ratio) noexcept
{
    // step's loop over the grains for both playing, lane k doing grain k's operations: readMirroredRing's
    // position and fraction (the positions lie far inside 32 bits, so the packed truncation gives the
    // 64-bit one's values), its points, the window, the sum in slot order and the delays' steps.
    const size_t n = ringLength;
    const float* ring = input.data();
    const Two delay { grains[0].delay, grains[1].delay };
    const Two d = delay > 2.0 ? delay : Two { 2.0, 2.0 };
    const Two position = ((double) (int64_t) write - d) + (double) (int64_t) n;
    const __m128i whole = _mm_cvttpd_epi32 ((__m128d) position);
    const Two fraction = position - (Two) _mm_cvtepi32_pd (whole);
    const auto wholeIndex = std::array<int32_t, 2> { _mm_cvtsi128_si32 (whole), _mm_cvtsi128_si32 (_mm_shuffle_epi32 (whole, 1)) };
    Two ym1, y0, y1, y2;
    for (size_t k = 0; k < 2; ++k)
    {
        const auto w = (size_t) wholeIndex[k];
        const size_t i = w < n ? w : w - n;
        const float* at = ring + i;
        ym1[k] = i == 0 ? ring[n - 1] : at[-1];
        y0[k] = at[0];
        y1[k] = at[1];
        y2[k] = at[2];
    }
    const Two shaped { window[(size_t) grains[0].windowIndex], window[(size_t) grains[1].windowIndex] };
    const Two read = catmullRomTwo (ym1, y0, y1, y2, fraction) * shaped;
    const Two moved = delay + 1.0 - ratio;
    const Two next = moved > 2.0 ? moved : Two { 2.0, 2.0 };
    for (size_t k = 0; k < 2; ++k)
    {
        auto& grain = grains[k];
        grain.delay = next[k];
        if (++grain.windowIndex >= length)
            grain.active = false;
    }
    return 0.0 + read[0] + read[1];
}

inline double GrainShifter::step (double x, double ratio) noexcept
{
    const size_t n = ringLength;
    input[(size_t) write] = (float) x;
    if (write < mirroredSamples)
        input[n + (size_t) write] = (float) x;
    if (hopCount == 0)
        startGrain (ratio);
    else if (foreseen.callsLeft > 0 && foreseen.pending)
    {
        // Only the calls on which the next slice falls due leave the sample loop.
        --foreseen.callsLeft;
        if (foreseen.callsAhead - foreseen.callsLeft >= foreseen.nextSliceCall)
            sumForeseenSlice();
    }
    hopCount = hopCount + 1 == hopLength ? 0 : hopCount + 1;

    double sum = 0.0;
    if (grains[0].active && grains[1].active)
    {
        sum = readBothGrains (ratio);
        write = write + 1 == n ? 0 : write + 1;
        return sum;
    }
    for (auto& grain : grains)
    {
        if (! grain.active)
            continue;
        const double d = std::max (2.0, grain.delay);
        sum += readMirroredRing (input.data(), n, write, d) * window[(size_t) grain.windowIndex];
        grain.delay = std::max (2.0, grain.delay + 1.0 - ratio);
        if (++grain.windowIndex >= length)
            grain.active = false;
    }
    write = write + 1 == n ? 0 : write + 1;
    return sum;
}

//==============================================================================
void MarkedVoices::prepare (double fs)
{
    sampleRate = fs;
    pitchTracker.prepare (fs);
    const auto pairs = (size_t) std::ceil (8.0 * fs / 65.0) + 8;
    input.assign (pairs, { 0.0f, 0.0f });
    output.assign (pairs, { 0.0f, 0.0f });
    for (size_t i = 0; i < hann.size(); ++i)
        hann[i] = (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) i / 1024.0));
    reset();
}

void MarkedVoices::reset() noexcept
{
    pitchTracker.reset();
    std::fill (input.begin(), input.end(), std::array<float, 2> { 0.0f, 0.0f });
    std::fill (output.begin(), output.end(), std::array<float, 2> { 0.0f, 0.0f });
    count = 0;
    nextAnalysis = 0.0;
    nextSynthesis = { 0.0, 0.0 };
    hasMark = false;
    mark = 0;
}

std::pair<float, float> MarkedVoices::process (float left, float right, double lowerRatio, double upperRatio, double lowerGain,
                                               double upperGain) noexcept
{
    return step (left, right, lowerRatio, upperRatio, lowerGain, upperGain);
}

inline std::pair<float, float> MarkedVoices::step (float left, float right, double lowerRatio, double upperRatio, double lowerGain,
                                                   double upperGain) noexcept
{
    const size_t length = input.size();
    const size_t k = (size_t) (count % length);
    input[k] = { left, right };
    pitchTracker.push ((left + right) * 0.5);
    const double now = (double) count;

    if (pitchTracker.voiced())
    {
        double g = pitchTracker.periodSamples();
        if (g < sampleRate / 650.0)
            g *= 2.0;
        if (now >= nextAnalysis)
        {
            const auto end = (int64_t) count - (int64_t) std::ceil (g);
            const auto begin = end - roundHalfAway (g);
            if (begin > (int64_t) g + 2)
            {
                // The mark is the largest signed sum, not the largest magnitude: on a waveform whose two
                // peaks are nearly equal a magnitude mark flips half a period between analyses, and
                // grains laid on flipping marks cancel the tone.
                float best = 0.0f;
                for (int64_t t = begin; t < end; ++t)
                {
                    const auto& pair = input[(size_t) ((uint64_t) t % length)];
                    const float sum = pair[0] + pair[1];
                    if (t == begin || sum > best)
                    {
                        best = sum;
                        mark = t;
                    }
                }
                hasMark = true;
            }
            nextAnalysis = std::max (now - 1.0, nextAnalysis) + g;
        }
        if (hasMark)
        {
            const std::array<double, 2> ratios { lowerRatio, upperRatio };
            const std::array<double, 2> gains { lowerGain, upperGain };
            for (size_t v = 0; v < 2; ++v)
            {
                if (nextSynthesis[v] > now)
                    continue;
                const double f = std::clamp (now - nextSynthesis[v], 0.0, 1.0);
                if (gains[v] > 0.0)
                    addGrain (g, f, (float) (gains[v] / std::max (ratios[v], 1.0)));
                nextSynthesis[v] = now - f + g / ratios[v];
            }
        }
    }
    else
    {
        hasMark = false;
        nextAnalysis = now;
        nextSynthesis = { now, now };
    }

    ++count;
    const auto result = output[k];
    output[k] = { 0.0f, 0.0f };
    return { result[0], result[1] };
}

void MarkedVoices::addGrain (double g, double f, float gain) noexcept
{
    const size_t length = input.size();
    const auto n = (int64_t) std::ceil (2.0 * g - f);
    const double start = (double) mark - g + f;
    const double whole = std::floor (start);
    const auto i0 = (int64_t) whole;
    const double r = start - whole;
    const double toTable = 1024.0 / (2.0 * g);
    for (int64_t i = 0; i < n; ++i)
    {
        const auto& a = input[(size_t) ((uint64_t) (i0 + i) % length)];
        const auto& b = input[(size_t) ((uint64_t) (i0 + i + 1) % length)];
        const float w = gain * hann[(size_t) ((double) (i + f) * toTable)];
        auto& out = output[(size_t) ((count + (uint64_t) i) % length)];
        for (size_t c = 0; c < 2; ++c)
            out[c] += (float) ((a[c] + (b[c] - a[c]) * r) * w);
    }
}

//==============================================================================
PresetValues Engine::resolvedPreset (const Settings& s) const noexcept
{
    auto r = presetValues (s.preset, s.umbraxAmount);
    if (s.tempoTiming)
        r.echoMs = tempoSnapEchoMs (r.echoMs, tempo);
    return r;
}

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;
    const double fs = sampleRate;
    nether.prepare (fs);
    marked.prepare (fs);
    lowerShifter.prepare (fs);
    upperShifter.prepare (fs);
    // The voices share their hop: the upper one foresees an eighth of a hop later, so the two gathers
    // and their first slices fall in different blocks.
    upperShifter.setForecastCalls (upperShifter.forecastCalls() - upperShifter.hop() / 8);
    upperShifter.setRetryCalls (upperShifter.forecastCalls());
    lowerUsualLead = lowerShifter.forecastCalls();
    upperUsualLead = upperShifter.forecastCalls();
    for (auto* shifter : { &nether, &lowerShifter, &upperShifter })
        shifter->setSlicedByOwner (true);
    forecastRatios.assign ((size_t) nether.hop() + 1, 0.0);
    netherRatios.assign (3 * (size_t) nether.hop() + 2, 0.0); // a bank of three hops ahead, and room for four more
    netherPhasesA.assign (netherRatios.size(), 0.0);
    netherPhasesB.assign (netherRatios.size(), 0.0);
    netherForecast.assign ((size_t) nether.hop() + 1, 0.0);
    netherRatiosAhead = 0;
    const int voiceLength = (int) roundHalfAway (0.02 * fs);
    for (auto* ramp : { &formantRamp, &modelRamp, &lowerRatio, &upperRatio, &lowerLevel, &upperLevel, &widthRamp })
        ramp->setLength (voiceLength);
    echoLength = (size_t) (1.34 * fs) + 8;
    echoLine.assign (echoLength + echoMirrored, 0.0f);
    network.prepare (fs);
    for (auto* ramp : { &pitchRamp, &modulationRamp, &feedbackRamp, &reverbRamp, &howlRamp, &trimRamp })
        ramp->setLength ((int) roundHalfAway (0.1 * fs));
    echoRamp.setLength ((int) roundHalfAway (0.25 * fs));
    echoRamp.reset (300.0f);
    setFrameRampLengths (0.03);
    phaseStepA = 0.48 / fs;
    phaseStepB = 7.0 / fs;
    attackCoefficient = 1.0 - std::exp (-1.0 / (howlAttackSeconds * fs));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (howlReleaseSeconds * fs));
    startFromDefaults();
    return true;
}

void Engine::voiceTargets (const Settings& s, bool snap) noexcept
{
    formantRamp.retarget (s.preserveFormants ? 1.0f : 0.0f);
    modelRamp.retarget (s.fiendModel ? 1.0f : 0.0f);
    lowerRatio.retarget ((float) std::exp2 (s.lowerPitchSt / 12.0));
    upperRatio.retarget ((float) std::exp2 (s.upperPitchSt / 12.0));
    lowerLevel.retarget (std::min (1.0f, 2.0f * (1.0f - s.umbraxAmount)) * s.lowerLevel);
    upperLevel.retarget (std::min (1.0f, 2.0f * s.umbraxAmount) * s.upperLevel);
    widthRamp.retarget (s.voiceWidth);
    if (snap)
        for (auto* ramp : { &formantRamp, &modelRamp, &lowerRatio, &upperRatio, &lowerLevel, &upperLevel, &widthRamp })
            ramp->snap();
}

bool Engine::modulationMoved (const dsp::LinearRamp& modulation, const dsp::LinearRamp& pitch) const noexcept
{
    return ! sameRamp (modulation, modulationRamp) || ! sameRamp (pitch, pitchRamp);
}

void Engine::updateCoefficients (const Settings& next)
{
    const auto modulationBefore = modulationRamp, pitchBefore = pitchRamp;
    voiceTargets (next, false);
    const auto r = resolvedPreset (next);

    tail = 0.25;
    if (! next.fiendModel && ! next.bypass && next.mix > 0.0f)
    {
        const double f = r.feedback * 0.955;
        const double echo = f > 0.0 ? std::ceil (std::log (1.0e-6) / std::log (f)) * r.echoMs * 0.001 : 0.0;
        const double reverb = r.reverb > 0.0 ? 2.0 * 1.05 * reverbDecaySeconds (r.reverb) : 0.0;
        const double howl = r.howl > 0.0 ? howlReleaseSeconds * std::log (1.0e6) : 0.0;
        tail = 0.25 + echo + std::max (reverb, howl);
    }

    pitchRamp.retarget ((float) r.pitchSt);
    modulationRamp.retarget ((float) r.modulation);
    feedbackRamp.retarget ((float) r.feedback);
    reverbRamp.retarget ((float) r.reverb);
    howlRamp.retarget ((float) r.howl);
    trimRamp.retarget (std::exp (0.115129255f * (float) r.trimDb));
    echoRamp.retarget ((float) r.echoMs);
    retargetMix (next.mix);
    retargetBypass (next.bypass);
    // The ratios worked out ahead stay right while the modulation and pitch ramps are as they were.
    if (modulationMoved (modulationBefore, pitchBefore))
        netherRatiosAhead = 0, netherForecastDue = true;
}

void Engine::snapSmoothing()
{
    const auto modulationBefore = modulationRamp, pitchBefore = pitchRamp;
    voiceTargets (settings, true);
    for (auto* ramp : { &pitchRamp, &modulationRamp, &feedbackRamp, &reverbRamp, &howlRamp, &trimRamp, &echoRamp })
        ramp->snap();
    if (modulationMoved (modulationBefore, pitchBefore))
        netherRatiosAhead = 0, netherForecastDue = true;
    const double reverb = resolvedPreset (settings).reverb;
    reverbGiven = reverb;
    network.configure (reverbNetworkSettings (reverb));
    wetGain = reverbWetGain (reverb) * 0.55;
    wetGainFrom = std::numeric_limits<double>::quiet_NaN(); // not from a ramp's value
}

void Engine::resetState()
{
    nether.reset();
    lowerShifter.reset();
    upperShifter.reset();
    marked.reset();
    std::fill (echoLine.begin(), echoLine.end(), 0.0f);
    echoWrite = 0;
    network.reset();
    howlFilter.reset();
    phaseA = phaseB = wobblePhase = envelope = 0.0;
    netherRatiosAhead = 0;
    netherPhasesBehind = false;
    netherForecastDue = true;
    for (auto& idle : idleForecasts)
        idle.tried = false;
    noiseState = howlSeed;
    sampleCounter = 0;
    resetRest();
    snapAll();
    inputPeak = outputPeak = 0.0f;
}

void Engine::setTempo (double bpm, bool resync)
{
    const double sane = sanitiseBpm (bpm);
    if (sane != tempo)
    {
        tempo = sane;
        if (prepared && settings.tempoTiming)
            updateCoefficients (settings);
    }
    if (resync && prepared)
        echoRamp.reset ((float) resolvedPreset (settings).echoMs);
}

inline std::pair<double, double> Engine::stepNetherModulation (dsp::LinearRamp& modulation, dsp::LinearRamp& pitch, double& a,
                                                        double& b) const noexcept
{
    const double depth = modulation.advance();
    const double semitones = pitch.advance();
    a = wrapUnit (a + phaseStepA);
    b = wrapUnit (b + phaseStepB);
    return { depth, semitones };
}

inline double Engine::netherRatio (dsp::LinearRamp& modulation, dsp::LinearRamp& pitch, double& a, double& b) const noexcept
{
    const auto [depth, semitones] = stepNetherModulation (modulation, pitch, a, b);
    // the phases are in turns: their sines by the polynomial (absolute error below 1e-15), both at once
    const auto [sinB, sinA] = sinOfTurnsPair (b, a);
    const double wobble = 0.42 * sinB + 2.7 * sinA;
    return std::exp2 ((semitones + wobble * depth) / 12.0);
}

void Engine::foreseeVoices() noexcept
{
    // The two voices share their hop, so both are foreseen in turn, each from a copy of its ratio ramp
    // (taken only when its forecast is due).
    auto foreseeVoice = [this] (GrainShifter& shifter, const dsp::LinearRamp& ramp) {
        if (! shifter.wantsForecast())
            return;
        auto copy = ramp;
        const auto calls = (size_t) shifter.callsToGrainStart();
        for (size_t k = 0; k < calls; ++k)
            forecastRatios[k] = copy.advance();
        shifter.foresee ({ forecastRatios.data(), calls });
    };
    foreseeVoice (lowerShifter, lowerRatio);
    foreseeVoice (upperShifter, upperRatio);
}



namespace
{
/** The earliest call before a start at which a voice shifter at a steady ratio can foresee it: its search
    then reads nothing nearer than the reference grain's delay and the plain start delay (at least the base
    delay, and for a ratio above 1 the grain's outrun over a hop more) less the points' reach, less a
    margin. */
int32_t steadyForecastCalls (const GrainShifter& shifter, double ratio) noexcept
{
    const double reach = 2.0 * ((shifter.searchLength() + 1) / 2 - 1) * ratio;
    const double outrun = ratio > 1.0 ? (ratio - 1.0) * shifter.hop() : 0.0;
    return (int32_t) std::floor (outrun + shifter.baseDelay() - reach) - 10;
}
} // namespace

void Engine::voiceForecastLeads() noexcept
{
    // A voice at a steady ratio foresees its next start as early as its search allows (within a hop, the
    // lower an eighth of a hop after the upper, so their gathers fall in different blocks), which spreads
    // the search over more blocks; a moving ratio keeps the usual lead, which is also where a forecast that
    // found its search reaching too near is tried again.
    const int32_t hop = upperShifter.hop();
    auto lead = [] (const GrainShifter& shifter, const dsp::LinearRamp& ramp, int32_t usual, int32_t longest) {
        return ramp.remaining == 0 ? std::max (usual, std::min (longest, steadyForecastCalls (shifter, ramp.value))) : usual;
    };
    upperShifter.setForecastCalls (lead (upperShifter, upperRatio, upperUsualLead, hop));
    lowerShifter.setForecastCalls (lead (lowerShifter, lowerRatio, lowerUsualLead, hop - hop / 8));
}

void Engine::warmIdleVoices (bool ranAny, bool ranLast) noexcept
{
    // A voice shifter the block left idle keeps its state until it plays again, and its ratios will be its
    // ramp's next values, known while the ramp rests: its next grain start's search is foreseen now (one
    // voice a block) and summed a few slices a block, so resuming does not search in one block.
    const std::array<std::pair<GrainShifter*, const dsp::LinearRamp*>, 2> voices { { { &lowerShifter, &lowerRatio }, { &upperShifter, &upperRatio } } };
    bool gathered = false;
    for (size_t v = 0; v < voices.size(); ++v)
    {
        auto& shifter = *voices[v].first;
        const auto& ramp = *voices[v].second;
        auto& idle = idleForecasts[v];
        if (ranAny)
            idle.tried = false; // its state has moved on since
        if (ranLast)
            continue;
        const bool stale = idle.tried && ! sameRamp (idle.ramp, ramp);
        const bool wanted = stale || (! idle.tried && ! shifter.forecastPending());
        if (wanted && ! gathered && ramp.remaining == 0)
        {
            idle = { ramp, true };
            gathered = true;
            const auto calls = (size_t) shifter.callsToGrainStart();
            // At the usual lead: one made earlier would sum slices all the while the voice is idle.
            if (calls <= (size_t) (v == 0 ? lowerUsualLead : upperUsualLead))
            {
                auto copy = ramp;
                for (size_t k = 0; k < calls; ++k)
                    forecastRatios[k] = copy.advance();
                shifter.foresee ({ forecastRatios.data(), calls });
            }
        }
        else if (! stale)
            shifter.sumSlicesAhead (idleSlicesPerBlock);
    }
}

void Engine::paceSearches (int blockLength, bool chainLive, bool voicesLive) noexcept
{
    // Each shifter's foreseen sums would otherwise spread over its own calls up to its start, and with
    // the chain's and both voices' searches in flight at once (a model crossfade) their slices pile into
    // the same blocks. Shared out here instead, earliest start first, at the steadiest rate per block
    // that still has every search summed by its start, the start's own block taking its share as the sums
    // left to the start. What the block's calls did already (gathers, sums left to a start) is shared out
    // with the rest and counts against this block's part.
    std::array<GrainShifter*, 3> live {};
    size_t count = 0;
    // The ratios a retarget had caught up count too (about eleven fours cost a slice).
    int inCalls = (std::exchange (netherCaughtUp, 0) + 5) / 11, playing = 0;
    for (auto* shifter : { &nether, &upperShifter, &lowerShifter })
    {
        inCalls += shifter->takeWorkInCalls();
        const bool plays = shifter == &nether ? chainLive : voicesLive;
        playing += plays ? 1 : 0;
        if (plays && shifter->slicesLeft() > 0)
        {
            // In order of their starts (three at most).
            size_t at = count++;
            for (; at > 0 && live[at - 1]->callsToGrainStart() > shifter->callsToGrainStart(); --at)
                live[at] = live[at - 1];
            live[at] = shifter;
        }
    }
    const int length = std::max (1, blockLength);
    // At least the long-run rate of the shifters playing (a search and its gather a hop each), so work
    // in hand is done before the next searches come.
    const int perSearch = (nether.searchRange() + candidatesPerSlice) / candidatesPerSlice + gatherSlices;
    int steady = (int) (((int64_t) playing * perSearch * length + nether.hop() - 1) / nether.hop()), due = 0;
    for (size_t k = 0; k < count; ++k)
    {
        due += live[k]->slicesLeft();
        const int blocks = (live[k]->callsToGrainStart() + length - 1) / length + 1;
        steady = std::max (steady, (due + inCalls + blocks - 1) / blocks);
    }
    int budget = steady - inCalls;
    for (size_t k = 0; k < count && budget > 0; ++k)
    {
        const int take = std::min (budget, live[k]->slicesLeft());
        live[k]->sumSlicesAhead (take);
        budget -= take;
    }
}

// netherTick's stages, each inlined back into it.

/** Four more ratios worked out ahead at once, from the copy of the modulation state that runs ahead: the
    state steps sample by sample as netherRatio steps it, the sines and the exponents of the four run lane
    by lane (sinOfUnitTurnsFour), then exp2 of each. The phases after each step are kept beside the ratio,
    so the real state takes them up instead of stepping its own. */
[[gnu::always_inline]] inline void Engine::workFourNetherRatiosAhead (size_t ring) noexcept
{
    Four depth, semitones, turnsA, turnsB;
    for (int k = 0; k < 4; ++k)
    {
        depth[k] = aheadModulation.advance();
        semitones[k] = aheadPitch.advance();
        aheadA = wrapUnit (aheadA + phaseStepA);
        aheadB = wrapUnit (aheadB + phaseStepB);
        turnsA[k] = aheadA;
        turnsB[k] = aheadB;
    }
    Four sinA, sinB;
    sinOfUnitTurnsFour (turnsA, sinA);
    sinOfUnitTurnsFour (turnsB, sinB);
    const Four wobble = 0.42 * sinB + 2.7 * sinA;
    const Four exponent = (semitones + wobble * depth) / 12.0;
    size_t slot = netherRatiosRead + netherRatiosAhead;
    slot = slot >= ring ? slot - ring : slot;
    if (slot + 4 <= ring)
    {
        for (int k = 0; k < 4; ++k)
            netherRatios[slot + (size_t) k] = std::exp2 (exponent[k]);
        std::memcpy (netherPhasesA.data() + slot, &turnsA, sizeof turnsA);
        std::memcpy (netherPhasesB.data() + slot, &turnsB, sizeof turnsB);
    }
    else
        for (int k = 0; k < 4; ++k, ++slot)
        {
            slot = slot >= ring ? slot - ring : slot;
            netherRatios[slot] = std::exp2 (exponent[k]);
            netherPhasesA[slot] = turnsA[k];
            netherPhasesB[slot] = turnsB[k];
        }
    netherRatiosAhead += 4;
}

/** The real modulation phases taken up from the ratio last taken from the ring, once calls took ratios
    worked out ahead. */
[[gnu::always_inline]] inline void Engine::takeUpNetherPhases() noexcept
{
    if (! netherPhasesBehind)
        return;
    netherPhasesBehind = false;
    const size_t last = netherRatiosRead == 0 ? netherRatios.size() - 1 : netherRatiosRead - 1;
    phaseA = netherPhasesA[last];
    phaseB = netherPhasesB[last];
}

/** Modulation: the ratio of this call, worked out ahead while nothing retargeted or reset the modulation
    (then the real ramps only step and the real phases are taken up later), else now, the copy ahead
    starting again from here; then, on every other call, four more ratios ahead while the lead is short
    of its bank (two a call, as fast as the forecast wants them; about every fourth call once it is full).
    The bank is three hops while the model rests and one while it crossfades, so a crossfade, where both
    models play, draws on the ratios worked out before it instead of working more. */
template <bool held>
[[gnu::always_inline]] inline double Engine::nextNetherRatio (size_t ring) noexcept
{
    double ratio = 0.0;
    if (netherRatiosAhead > 0)
    {
        if (! held) // held, they rest on their targets
        {
            modulationRamp.advance();
            pitchRamp.advance();
        }
        netherPhasesBehind = true;
        ratio = netherRatios[netherRatiosRead];
        netherRatiosRead = netherRatiosRead + 1 < ring ? netherRatiosRead + 1 : 0;
        --netherRatiosAhead;
    }
    else
    {
        takeUpNetherPhases();
        ratio = netherRatio (modulationRamp, pitchRamp, phaseA, phaseB);
        aheadModulation = modulationRamp;
        aheadPitch = pitchRamp;
        aheadA = phaseA;
        aheadB = phaseB;
        netherRatiosRead = 0;
        netherCatchingUp = true;
    }
    netherWorkCall = ! netherWorkCall;
    if (netherWorkCall)
    {
        const size_t bank = modelRamp.remaining > 0 ? (size_t) nether.hop() : ring - 2;
        if (netherRatiosAhead + 4 <= bank)
            workFourNetherRatiosAhead (ring);
    }
    else if (netherCatchingUp) [[unlikely]]
    {
        // After a retarget the next start's forecast waits for the ratios up to it: those are caught up
        // six a call, so the forecast comes early enough to spread its search thin (the ratios cost far less).
        const auto lead = (size_t) nether.hop();
        netherCatchingUp = netherForecastDue && netherRatiosAhead + 8 < (size_t) nether.callsToGrainStart();
        for (int k = 0; k < 2 && netherCatchingUp && netherRatiosAhead + 4 <= lead; ++k, ++netherCaughtUp)
            workFourNetherRatiosAhead (ring);
    }
    return ratio;
}

/** Shifter: the grain shifter's output, and its next start foreseen once the ratios of its calls up to
    there are worked out: at the usual lead, or after a retarget (which drops those ratios and any forecast
    made with them) as soon as the ratios worked ahead reach the start again, never all at once. */
[[gnu::always_inline]] inline double Engine::shiftNether (double x, double ratio) noexcept
{
    const double shifted = nether.step (x, ratio);
    const auto calls = (size_t) nether.callsToGrainStart();
    if (calls > (size_t) nether.forecastCalls())
        netherForecastDue = true;
    else if (netherForecastDue && netherRatiosAhead >= calls)
    {
        netherForecastDue = false;
        const size_t ring = netherRatios.size();
        const size_t first = std::min (calls, ring - netherRatiosRead);
        std::copy_n (netherRatios.begin() + (std::ptrdiff_t) netherRatiosRead, first, netherForecast.begin());
        std::copy_n (netherRatios.begin(), calls - first, netherForecast.begin() + (std::ptrdiff_t) first);
        nether.foresee ({ netherForecast.data(), calls });
    }
    return shifted;
}

/** The echo's delay in samples at the echo ramp's value. */
[[gnu::always_inline]] inline double Engine::echoDelay (float echoMs, double fs) const noexcept
{
    return std::clamp ((double) echoMs * 0.001 * fs, 4.0, (double) echoLength - 4.0);
}

/** Echo: the shifted signal plus the line's feedback, written to the line and returned. */
template <bool held>
[[gnu::always_inline]] inline double Engine::runEcho (double shifted, double fs, const Held& h) noexcept
{
    const size_t lineLength = echoLength;
    const double delay = held ? h.echoDelay : echoDelay (echoRamp.advance(), fs);
    const double feedback = held ? h.feedback : (double) feedbackRamp.advance();
    const double echoed = readMirroredRing (echoLine.data(), lineLength, echoWrite, delay);
    const double g = feedback * 0.955 * echoed + shifted;
    echoLine[(size_t) echoWrite] = (float) g;
    if (echoWrite < echoMirrored)
        echoLine[lineLength + (size_t) echoWrite] = (float) g;
    echoWrite = (echoWrite + 1) % lineLength;
    return g;
}

/** Reverb: the network on the echo's output, reconfigured every 64 samples while its amount moves. */
template <bool held>
[[gnu::always_inline]] inline double Engine::runReverb (double g, const Held& h) noexcept
{
    const double reverbAmount = held ? h.reverb : (double) reverbRamp.advance();
    // Every 64th sample the network is reconfigured if its amount moved, and the wet gain is worked out
    // again after it (kept while the amount it came from is the same).
    const bool due = sampleCounter++ % 64 == 0;
    if (due && std::abs (reverbAmount - reverbGiven) > 1.0e-4)
    {
        network.configure (reverbNetworkSettings (reverbAmount));
        reverbGiven = reverbAmount;
    }
    double rl = 0.0, rr = 0.0;
    network.process (g, g, rl, rr);
    if (due && reverbAmount != wetGainFrom)
    {
        wetGain = reverbWetGain (reverbAmount) * 0.55;
        wetGainFrom = reverbAmount;
    }
    return (rl + rr) * wetGain * 0.5;
}

/** The howl's free-running part, one sample: the noise, the wobble and the band-pass retuned every 32
    samples; its band output. The skip through silence runs it too, since noise drives the band-pass. */
[[gnu::always_inline]] inline double Engine::stepHowlBand (double fs) noexcept
{
    dsp::xorshift32 (noiseState);
    wobblePhase += 2.0 * std::numbers::pi * 0.13 / fs;
    if (wobblePhase > 2.0 * std::numbers::pi)
        wobblePhase -= 2.0 * std::numbers::pi;
    if (sampleCounter % 32 == 0)
        howlFilter.setCutoff ((1.0 + 0.05 * std::sin (wobblePhase)) * 830.0, 6.0, fs);
    const auto noise = (float) ((double) noiseState * (1.0 / 2147483648.0) - 1.0);
    return howlFilter.step (noise).band;
}

/** Howl: band-passed noise around a slowly wobbling centre, following the echo's envelope. */
template <bool held>
[[gnu::always_inline]] inline double Engine::runHowl (double g, double fs, const Held& h) noexcept
{
    const double level = std::abs (g);
    envelope += (level - envelope) * (level > envelope ? attackCoefficient : releaseCoefficient);
    const double band = stepHowlBand (fs);
    return (held ? h.howl : (double) howlRamp.advance()) * 1.64 * envelope * band;
}

template <bool held>
[[gnu::always_inline]] inline double Engine::netherTick (double x, const Held& h) noexcept
{
    const double fs = sampleRate;
    const size_t ring = netherRatios.size();
    const double shifted = shiftNether (x, nextNetherRatio<held> (ring));
    const double g = runEcho<held> (shifted, fs, h);
    const double reverbed = runReverb<held> (g, h);
    const double howled = runHowl<held> (g, fs, h);
    return (held ? h.trim : (double) trimRamp.advance()) * (reverbed + g + howled);
}

bool Engine::rampsHeld() const noexcept
{
    for (const auto* ramp : { &pitchRamp, &modulationRamp, &feedbackRamp, &reverbRamp, &howlRamp, &trimRamp, &echoRamp, &modelRamp })
        if (ramp->remaining != 0)
            return false;
    return mixRamp.remaining == 0 && bypassRamp.remaining == 0;
}

bool Engine::voiceRampsHeld() const noexcept
{
    for (const auto* ramp : { &lowerRatio, &upperRatio, &lowerLevel, &upperLevel, &formantRamp, &widthRamp, &mixRamp, &bypassRamp })
        if (ramp->remaining != 0)
            return false;
    return true;
}

/** The voices' share of a sample: mid and side added to, and whether the voice shifters ran; voices held,
    their ramps rest on the values in h. */
template <bool voicesHeld>
[[gnu::always_inline]] inline bool Engine::voicesTick (float left, float right, double x, double model, double& mid, double& side,
                                                     const Held& h) noexcept
{
    bool ran = false;
    const double lr = voicesHeld ? h.lowerRatio : lowerRatio.advance(), ur = voicesHeld ? h.upperRatio : upperRatio.advance();
    const double ll = voicesHeld ? h.lowerLevel : lowerLevel.advance(), ul = voicesHeld ? h.upperLevel : upperLevel.advance();
    const double preserve = voicesHeld ? h.preserve : formantRamp.advance();
    const double width = voicesHeld ? h.width : widthRamp.advance();
    if (preserve < 1.0)
    {
        const double lo = lowerShifter.step (x, lr) * ll;
        const double up = upperShifter.step (x, ur) * ul;
        if (lowerShifter.wantsForecast() || upperShifter.wantsForecast())
            foreseeVoices();
        ran = true;
        const double q = (1.0 - preserve) * 0.7 * model;
        mid += (lo + up) * q;
        side = 0.5 * q * width * (lo - up);
    }
    if (preserve > 0.0)
    {
        const auto [l, r] = marked.step (left, right, lr, ur, ll, ul);
        const double share = 0.5 * model * preserve;
        mid += (l + r) * share;
        side += (l - r) * share * width;
    }
    return ran;
}

/** processAnyIsa's sample loop; held, the ramps of the chain and the frame rest on the values in h
    (rampsHeld), so stepping them is skipped (h is taken by value: no store to the channels can touch it);
    nether alone, they are held with the model ramp at 0, so the voices are left out and the chain's output
    is taken as it is (times 1 - 0, which leaves every value as it is). Returns whether the voice shifters ran in the block, and on its
    last sample. */
template <Engine::Steps steps, bool voicesHeld>
[[gnu::always_inline]] inline std::pair<bool, bool> Engine::runSamples (float* const* channels, int numSamples, const Held h) noexcept
{
    constexpr bool held = steps != Steps::moving;
    const bool stereo = numChannels == 2;
    bool ranAny = false, ranLast = false; // the voice shifters
    // The meters' peaks kept here (no store to the channels can touch them) and handed back at the end.
    float inPeak = inputPeak, outPeak = outputPeak;
    for (int n = 0; n < numSamples; ++n)
    {
        const float left = sanitise (channels[0][n]);
        const float right = stereo ? sanitise (channels[1][n]) : left;
        inPeak = std::max (inPeak, std::abs (left));
        if (stereo)
            inPeak = std::max (inPeak, std::abs (right));
        const double x = (left + right) * 0.5;

        double mid = 0.0, side = 0.0;
        if constexpr (steps == Steps::netherAlone)
            mid = netherTick<held> (x, h);
        else
        {
            const double model = held ? h.model : (double) modelRamp.advance();
            if (model < 1.0)
                mid = netherTick<held> (x, h) * (1.0 - model);
            ranLast = model > 0.0 && voicesTick<voicesHeld> (left, right, x, model, mid, side, h);
            ranAny = ranAny || ranLast;
        }

        const float mix = held || voicesHeld ? h.mix : mixRamp.advance();
        const float bypass = held || voicesHeld ? h.bypass : bypassRamp.advance();
        // Each channel in turn, left first: mid plus side, mid less side (mid alone in mono).
        auto finish = [&] (float in, double wet) {
            float y = (float) wet;
            y = in + (y - in) * mix;
            if (bypass > 0.0f)
                y = bypass >= 1.0f ? in : y + (in - y) * bypass;
            if (! std::isfinite (y))
            {
                resetState();
                inPeak = outPeak = 0.0f;
                y = 0.0f;
            }
            outPeak = std::max (outPeak, std::abs (y));
            return y;
        };
        if (stereo)
        {
            channels[0][n] = finish (left, mid + side);
            channels[1][n] = finish (right, mid - side);
        }
        else
            channels[0][n] = finish (left, mid);
    }
    inputPeak = inPeak;
    outputPeak = outPeak;
    return { ranAny, ranLast };
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    return VANTOR_AVX_CHOSEN (processAnyIsa (channels, channelCount, numSamples));
}

VANTOR_WITH_FLATTENED_AVX_CLONE bool Engine::processAnyIsa (float* const* channels, int channelCount, int numSamples) noexcept
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;
    inputPeak = outputPeak = 0.0f;
    const uint64_t chainCallsBefore = sampleCounter;
    voiceForecastLeads();
    // Most blocks move none of the ramps: their values are then taken once.
    const Held h { modelRamp.value,  feedbackRamp.value, reverbRamp.value, howlRamp.value, trimRamp.value,
                   echoDelay (echoRamp.value, sampleRate), mixRamp.value, bypassRamp.value, lowerRatio.value, upperRatio.value,
                   lowerLevel.value, upperLevel.value, formantRamp.value, widthRamp.value };
    const bool voicesHeld = voiceRampsHeld();
    const auto [ranAny, ranLast] = ! rampsHeld()    ? voicesHeld ? runSamples<Steps::moving, true> (channels, numSamples, h)
                                                                 : runSamples<Steps::moving, false> (channels, numSamples, h)
                                   : h.model == 0.0 ? runSamples<Steps::netherAlone, false> (channels, numSamples, h)
                                   : voicesHeld     ? runSamples<Steps::held, true> (channels, numSamples, h)
                                                    : runSamples<Steps::held, false> (channels, numSamples, h);
    takeUpNetherPhases();
    if (numSamples > 0)
    {
        paceSearches (numSamples, modelRamp.value < 1.0f || modelRamp.remaining > 0, ranLast);
        warmIdleVoices (ranAny, ranLast);
    }
    finishRestBlock (numSamples, chainCallsBefore);
    return true;
}

void Engine::advanceChainThroughSilence (int numSamples) noexcept
{
    // At rest the ramps hold and the echo line holds zeros, so each sample only moves what runs freely,
    // and what decays unheard: the howl's envelope with the howl off, the network with the reverb off
    // (run on its silence until it rests). The same operations as netherTick's, in its order.
    const double fs = sampleRate;
    const bool decaying = envelope != 0.0;
    const bool reverbDecaying = ! network.atRest(); // unheard, with the reverb off
    for (int n = 0; n < numSamples; ++n)
    {
        nether.stepSilence (netherRatio (modulationRamp, pitchRamp, phaseA, phaseB));
        ++sampleCounter;
        if (reverbDecaying)
        {
            double rl = 0.0, rr = 0.0;
            network.process (0.0, 0.0, rl, rr);
        }
        if (decaying)
            envelope += (0.0 - envelope) * releaseCoefficient;
        stepHowlBand (fs);
    }
    echoWrite = (echoWrite + (uint64_t) numSamples) % echoLength;
    if (reverbDecaying)
        network.settleSilentBlock(); // as each silent block run would
    else
        network.advanceThroughSilence (numSamples);
    // The ratios ahead are dropped (worked out again from the phases, to the same values), and so is the
    // shifter's forecast; the calls that work ahead alternate on.
    netherRatiosAhead = 0;
    netherPhasesBehind = false;
    netherForecastDue = true;
    netherWorkCall = netherWorkCall != ((numSamples & 1) != 0);
}
} // namespace vantor::underhall
