#include "Core/Clawcomp/ClawcompEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/FastExpLog.h"
#include "Shared/Rest.h"

#include <cmath>

namespace vantor::distress
{
namespace
{
using dsp::Breakpoints;

constexpr std::array<double, 12> inputPositions { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10.5 };
constexpr std::array<double, 12> inputDb { -48.699, -19.502, -9.151, -4.39, -1.85, 0.0, 5.948, 10.338, 13.758, 17.595, 21.293, 21.294 };
constexpr std::array<double, 13> outputPositions { 0, 1, 2, 3, 4, 5, 6, 6.5, 7, 8, 9, 10, 10.5 };
constexpr std::array<double, 13> outputDb { -79.741, -20.494, -10.833, -6.522, -4.082, -2.282, 4.135, 6.345, 8.106, 11.527, 15.305, 19.255, 19.256 };

constexpr std::array<double, 7> timePositions { 0, 2, 4, 5, 6, 8, 10.5 };
constexpr std::array<double, 7> attackSeconds { 4e-05, 0.000207, 0.000854, 0.00137, 0.00183, 0.00544, 0.0162 };     // geometric
constexpr std::array<double, 7> slowAttackSeconds { 0.08, 0.36, 0.73, 1.0, 1.16, 1.82, 2.6 };                       // linear
constexpr std::array<double, 7> releaseSeconds { 0.0344, 0.0783, 0.118, 0.169, 0.288, 0.645, 0.751 };              // geometric
constexpr std::array<double, 7> tenToOneHoldSeconds { 1.0, 1.0, 1.0, 1.0, 1.5, 5.0, 9.0 };                         // geometric

constexpr std::array<double, 8> attackFactor { 1.0, 4.5, 2.8, 1.8, 1.0, 0.5, 0.3, 0.35 };
constexpr std::array<double, 8> slowAttackFactor { 0.4, 1.0, 0.74, 0.52, 0.4, 0.004, 0.002, 0.002 };

constexpr std::array<double, 3> evenTermA { 0.00356, 0.0071, 0.0142 };
constexpr std::array<double, 3> saturationB { 0.0636, 0.142, 0.566 };
constexpr std::array<double, 3> reductionEvenTermC { -0.0026, 0.046, -0.018 };

// Reduction in dB at detector levels -60, -57, ..., 0 dBFS, for ratios "2:1" to "NUKE".
constexpr std::array<std::array<double, 21>, 7> reductionCurves { {
    { 0.071, 0.09, 0.093, 0.097, 0.103, 0.112, 0.124, 0.142, 0.177, 0.238, 0.362, 0.62, 1.144, 2.088, 3.509, 5.177, 7.07, 9.129, 11.315, 13.588, 15.938 },
    { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.001, 0.001, 0.003, 0.008, 0.029, 0.161, 0.831, 2.307, 4.289, 6.467, 8.778, 11.199, 13.665, 16.185 },
    { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.001, 0.01, 0.144, 1.141, 3.045, 5.289, 7.656, 10.138, 12.676, 15.255, 17.87 },
    { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.001, 0.087, 1.679, 4.107, 6.668, 9.317, 12.006, 14.718, 17.459 },
    { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.001, 1.256, 3.972, 6.775, 9.607, 12.454, 15.312, 18.176, 21.019 },
    { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.001, 0.002, 0.003, 1.711, 4.611, 7.526, 10.48, 13.404, 16.337 },
    { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.001, 0.002, 2.317, 5.253, 8.201, 11.163, 14.113, 17.074, 20.037 },
} };

constexpr int tenToOne = 5;
constexpr double ln10Over20 = 0.11512925464970229;
const double emphasisBoost = std::pow (10.0, 0.435) - 1.0; // +8.7 dB at 6.5 kHz...
const double emphasisTrim = std::pow (10.0, -0.165);       // ...within a level 3.3 dB lower


double coefficientFor (double seconds, double rate) { return dsp::timeConstantCoefficient (std::max (1.0e-6, seconds), rate); }

/** Gently rounds everything above 0.935 so the output stays below 1.1. */
double softLimit (double y)
{
    const double magnitude = std::abs (y);
    if (magnitude <= 0.935)
        return y;
    return std::copysign (0.935 + 0.165 * std::tanh ((magnitude - 0.935) / 0.165), y);
}
} // namespace

namespace
{
/** A reduction curve read at position v (3 dB steps from -60 dBFS), extended past its last point. */
double alongCurve (const std::array<double, 21>& curve, double v) noexcept
{
    if (v <= 0.0)
        return 0.0;
    if (v >= 20.0)
        return curve[20] + (curve[20] - curve[19]) * (v - 20.0);
    const auto i = (size_t) v;
    return curve[i] + (curve[i + 1] - curve[i]) * (v - (double) i);
}

/** alongCurve of two positions: where both lie inside the curve (0 < v < 20), each lane's segment comes
    from one load of its two points and the interpolation runs side by side (the same operations, so the
    same results); elsewhere lane by lane. */
[[gnu::always_inline]] inline __m128d alongCurvePair (const std::array<double, 21>& curve, __m128d v) noexcept
{
    using dsp::lane0, dsp::lane1;
    const __m128d inside = _mm_and_pd (_mm_cmpgt_pd (v, _mm_setzero_pd()), _mm_cmplt_pd (v, _mm_set1_pd (20.0)));
    if (_mm_movemask_pd (inside) != 3) [[unlikely]]
        return _mm_setr_pd (alongCurve (curve, lane0 (v)), alongCurve (curve, lane1 (v)));
    const __m128i index = _mm_cvttpd_epi32 (v); // the truncation of (size_t) v, v being positive
    const __m128d first = _mm_loadu_pd (curve.data() + _mm_cvtsi128_si32 (index));
    const __m128d second = _mm_loadu_pd (curve.data() + _mm_cvtsi128_si32 (_mm_shuffle_epi32 (index, _MM_SHUFFLE (1, 1, 1, 1))));
    const __m128d from = _mm_unpacklo_pd (first, second), to = _mm_unpackhi_pd (first, second);
    return _mm_add_pd (from, _mm_mul_pd (_mm_sub_pd (to, from), _mm_sub_pd (v, _mm_cvtepi32_pd (index))));
}
} // namespace

double reductionTarget (int ratio, double level)
{
    const double magnitude = std::abs (level);
    if (ratio <= 0 || magnitude <= 1.0e-6)
        return 0.0;
    return alongCurve (reductionCurves[(size_t) ratio - 1], (20.0 * dsp::log10Accurate (magnitude) + 60.0) / 3.0);
}

/** reductionTarget of two levels at once; the logarithms run side by side. */
inline __m128d reductionTargetPair (int ratio, __m128d level)
{
    if (ratio <= 0)
        return _mm_setzero_pd();
    const __m128d magnitude = dsp::absolute (level);
    const __m128d audible = _mm_cmpgt_pd (magnitude, _mm_set1_pd (1.0e-6));
    if (_mm_movemask_pd (audible) == 0)
        return _mm_setzero_pd();
    // Lanes at or below 1e-6 take 0.1 into the logarithm, a valid argument whose position lies inside the
    // curve (so the pair is read side by side), and are zeroed below.
    const __m128d logArgument = dsp::select (audible, magnitude, _mm_set1_pd (0.1));
    const __m128d log10 = _mm_mul_pd (dsp::lnAccuratePair (logArgument), _mm_set1_pd (0.43429448190325182765));
    const __m128d position = _mm_div_pd (_mm_add_pd (_mm_mul_pd (_mm_set1_pd (20.0), log10), _mm_set1_pd (60.0)), _mm_set1_pd (3.0));
    const auto& curve = reductionCurves[(size_t) ratio - 1];
    return _mm_and_pd (audible, alongCurvePair (curve, position));
}

/** reductionTargetPair of two pairs of levels (the two core samples of a host sample) in place: the four
    logarithms in one pass, lane by lane the same operations, so the same results. */
[[gnu::always_inline]] inline void reductionTargetQuad (int ratio, __m128d& first, __m128d& second)
{
    if (ratio <= 0)
    {
        first = second = _mm_setzero_pd();
        return;
    }
    const __m128d magnitude0 = dsp::absolute (first), magnitude1 = dsp::absolute (second);
    const __m128d audible0 = _mm_cmpgt_pd (magnitude0, _mm_set1_pd (1.0e-6)), audible1 = _mm_cmpgt_pd (magnitude1, _mm_set1_pd (1.0e-6));
    if ((_mm_movemask_pd (audible0) | _mm_movemask_pd (audible1)) == 0)
    {
        first = second = _mm_setzero_pd();
        return;
    }
    // As in the pair: quiet lanes take 0.1 into the logarithm and are zeroed below.
    const __m128d argument0 = dsp::select (audible0, magnitude0, _mm_set1_pd (0.1));
    const __m128d argument1 = dsp::select (audible1, magnitude1, _mm_set1_pd (0.1));
    dsp::QuadLanes logs { argument0[0], argument0[1], argument1[0], argument1[1] };
    dsp::lnAccurateQuad (logs);
    static constexpr dsp::QuadLaneTable<4> positionLaw ({ 0.43429448190325182765, 20.0, 60.0, 3.0 });
    const dsp::QuadLanes* law = positionLaw.opaque();
    const dsp::QuadLanes position = (law[1] * (logs * law[0]) + law[2]) / law[3];
    const auto& curve = reductionCurves[(size_t) ratio - 1];
    first = _mm_and_pd (audible0, alongCurvePair (curve, _mm_setr_pd (position[0], position[1])));
    second = _mm_and_pd (audible1, alongCurvePair (curve, _mm_setr_pd (position[2], position[3])));
}

void Engine::prepareState()
{
    const double r = coreRate;
    channels.detectorHighPass.setCutoff (107.0, r);
    channels.audioHighPass.setCutoff (62.0, r);
    channels.dcBlock.setCutoff (2.0, r);
    channels.emphasis.setCutoff (6500.0, 0.6, r);
    channels.audioHighPassSecond.setCutoff (38.0, 0.8, r);
    emphasisBandGain = _mm_set1_pd (emphasisBoost * channels.emphasis.k);
    emphasisTrimGain = _mm_set1_pd (emphasisTrim);
    const int gainLength = (int) roundHalfAway (0.03 * r);
    for (auto* ramp : { &inputGain, &outputGain, &evenTerm, &saturation, &reductionEvenTerm, &audioHighPassBlend,
                        &detectorHighPassBlend, &emphasisBlend, &linkBlend })
    {
        ramp->setLength (gainLength);
        ramp->reset (1.0f);
    }
}

void Engine::updateCoefficients (const Settings& next)
{
    const double r = coreRate;
    const auto ratio = (size_t) next.ratio;
    const bool tenToOneLaw = next.ratio == tenToOne;

    // Headroom moves gain between the stages around 16 dB: more headroom, less drive into the detector.
    const double headroom = std::exp (0.115129255 * (next.headroomDb - 16.0));
    inputGain.retarget ((float) (std::exp (0.115129255 * Breakpoints::linear<double> (inputPositions, inputDb, next.inputPosition)) * headroom));
    outputGain.retarget ((float) (std::exp (0.115129255 * Breakpoints::linear<double> (outputPositions, outputDb, next.outputPosition)) / headroom));

    const double release = Breakpoints::geometric<double> (timePositions, releaseSeconds, next.releasePosition);
    attackCoeff = _mm_set1_pd (coefficientFor (Breakpoints::geometric<double> (timePositions, attackSeconds, next.attackPosition) * attackFactor[ratio], r));
    slowAttackCoeff = _mm_set1_pd (
        coefficientFor (Breakpoints::linear<double> (timePositions, slowAttackSeconds, next.attackPosition) * slowAttackFactor[ratio], r));
    releaseCoeff = _mm_set1_pd (coefficientFor (release * (tenToOneLaw ? 0.5 : 1.0), r));
    holdFactor = _mm_set1_pd (tenToOneLaw ? 0.6 : 0.35);
    slowCoeff = _mm_set1_pd (dsp::timeConstantCoefficient (tenToOneLaw ? 1.0 : 0.6, r));
    const double hold = tenToOneLaw ? Breakpoints::geometric<double> (timePositions, tenToOneHoldSeconds, next.releasePosition) : 0.39;
    holdReleaseCoeff = _mm_set1_pd (coefficientFor (std::max (release, hold), r));
    ratioInUse = next.ratio;

    const auto mode = (size_t) next.distortion;
    evenTerm.retarget ((float) evenTermA[mode]);
    saturation.retarget ((float) saturationB[mode]);
    reductionEvenTerm.retarget ((float) reductionEvenTermC[mode]);
    audioHighPassBlend.retarget (next.audioHighPass ? 1.0f : 0.0f);
    detectorHighPassBlend.retarget (next.detectorHighPass ? 1.0f : 0.0f);
    emphasisBlend.retarget (next.detectorHighShelf ? 1.0f : 0.0f);
    linkBlend.retarget (next.link ? 1.0f : 0.0f);
    glideSamplesLeft = linkBlend.length;
    retargetMix (next.mix);
    retargetBypass (next.bypass);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &inputGain, &outputGain, &evenTerm, &saturation, &reductionEvenTerm, &audioHighPassBlend,
                        &detectorHighPassBlend, &emphasisBlend, &linkBlend })
        ramp->snap();
    glideSamplesLeft = 0;
    holdControls();
}

void Engine::holdControls() noexcept
{
    const auto both = [] (const dsp::LinearRamp& ramp) { return _mm_set1_pd ((double) ramp.value); };
    held = { both (inputGain), both (outputGain), both (evenTerm), both (saturation), both (reductionEvenTerm), both (audioHighPassBlend),
             both (detectorHighPassBlend), both (emphasisBlend), both (linkBlend) };
}

// Inline (this file is their only caller), so the flattened process takes them in.
inline const Engine::Controls& Engine::advanceControls() noexcept
{
    if (glideSamplesLeft > 0)
    {
        --glideSamplesLeft;
        for (auto* ramp : { &inputGain, &outputGain, &evenTerm, &saturation, &reductionEvenTerm, &audioHighPassBlend,
                            &detectorHighPassBlend, &emphasisBlend, &linkBlend })
            ramp->advance();
        holdControls();
    }
    return held;
}

void Engine::resetState()
{
    Channels& ch = channels;
    ch.detectorHighPass.reset();
    ch.audioHighPass.reset();
    ch.dcBlock.reset();
    ch.emphasis.reset();
    ch.audioHighPassSecond.reset();
    ch.fast = ch.slow = ch.hold = ch.applied = _mm_setzero_pd();
}

void Engine::finishBlock() noexcept
{
    using dsp::settle;
    Channels& ch = channels;
    settle (ch.detectorHighPass, dsp::restSignalLevel);
    settle (ch.audioHighPass, dsp::restSignalLevel);
    settle (ch.dcBlock, dsp::restSignalLevel);
    settle (ch.emphasis, (float) dsp::restSignalLevel);
    settle (ch.audioHighPassSecond, (float) dsp::restSignalLevel);
    for (auto* reduction : { &ch.fast, &ch.slow, &ch.hold, &ch.applied })
        settle (*reduction, dsp::restReductionDb);
}

bool Engine::atRest() const noexcept
{
    // A second channel on a mono bus runs only with a key, so its state is kept either way.
    using dsp::atRest;
    const Channels& ch = channels;
    const int n = numChannels;
    return atRest (ch.detectorHighPass, n) && atRest (ch.audioHighPass, n) && atRest (ch.dcBlock, n) && atRest (ch.emphasis, n)
        && atRest (ch.audioHighPassSecond, n) && atRest (ch.fast, n) && atRest (ch.slow, n) && atRest (ch.hold, n) && atRest (ch.applied, n);
}

namespace
{
/** dsp::follow with the coefficient chosen by a blend where the build has one: the same result. */
[[gnu::always_inline]] inline void follow (__m128d& state, __m128d target, __m128d attack, __m128d release) noexcept
{
    using Lanes = dsp::DoubleLanes;
    const Lanes coefficient = (Lanes) target > (Lanes) state ? (Lanes) attack : (Lanes) release;
    state = _mm_add_pd (state, _mm_mul_pd (_mm_sub_pd (target, state), (__m128d) coefficient));
}
} // namespace

inline __m128d Engine::envelope (__m128d target) noexcept
{
    Channels& ch = channels;
    follow (ch.fast, target, attackCoeff, releaseCoeff);
    follow (ch.slow, ch.fast, slowAttackCoeff, releaseCoeff);
    const __m128d mixed = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (0.85), ch.fast), _mm_mul_pd (_mm_set1_pd (0.15), ch.slow));
    follow (ch.hold, mixed, slowCoeff, holdReleaseCoeff);
    // std::max (held, mixed): the held value unless mixed is larger.
    ch.applied = _mm_max_pd (mixed, _mm_mul_pd (ch.hold, holdFactor));
    return ch.applied;
}

inline __m128d Engine::audioPath (__m128d x, __m128d reduction, const Controls& controls) noexcept
{
    const auto& [inGain, outGain, a, b, c, highPassBlend, detectorBlend, emphasisAmount, linkAmount] = controls;
    using dsp::lane0, dsp::lane1;
    Channels& ch = channels;
    const __m128d one = _mm_set1_pd (1.0);
    // The gain and the even term's growth, both channels, from one pass of four exps.
    const __m128d gainArgument = _mm_mul_pd (_mm_set1_pd (-ln10Over20), reduction);
    const __m128d growthArgument = _mm_div_pd (_mm_xor_pd (reduction, _mm_set1_pd (-0.0)), _mm_set1_pd (1.5));
    dsp::QuadLanes exps { lane0 (gainArgument), lane1 (gainArgument), lane0 (growthArgument), lane1 (growthArgument) };
    dsp::expAccurateQuad (exps);
    const __m128d gain = _mm_setr_pd (exps[0], exps[1]);
    const __m128d evenGrowth = _mm_setr_pd (exps[2], exps[3]);
    __m128d y = _mm_mul_pd (gain, _mm_add_pd (x, _mm_mul_pd (_mm_mul_pd (a, x), x)));
    // The even term grows with the reduction.
    y = _mm_add_pd (y, _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (c, _mm_sub_pd (one, evenGrowth)), y), y));
    y = _mm_div_pd (y, _mm_sqrt_pd (_mm_add_pd (one, _mm_mul_pd (_mm_mul_pd (b, y), y))));

    const __m128d firstOrder = ch.audioHighPass.highPass (y);
    const __m128d secondOrder = _mm_cvtps_pd (ch.audioHighPassSecond.step (_mm_cvtpd_ps (firstOrder)).high);
    y = _mm_add_pd (y, _mm_mul_pd (_mm_sub_pd (secondOrder, y), highPassBlend));
    y = _mm_mul_pd (ch.dcBlock.highPass (y), outGain);
    if (_mm_movemask_pd (_mm_cmpnle_pd (dsp::absolute (y), _mm_set1_pd (0.935))) != 0) [[unlikely]]
        return _mm_setr_pd (softLimit (lane0 (y)), softLimit (lane1 (y)));
    return y;
}

// The detector's stage of one core sample: the input scaled, the detector's filters and the link.
inline Engine::Front Engine::detectorFront (float left, float right, const Controls& controls, bool stereo) noexcept
{
    using dsp::lane0, dsp::lane1, dsp::pair;
    const __m128d inGain = controls.inGain;

    const __m128d x = _mm_mul_pd (_mm_cvtps_pd (pair (left, stereo ? right : left)), inGain);

    const bool keyed = hasKey();
    __m128d key = _mm_setzero_pd();
    if (keyed)
    {
        key = _mm_mul_pd (_mm_cvtps_pd (pair (keyValue (0), keyValue (1))), inGain);
        nextKeyPhase();
    }

    // With a key the high-pass acts on what the detector listens to, the key; otherwise on the input.
    // On a mono bus without a key the second channel's detector filters keep their state.
    Channels& ch = channels;
    const bool bothDetectors = keyed || stereo;
    const auto heldHighPass = ch.detectorHighPass.s;
    const auto heldEmphasis1 = ch.emphasis.ic1eq, heldEmphasis2 = ch.emphasis.ic2eq;
    __m128d d = keyed ? key : x;
    d = _mm_add_pd (d, _mm_mul_pd (_mm_sub_pd (ch.detectorHighPass.highPass (d), d), controls.detectorBlend));
    const __m128d band = _mm_cvtps_pd (ch.emphasis.step (_mm_cvtpd_ps (d)).band);
    const __m128d emphasised = _mm_add_pd (d, _mm_mul_pd (emphasisBandGain, band));
    d = _mm_add_pd (d, _mm_mul_pd (_mm_sub_pd (_mm_mul_pd (emphasised, emphasisTrimGain), d), controls.emphasisAmount));
    if (! bothDetectors)
    {
        ch.detectorHighPass.s = _mm_move_sd (heldHighPass, ch.detectorHighPass.s);
        ch.emphasis.ic1eq = _mm_move_ss (heldEmphasis1, ch.emphasis.ic1eq);
        ch.emphasis.ic2eq = _mm_move_ss (heldEmphasis2, ch.emphasis.ic2eq);
    }
    std::array<double, 2> detector { lane0 (d), lane1 (d) };

    const auto louder = [] (double p, double q) { return std::abs (q) > std::abs (p) ? q : p; };
    if (keyed && ! stereo)
        detector[0] = detector[1] = louder (detector[0], detector[1]);
    else if (! stereo)
        detector[1] = detector[0];
    const double linkValue = keyed ? louder (detector[0], detector[1]) : 0.5 * (detector[0] + detector[1]);

    const __m128d ds = _mm_setr_pd (detector[0], detector[1]);
    return { x, _mm_add_pd (ds, _mm_mul_pd (_mm_sub_pd (_mm_set1_pd (linkValue), ds), controls.linkAmount)) };
}

// The reduction's envelope, with the block's largest reduction noted.
inline __m128d Engine::envelopeNoted (__m128d target, bool stereo) noexcept
{
    using dsp::lane0, dsp::lane1;
    const __m128d reduction = envelope (target);
    const float reduced = (float) (stereo ? std::max (lane0 (reduction), lane1 (reduction)) : lane0 (reduction));
    gainReductionMax = std::max (gainReductionMax, reduced);
    return reduction;
}

// The audio path's result into the frame's samples.
inline void Engine::store (__m128d out, float& left, float& right, bool stereo) noexcept
{
    left = (float) dsp::lane0 (out);
    right = stereo ? (float) dsp::lane1 (out) : left;
}

inline __attribute__ ((always_inline)) void Engine::processFrame (float& left, float& right)
{
    const bool stereo = numChannels == 2;
    const Controls& controls = advanceControls();
    const Front front = detectorFront (left, right, controls, stereo);
    const __m128d reduction = envelopeNoted (reductionTargetPair (ratioInUse, front.target), stereo);
    store (audioPath (front.x, reduction, controls), left, right, stereo);
}

template <bool stereo>
inline __attribute__ ((always_inline)) void Engine::processFramePair (float& left0, float& right0, float& left1, float& right1)
{
    // Each sample's state is touched in the order processFrame twice would touch it; only the logarithms of
    // both samples' detectors run side by side. While the ramps glide the first sample's controls are kept
    // aside, as the second advance overwrites the held ones.
    const bool gliding = glideSamplesLeft > 0;
    advanceControls();
    if (gliding)
        glidingFirst = held;
    const Controls& first = gliding ? glidingFirst : held;
    const Front front0 = detectorFront (left0, right0, first, stereo);
    const Controls& second = advanceControls();
    const Front front1 = detectorFront (left1, right1, second, stereo);
    __m128d target0 = front0.target, target1 = front1.target;
    reductionTargetQuad (ratioInUse, target0, target1);
    const __m128d reduction0 = envelopeNoted (target0, stereo);
    const __m128d reduction1 = envelopeNoted (target1, stereo);
    store (audioPath (front0.x, reduction0, first), left0, right0, stereo);
    store (audioPath (front1.x, reduction1, second), left1, right1, stereo);
}

VANTOR_FRAME_PROCESS_DEFINITIONS (Engine)
} // namespace vantor::distress
