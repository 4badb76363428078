#include "Shared/ReverbNetwork.h"

#include "Shared/AvxClone.h"
#include "Shared/Rest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace vantor::shared
{
namespace
{
constexpr std::array<double, ReverbNetwork::numLines> lineBaseMs { 29.7, 37.1, 41.1, 43.7, 47.9, 53.3, 59.9, 67.7 };
constexpr std::array<double, ReverbNetwork::numDiffusers> diffuserBaseMs { 4.7, 3.6, 12.7, 9.3 };
constexpr std::array<double, ReverbNetwork::numLines> lfoRatesHz { 0.31, 0.43, 0.57, 0.67, 0.79, 0.91, 1.07, 1.23 };

struct EarlyTap
{
    double offsetSeconds; // scaled by the size
    double gain;
};
constexpr std::array<EarlyTap, 4> earlyLeft { { { 0.0, 0.9 }, { 0.0089, 0.8 }, { 0.0178, 0.55 }, { 0.0311, 0.4 } } };
constexpr std::array<EarlyTap, 4> earlyRight { { { 0.0043, 0.75 }, { 0.0131, 0.6 }, { 0.0233, 0.5 }, { 0.0379, 0.35 } } };

// Even lines tap early in their length, odd lines late, so the taps do not line up with each other.
constexpr std::array<double, ReverbNetwork::numLines> outputTapFractions { 0.3, 0.62, 0.3, 0.62, 0.3, 0.62, 0.3, 0.62 };

constexpr double modulationSeconds = 0.0012; // half the swing at full modulation
constexpr double crossfadeSeconds = 0.012;
constexpr double earlyReachSeconds = 0.12;   // the longest early tap at size 3, with room to spare
constexpr double shimmerGrainSeconds = 0.05;

/** The eight line modulations: each phase steps on and wraps, and its swing is (sin (2 pi phase) + 1) x
    depth, sin as sinOfTurns works it out, written in vectors of four lanes with selects instead of branches
    (four to an AVX vector where the processor has it, two halves of one otherwise), each lane doing
    sinOfTurns' operations. */
[[gnu::always_inline]] inline void stepModulation (double* phases, const double* increments, double depth, double* swings) noexcept
{
    using Lanes = double __attribute__ ((vector_size (32)));
    static_assert (ReverbNetwork::numLines % 4 == 0);
    for (int k = 0; k < ReverbNetwork::numLines; k += 4)
    {
        Lanes phase, increment;
        std::memcpy (&phase, phases + k, sizeof phase);
        std::memcpy (&increment, increments + k, sizeof increment);
        phase = phase + increment;
        phase = phase >= 1.0 ? phase - 1.0 : phase;
        std::memcpy (phases + k, &phase, sizeof phase);
        Lanes y = phase - 0.5; // sin (2 pi x) = -sin (2 pi y)
        y = y > 0.25 ? 0.5 - y : (y < -0.25 ? -0.5 - y : y);
        const Lanes a = 6.283185307179586 * y; // within -pi/2 .. pi/2
        const Lanes a2 = a * a;
        const Lanes series = a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0 + a2 * (-1.0 / 5040.0 + a2 * (1.0 / 362880.0 + a2 * (-1.0 / 39916800.0))))));
        const Lanes swing = (-series + 1.0) * depth;
        std::memcpy (swings + k, &swing, sizeof swing);
    }
}

/** The eight lines' feedback: split into three bands by the crossovers, each band decayed by its gain,
    damped, optionally low-cut, then scaled and joined by the shimmer and the diffused input. Lane k is
    line k, doing what one line's filters do, so the eight run in vectors. */
template <bool lowCut>
[[gnu::always_inline]] inline void decayLinesIn (ReverbNetwork::LineFilterBank& f, const double* mixed, double feedbackScale, double shimmer, double w, float* fed) noexcept
{
    for (int k = 0; k < ReverbNetwork::numLines; ++k)
    {
        auto lowPass = [] (float x, float& state, float g) {
            const float v = (x - state) * g;
            const float low = v + state;
            state = low + v;
            return low;
        };
        const float h = (float) mixed[k];
        const float low = lowPass (h, f.lowS[k], f.lowG[k]);
        const float rest = h - low;
        const float mid = lowPass (rest, f.highS[k], f.highG[k]);
        const float high = rest - mid;
        const float decayed = (float) (f.lowGain[k] * low + f.midGain[k] * mid + f.highGain[k] * high);
        float damped = lowPass (decayed, f.dampS[k], f.dampG[k]);
        if constexpr (lowCut)
            damped -= lowPass (damped, f.cutS[k], f.cutG[k]);
        fed[k] = (float) (feedbackScale * (double) damped + shimmer + w);
    }
}

[[gnu::always_inline]] inline void decayLines (ReverbNetwork::LineFilterBank& f, const double* mixed, double feedbackScale, double shimmer, double w, float* fed) noexcept
{
    decayLinesIn<false> (f, mixed, feedbackScale, shimmer, w, fed);
}

[[gnu::always_inline]] inline void decayLinesCut (ReverbNetwork::LineFilterBank& f, const double* mixed, double feedbackScale, double shimmer, double w, float* fed) noexcept
{
    decayLinesIn<true> (f, mixed, feedbackScale, shimmer, w, fed);
}

/** std::lerp (a, b, t) for a crossfade's t (above 0, at most 1): its steps, the clamp chosen as lerp
    chooses it for a t not above 1. */
[[gnu::always_inline]] inline double crossfadeLerp (double a, double b, double t) noexcept
{
    if ((a <= 0.0 && b >= 0.0) || (a >= 0.0 && b <= 0.0))
        return t * b + (1.0 - t) * a;
    if (t == 1.0)
        return b;
    const double x = a + t * (b - a);
    return b > a ? (b > x ? x : b) : (b < x ? x : b);
}

/** A geometry-dependent read: the current geometry alone, or while fading the incoming one blended in as
    t runs from 1 down to 0. */
template <bool fading, typename Read>
[[gnu::always_inline]] inline double blended (const ReverbNetwork::Geometry& current, const ReverbNetwork::Geometry& incoming, double t,
                                              const Read& readWith) noexcept
{
    const double now = readWith (current);
    if constexpr (fading)
        return crossfadeLerp (readWith (incoming), now, t);
    else
        return now;
}

/** The reverb's sound falls to exactly 0 below -140 dB, 20 dB under the level its tail is counted to,
    so a silent network comes to rest with its tail instead of recirculating ever smaller values. */
constexpr float restLevel = 1.0e-7f;

using Lanes = double __attribute__ ((vector_size (32)));   // four doubles: one AVX register, two SSE2 ones
using LaneFloats = float __attribute__ ((vector_size (16)));
using LaneIndices = int __attribute__ ((vector_size (16)));

// Lanes pass by reference only, so no call's ABI depends on the vector size.
[[gnu::always_inline]] inline void loadLanes (const double* p, Lanes& v) noexcept { std::memcpy (&v, p, sizeof v); }

/** Four floats or ints widened to doubles (exactly), written lane by lane: the vectoriser makes one
    conversion of it in the AVX build, where a vector conversion is split in halves as for SSE2. */
template <typename Narrow>
[[gnu::always_inline]] inline void widenLanes (const Narrow& x, Lanes& wide) noexcept
{
    using Element = std::remove_cvref_t<decltype (x[0])>;
    Element in[4];
    std::memcpy (in, &x, sizeof in);
    double out[4];
    for (size_t t = 0; t < 4; ++t)
        out[t] = (double) in[t];
    std::memcpy (&wide, out, sizeof wide);
}

/** Four lanes' two neighbouring samples (each pair loaded as one double's bits), widened and interpolated at
    frac. Lanes 0 and 2 in one vector, 1 and 3 in the other: widened, the two interleave back into lane
    order, the first points in one vector and the second in another. */
[[gnu::always_inline]] inline void interpolatePairs (const double (&pairs)[4], const Lanes& frac, Lanes& value) noexcept
{
    using PairLanes = double __attribute__ ((vector_size (16)));
    const PairLanes even { pairs[0], pairs[2] }, odd { pairs[1], pairs[3] };
    Lanes wideEven, wideOdd;
    widenLanes ((LaneFloats) even, wideEven);
    widenLanes ((LaneFloats) odd, wideOdd);
    const Lanes y0 = __builtin_shufflevector (wideEven, wideOdd, 0, 4, 2, 6);
    const Lanes y1 = __builtin_shufflevector (wideEven, wideOdd, 1, 5, 3, 7);
    value = y0 * (1.0 - frac) + y1 * frac;
}

/** std::lerp (a, b, t) on four lanes for a crossfade's t (above 0, at most 1), its steps written with
    selects: a and b of opposite signs (or a zero) blend as t b + (1 - t) a; t = 1 gives b; otherwise
    a + t (b - a), kept from passing b (with t not above 1, that is lerp's choice for every t it takes). */
[[gnu::always_inline]] inline void lerpFourLanes (const Lanes& a, const Lanes& b, double t, double* out) noexcept
{
    const Lanes zero {};
    const auto straddles = ((a <= zero) & (b >= zero)) | ((a >= zero) & (b <= zero));
    const Lanes across = t * b + (1.0 - t) * a;
    const Lanes along = a + t * (b - a);
    const auto rising = b > a;
    const Lanes kept = rising ? (b > along ? along : b) : (b < along ? along : b);
    const Lanes blend = straddles ? across : (t == 1.0 ? b : kept);
    std::memcpy (out, &blend, sizeof blend);
}

/** lo when v is below lo or not a number, hi when above hi. */
double limit (double v, double lo, double hi) noexcept { return v > lo ? (v < hi ? v : hi) : lo; }
} // namespace

/** Ring::read at four delays, lane by lane: the same clamp, position, fraction and wrap (a ring is far
    shorter than 2^31 samples, so 32-bit indices truncate as the 64-bit ones do), for a ring that keeps a
    copy of its first sample past its end (the pre-delay), so each lane's two points come in one load. */
template <typename Ring>
[[gnu::always_inline]] inline void readRingFour (const Ring& ring, const Lanes& delay, Lanes& value) noexcept
{
    const Lanes zero {};
    const Lanes longest = zero + ring.longestRead;
    const Lanes d = delay > zero ? (delay < longest ? delay : longest) : zero;
    const Lanes p = (double) ring.write - d + (double) ring.length;
    const auto length = (int) ring.length;
    LaneIndices i = __builtin_convertvector (p, LaneIndices);
    Lanes whole;
    widenLanes (i, whole);
    const Lanes frac = p - whole;
    i = i >= length ? i - length : i;
    const float* data = ring.data.data();
    double pairs[4];
    for (size_t t = 0; t < 4; ++t)
        std::memcpy (&pairs[t], data + (uint32_t) i[t], sizeof (double));
    interpolatePairs (pairs, frac, value);
}

void ReverbNetwork::Ring::clear() noexcept
{
    std::fill (data.begin(), data.end(), 0.0f);
    write = 0;
}

void ReverbNetwork::prepare (double newSampleRate, double maxPredelayMs)
{
    catchUpRings();
    sampleRate = newSampleRate;
    configuredAtRate = false; // the coefficients and the lines' lengths in samples change with the rate
    maxPredelaySeconds = std::max (0.0, maxPredelayMs) * 0.001;
    crossfadeLength = std::max (1, (int32_t) (crossfadeSeconds * sampleRate));

    for (size_t k = 0; k < lines.size(); ++k)
        lines[k].resize ((size_t) std::ceil (lineBaseMs[k] * 3.0 * 0.001 * sampleRate + modulationSeconds * sampleRate) + 8);
    for (size_t k = 0; k < diffusers.size(); ++k)
    {
        diffusers[k].resize ((size_t) std::ceil (diffuserBaseMs[k] * 3.0 * 0.001 * sampleRate) + 4);
        diffuserData[k] = diffusers[k].data.data();
        diffuserLengths[k] = (int32_t) diffusers[k].length;
    }
    for (size_t k = 0; k < lines.size(); ++k)
    {
        lineShape.data[k] = lines[k].data.data();
        lineShape.longest[k / 4][k % 4] = lines[k].longestRead;
        lineShape.length[k / 4][k % 4] = (double) lines[k].length;
        lineShape.lengthIndex[k / 4][k % 4] = (int32_t) lines[k].length;
    }
    predelayRing.resize ((size_t) ((maxPredelaySeconds + earlyReachSeconds) * sampleRate) + 4);
    shimmerRing.resize ((size_t) (0.1 * sampleRate) + 8);

    for (size_t k = 0; k < lfoIncrements.size(); ++k)
        lfoIncrements[k] = lfoRatesHz[k] / sampleRate;

    // The target geometry follows the new ring lengths at once, so nothing reads outside them even
    // before the owner configures again.
    configure (settings);
    reset();
}

void ReverbNetwork::reset() noexcept
{
    catchUpRings();
    for (auto& ring : lines)
        ring.clear();
    for (auto& ring : diffusers)
        ring.clear();
    predelayRing.clear();
    shimmerRing.clear();
    resetAllButRings();
    takeRingWrites();
}

ReverbNetwork::Ring& ReverbNetwork::ringAt (size_t index) noexcept
{
    if (index < (size_t) numLines)
        return lines[index];
    if (index < (size_t) (numLines + numDiffusers))
        return diffusers[index - (size_t) numLines];
    return index == numRings - 2 ? predelayRing : shimmerRing;
}

bool ReverbNetwork::clearAhead (size_t budget) noexcept
{
    catchUpRings();
    while (clearRing < numRings)
    {
        auto& ring = ringAt (clearRing);
        const size_t run = std::min (budget, ring.data.size() - clearOffset);
        std::fill_n (ring.data.begin() + (std::ptrdiff_t) clearOffset, run, 0.0f);
        clearOffset += run;
        budget -= run;
        if (clearOffset < ring.data.size())
            return false;
        ring.write = 0;
        ++clearRing;
        clearOffset = 0;
        takeRingWrites();
    }
    return true;
}

void ReverbNetwork::resetClearedAhead() noexcept
{
    catchUpRings();
    for (size_t k = 0; k < numRings; ++k)
        ringAt (k).write = 0;
    resetAllButRings();
    takeRingWrites();
}

void ReverbNetwork::resetAllButRings() noexcept
{
    clearRing = clearOffset = 0;
    current = target;
    incoming = target;
    countdown = 0;
    processed = false;

    blockStart = 0;
    quietSamples.fill (0);
    grainPhase = 0.0;
    lfoPhases.fill (0.0);
    for (auto* state : { &lineFilters.lowS, &lineFilters.highS, &lineFilters.dampS, &lineFilters.cutS })
        state->fill (0.0f);
    inputLowCut.reset();
    inputHighCut.reset();
    shimmerLowCut.reset();
}

bool ReverbNetwork::ringInUse (size_t index) const noexcept
{
    if (index < (size_t) numLines || index == numRings - 2)
        return true;
    if (index == numRings - 1)
        return settings.shimmerAmount > 0.0;
    return index - (size_t) numLines < (size_t) std::clamp ((int) settings.diffuserCount, 1, numDiffusers);
}

void ReverbNetwork::settleSilentBlock() noexcept
{
    catchUpRings();
    // The block's samples, counted on the pre-delay ring (written every sample); every ring in use was
    // written as often, and a block is shorter than any ring, so its span wraps at most once.
    const int64_t count = (predelayRing.write - blockStart + predelayRing.length) % predelayRing.length;
    blockStart = predelayRing.write;
    for (size_t k = 0; k < numRings; ++k)
    {
        if (! ringInUse (k))
            continue;
        auto& ring = ringAt (k);
        const bool quiet = dsp::settleWritten (ring.data.data(), (size_t) ring.length, (size_t) ring.write, (size_t) count, restLevel);
        quietSamples[k] = quiet ? quietSamples[k] + count : 0;
    }
    for (auto& line : lines)
        line.data[(size_t) line.length] = line.data[0];
    predelayRing.data[(size_t) predelayRing.length] = predelayRing.data[0];
    for (auto* states : { &lineFilters.lowS, &lineFilters.highS, &lineFilters.dampS, &lineFilters.cutS })
        for (auto& state : *states)
            dsp::settle (state, restLevel);
    for (auto* filter : { &inputLowCut, &inputHighCut, &shimmerLowCut })
        dsp::settle (filter->s, restLevel);
}

void ReverbNetwork::noteSoundingBlock() noexcept
{
    blockStart = predelayRing.write;
    quietSamples.fill (0);
}

bool ReverbNetwork::atRest() const noexcept
{
    if (countdown > 0)
        return false;
    for (size_t k = 0; k < numRings; ++k)
        if (ringInUse (k) && quietSamples[k] < ringAt (k).length)
            return false;
    for (const auto* states : { &lineFilters.lowS, &lineFilters.highS, &lineFilters.dampS, &lineFilters.cutS })
        for (const auto state : *states)
            if (state != 0.0f)
                return false;
    return inputLowCut.s == 0.0f && inputHighCut.s == 0.0f && shimmerLowCut.s == 0.0f;
}

void ReverbNetwork::advanceThroughSilence (int numSamples) noexcept
{
    catchUpRings();
    // step's motion without its signal: the phases step on sample by sample as readLines and stepShimmer
    // step them, and the rings in use are written (with zeros) as many times.
    const bool shimmer = settings.shimmerAmount > 0.0;
    const double grain = shimmerGrainSeconds * sampleRate;
    for (int n = 0; n < numSamples; ++n)
    {
        for (size_t k = 0; k < numLines; ++k)
        {
            const double phase = lfoPhases[k] + lfoIncrements[k];
            lfoPhases[k] = phase >= 1.0 ? phase - 1.0 : phase;
        }
        if (shimmer)
        {
            const double k = 1.0 - settings.shimmerRatio + grainPhase;
            grainPhase = k - std::floor (k / grain) * grain;
        }
    }
    for (size_t k = 0; k < numRings; ++k)
        if (ringInUse (k))
        {
            auto& ring = ringAt (k);
            ring.write = (ring.write + numSamples) % ring.length;
            quietSamples[k] += numSamples;
        }
    takeRingWrites();
    blockStart = predelayRing.write;
}

void ReverbNetwork::configure (const ReverbNetworkSettings& s) noexcept
{
    // A coefficient whose inputs are those of the last configure at this rate is kept as it is.
    const ReverbNetworkSettings last = settings;
    const bool again = configuredAtRate;
    const auto changed = [again] (double now, double before) { return ! again || now != before; };
    settings = s;
    configuredAtRate = true;
    const double fs = sampleRate;
    target.size = s.size;

    // The band gains depend on nothing else.
    const bool sameGains = ! changed (s.size, last.size) && ! changed (s.lowDecay, last.lowDecay) && ! changed (s.midDecay, last.midDecay)
                           && ! changed (s.highDecay, last.highDecay) && s.freeze == last.freeze;
    for (size_t k = 0; k < lines.size(); ++k)
    {
        const double ceiling = (double) lines[k].length - modulationSeconds * fs - 4.0;
        const double delay = limit (lineBaseMs[k] * s.size * 0.001 * fs, 8.0, ceiling);
        target.lineDelays[k] = delay;
        target.tapDelays[k] = outputTapFractions[k] * delay;
        if (sameGains)
            continue;

        const double secondsPerPass = delay / fs;
        auto gainFor = [&] (double decaySeconds) { return s.freeze ? 1.0 : std::pow (10.0, -3.0 * secondsPerPass / std::max (decaySeconds, 0.02)); };
        lineFilters.lowGain[k] = gainFor (s.lowDecay);
        lineFilters.midGain[k] = gainFor (s.midDecay);
        lineFilters.highGain[k] = gainFor (s.highDecay);
    }

    // Every line gets the same filters: design once, copy the coefficients.
    const auto design = [fs] (std::array<float, numLines>& coefficients, double hz) {
        dsp::OnePole filter;
        filter.setCutoff (hz, fs);
        coefficients.fill (filter.g);
    };
    if (changed (s.lowCrossoverHz, last.lowCrossoverHz))
        design (lineFilters.lowG, s.lowCrossoverHz);
    if (changed (s.highCrossoverHz, last.highCrossoverHz))
        design (lineFilters.highG, std::min (s.highCrossoverHz, 0.45 * fs));
    if (changed (s.dampingHz, last.dampingHz))
        design (lineFilters.dampG, std::min (s.dampingHz, 0.45 * fs));
    if (changed (s.lineLowCutHz, last.lineLowCutHz))
        design (lineFilters.cutG, std::max (s.lineLowCutHz, 1.0));

    const double diffuserScale = std::sqrt (std::max (s.size, 0.0));
    for (size_t k = 0; k < diffusers.size(); ++k)
    {
        const double ceiling = (double) diffusers[k].length - 2.0;
        target.diffuserDelays[k] = (int32_t) limit (diffuserScale * diffuserBaseMs[k] * 0.001 * fs, 2.0, ceiling);
    }

    target.predelay = limit (s.predelayMs * 0.001 * fs, 0.0, maxPredelaySeconds * fs);

    runValues.allpass = 0.75 * s.diffusion;
    runValues.diffusersUsed = std::clamp ((int) s.diffuserCount, 1, numDiffusers);
    for (int k = 0; k < numDiffusers; ++k)
        runValues.diffuserInUse[k] = k < runValues.diffusersUsed ? -1 : 0;
    runValues.modulationDepth = s.modulation * modulationSeconds * fs;
    runValues.feedbackScale = 1.0 - 0.15 * s.shimmerAmount;
    runValues.late = 0.35 * s.lateLevel;
    runValues.tapped = 0.5 * s.lateLevel * s.tapLevel;

    if (! processed)
    {
        countdown = 0;
        current = target;
        incoming = target;
    }
    else if (countdown == 0)
    {
        beginCrossfade(); // a change during a crossfade waits for its end
    }

    if (changed (s.inputLowCutHz, last.inputLowCutHz))
        inputLowCut.setCutoff (std::max (s.inputLowCutHz, 1.0), fs);
    if (changed (s.inputHighCutHz, last.inputHighCutHz))
        inputHighCut.setCutoff (std::min (s.inputHighCutHz, 0.45 * fs), fs);
    if (changed (s.shimmerLowCutHz, last.shimmerLowCutHz))
        shimmerLowCut.setCutoff (std::min (s.shimmerLowCutHz, 0.45 * fs), fs);
}

void ReverbNetwork::jumpToTarget() noexcept
{
    current = target;
    incoming = target;
    countdown = 0;
}

void ReverbNetwork::beginCrossfade() noexcept
{
    if (target.predelay == current.predelay && target.size == current.size)
        return;
    incoming = target;
    countdown = crossfadeLength;
    shapeFades = incoming.lineDelays != current.lineDelays || incoming.diffuserDelays != current.diffuserDelays;
}

void ReverbNetwork::process (double left, double right, double& outLeft, double& outRight) noexcept
{
    if (countdown > 0)
        VANTOR_AVX_CHOSEN (processFadingAnyIsa (left, right, outLeft, outRight));
    else
        VANTOR_AVX_CHOSEN (processAnyIsa (left, right, outLeft, outRight));
}

VANTOR_WITH_FLATTENED_AVX_CLONE void ReverbNetwork::processAnyIsa (double left, double right, double& outLeft, double& outRight) noexcept
{
    step<false> (left, right, outLeft, outRight, 1.0);
}

VANTOR_WITH_FLATTENED_AVX_CLONE void ReverbNetwork::processFadingAnyIsa (double left, double right, double& outLeft, double& outRight) noexcept
{
    step<true> (left, right, outLeft, outRight, (double) countdown / (double) crossfadeLength);
}

// The input stage: mono, band-limited, into the pre-delay; returns the pre-delayed sample and adds the
// early reflections to earlyL and earlyR.
template <bool fading>
inline double ReverbNetwork::takeInput (double left, double right, double t, double& earlyL, double& earlyR) noexcept
{
    const double fs = sampleRate;
    const auto& s = settings;
    const float mono = s.freeze ? 0.0f : (float) ((left + right) * 0.5);
    const float banded = inputLowCut.highPass (inputHighCut.lowPass (mono));
    predelayRing.put (banded);
    if (predelayRing.write == 0) // the copy past the end the early reflections' reads take
        predelayRing.data[(size_t) predelayRing.length] = banded;

    double w = 0.0;
    if (s.earlyLevel > 0.0)
    {
        // Each side's four taps, four lanes at a time (each lane doing Ring::read), at both geometries
        // while fading; summed tap by tap. The left side's first tap, at no offset, is the pre-delayed
        // sample itself (read, and blended, as blended would).
        static_assert (earlyLeft[0].offsetSeconds == 0.0);
        const auto readSide = [&] (const std::array<EarlyTap, 4>& side, double& early) {
            const Lanes offsets { side[0].offsetSeconds, side[1].offsetSeconds, side[2].offsetSeconds, side[3].offsetSeconds };
            Lanes now;
            readRingFour (predelayRing, current.predelay + current.size * fs * offsets, now);
            std::array<double, 4> taps;
            if constexpr (fading)
            {
                Lanes next;
                readRingFour (predelayRing, incoming.predelay + incoming.size * fs * offsets, next);
                lerpFourLanes (next, now, t, taps.data());
            }
            else
                std::memcpy (taps.data(), &now, sizeof now);
            for (size_t j = 0; j < 4; ++j)
                early += side[j].gain * taps[j];
            return taps[0];
        };
        w = readSide (earlyLeft, earlyL);
        readSide (earlyRight, earlyR);
    }
    else
        w = blended<fading> (current, incoming, t, [&] (const Geometry& g) { return predelayRing.read (g.predelay); });
    predelayRing.advance();
    return w;
}

// The allpass diffusers in series: every ring's read position (Ring::at's) and its move on four lanes at
// a time, from the positions process keeps (catchUpRings gives the rings theirs). While fading, every
// ring's two reads come first (a ring is read before its own write, and no other diffuser touches it), so
// the blends run side by side.
template <bool fading>
inline double ReverbNetwork::diffuse (double w, double t) noexcept
{
    using Indices = LineShape::Indices;
    const double allpass = runValues.allpass;
    const int numUsed = runValues.diffusersUsed;
    const Indices length = diffuserLengths, write = diffuserWrites;
    const auto readPositions = [&] (const Geometry& g) {
        Indices delay;
        std::memcpy (&delay, g.diffuserDelays.data(), sizeof delay);
        const Indices at = write + length - delay;
        return at >= length ? at - length : at;
    };
    const Indices at = readPositions (current);
    // A crossfade of the pre-delay alone reads the diffusers at one geometry: the blend of two equal
    // reads is that read.
    const bool blend = fading && shapeFades;
    std::array<double, numDiffusers> faded {};
    if (blend)
    {
        const Indices atIncoming = readPositions (incoming);
        std::array<double, numDiffusers> now {}, next {};
        for (int k = 0; k < numUsed; ++k)
        {
            now[(size_t) k] = (double) diffuserData[(size_t) k][(uint32_t) at[k]];
            next[(size_t) k] = (double) diffuserData[(size_t) k][(uint32_t) atIncoming[k]];
        }
        Lanes from, to;
        loadLanes (next.data(), from);
        loadLanes (now.data(), to);
        lerpFourLanes (from, to, t, faded.data());
    }
    for (int k = 0; k < numUsed; ++k)
    {
        const double z = blend ? faded[(size_t) k] : (double) diffuserData[(size_t) k][(uint32_t) at[k]];
        const double y = z - allpass * w;
        diffuserData[(size_t) k][(uint32_t) write[k]] = (float) (w + allpass * y);
        w = y;
    }
    const Indices next = write + 1;
    diffuserWrites = runValues.diffuserInUse != 0 ? (next == length ? Indices {} : next) : write;
    ringsBehind = true;
    return w;
}

using LineLanes = double __attribute__ ((vector_size (32)));
using LineIndices = int32_t __attribute__ ((vector_size (16)));

/** Ring::read's clamp, position, fraction and wrap on four lines at once (the rings are far shorter than
    2^31 samples, so 32-bit indices truncate as the 64-bit ones do). Delays known to be inside the rings
    (the output taps) skip the clamp, which would keep them as they are. Lanes pass by reference only, so
    no call's ABI depends on the vector size. */
template <bool clamped>
[[gnu::always_inline]] inline void linePosition (const LineLanes& write, const LineLanes& delay, const LineLanes& longest, const LineLanes& length,
                                                 const LineIndices& lengthIndex, LineIndices& i, LineLanes& frac) noexcept
{
    const LineLanes zero {};
    LineLanes d = delay;
    if constexpr (clamped)
        d = delay > 0.0 ? (delay < longest ? delay : longest) : zero;
    const LineLanes p = write - d + length;
    i = __builtin_convertvector (p, LineIndices);
    LineLanes whole;
    widenLanes (i, whole);
    frac = p - whole;
    i = i >= lengthIndex ? i - lengthIndex : i;
}

struct ReverbNetwork::LineReads
{
    LineLanes write[2]; // the lines' write positions, the rest in lineShape
};

inline ReverbNetwork::LineReads ReverbNetwork::lineReads() const noexcept
{
    LineReads view;
    view.write[0] = lineWrites[0];
    view.write[1] = lineWrites[1];
    return view;
}

void ReverbNetwork::takeRingWrites() noexcept
{
    for (size_t k = 0; k < numLines; ++k)
    {
        auto& line = lines[k];
        lineWrites[k / 4][k % 4] = (double) line.write;
        line.data[(size_t) line.length] = line.data[0];
    }
    predelayRing.data[(size_t) predelayRing.length] = predelayRing.data[0];
    for (size_t k = 0; k < numDiffusers; ++k)
        diffuserWrites[k] = (int32_t) diffusers[k].write;
}

/** hadamard8 on the eight lanes of two vectors: each butterfly's sum and difference and the scaling as
    there, the spans 1 and 2 inside a vector, the span 4 between the two. */
[[gnu::always_inline]] inline void hadamardLanes (const std::array<double, ReverbNetwork::numLines>& in, std::array<double, ReverbNetwork::numLines>& out) noexcept
{
    LineLanes v[2];
    std::memcpy (v, in.data(), sizeof v);
    for (auto& x : v)
    {
        LineLanes a = __builtin_shufflevector (x, x, 0, 0, 2, 2), b = __builtin_shufflevector (x, x, 1, 1, 3, 3);
        x = __builtin_shufflevector (a + b, a - b, 0, 5, 2, 7);
        a = __builtin_shufflevector (x, x, 0, 1, 0, 1);
        b = __builtin_shufflevector (x, x, 2, 3, 2, 3);
        x = __builtin_shufflevector (a + b, a - b, 0, 1, 6, 7);
    }
    const LineLanes sum = (v[0] + v[1]) * 0.35355339059327373, difference = (v[0] - v[1]) * 0.35355339059327373;
    std::memcpy (out.data(), &sum, sizeof sum);
    std::memcpy (out.data() + 4, &difference, sizeof difference);
}

inline void ReverbNetwork::advanceLineReads (LineReads& view) noexcept
{
    // Called once a sample, after the lines are written: the positions are kept for the next sample too.
    for (size_t h = 0; h < 2; ++h)
    {
        const LineLanes next = view.write[h] + 1.0;
        view.write[h] = next == lineShape.length[h] ? LineLanes {} : next;
        lineWrites[h] = view.write[h];
    }
}

// Ring::read on four lines a vector: the same clamp, position, fraction and wrap, lane by lane (the rings
// are far shorter than 2^31 samples, so 32-bit indices truncate as the 64-bit ones do).
template <bool clamped>
inline void ReverbNetwork::readEachLine (const LineReads& view, const std::array<double, numLines>& delays,
                                         std::array<double, numLines>& out) const noexcept
{
    for (size_t h = 0; h < 2; ++h)
    {
        LineLanes delay;
        std::memcpy (&delay, delays.data() + 4 * h, sizeof delay);
        LineIndices i;
        LineLanes frac;
        linePosition<clamped> (view.write[h], delay, lineShape.longest[h], lineShape.length[h], lineShape.lengthIndex[h], i, frac);
        // Each lane's two points in one load: the sample after the last is the copy of the first that
        // the line keeps past its end, so i + 1 needs no wrap.
        double pairs[4];
        for (size_t t = 0; t < 4; ++t)
            std::memcpy (&pairs[t], lineShape.data[4 * h + t] + (uint32_t) i[t], sizeof (double));
        LineLanes v;
        interpolatePairs (pairs, frac, v);
        std::memcpy (out.data() + 4 * h, &v, sizeof v);
    }
}

// Every line read at the delay delayOf gives for a geometry: the current geometry alone, or while fading
// the incoming one blended in, as blended does.
template <bool fading, bool clamped, typename Delay>
inline void ReverbNetwork::readLinesBlended (const LineReads& view, double t, const Delay& delayOf, std::array<double, numLines>& out) const noexcept
{
    std::array<double, numLines> delays;
    for (size_t k = 0; k < numLines; ++k)
        delays[k] = delayOf (current, k);
    // A crossfade of the pre-delay alone reads the lines at one geometry: the blend of two equal reads
    // is that read, whatever its value.
    if (fading && shapeFades)
    {
        readEachLine<clamped> (view, delays, out);
        std::array<double, numLines> incomingReads;
        for (size_t k = 0; k < numLines; ++k)
            delays[k] = delayOf (incoming, k);
        readEachLine<clamped> (view, delays, incomingReads);
        for (size_t h = 0; h < numLines; h += 4)
        {
            Lanes from, to;
            loadLanes (incomingReads.data() + h, from);
            loadLanes (out.data() + h, to);
            lerpFourLanes (from, to, t, out.data() + h);
        }
    }
    else
        readEachLine<clamped> (view, delays, out);
}

// The eight lines read at their modulated delays.
template <bool fading>
inline void ReverbNetwork::readLines (const LineReads& view, double t, std::array<double, numLines>& reads) noexcept
{
    const double depth = runValues.modulationDepth;
    std::array<double, numLines> swings;
    stepModulation (lfoPhases.data(), lfoIncrements.data(), depth, swings.data());
    readLinesBlended<fading, true> (view, t, [&] (const Geometry& g, size_t k) { return g.lineDelays[k] + swings[k]; }, reads);
}

// The shimmer: the lines' sum into its ring, read back by two crossfading grains at the shifted rate.
inline double ReverbNetwork::stepShimmer (const std::array<double, numLines>& reads) noexcept
{
    const auto& s = settings;
    double sum = 0.0;
    for (double r : reads)
        sum += r;
    shimmerRing.put (shimmerLowCut.highPass ((float) (sum * 0.125)));

    const double grain = shimmerGrainSeconds * sampleRate;
    const double k = 1.0 - s.shimmerRatio + grainPhase;
    grainPhase = k - std::floor (k / grain) * grain;
    const double a = grainPhase / grain;
    double b = a + 0.5;
    b -= std::floor (b);
    const double wa = std::sin (std::numbers::pi * a);
    const double wb = std::sin (std::numbers::pi * b);
    const double shimmer = (shimmerRing.read (b * grain + 2.0) * wb * wb + shimmerRing.read (a * grain + 2.0) * wa * wa) * s.shimmerAmount;
    shimmerRing.advance();
    return shimmer;
}

// The feedback into the lines: decayed by band (or frozen), joined by the shimmer and the diffused input.
template <bool fading>
inline void ReverbNetwork::feedLines (const std::array<double, numLines>& mixed, double shimmer, double w) noexcept
{
    const auto& s = settings;
    const double feedbackScale = runValues.feedbackScale;
    std::array<float, numLines> fed;
    if (! s.freeze)
    {
        if (s.lineLowCutHz > 0.0)
            decayLinesCut (lineFilters, mixed.data(), feedbackScale, shimmer, w, fed.data());
        else
            decayLines (lineFilters, mixed.data(), feedbackScale, shimmer, w, fed.data());
    }
    else
    {
        // Frozen lines keep their level, only damped when asked; the crossovers run on all the same.
        auto& f = lineFilters;
        auto lowPass = [] (float x, float& state, float g) {
            const float v = (x - state) * g;
            const float low = v + state;
            state = low + v;
            return low;
        };
        for (size_t k = 0; k < numLines; ++k)
        {
            const float h = (float) mixed[k];
            const float rest = h - lowPass (h, f.lowS[k], f.lowG[k]);
            (void) lowPass (rest, f.highS[k], f.highG[k]);
            const double v = s.freezeDamping ? (double) lowPass (h, f.dampS[k], f.dampG[k]) : mixed[k];
            fed[k] = (float) (feedbackScale * v + shimmer + w);
        }
    }
    writeLines (fed);
}

// process writes at the positions the reads keep (lineWrites) and moves only those on (in
// advanceLineReads): the rings' own positions are caught up by catchUpRings when something else needs
// them. A write at 0 goes to the copy past the end too.
inline void ReverbNetwork::writeLines (const std::array<float, numLines>& fed) noexcept
{
    for (size_t h = 0; h < 2; ++h)
    {
        const LineIndices at = __builtin_convertvector (lineWrites[h], LineIndices);
        for (size_t t = 0; t < 4; ++t)
        {
            const size_t k = 4 * h + t;
            lineShape.data[k][(uint32_t) at[t]] = fed[k];
            if (at[t] == 0)
                lineShape.data[k][(uint32_t) lineShape.lengthIndex[h][t]] = fed[k];
        }
    }
    ringsBehind = true;
}

void ReverbNetwork::catchUpRings() noexcept
{
    if (! ringsBehind)
        return;
    for (size_t k = 0; k < numLines; ++k)
        lines[k].write = (int64_t) lineWrites[k / 4][k % 4];
    for (size_t k = 0; k < numDiffusers; ++k)
        diffusers[k].write = diffuserWrites[k];
    ringsBehind = false;
}

// The stereo outputs: sign patterns of the line reads and taps, the early reflections and the diffused input.
template <bool fading>
inline void ReverbNetwork::mixOutputs (const LineReads& view, const std::array<double, numLines>& reads, double w, double earlyL, double earlyR, double t, double& outLeft,
                                       double& outRight) noexcept
{
    const auto& s = settings;
    std::array<double, numLines> taps;
    // The taps, at 0.3 and 0.62 of delays configure keeps from 8 samples to the ring's length less the
    // modulation's reach, always fall inside the rings.
    readLinesBlended<fading, false> (view, t, [] (const Geometry& g, size_t k) { return g.tapDelays[k]; }, taps);

    const double late = runValues.late;
    const double tapped = runValues.tapped;
    const auto& r = reads;
    outLeft = late * (r[0] - r[1] + r[2] - r[3] + r[4] - r[5] + r[6] - r[7]) + tapped * (taps[0] + taps[2] - taps[5] + taps[7])
              + s.earlyLevel * earlyL + s.diffuseLevel * w;
    outRight = late * (r[0] + r[1] - r[2] - r[3] + r[4] + r[5] - r[6] - r[7]) + tapped * (taps[1] - taps[3] + taps[4] + taps[6])
               + s.earlyLevel * earlyR + s.diffuseLevel * w;
}

template <bool fading>
void ReverbNetwork::step (double left, double right, double& outLeft, double& outRight, double t) noexcept
{
    processed = true;

    double earlyL = 0.0, earlyR = 0.0;
    double w = takeInput<fading> (left, right, t, earlyL, earlyR);
    w = diffuse<fading> (w, t);

    std::array<double, numLines> reads;
    auto view = lineReads();
    readLines<fading> (view, t, reads);
    std::array<double, numLines> mixed;
    hadamardLanes (reads, mixed);

    const double shimmer = settings.shimmerAmount > 0.0 ? stepShimmer (reads) : 0.0;
    feedLines<fading> (mixed, shimmer, w);
    advanceLineReads (view);
    mixOutputs<fading> (view, reads, w, earlyL, earlyR, t, outLeft, outRight);

    if constexpr (fading)
    {
        if (--countdown == 0)
        {
            current = incoming;
            beginCrossfade(); // a target that moved meanwhile starts the next crossfade at once
        }
    }
}
} // namespace vantor::shared
