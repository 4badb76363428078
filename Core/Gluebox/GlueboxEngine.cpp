#include "Core/Gluebox/GlueboxEngine.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <emmintrin.h>

namespace vantor::buscomp
{
namespace
{
constexpr std::array<double, 7> attackSeconds { 0.0001, 0.00037, 0.00077, 0.00225, 0.00783, 0.0168, 0.0259 };
constexpr std::array<double, 7> releaseSeconds { 0.0567, 0.0757, 0.0946, 0.1261, 0.1621, 0.2268, 0.021 }; // AUTO: its fast part
constexpr std::array<double, 7> ratioSlope { 65.8, 280.05, 1126.8, 1571.4, 2949.6, 4087.2, 4701.3 };
constexpr std::array<double, 7> ratioOffset { 0.0, 0.0, 0.014402, 0.020093, 0.02698, 0.03184, 0.031838 };
constexpr int autoIndex = 6;
constexpr int subSteps = 4;
constexpr double ln10Over20 = 0.11512925464970229; // 10^(x/20) as exp(x ln10 / 20), the cheaper form
} // namespace

void Engine::prepareState()
{
    const int gainLength = (int) roundHalfAway (0.03 * coreRate);
    for (auto* ramp : { &scale, &offset, &makeupGain, &highPassBlend })
        ramp->setLength (gainLength);
}

void Engine::updateCoefficients (const Settings& next)
{
    const double c = coreRate;
    const double a = std::pow (10.0, (next.thresholdDb + 10.0) / 20.0);
    scale.retarget ((float) (ratioSlope[(size_t) next.ratio] / a));
    offset.retarget ((float) (a * ratioOffset[(size_t) next.ratio]));
    makeupGain.retarget (std::exp (next.makeupDb * 0.115129255f));

    const bool autoNow = next.release == autoIndex;
    attackCoeff = 1.0 / ((autoNow ? 0.45 : 1.0) * attackSeconds[(size_t) next.attack] * subSteps * c);
    releaseCoeff = 1.0 / ((autoNow ? 0.021 : releaseSeconds[(size_t) next.release]) * subSteps * c);
    slowCoeff = 1.0 - std::exp (-1.0 / (subSteps * c * 1.05));

    // Hand the reduction over between the fast and the two-stage state, so the applied gain has no step.
    if (autoNow != autoRelease)
    {
        if (autoNow)
            slow = average;
        else
            gr = average;
        autoRelease = autoNow;
    }
    exactGainCountdown = 0; // the states may have moved above and the weights change below
    wFast = autoNow ? 0.248 : 1.0;
    wSlow = autoNow ? 0.752 : 0.0;
    releaseStepsAreSmall = releaseCoeff * maxReductionDb * wFast * ln10Over20 < FeedbackGain::smallStep;
    closedVariant = ! releaseStepsAreSmall ? ClosedVariant::general
                    : wSlow != 0.0         ? ClosedVariant::slowWeighted
                                           : ClosedVariant::fixedRelease;

    const double slope = wFast * ln10Over20;
    const double releaseShare = releaseCoeff / (1.0 + releaseCoeff);
    closedLoop = { slope,
                   releaseShare,
                   releaseShare * slope,
                   slowCoeff,
                   -wSlow * ln10Over20,
                   attackCoeff,
                   1.0 + attackCoeff,
                   attackCoeff * slope,
                   1.0e-7 * (1.0 + attackCoeff) / attackCoeff,
                   -slope,
                   wFast / subSteps,
                   wSlow / subSteps };

    const bool highPass = next.sidechainHpHz > 20.5f;
    if (highPass)
        detectorFilters.setCutoff (next.sidechainHpHz, 1.0 / std::sqrt (2.0), c);
    highPassBlend.retarget (highPass ? 1.0f : 0.0f);
    controlsGliding = std::max ({ scale.remaining, offset.remaining, makeupGain.remaining, highPassBlend.remaining });

    retargetMix (next.mix);
    retargetBypass (next.bypass || ! next.in);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &scale, &offset, &makeupGain, &highPassBlend })
        ramp->snap();
    controlsGliding = 0;
}

void Engine::resetState()
{
    detectorFilters.reset();
    gr = slow = average = previousLevel = 0.0;
    exactGainCountdown = 0;
}

template <bool keyed>
inline double Engine::solveAttack (double from, double level, double f0, const Law& law, const FeedbackGain& loop) const
{
    // Newton's method on R (g) = (1 + H) g - H T (g) - gr = 0 over [gr, (gr + H F0) / (1 + H)], gr being
    // the reduction the sub-step starts from. Between the clamps R is concave (the feedback gain is a
    // falling exponential), so steps from the left end approach the root from below without overshoot and
    // converge quadratically; the bracket still guards the clamps' corners: a step leaving it is replaced by
    // the bracket's midpoint. A step may land on the right end, which is the root when T is clamped there.
    const double h = attackCoeff;
    double lo = from;
    double hi = (from + h * f0) / (1.0 + h);
    double g = from;
    double gain = keyed ? 1.0 : loop.gainAtAnchor; // the loop is anchored at the sub-step's start
    double residual = -h * (f0 - from);
    // After a Newton step d the error left is about d^2 slope / 2 (under 0.06 d^2): once the step is below
    // 1e-6 dB the point it reaches is taken without another trial (a corner of a clamp leaves at most the
    // step itself).
    constexpr double stepSmallEnough = 1.0e-6;
    const double onePlusH = 1.0 + h;
    const double slopeScale = law.scale * level * loop.slope;
    for (int i = 0; i < 12 && hi - lo > 1.0e-7; ++i)
    {
        // dT/dg = -scale level slope gain where T is not clamped.
        const double u = (gain * level - law.offset) * law.scale;
        const double slopeOfTarget = u > 0.0 && u < maxReductionDb && ! keyed ? slopeScale * gain : 0.0;
        const double step = -residual / (onePlusH + h * slopeOfTarget);
        double next = g + step;
        if (std::abs (step) < stepSmallEnough)
            return std::clamp (next, lo, hi);
        if (! (next > lo && next <= hi))
            next = 0.5 * (lo + hi);
        gain = loop.at<keyed> (next);
        residual = onePlusH * next - h * law.target (gain, level) - from;
        g = next;
        if (residual > 0.0)
            hi = next;
        else
            lo = next;
    }
    return g;
}

inline Engine::SubStepResult Engine::runKeyedSubSteps (double level, const Law& law, FeedbackGain& loop) const
{
    // Locals through the sub-steps, so they stay in registers. With the loop open the detector's gain is 1.
    double reduction = gr, slowState = slow;
    double sumFast = 0.0, sumSlow = 0.0; // weighted once, after the sub-steps
    const double release = releaseCoeff, onePlusRelease = 1.0 + releaseCoeff, slowRate = slowCoeff;
    const double levelStep = level - previousLevel;
#pragma GCC unroll 4
    for (int u = 1; u <= subSteps; ++u)
    {
        const double detector = previousLevel + (u / (double) subSteps) * levelStep;
        const double f = law.target (1.0, detector); // whatever the reduction
        if (f > reduction)
            reduction = solveAttack<true> (reduction, detector, f, law, loop);
        else if (reduction > 0.0 || f > 0.0)
            reduction = (reduction + release * f) / onePlusRelease;
        const double slowStep = (f - slowState) * slowRate;
        slowState += slowStep;
        sumFast += reduction;
        sumSlow += slowState;
    }
    return { reduction, slowState, sumFast * wFast + sumSlow * wSlow, 1.0 };
}

template <bool smallReleaseSteps, bool offsetFree>
inline Engine::Move Engine::releaseMove (double from, double f0, double aK, double offsetScaled, const ClosedLoop& c) noexcept
{
    // g1 = (gr + R F0) / (1 + R), then gr' = (gr + R T (g1)) / (1 + R): both moves are the release's share
    // R / (1 + R) of the distance to a target, and each gain is the start's times exp (distance x slope).
    auto expOf = [] (double x) { return smallReleaseSteps ? ClosedLoop::shortExp (x) : FeedbackGain::expOfStep (x); };
    const double firstDistance = from - f0;
    double t1 = 0.0;
    if constexpr (smallReleaseSteps)
    {
        // aK exp (x) - offset scale as the target at gr plus aK (exp (x) - 1), by shortExp's quadratic.
        const double x = firstDistance * c.releaseSlope;
        t1 = ClosedLoop::clampTarget<offsetFree> ((aK - offsetScaled) + aK * (x * (1.0 + 0.5 * x)));
    }
    else
        t1 = ClosedLoop::clampTarget<offsetFree> (aK * expOf (firstDistance * c.releaseSlope) - offsetScaled);
    const double distance = from - t1;
    const double factor = expOf (distance * c.releaseSlope);
    return { from - c.release * distance, factor, ClosedLoop::clampTarget<offsetFree> (aK * factor - offsetScaled) };
}

template <bool offsetFree>
inline Engine::Move Engine::attackMove (double from, double f0, double aK, double gain, double detector, const Law& law) const noexcept
{
    // Newton's method on R (g) = (1 + H) g - H T (g) - gr (see solveAttack): the first step from gr, one
    // trial there, and the second step, which is nearly always below solveAttack's 1e-6 dB; the point it
    // reaches is taken, its gain the trial's times the short exp of the last step. A clamp met on the
    // way or a larger second step (very fast attacks) leaves the move to attackMoveInBracket.
    const ClosedLoop& c = closedLoop;
    const double offsetScaled = offsetFree ? 0.0 : law.offset * law.scale;
    const double h = c.attack;
    const double distance = f0 - from;
    if (! (distance > c.smallestAttack))
        return { from, 1.0, f0 };
    const double start = aK - offsetScaled;
    if (start < maxReductionDb) [[likely]]
    {
        // The usual case: T unclamped at gr and at the trial (it falls from gr's below the cap), so both
        // Newton steps take its slope, and the step lands inside the bracket (R is concave).
        // (Negated operands written as the negated results, which are exact.)
        // With no offset the trial's target aK exp (x) is positive (aK is, F0 being above gr).
        const double first = h * distance / (c.onePlusAttack + aK * c.attackSlope);
        const double trialFactor = FeedbackGain::expOfDescent (first * c.negativeSlope);
        const double trialGain = aK * trialFactor;
        const double trialTarget = trialGain - offsetScaled;
        const double second = (h * (trialTarget - from) - c.onePlusAttack * first) / (c.onePlusAttack + trialGain * c.attackSlope);
        if ((offsetFree || trialTarget > 0.0) && second < 1.0e-6 && second > -1.0e-6) [[likely]]
        {
            const double y = second * c.negativeSlope;
            const double factor = trialFactor * (1.0 + y * (1.0 + 0.5 * y));
            return { from + first + second, factor, ClosedLoop::clampTarget<offsetFree> (aK * factor - offsetScaled) };
        }
    }
    else
    {
        // T at the cap: the first step (T's slope 0) reaches the bracket's right end, which is the root
        // while T stays at the cap there (R is then exactly 0 in exact arithmetic).
        const double first = h * distance / c.onePlusAttack;
        const double trialFactor = FeedbackGain::expOfDescent (first * c.negativeSlope);
        if (aK * trialFactor - offsetScaled >= maxReductionDb)
            return { from + first, trialFactor, maxReductionDb };
    }
    return attackMoveInBracket (from, f0, aK, gain, detector, law);
}

Engine::Move Engine::attackMoveInBracket (double from, double f0, double aK, double gain, double detector, const Law& law) const noexcept
{
    // The clamps' corners and very fast attacks: the steps kept inside the bracket, and where the second
    // is still large the solve left to solveAttack.
    const ClosedLoop& c = closedLoop;
    const double offsetScaled = law.offset * law.scale;
    const double h = c.attack;
    const double hi = (from + h * f0) / c.onePlusAttack;
    const double firstSlope = aK - offsetScaled < maxReductionDb ? aK * c.attackSlope : 0.0;
    const double first = h * (f0 - from) / (c.onePlusAttack + firstSlope);
    const double trialFactor = FeedbackGain::expOfStep (-first * c.slope);
    const double trialTarget = aK * trialFactor - offsetScaled;
    const double residual = c.onePlusAttack * first - h * (ClosedLoop::clampTarget (trialTarget) - from);
    const double trialSlope = trialTarget > 0.0 && trialTarget < maxReductionDb ? aK * trialFactor * c.attackSlope : 0.0;
    const double second = -residual / (c.onePlusAttack + trialSlope);
    if (std::abs (second) < 1.0e-6) [[likely]]
    {
        const double trial = from + first;
        const double reduction = residual > 0.0 ? std::clamp (trial + second, from, trial) : std::clamp (trial + second, trial, hi);
        const double y = (trial - reduction) * c.slope;
        const double factor = trialFactor * (1.0 + y * (1.0 + 0.5 * y));
        return { reduction, factor, ClosedLoop::clampTarget (aK * factor - offsetScaled) };
    }
    FeedbackGain loop;
    loop.slope = c.slope;
    loop.moveTo (from, gain);
    const double reduction = solveAttack<false> (from, detector, f0, law, loop);
    const double factor = FeedbackGain::expOfStep ((from - reduction) * c.slope);
    return { reduction, factor, ClosedLoop::clampTarget (aK * factor - offsetScaled) };
}

template <bool smallReleaseSteps, bool slowWeighted, bool offsetFree>
inline Engine::SubStepResult Engine::runClosedSubSteps (double level, double previous, const Law& law, LoopState& state) const
{
    const ClosedLoop& c = closedLoop;
    const double levelScale = law.scale, offsetScaled = offsetFree ? 0.0 : law.offset * law.scale;
    double reduction = state.reduction, slowState = state.slowState, gain = state.gain;
    double sumFast = 0.0, sumSlow = 0.0, gainProduct = 1.0;
    const double levelStep = level - previous;
    // The sub-steps' detector levels C times the scale, four lanes at once (each lane rounds as the
    // scalar expression would).
    using Lanes = double __attribute__ ((vector_size (32)));
    constexpr Lanes fractions { 1.0 / subSteps, 2.0 / subSteps, 3.0 / subSteps, 4.0 / subSteps };
    const Lanes scaledLanes = levelScale * (previous + fractions * levelStep);
    alignas (32) double scaledDetector[subSteps];
    std::memcpy (scaledDetector, &scaledLanes, sizeof (scaledDetector));
#pragma GCC unroll 4
    for (int u = 1; u <= subSteps; ++u)
    {
        const double aK = gain * scaledDetector[u - 1];
        const double f0 = ClosedLoop::clampTarget<offsetFree> (aK - offsetScaled);
        Move move;
        if (f0 > reduction)
            move = attackMove<offsetFree> (reduction, f0, aK, gain, previous + (u / (double) subSteps) * levelStep, law);
        else if (offsetFree || reduction > 0.0 || f0 > 0.0) // (with no offset the release moves nothing at rest, exactly)
            move = releaseMove<smallReleaseSteps, offsetFree> (reduction, f0, aK, offsetScaled, c);
        else
            move = { reduction, 1.0, f0 }; // at rest: nothing moves
        reduction = move.reduction;
        const double slowStep = (move.target - slowState) * c.slowRate;
        slowState += slowStep;
        // The sums start from the first terms: 0 + x is x for these (never -0), which the compiler cannot know.
        sumFast = u == 1 ? reduction : sumFast + reduction;
        sumSlow = u == 1 ? slowState : sumSlow + slowState;
        if constexpr (slowWeighted)
            gain *= move.factor * ClosedLoop::shortExp (slowStep * c.slowExponent);
        else
            gain *= move.factor; // the slow state's factor is exp (0) = 1 exactly
        gainProduct *= gain;
    }
    state.reduction = reduction;
    state.slowState = slowState;
    state.gain = gain;
    // The weights carry the mean's 1 / subSteps: a power of two, so the same mean to the bit.
    return { reduction, slowState, sumFast * c.meanFast + sumSlow * c.meanSlow, gainProduct };
}

template <bool smallReleaseSteps, bool slowWeighted, bool offsetFree>
inline Engine::CoreSampleResult Engine::closedCoreSample (double level, double previous, const Law& law, LoopState& state)
{
    // The detector's feedback gain is carried from sub-step to sub-step: each trial reduction lies a
    // small step from the last one, so its gain is the known one times a short exp. The carried value is
    // recomputed from scratch every exactGainInterval core samples, so rounding cannot build up.
    if (state.countdown <= 0)
    {
        state.gain = dsp::expAccurate (-(state.reduction * wFast + state.slowState * wSlow) * ln10Over20);
        state.countdown = exactGainInterval;
    }
    --state.countdown;
    const SubStepResult result = runClosedSubSteps<smallReleaseSteps, slowWeighted, offsetFree> (level, previous, law, state);
    return { result.sum, result.gainProduct };
}

inline double Engine::appliedGain (const CoreSampleResult& result) noexcept
{
    average = result.average;
    gainReductionMax = std::max (gainReductionMax, (float) average);
    // 10^(-average / 20): the geometric mean of the sub-steps' gains (only the low lanes count).
    const __m128d product = _mm_set1_pd (result.gainProduct);
    return _mm_cvtsd_f64 (_mm_sqrt_sd (product, _mm_sqrt_sd (product, product)));
}

inline Engine::CoreControls Engine::advanceControls() noexcept
{
    const float s = scale.advance(), o = offset.advance();
    const float m = makeupGain.advance(), b = highPassBlend.advance();
    controlsGliding -= controlsGliding > 0 ? 1 : 0; // each glide still running moved one sample on
    return { s, o, m, b };
}

inline double Engine::detectorLevel (dsp::SvfPair& filters, __m128 detectorIn, bool bothChannels, float blend) noexcept
{
    // |(high - v) blend + v| per channel, the larger of the two.
    const __m128 high = filters.stepHigh (detectorIn, bothChannels);
    const __m128 blended = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (high, detectorIn), _mm_set1_ps (blend)), detectorIn);
    const __m128 magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), blended);
    const __m128 louder = bothChannels ? _mm_max_ss (magnitude, _mm_shuffle_ps (magnitude, magnitude, 1)) : magnitude;
    return (double) _mm_cvtss_f32 (louder);
}

inline void Engine::processCore (float& left, float& right) { VANTOR_AVX_CHOSEN (processCoreBody (left, right)); }

inline void Engine::processCorePair (float& left0, float& right0, float& left1, float& right1)
{
    if (hasKey())
    {
        // Through copies: the body is out of line, and the frame's own samples stay in registers when
        // their addresses go nowhere.
        float l0 = left0, r0 = right0, l1 = left1, r1 = right1;
        VANTOR_AVX_CHOSEN (processCoreBody (l0, r0));
        VANTOR_AVX_CHOSEN (processCoreBody (l1, r1));
        left0 = l0;
        right0 = r0;
        left1 = l1;
        right1 = r1;
    }
    else
    {
        alignas (16) float lanes[4];
        const __m128 io = _mm_setr_ps (left0, right0, left1, right1);
        _mm_store_ps (lanes, numChannels == 2 ? VANTOR_AVX_CHOSEN (processStereoPair (io)) : VANTOR_AVX_CHOSEN (processMonoPair (io)));
        left0 = lanes[0];
        right0 = lanes[1];
        left1 = lanes[2];
        right1 = lanes[3];
    }
}

VANTOR_WITH_AVX_CLONE void Engine::processCoreBody (float& left, float& right)
{
    const CoreControls controls = advanceControls();
    const Law law { (double) controls.offset, (double) controls.scale };
    double gain = 0.0;
    if (hasKey())
    {
        const double level = detectorLevel (detectorFilters, _mm_setr_ps (keyValue (0), keyValue (1), 0.0f, 0.0f), true, controls.blend);
        nextKeyPhase();
        FeedbackGain loop;
        loop.slope = wFast * ln10Over20;
        exactGainCountdown = 0;
        const SubStepResult result = runKeyedSubSteps (level, law, loop);
        gr = result.reduction;
        slow = result.slowState;
        average = result.sum / subSteps;
        previousLevel = level;
        gainReductionMax = std::max (gainReductionMax, (float) average);
        gain = dsp::expAccurate (-average * ln10Over20);
    }
    else
    {
        const double level = detectorLevel (detectorFilters, _mm_setr_ps (left, right, 0.0f, 0.0f), numChannels == 2, controls.blend);
        LoopState state { gr, slow, carriedGain, exactGainCountdown };
        gain = appliedGain (releaseStepsAreSmall ? closedCoreSample<true, true, false> (level, previousLevel, law, state)
                                                 : closedCoreSample<false, true, false> (level, previousLevel, law, state));
        storeLoopState (state, level);
    }
    left = (float) (left * gain) * controls.makeup;
    right = numChannels == 2 ? (float) (right * gain) * controls.makeup : left;
}

VANTOR_WITH_AVX_CLONE __m128 Engine::processStereoPair (__m128 io) { return processPairBody<true> (io); }

VANTOR_WITH_AVX_CLONE __m128 Engine::processMonoPair (__m128 io) { return processPairBody<false> (io); }

template <bool stereo>
inline __m128 Engine::processPairBody (__m128 io)
{
    // As processCoreBody on each pair in turn, the loop's state kept in registers between the two.
    const bool held = controlsGliding == 0;
    const CoreControls c0 = held ? CoreControls { scale.value, offset.value, makeupGain.value, highPassBlend.value } : advanceControls();
    const CoreControls c1 = held ? c0 : advanceControls();
    // The filters stepped on a local copy, so their coefficients stay in registers between the two steps.
    dsp::SvfPair filters = detectorFilters;
    const double level0 = detectorLevel (filters, _mm_movelh_ps (io, _mm_setzero_ps()), stereo, c0.blend);
    const double level1 = detectorLevel (filters, _mm_movehl_ps (_mm_setzero_ps(), io), stereo, c1.blend);
    detectorFilters.ic1eq = filters.ic1eq;
    detectorFilters.ic2eq = filters.ic2eq;
    const Law law0 { (double) c0.offset, (double) c0.scale }, law1 { (double) c1.offset, (double) c1.scale };
    LoopState state { gr, slow, carriedGain, exactGainCountdown };
    // (The offsets' bits: a ramp toward 0 ends on +0, and a -0 would only take the general way.)
    const bool offsetFree = (std::bit_cast<std::uint32_t> (c0.offset) | std::bit_cast<std::uint32_t> (c1.offset)) == 0;
    const auto [result0, result1] = closedPair (level0, level1, law0, law1, offsetFree, state);
    storeLoopState (state, level1);
    // The meters as appliedGain leaves them after both samples, and both gains' fourth roots in one vector.
    average = result1.average;
    gainReductionMax = std::max (std::max (gainReductionMax, (float) result0.average), (float) result1.average);
    const __m128d bothGains = _mm_sqrt_pd (_mm_sqrt_pd (_mm_setr_pd (result0.gainProduct, result1.gainProduct)));
    // float (x gain) makeup per lane, as processCoreBody has it; mono repeats the left outputs.
    using Doubles = double __attribute__ ((vector_size (32)));
    using Floats = float __attribute__ ((vector_size (16)));
    const Doubles gains = __builtin_shufflevector (bothGains, bothGains, 0, 0, 1, 1);
    const Floats makeups { c0.makeup, c0.makeup, c1.makeup, c1.makeup };
    const Floats in = (Floats) io;
    const Doubles wide { (double) in[0], (double) in[1], (double) in[2], (double) in[3] };
    const Floats out = __builtin_convertvector (wide * gains, Floats) * makeups;
    return stereo ? (__m128) out : _mm_shuffle_ps ((__m128) out, (__m128) out, _MM_SHUFFLE (2, 2, 0, 0));
}

inline std::pair<Engine::CoreSampleResult, Engine::CoreSampleResult> Engine::closedPair (double level0, double level1, const Law& law0, const Law& law1, bool offsetFree,
                                                     LoopState& state)
{
    CoreSampleResult result0, result1;
    // A fixed release gives the slow state no weight in the feedback gain; ratios without an offset
    // leave the target's lower clamp idle.
    const bool slowWeighted = closedVariant == ClosedVariant::slowWeighted;
    if (slowWeighted && offsetFree)
    {
        result0 = closedCoreSample<true, true, true> (level0, previousLevel, law0, state);
        result1 = closedCoreSample<true, true, true> (level1, level0, law1, state);
    }
    else if (slowWeighted)
    {
        result0 = closedCoreSample<true, true, false> (level0, previousLevel, law0, state);
        result1 = closedCoreSample<true, true, false> (level1, level0, law1, state);
    }
    else if (closedVariant == ClosedVariant::fixedRelease && offsetFree)
    {
        result0 = closedCoreSample<true, false, true> (level0, previousLevel, law0, state);
        result1 = closedCoreSample<true, false, true> (level1, level0, law1, state);
    }
    else if (closedVariant == ClosedVariant::fixedRelease)
    {
        result0 = closedCoreSample<true, false, false> (level0, previousLevel, law0, state);
        result1 = closedCoreSample<true, false, false> (level1, level0, law1, state);
    }
    else
    {
        result0 = closedCoreSample<false, true, false> (level0, previousLevel, law0, state);
        result1 = closedCoreSample<false, true, false> (level1, level0, law1, state);
    }
    return { result0, result1 };
}

VANTOR_FRAME_PROCESS_DEFINITIONS (Engine)

void Engine::finishBlock() noexcept
{
    // The release approaches 0 dB geometrically in double and would take minutes to reach it: far below
    // anything audible the reduction is 0, so silence brings the engine to rest within seconds.
    const bool wasMoving = gr != 0.0 || slow != 0.0;
    dsp::settle (gr, dsp::restReductionDb);
    dsp::settle (slow, dsp::restReductionDb);
    dsp::settle (previousLevel, dsp::restSignalLevel);
    dsp::settle (detectorFilters);
    if (wasMoving && gr == 0.0 && slow == 0.0)
        exactGainCountdown = 0; // the carried feedback gain is made exact (1) at the next sample
}

bool Engine::restsBesideDecay() const noexcept
{
    return ! hasKey() && previousLevel == 0.0 && dsp::atRest (detectorFilters) && this->mixRamp.remaining == 0
           && this->bypassRamp.remaining == 0 && scale.remaining == 0 && offset.remaining == 0 && makeupGain.remaining == 0
           && highPassBlend.remaining == 0;
}

void Engine::advanceThroughSilence (int numSamples) noexcept
{
    // With the detector at 0 the law's target is 0: each sub-step divides the reduction by 1 + release
    // and moves the slow state by its rate toward 0, which is what running the silence would do.
    const int samples = (int) std::lround (numSamples * getCoreRate() / getSampleRate());
    if (samples <= 0 || (gr == 0.0 && slow == 0.0))
        return;
    const int steps = subSteps * samples;
    const double fastFactor = 1.0 / (1.0 + releaseCoeff), slowFactor = 1.0 - slowCoeff;
    auto averageFrom = [&] (double fast, double slowState) {
        double sumFast = 0.0, sumSlow = 0.0;
        for (int u = 0; u < subSteps; ++u)
        {
            fast *= fastFactor;
            slowState *= slowFactor;
            sumFast += fast;
            sumSlow += slowState;
        }
        return (sumFast * wFast + sumSlow * wSlow) / subSteps;
    };
    gainReductionMax = (float) averageFrom (gr, slow); // the chunk's first sample reduces most
    const double fastBefore = gr * std::pow (fastFactor, steps - subSteps);
    const double slowBefore = slow * std::pow (slowFactor, steps - subSteps);
    average = averageFrom (fastBefore, slowBefore);
    gr = fastBefore * std::pow (fastFactor, subSteps);
    slow = slowBefore * std::pow (slowFactor, subSteps);
    this->inputPeak = this->outputPeak = 0.0f;
    exactGainCountdown = 0;
    finishBlock();
}

bool Engine::atRest() const noexcept
{
    // A fixed release gives the slow state no weight: it shapes nothing heard until AUTO is chosen, and a
    // change of release wakes the engine anyway.
    return gr == 0.0 && (wSlow == 0.0 || slow == 0.0) && previousLevel == 0.0 && dsp::atRest (detectorFilters);
}
} // namespace vantor::buscomp
