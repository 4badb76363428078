#include "Core/Azurelev/AzurelevEngine.h"

#include "Shared/AvxClone.h"
#include "Shared/Dynamics.h"
#include "Shared/FastExpLog.h"
#include "Shared/Fft.h"
#include "Shared/Rest.h"
#include "Shared/StereoLanes.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <immintrin.h>
#include <numbers>
#include <vector>

namespace vantor::azurelev
{
namespace
{
constexpr int subSteps = 8;
constexpr float softClipFactor = 0.15f;
constexpr float modernLift = 1.024f;

using dsp::inside;

/** dB per sub-step of a follower that moves 10 dB in t seconds at full speed. */
double followerStep (double seconds, double coreRate) { return 10.0 / (subSteps * coreRate * seconds); }

} // namespace

double warpTime (double x, double x0, double x1, double x2, double y0, double y1, double y2)
{
    if (x <= x1)
        return y0 * std::pow (y1 / y0, std::log (x / x0) / std::log (x1 / x0));
    return y1 * std::pow (y2 / y1, std::log (x / x1) / std::log (x2 / x1));
}

void MinimumPhaseFir::clear() noexcept
{
    for (auto& h : history)
        h.fill (0.0f);
    writeIndex = 0;
}

float MinimumPhaseFir::process (int channel, float x) noexcept
{
    auto& h = history[(size_t) channel];
    const auto at = (size_t) writeIndex;
    h[at] = x;
    h[at + numTaps] = x;
    float y = 0.0f;
    for (size_t k = 0; k < (size_t) numTaps; ++k)
        y += taps[k] * h[at + k];
    return y;
}

void designMinimumPhaseFir (MinimumPhaseFir& fir, double hostRate)
{
    fir.enabled = hostRate < 88200.0;
    fir.clear();
    if (! fir.enabled)
        return;

    constexpr int order = 11;
    constexpr int size = 1 << order;
    Fft fft;
    fft.setOrder (order);
    std::vector<std::complex<double>> bins (size);

    // The natural log of the wanted magnitude.
    for (int k = 0; k < size; ++k)
    {
        const double f = std::min (k, size - k) * hostRate / size;
        const double attenuationDb = std::min (128.0, 0.0445 * std::max (0.0, f - 19320.0) + 0.011 * std::max (0.0, f - 21100.0));
        bins[(size_t) k] = { -attenuationDb * std::numbers::ln10 / 20.0, 0.0 };
    }

    // Real cepstrum, folded onto its causal half: the minimum-phase counterpart of the magnitude.
    fft.perform (bins.data(), true);
    for (int n = 0; n < size; ++n)
    {
        const double w = (n == 0 || n == size / 2) ? 1.0 : (n < size / 2 ? 2.0 : 0.0);
        bins[(size_t) n] *= w / size;
    }
    fft.perform (bins.data(), false);
    for (auto& bin : bins)
        bin = std::exp (bin);
    fft.perform (bins.data(), true);

    constexpr int flat = MinimumPhaseFir::numTaps / 2;
    double sum = 0.0;
    for (int n = 0; n < MinimumPhaseFir::numTaps; ++n)
    {
        const double window = n < flat ? 1.0 : 0.5 * (1.0 + std::cos (std::numbers::pi * (n - flat) / (double) (flat - 1)));
        fir.taps[(size_t) n] = (float) (window * bins[(size_t) n].real() / size);
        sum += fir.taps[(size_t) n];
    }
    for (auto& tap : fir.taps)
        tap = (float) (tap / sum); // unity at DC
}

void Engine::prepareState()
{
    const double r = coreRate;
    designMinimumPhaseFir (fir, sampleRate);
    for (auto* ramp : { &soundModelRamp, &outputModelRamp })
    {
        ramp->setLength ((int) roundHalfAway (0.03 * sampleRate));
        ramp->reset (0.0f);
    }
    soundModel = 0.0f;

    auto broadcast = [] (double value) { const auto v = (float) value; return ChannelLanes { v, v, v, v }; };
    core.inputLow.g = core.outputLow.g = broadcast (dsp::onePoleCoefficient (20.0, r));
    core.firstDcBlock.g = core.secondDcBlock.g = broadcast (dsp::onePoleCoefficient (3.2, r));
    core.lowPass.setCutoff (25000.0, 0.70710678, r);
    // The low cut keeps its state through a recovery, so it is cleared here and on a change of choice.
    core.lowCut.reset();
    for (auto& keyLowCut : keyLowCuts)
        keyLowCut.reset();

    const int gainLength = (int) roundHalfAway (0.03 * r);
    for (auto* ramp : { &inputTrim, &outputVolume, &outputTrim, &link, &fixedWeight, &manualWeight, &fixManWeight })
    {
        ramp->setLength (gainLength);
        ramp->reset (1.0f);
    }
}

void Engine::updateCoefficients (const Settings& next)
{
    const double r = coreRate;

    // Entering "Modern" from a fully "Hardware" state: the filter starts from silence, not stale samples.
    if (next.modern && ! settings.modern && soundModelRamp.value == 0.0f)
        fir.clear();
    soundModelRamp.retarget (next.modern ? 1.0f : 0.0f);
    outputModelRamp.retarget (next.modern ? 1.0f : 0.0f);

    const double lowCutHz = next.sidechainLowCut == 2 ? 220.0 : 80.0;
    const auto lowCutG = (float) dsp::onePoleCoefficient (lowCutHz, r);
    core.lowCut.g = ChannelLanes { lowCutG, lowCutG, lowCutG, lowCutG };
    for (auto& keyLowCut : keyLowCuts)
        keyLowCut.setCutoff (lowCutHz, r);
    if (next.sidechainLowCut != settings.sidechainLowCut)
    {
        core.lowCut.reset();
        for (auto& keyLowCut : keyLowCuts)
            keyLowCut.reset();
    }

    inputTrim.retarget ((float) dsp::dbToGain (next.inputTrimDb));
    outputVolume.retarget ((float) dsp::dbToGain (next.outputVolumeDb));
    outputTrim.retarget ((float) dsp::dbToGain (next.outputTrimDb));

    const double ratio = next.ratio;
    core.slope = ratio <= 4.0 ? 0.62 + 0.035 * (ratio - 2.0) : 0.69 + 0.035 * (ratio - 4.0);
    double kneeOffset = 1.0 / core.slope;
    if (kneeOffset <= 1.5)
        kneeOffset = std::sqrt (6.0 / core.slope) - 1.5;
    core.kneeThresholdDb = next.thresholdDbfs - kneeOffset;

    const bool modern = next.modern;
    const double fixedAttackStep = followerStep (modern ? 0.00032 : 0.001, r);
    const double fixedReleaseStep = followerStep (modern ? 0.0044 : 0.05, r);
    const double manualAttackStep = followerStep (modern ? warpTime (next.attackMs, 0.5, 12.0, 300.0, 0.0014, 0.0465, 0.42) : next.attackMs / 1000.0, r);
    const double manualReleaseStep = followerStep (modern ? warpTime (next.releaseSeconds, 0.05, 0.7, 10.0, 0.0223, 0.588, 4.28) : next.releaseSeconds, r);
    core.followers.attack = { fixedAttackStep, fixedAttackStep, manualAttackStep, manualAttackStep };
    core.followers.release = { -fixedReleaseStep, -fixedReleaseStep, -manualReleaseStep, -manualReleaseStep };

    link.retarget (next.linked ? 1.0f : 0.0f);
    fixedWeight.retarget (next.timing == 0 ? 1.0f : 0.0f);
    manualWeight.retarget (next.timing == 1 ? 1.0f : 0.0f);
    fixManWeight.retarget (next.timing == 2 ? 1.0f : 0.0f);
    coreRampsMoving = true;
    retargetMix (next.parallel);
    retargetBypass (next.bypass);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &inputTrim, &outputVolume, &outputTrim, &link, &fixedWeight, &manualWeight, &fixManWeight, &soundModelRamp, &outputModelRamp })
        ramp->snap();
    soundModel = soundModelRamp.value;
    coreRampsMoving = true; // the weights follow on the next sample
}

void Engine::resetState()
{
    fir.clear();
    for (auto* filter : { &core.inputLow, &core.outputLow, &core.firstDcBlock, &core.secondDcBlock })
        filter->reset();
    core.lowPass.reset();
    core.followers.followers = core.followers.previous = {};
}

namespace
{
/** Shared/Rest.h's settling, lane by lane. */
template <typename Lanes>
void settleLanes (Lanes& state, double below) noexcept
{
    for (int i = 0; i < (int) (sizeof state / sizeof state[0]); ++i)
    {
        auto lane = state[i];
        dsp::settle (lane, below);
        state[i] = lane;
    }
}

template <typename Lanes>
bool lanesAtRest (const Lanes& state, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (state[i] != 0)
            return false;
    return true;
}
} // namespace

void Engine::finishBlock() noexcept
{
    for (auto* filter : { &core.inputLow, &core.outputLow, &core.firstDcBlock, &core.secondDcBlock, &core.lowCut })
        settleLanes (filter->s, dsp::restSignalLevel);
    settleLanes (core.lowPass.ic1eq, dsp::restSignalLevel);
    settleLanes (core.lowPass.ic2eq, dsp::restSignalLevel);
    for (auto& keyLowCut : keyLowCuts)
        dsp::settle (keyLowCut);
    for (auto* reductions : { &core.followers.followers, &core.followers.previous })
        for (auto& reduction : *reductions)
            dsp::settle (reduction, dsp::restReductionDb);
}

bool Engine::atRest() const noexcept
{
    // Filters that do not run (the key's, a low cut switched off, a second channel on a mono bus) keep
    // their state either way; the minimum-phase low-pass holds only past input, all 0 by then.
    const bool lowCutOn = settings.sidechainLowCut != 0;
    const int n = numChannels;
    for (const auto* filter : { &core.inputLow, &core.outputLow, &core.firstDcBlock, &core.secondDcBlock })
        if (! lanesAtRest (filter->s, n))
            return false;
    if (! (lanesAtRest (core.lowPass.ic1eq, n) && lanesAtRest (core.lowPass.ic2eq, n) && (! lowCutOn || lanesAtRest (core.lowCut.s, n))))
        return false;
    for (int c = 0; c < n; ++c)
        if (! (core.followers.previous[(size_t) c] == 0.0 && core.followers.followers[(size_t) c] == 0.0 && core.followers.followers[(size_t) c + 2] == 0.0))
            return false;
    return true;
}

void Engine::finishHostSample (std::array<float, 2>& wet) noexcept
{
    const float m = outputModelRamp.advance();
    if (! fir.enabled || m == 0.0f)
        return;
    fir.writeIndex = (fir.writeIndex + MinimumPhaseFir::numTaps - 1) % MinimumPhaseFir::numTaps;
    for (int c = 0; c < numChannels; ++c)
    {
        float& w = wet[(size_t) c];
        const float y = fir.process (c, w);
        w = m == 1.0f ? y : w + (y - w) * m;
    }
}

namespace
{
// Four followers in one vector: FIXED left and right, then MANUAL left and right. Where the host has AVX
// they run in one 256-bit vector, else in two SSE2 vectors; the version is chosen at load time, and both
// do the same operations in the same order (no fused multiply-add), so they give identical results.
using Lanes = double __attribute__ ((vector_size (32)));
using LaneBits = long long __attribute__ ((vector_size (32)));

// The helpers below are always inlined into the cloned loop: no call passes a vector across the ABI.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__clang__)
 // clang counts a dispatched version as unused when only the dispatcher calls it.
 #pragma clang diagnostic ignored "-Wunused-function"
#endif

// The four-lane helpers are AVX code throughout, so no vector crosses between AVX and plain code.
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline Lanes load (const std::array<double, 4>& a) noexcept
{
    Lanes v;
    std::memcpy (&v, a.data(), sizeof v);
    return v;
}

[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline void store (std::array<double, 4>& a, Lanes v) noexcept { std::memcpy (a.data(), &v, sizeof v); }

/** Lane by lane release where the sign bit of by is set, else attack (vblendvpd). Written out, as the
    compiler turns the intrinsic into a test of the sign as an integer, which AVX without AVX2 has only
    lane by lane. */
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline Lanes releaseWhereNegative (Lanes attack, Lanes release, Lanes by) noexcept
{
    Lanes picked;
    asm ("vblendvpd %3, %2, %1, %0" : "=x"(picked) : "x"(attack), "x"(release), "x"(by));
    return picked;
}

/** k / subSteps for k = 1 .. 7, in four lanes each. */
constexpr dsp::QuadLaneTable<subSteps - 1> subStepFractions ({ 1.0 / subSteps, 2.0 / subSteps, 3.0 / subSteps, 4.0 / subSteps,
                                                                5.0 / subSteps, 6.0 / subSteps, 7.0 / subSteps });

/** Eight sub-steps of the four followers; each follower is slew-limited towards the interpolated input:
    follower += min (1, |delta|) (delta > 0 ? attack : -release), so within 1 dB of the input the step
    shrinks with the distance. */
template <Weighting weighting>
[[gnu::always_inline]] __attribute__ ((target ("avx"))) inline void followSubSteps (FollowerLanes& st) noexcept
{
    const Lanes one = { 1.0, 1.0, 1.0, 1.0 };
    const Lanes zero = {};
    const LaneBits magnitudeMask = { 0x7fffffffffffffffll, 0x7fffffffffffffffll, 0x7fffffffffffffffll, 0x7fffffffffffffffll };
    const Lanes attack = load (st.attack), release = load (st.release), previous = load (st.previous);
    const Lanes span = load (st.target) - previous;
    const Lanes weights = load (st.weights);
    const double wFixMan = st.wFixMan;
    // The sub-steps' fractions as operands in memory, not broadcast one by one.
    const Lanes* const fractions = subStepFractions.opaque();
    Lanes followers = load (st.followers);
    Lanes sum = zero;
    for (int k = 1; k <= subSteps; ++k)
    {
        const Lanes input = k == subSteps ? previous + span : previous + fractions[k - 1] * span;
        const Lanes delta = input - followers;
        // delta > 0 picks the attack: the sign bit alone decides (blendvpd), as delta is never NaN (the
        // targets and followers stay finite) and at delta = +0 either step adds a zero to a follower that
        // is never -0, leaving it unchanged.
        const Lanes step = releaseWhereNegative (attack, release, delta);
        const Lanes magnitude = (Lanes) ((LaneBits) delta & magnitudeMask);
        // minpd (|delta|, 1.0) keeps 1.0 unless |delta| is below it, as std::min (1.0, |delta|) does.
        followers = followers + (Lanes) _mm256_min_pd ((__m256d) magnitude, (__m256d) one) * step;
        // The larger of MANUAL and FIXED, as std::max (fixed, manual) picks it: manual only when larger.
        const Lanes swapped = __builtin_shufflevector (followers, followers, 2, 3, 0, 1);
        if constexpr (weighting == Weighting::fixed || weighting == Weighting::manual)
            sum = sum + followers; // MANUAL's sums come out of lanes 2 and 3 below
        else if constexpr (weighting == Weighting::fixMan)
            sum = sum + (swapped > followers ? swapped : followers);
        else
        {
            const Lanes weighted = followers * weights;
            sum = sum + ((weighted + __builtin_shufflevector (weighted, weighted, 2, 3, 0, 1)) + (swapped > followers ? swapped : followers) * wFixMan);
        }
    }
    if constexpr (weighting == Weighting::manual)
        sum = __builtin_shufflevector (sum, sum, 2, 3, 0, 1);
    store (st.followers, followers);
    store (st.previous, load (st.target));
    store (st.sums, sum);
}

__attribute__ ((target ("avx"))) void runFollowersAvx (FollowerLanes& st, Weighting weighting) noexcept
{
    switch (weighting)
    {
        case Weighting::fixed: followSubSteps<Weighting::fixed> (st); break;
        case Weighting::manual: followSubSteps<Weighting::manual> (st); break;
        case Weighting::fixMan: followSubSteps<Weighting::fixMan> (st); break;
        case Weighting::blended: followSubSteps<Weighting::blended> (st); break;
    }
}

/** One slew step of two followers, as in followSubSteps. */
inline __m128d slew (__m128d follower, __m128d input, __m128d attack, __m128d release) noexcept
{
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d magnitudeMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffll));
    const __m128d delta = _mm_sub_pd (input, follower);
    const __m128d rising = _mm_cmpgt_pd (delta, _mm_setzero_pd());
    const __m128d step = _mm_or_pd (_mm_and_pd (rising, attack), _mm_andnot_pd (rising, release));
    // minpd (|delta|, 1.0) keeps 1.0 unless |delta| is below it, as std::min (1.0, |delta|) does.
    return _mm_add_pd (follower, _mm_mul_pd (_mm_min_pd (_mm_and_pd (delta, magnitudeMask), one), step));
}

template <Weighting weighting>
void followSubStepsSse2 (FollowerLanes& st) noexcept
{
    const __m128d previous = _mm_load_pd (st.previous.data());
    const __m128d span = _mm_sub_pd (_mm_load_pd (st.target.data()), previous);
    const __m128d fixedAttack = _mm_load_pd (st.attack.data()), manualAttack = _mm_load_pd (st.attack.data() + 2);
    const __m128d fixedRelease = _mm_load_pd (st.release.data()), manualRelease = _mm_load_pd (st.release.data() + 2);
    const __m128d wFixed = _mm_load_pd (st.weights.data()), wManual = _mm_load_pd (st.weights.data() + 2);
    const __m128d wFixMan = _mm_set1_pd (st.wFixMan);
    __m128d fixed = _mm_load_pd (st.followers.data()), manual = _mm_load_pd (st.followers.data() + 2);
    __m128d sum = _mm_setzero_pd();
    for (int k = 1; k <= subSteps; ++k)
    {
        const __m128d input = _mm_add_pd (previous, _mm_mul_pd (_mm_set1_pd (k / (double) subSteps), span));
        fixed = slew (fixed, input, fixedAttack, fixedRelease);
        manual = slew (manual, input, manualAttack, manualRelease);
        if constexpr (weighting == Weighting::fixed)
            sum = _mm_add_pd (sum, fixed);
        else if constexpr (weighting == Weighting::manual)
            sum = _mm_add_pd (sum, manual);
        else if constexpr (weighting == Weighting::fixMan)
            sum = _mm_add_pd (sum, _mm_max_pd (manual, fixed));
        else
            sum = _mm_add_pd (sum, _mm_add_pd (_mm_add_pd (_mm_mul_pd (fixed, wFixed), _mm_mul_pd (manual, wManual)),
                                               _mm_mul_pd (_mm_max_pd (manual, fixed), wFixMan)));
    }
    _mm_store_pd (st.followers.data(), fixed);
    _mm_store_pd (st.followers.data() + 2, manual);
    _mm_store_pd (st.previous.data(), _mm_load_pd (st.target.data()));
    _mm_store_pd (st.previous.data() + 2, _mm_load_pd (st.target.data() + 2));
    _mm_store_pd (st.sums.data(), sum);
}

void runFollowersSse2 (FollowerLanes& st, Weighting weighting) noexcept
{
    switch (weighting)
    {
        case Weighting::fixed: followSubStepsSse2<Weighting::fixed> (st); break;
        case Weighting::manual: followSubStepsSse2<Weighting::manual> (st); break;
        case Weighting::fixMan: followSubStepsSse2<Weighting::fixMan> (st); break;
        case Weighting::blended: followSubStepsSse2<Weighting::blended> (st); break;
    }
}

// The followers' AVX build where the processor has it (checked once at load), in ELF and PE alike.
const bool followersOnAvx = (__builtin_cpu_init(), __builtin_cpu_supports ("avx"));

void runFollowers (FollowerLanes& st, Weighting weighting) noexcept
{
    if (followersOnAvx)
        runFollowersAvx (st, weighting);
    else
        runFollowersSse2 (st, weighting);
}
#pragma GCC diagnostic pop
} // namespace

void Engine::advanceCoreRamps() noexcept
{
    dsp::LinearRamp* const ramps[] = { &inputTrim, &outputVolume, &outputTrim, &link, &fixedWeight, &manualWeight, &fixManWeight };
    coreRampsMoving = false;
    for (auto* ramp : ramps)
    {
        ramp->advance();
        coreRampsMoving = coreRampsMoving || ramp->remaining > 0;
    }

    const float wFixed = fixedWeight.value, wManual = manualWeight.value, wFixMan = fixManWeight.value;
    auto& followers = core.followers;
    followers.weights = { wFixed, wFixed, wManual, wManual };
    followers.wFixMan = wFixMan;
    // A settled choice sums only the follower it weighs: the zero products add nothing, to the bit.
    core.weightDivisor = 8.0;
    if (wFixed == 1.0f && wManual == 0.0f && wFixMan == 0.0f)
        core.weighting = Weighting::fixed;
    else if (wFixed == 0.0f && wManual == 1.0f && wFixMan == 0.0f)
        core.weighting = Weighting::manual;
    else if (wFixed == 0.0f && wManual == 0.0f && wFixMan == 1.0f)
        core.weighting = Weighting::fixMan;
    else
    {
        core.weighting = Weighting::blended;
        core.weightDivisor = subSteps * std::max (1.0e-6, (double) wFixed + wManual + wFixMan);
    }
}

namespace
{
using Floats = __m128;

/** The low-frequency saturator's law (Shared/LowFrequencySaturator.h) on lanes:
    out = lp / sqrt (1 + (amount lp)^2) + x - lp. */
inline ChannelLanes saturateLows (dsp::OnePoleT<ChannelLanes>& lowPass, float amount, ChannelLanes x) noexcept
{
    const ChannelLanes lp = lowPass.lowPass (x);
    const ChannelLanes scaled = amount * lp;
    return lp / (ChannelLanes) _mm_sqrt_ps ((Floats) (1.0f + scaled * scaled)) + x - lp;
}

// Inlined into the engine's process, which is also built for AVX (VANTOR_FRAME_PROCESS_DEFINITIONS).

/** The detector's side of a core sample: the input saturator and the model blend give the signal path's
    x1; the level each channel's detector hears (linked: the louder of itself and the other scaled by the
    link amount), in double. */
struct CoreFront
{
    ChannelLanes x1;
    __m128d levels;
};

[[gnu::always_inline]] inline CoreFront runFront (CoreLanes& st, const CoreSample& in, float left, float right) noexcept
{
    const float m = in.modern;
    const ChannelLanes x = in.inputGain * ChannelLanes { left, in.stereo ? right : left, 0.0f, 0.0f };
    const ChannelLanes s = saturateLows (st.inputLow, 0.25f, x);
    const ChannelLanes x1 = m > 0.0f ? s + (x - s) * m : s;
    const ChannelLanes d = in.lowCutOn ? st.lowCut.highPass (x1) : x1;
    const ChannelLanes magnitudeMask = (ChannelLanes) _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    ChannelLanes level = (ChannelLanes) _mm_and_ps ((Floats) d, (Floats) magnitudeMask);
    if (in.keyLevels != nullptr)
        level = ChannelLanes { (*in.keyLevels)[0], (*in.keyLevels)[1], 0.0f, 0.0f };

    const ChannelLanes other = __builtin_shufflevector (level, level, 1, 0, 2, 3);
    return { x1, _mm_cvtps_pd (_mm_max_ps ((Floats) level, (Floats) (in.link * other))) };
}

/** The gain computer on both lanes: the level in dB through dsp::softKnee (z, 3) (z above the knee, 0
    below it, (z + 1.5)^2 / 6 inside), times the slope. */
[[gnu::always_inline]] inline __m128d kneeTargets (const CoreLanes& st, __m128d levels) noexcept
{
    const __m128d levelDb = _mm_mul_pd (_mm_set1_pd (20.0), _mm_mul_pd (dsp::lnAccuratePair (_mm_max_pd (levels, _mm_set1_pd (1.0e-12))),
                                                                        _mm_set1_pd (0.43429448190325182765)));
    const __m128d z = _mm_sub_pd (levelDb, _mm_set1_pd (st.kneeThresholdDb));
    const __m128d t = _mm_add_pd (z, _mm_set1_pd (1.5));
    const __m128d inKnee = _mm_div_pd (_mm_mul_pd (t, t), _mm_set1_pd (6.0));
    const __m128d above = _mm_cmpge_pd (z, _mm_set1_pd (1.5));
    const __m128d notBelow = _mm_cmpgt_pd (z, _mm_set1_pd (-1.5));
    const __m128d knee = _mm_or_pd (_mm_and_pd (above, z), _mm_andnot_pd (above, _mm_and_pd (notBelow, inKnee)));
    return _mm_mul_pd (knee, _mm_set1_pd (st.slope));
}

/** kneeTargets for two core samples at once (the first's lanes, then the second's): the same operations
    lane by lane, so the same results. */
[[gnu::always_inline]] inline void kneeTargetsQuad (const CoreLanes& st, const dsp::QuadLanes& louder, __m128d& firstTargets, __m128d& secondTargets) noexcept
{
    const dsp::QuadLanes floor = { 1.0e-12, 1.0e-12, 1.0e-12, 1.0e-12 };
    dsp::QuadLanes levels = louder > floor ? louder : floor; // maxpd's choice
    dsp::lnAccurateQuad (levels);
    const dsp::QuadLanes levelDb = 20.0 * (levels * 0.43429448190325182765);
    const dsp::QuadLanes z = levelDb - st.kneeThresholdDb;
    const dsp::QuadLanes t = z + 1.5;
    const dsp::QuadLanes inKnee = (t * t) / 6.0;
    const dsp::QuadLanes zero = {};
    const dsp::QuadLanes knee = z >= 1.5 ? z : (z > -1.5 ? inKnee : zero);
    const dsp::QuadLanes targets = knee * st.slope;
    std::memcpy (&firstTargets, &targets, sizeof firstTargets);
    std::memcpy (&secondTargets, reinterpret_cast<const char*> (&targets) + sizeof firstTargets, sizeof secondTargets);
}

/** Lanes 2 and 3 moved down to 0 and 1, and two lanes' low halves joined: a pair of core samples in one
    register, the first's lanes low. */
[[gnu::always_inline]] inline ChannelLanes upperToLower (ChannelLanes v) noexcept { return __builtin_shufflevector (v, v, 2, 3, 2, 3); }
[[gnu::always_inline]] inline ChannelLanes joinLower (ChannelLanes low, ChannelLanes high) noexcept { return __builtin_shufflevector (low, high, 0, 1, 4, 5); }

/** saturateLows on a pair of core samples: the low-pass of each in turn (lanes 2 and 3 of its state carry
    nothing an output reads), the rest of the law on the four lanes at once. */
[[gnu::always_inline]] inline ChannelLanes saturateLowsPair (dsp::OnePoleT<ChannelLanes>& lowPass, float amount, ChannelLanes x) noexcept
{
    const ChannelLanes first = lowPass.lowPass (x);
    const ChannelLanes lp = joinLower (first, lowPass.lowPass (upperToLower (x)));
    const ChannelLanes scaled = amount * lp;
    return lp / (ChannelLanes) _mm_sqrt_ps ((Floats) (1.0f + scaled * scaled)) + x - lp;
}

/** runFront on a pair of core samples with the same inputs (no key), packed as saturateLowsPair; the
    levels of both go to levels. */
[[gnu::always_inline]] inline ChannelLanes runFrontPair (CoreLanes& st, const CoreSample& in, const std::array<float, 4>& io, dsp::QuadLanes& levels) noexcept
{
    const float m = in.modern;
    const ChannelLanes x = in.inputGain * (in.stereo ? ChannelLanes { io[0], io[1], io[2], io[3] } : ChannelLanes { io[0], io[0], io[2], io[2] });
    const ChannelLanes s = saturateLowsPair (st.inputLow, 0.25f, x);
    const ChannelLanes x1 = m > 0.0f ? s + (x - s) * m : s;
    ChannelLanes d = x1;
    if (in.lowCutOn)
    {
        const ChannelLanes first = st.lowCut.highPass (x1);
        d = joinLower (first, st.lowCut.highPass (upperToLower (x1)));
    }
    const ChannelLanes magnitudeMask = (ChannelLanes) _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const ChannelLanes level = (ChannelLanes) _mm_and_ps ((Floats) d, (Floats) magnitudeMask);
    const ChannelLanes other = __builtin_shufflevector (level, level, 1, 0, 3, 2);
    const ChannelLanes louder = (ChannelLanes) _mm_max_ps ((Floats) level, (Floats) (in.link * other));
    levels = __builtin_convertvector (louder, dsp::QuadLanes);
    return x1;
}

/** runOutput on a pair of core samples: the gain, the soft clip, the saturator's law and the blend on four
    lanes, the filters on each sample in turn. */
[[gnu::always_inline]] inline void runOutputPair (CoreLanes& st, const CoreSample& in, ChannelLanes x1, const dsp::QuadLanes& gainsDouble, std::array<float, 4>& io) noexcept
{
    const float m = in.modern;
    const ChannelLanes gains = __builtin_convertvector (gainsDouble, ChannelLanes);
    const ChannelLanes y = gains * x1 * in.volume;
    const ChannelLanes scaled = softClipFactor * y;
    const ChannelLanes clipped = y / (ChannelLanes) _mm_sqrt_ps ((Floats) (1.0f + scaled * scaled));
    const ChannelLanes saturated = saturateLowsPair (st.outputLow, 0.35f, clipped);
    auto filters = [&st] (ChannelLanes v) __attribute__ ((always_inline)) {
        return st.secondDcBlock.highPass (st.firstDcBlock.highPass (st.lowPass.step (v).low));
    };
    const ChannelLanes first = filters (saturated);
    ChannelLanes v = joinLower (first, filters (upperToLower (saturated)));
    if (m > 0.0f)
        v += (modernLift * y - v) * m;
    const ChannelLanes out = v * in.trim;
    io = { out[0], in.stereo ? out[1] : out[0], out[2], in.stereo ? out[3] : out[2] };
}

/** Both followers run towards the targets (so switching the timing system crossfades two live
    reductions); the mixture in force gives each channel's reduction in dB. */
[[gnu::always_inline]] inline __m128d followTargets (CoreLanes& st, __m128d targets) noexcept
{
    auto& followers = st.followers;
    _mm_store_pd (followers.target.data(), targets);
    _mm_store_pd (followers.target.data() + 2, targets);
    runFollowers (followers, st.weighting);
    return _mm_div_pd (_mm_load_pd (followers.sums.data()), _mm_set1_pd (st.weightDivisor));
}

/** The signal path after the detector: the gain, the soft clip, the output saturator, the 25 kHz low-pass,
    the DC blocks, the "Modern" blend and the trim; the reductions applied go to reductions. */
[[gnu::always_inline]] inline void runOutput (CoreLanes& st, const CoreSample& in, ChannelLanes x1, __m128d gainsDouble, __m128d reduction,
                                              float& left, float& right, std::array<float, 2>& reductions) noexcept
{
    const ChannelLanes gains = (ChannelLanes) _mm_cvtpd_ps (gainsDouble);
    const ChannelLanes reductionLanes = (ChannelLanes) _mm_cvtpd_ps (reduction);
    reductions = { reductionLanes[0], reductionLanes[1] };

    const float m = in.modern;
    const ChannelLanes y = gains * x1 * in.volume;
    const ChannelLanes scaled = softClipFactor * y;
    const ChannelLanes clipped = y / (ChannelLanes) _mm_sqrt_ps ((Floats) (1.0f + scaled * scaled));
    ChannelLanes v = saturateLows (st.outputLow, 0.35f, clipped);
    v = st.lowPass.step (v).low;
    v = st.secondDcBlock.highPass (st.firstDcBlock.highPass (v));
    if (m > 0.0f)
        v += (modernLift * y - v) * m;
    const ChannelLanes out = v * in.trim;

    left = out[0];
    right = in.stereo ? out[1] : out[0];
}

/** The gain law's argument: -reduction ln (10) / 20. */
[[gnu::always_inline]] inline __m128d gainExponent (__m128d reduction) noexcept
{
    return _mm_mul_pd (_mm_xor_pd (reduction, _mm_set1_pd (-0.0)), _mm_set1_pd (0.11512925464970229));
}

/** One core sample of both channels in place; the gain reductions (dB) it applied go to reductions. */
[[gnu::always_inline]] inline void runCoreSample (CoreLanes& st, const CoreSample& in, float& left, float& right, std::array<float, 2>& reductions) noexcept
{
    const CoreFront front = runFront (st, in, left, right);
    const __m128d reduction = followTargets (st, kneeTargets (st, front.levels));
    runOutput (st, in, front.x1, dsp::expAccuratePair (gainExponent (reduction)), reduction, left, right, reductions);
}

/** Two core samples in turn, with the same inputs, as runCoreSample twice: each filter runs on each
    sample's state in turn, while the laws between them run on four lanes at once, both samples' lanes
    side by side (lane by lane the same operations, so the same results). */
[[gnu::always_inline]] inline void runCoreSamplePair (CoreLanes& st, const CoreSample& in, std::array<float, 4>& io, std::array<float, 4>& reductions) noexcept
{
    dsp::QuadLanes levels;
    const ChannelLanes x1 = runFrontPair (st, in, io, levels);
    __m128d firstTargets, secondTargets;
    kneeTargetsQuad (st, levels, firstTargets, secondTargets);
    const __m128d reductionPairs[2] = { followTargets (st, firstTargets), followTargets (st, secondTargets) };

    dsp::QuadLanes reduction;
    std::memcpy (&reduction, reductionPairs, sizeof reduction);
    const ChannelLanes reductionLanes = __builtin_convertvector (reduction, ChannelLanes);
    reductions = { reductionLanes[0], reductionLanes[1], reductionLanes[2], reductionLanes[3] };
    dsp::QuadLanes gains = -reduction * 0.11512925464970229; // gainExponent's
    dsp::expAccurateQuad (gains);
    runOutputPair (st, in, x1, gains, io);
}
} // namespace

inline __attribute__ ((always_inline)) void Engine::processFrame (float& left, float& right, float m)
{
    if (coreRampsMoving)
        advanceCoreRamps();
    CoreSample in { .inputGain = inputTrim.value, .volume = outputVolume.value, .trim = outputTrim.value, .link = link.value,
                          .modern = m, .lowCutOn = settings.sidechainLowCut != 0, .stereo = stereo(), .keyLevels = nullptr };

    std::array<float, 2> keyLevels {};
    if (hasKey())
    {
        for (size_t c = 0; c < 2; ++c)
        {
            const float key = keyValue ((int) c);
            const float filtered = in.lowCutOn ? keyLowCuts[c].highPass (key) : key;
            keyLevels[c] = std::abs (filtered * in.inputGain);
        }
        nextKeyPhase();
        if (! in.stereo)
            keyLevels[0] = keyLevels[1] = std::max (keyLevels[0], keyLevels[1]);
        in.keyLevels = &keyLevels;
    }

    std::array<float, 2> reductions;
    runCoreSample (core, in, left, right, reductions);
    gainReductionMax = std::max (gainReductionMax, reductions[0]);
    if (in.stereo)
        gainReductionMax = std::max (gainReductionMax, reductions[1]);
}

inline __attribute__ ((always_inline)) void Engine::processFramePair (std::array<float, 4>& io, float m)
{
    const CoreSample in { .inputGain = inputTrim.value, .volume = outputVolume.value, .trim = outputTrim.value, .link = link.value,
                          .modern = m, .lowCutOn = settings.sidechainLowCut != 0, .stereo = stereo(), .keyLevels = nullptr };
    std::array<float, 4> reductions;
    runCoreSamplePair (core, in, io, reductions);
    for (size_t k = 0; k < 4; k += 2)
    {
        gainReductionMax = std::max (gainReductionMax, reductions[k]);
        if (in.stereo)
            gainReductionMax = std::max (gainReductionMax, reductions[k + 1]);
    }
}

VANTOR_FRAME_PROCESS_DEFINITIONS (Engine)
} // namespace vantor::azurelev
