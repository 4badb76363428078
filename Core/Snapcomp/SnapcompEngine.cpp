#include "Core/Snapcomp/SnapcompEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/FastExpLog.h"
#include "Shared/FastTanh.h"
#include "Shared/Rest.h"

#include <cmath>

namespace vantor::fet
{
namespace
{
// Knob marks at which the input and output curves were measured.
constexpr std::array<float, 15> knobMarks { -47.85f, -41.78f, -36.0f, -33.0f, -30.0f, -27.0f, -24.0f, -21.0f,
                                            -18.0f,  -15.0f,  -12.0f, -9.0f,  -6.0f,  -3.0f,  0.0f };
constexpr std::array<float, 5> timePositions { 1.0f, 2.5f, 4.0f, 5.5f, 7.0f };

/** One revision's measured behaviour; per-ratio rows are indexed by the ratio choice. */
struct Revision
{
    std::array<float, 15> inputCurve;  // dB at each knob mark
    std::array<float, 15> outputCurve; // dB at each knob mark
    float outputCalibration;           // dB
    std::array<float, 5> threshold;    // dB
    std::array<float, 5> ratio;        // effective ratio
    std::array<float, 5> knee;         // dB
    std::array<float, 5> release;      // s at positions 1, 2.5, 4, 5.5, 7
    std::array<float, 5> attack;       // s at the same positions
    float releaseOffset;               // dB added to the release drive
    float memoryRatio;
    float memorySeconds;
    float distortionScale;
    float distortionExponent;
    float cubicFloor;
    float drive;
    float bias;
    float positiveClip; // 0: no clip stage
    float negativeClip;
};

constexpr Revision bluey {
    { -11.76f, -6.66f, -3.06f, 0.54f, 3.74f, 7.38f, 10.62f, 13.93f, 17.16f, 20.29f, 22.99f, 25.53f, 27.40f, 28.27f, 28.45f },
    { -36.44f, -25.07f, -17.14f, -7.92f, -0.27f, 5.53f, 10.62f, 16.15f, 20.0f, 23.16f, 26.0f, 28.3f, 29.95f, 30.91f, 31.07f },
    10.62f,
    { -30.4f, -27.1f, -26.43f, -24.71f, -32.4f },
    { 6.0f, 10.9f, 17.0f, 38.0f, 16.0f },
    { 14.0f, 7.0f, 4.0f, 1.0f, 4.0f },
    { 2.16f, 1.85f, 1.21f, 0.52f, 0.07f },
    { 0.018f, 0.0136f, 0.0091f, 0.0045f, 0.00091f },
    6.5f, 0.53f, 0.29f, 0.0058f, 0.5f, 0.02f, 0.82f, 0.02f, 0.34f, 0.48f,
};

constexpr Revision blacky {
    { -15.53f, -12.81f, -5.19f, -3.13f, -0.82f, 5.23f, 9.0f, 12.87f, 14.37f, 15.96f, 17.84f, 21.97f, 22.30f, 22.36f, 22.39f },
    { -35.26f, -25.97f, -17.18f, -9.11f, -2.36f, 3.61f, 9.0f, 13.95f, 17.91f, 21.57f, 24.75f, 27.31f, 29.28f, 30.66f, 30.81f },
    9.0f,
    { -28.75f, -26.18f, -24.69f, -22.91f, -30.75f },
    { 5.9f, 10.8f, 17.0f, 32.0f, 16.0f },
    { 8.0f, 7.0f, 2.5f, 1.3f, 4.0f },
    { 1.82f, 1.5f, 0.93f, 0.33f, 0.0727f },
    { 0.0086f, 0.0064f, 0.0043f, 0.0021f, 0.00054f },
    0.0f, 0.25f, 0.85f, 0.0176f, 0.71f, 0.02f, 0.936f, -0.035f, 0.0f, 0.0f,
};

constexpr std::array<const Revision*, 2> revisions { &bluey, &blacky };
constexpr int allRatio = 4;

// The curves are calibrated so the mark -24 (index 6) is unity.
constexpr size_t unityMark = 6;
const float gain6 = std::exp (0.6907755f); // +6 dB into the element
const float finalBias = std::tanh (0.035f);
const float finalNormaliser = 1.0f / ((1.0f - finalBias * finalBias) * 0.109f);
// The same and the other constants of the lanes, in the order the stages use them.
enum LaneConstant { gain6Lanes, oneLanes, distortionLimit, cubicOfDistortion, finalDrive, finalOffset, finalBiasLanes, finalNormaliserLanes, signBit };
const dsp::FloatLaneTable<9> laneConstants ({ gain6, 1.0f, 0.6f, 0.4f, 0.109f, 0.035f, finalBias, finalNormaliser, -0.0f });

/** dB of a knob curve at mark k relative to the unity mark; below -48 the pot fades towards silence. */
double knobCurveDb (const std::array<float, 15>& curve, float mark)
{
    if (mark <= -60.0f)
        return -200.0;
    const double t = std::clamp (mark, knobMarks.front(), 0.0f);
    double db = dsp::Breakpoints::linear<float> (knobMarks, curve, t) - curve[unityMark];
    if (mark < -48.0f)
        db = std::max (20.0 * std::log10 ((mark + 60.0) / 12.0) + db, -200.0);
    return db;
}

double coefficientFor (double seconds, double rate) { return dsp::timeConstantCoefficient (std::max (1.0e-7, seconds), rate); }

/** tanhFloat of lanes 0 and 1, or of all four where they hold two samples. */
template <bool twoSamples>
[[gnu::always_inline]] inline __m128 tanhOfLanes (__m128 x) noexcept
{
    if constexpr (twoSamples)
        return dsp::tanhFloatQuad (x);
    else
        return dsp::tanhFloatPair (x);
}

/** Rounds each lane's peaks above 0.92 of its sign's clip level into the remaining 0.08, through tanh:
    lanes 0 and 1, or all four where they hold two samples. */
template <bool twoSamples>
[[gnu::always_inline]] inline __m128 softClipBothSigns (__m128 y, __m128 positiveKnee, __m128 negativeKnee, __m128 positiveWidth,
                                                        __m128 negativeWidth, __m128 lowerKnee, __m128 sign)
{
    using dsp::select;
    // No lane beyond the lower of the knees (and none NaN) leaves every lane as it is, as below.
    if ((_mm_movemask_ps (_mm_cmpnle_ps (_mm_andnot_ps (sign, y), lowerKnee)) & (twoSamples ? 15 : 3)) == 0)
        return y;
    const __m128 positive = _mm_cmpge_ps (y, _mm_setzero_ps());
    const __m128 magnitude = select (positive, y, _mm_xor_ps (y, sign));
    const __m128 knee = select (positive, positiveKnee, negativeKnee);
    const __m128 beyond = _mm_cmpgt_ps (magnitude, knee);
    if ((_mm_movemask_ps (beyond) & (twoSamples ? 15 : 3)) == 0)
        return y;
    const __m128 width = select (positive, positiveWidth, negativeWidth);
    const __m128 rounded =
        _mm_add_ps (knee, _mm_mul_ps (width, tanhOfLanes<twoSamples> (_mm_and_ps (beyond, _mm_div_ps (_mm_sub_ps (magnitude, knee), width)))));
    const __m128 clipped = select (beyond, rounded, magnitude);
    return select (positive, clipped, _mm_xor_ps (clipped, sign));
}
/** How fast the release-side solve pulls the reduction to the static curve: in effect, at once. */
constexpr double releaseToCurve = 10000.0;

/** The margin by which the release-side solve's residual at a level must lie above 0 for its root to lie
    below that level beyond any rounding (see Engine::feedbackStep). */
double staticCurveMargin (double ratioMinusOne) { return (1.0 + releaseToCurve * (1.0 + ratioMinusOne)) * 1.0e-9; }

/** dsp::softKnee of the feedback knee from its precomputed half width (-inf for a hard knee) and twice its
    width: the same comparisons and arithmetic, so the same value. */
[[gnu::always_inline]] inline double feedbackKneeOf (double z, double half, double twice) noexcept
{
    if (z >= half)
        return z;
    if (z <= -half)
        return 0.0;
    const double t = z + half;
    return t * t / twice;
}

} // namespace

double knobPositionTime (std::span<const float, 5> times, double position)
{
    return dsp::Breakpoints::geometric<float> (timePositions, times, std::clamp (position, 1.0, 7.0));
}

namespace
{
// solveFeedbackReduction's body, taken inline by the engine's own steps: an exported function is left as
// a call, across which every vector register would have to be saved.
[[gnu::always_inline]] inline double solveFeedback (double g0, double c, double x, double ratioMinusOne, double kneeWidth) noexcept
{
    double g = g0;
    for (int i = 0; i < 4; ++i)
    {
        const double z = x - g;
        const double residual = g - g0 - c * (ratioMinusOne * dsp::softKnee (z, kneeWidth) - g);
        const double slope = 1.0 + c * (1.0 + ratioMinusOne * dsp::softKneeSlope (z, kneeWidth));
        g -= residual / slope;
    }
    return g;
}
} // namespace

double solveFeedbackReduction (double g0, double c, double x, double ratioMinusOne, double kneeWidth)
{
    return solveFeedback (g0, c, x, ratioMinusOne, kneeWidth);
}

void Engine::prepareState()
{
    const double c = coreRate;
    const int gainLength = (int) roundHalfAway (0.02 * c);
    for (auto& model : models)
    {
        model.inputGain.setLength (gainLength);
        model.outputGain.setLength (gainLength);
        ModelState& st = model.state;
        st.inputLow.setup (20.0, 0.3f, c);
        st.outputLow.setup (20.0, 0.5f, c);
        st.firstDcBlock.setCutoff (2.5, c);
        st.secondDcBlock.setCutoff (2.5, c);
    }
    crossfadeLength = std::max (1, (int) roundHalfAway (0.03 * c));
}

void Engine::updateCoefficients (const Settings& next)
{
    const double c = coreRate;
    const auto ratio = (size_t) next.ratio;
    const bool all = next.ratio == allRatio;
    for (size_t rev = 0; rev < 2; ++rev)
    {
        const Revision& r = *revisions[rev];
        Model& model = models[rev];
        Coefficients& k = model.k;

        k.inputGain = (float) dsp::dbToGain (knobCurveDb (r.inputCurve, next.inputMark) - next.headroomDb);
        k.outputGain = (float) dsp::dbToGain (knobCurveDb (r.outputCurve, next.outputMark) + r.outputCalibration - 6.0);

        k.threshold = r.threshold[ratio];
        k.ratio = r.ratio[ratio];
        k.knee = r.knee[ratio];
        k.ratioMinusOne = k.ratio - 1.0;
        k.feedbackKnee = k.knee / k.ratio;
        k.halfFeedbackKnee = k.feedbackKnee < 1.0e-6 ? -HUGE_VAL : 0.5 * k.feedbackKnee;
        k.twiceFeedbackKnee = 2.0 * k.feedbackKnee;
        k.staticMargin = staticCurveMargin (k.ratioMinusOne);

        const double releaseTime = knobPositionTime (r.release, next.releasePosition);
        k.attack = coefficientFor (knobPositionTime (r.attack, next.attackPosition) * (all ? 4.0 : 1.0), c);
        k.release = coefficientFor (releaseTime, c);
        k.hundredMs = dsp::timeConstantCoefficient (0.1, c);
        k.memory = coefficientFor (std::max (releaseTime, (double) r.memorySeconds), c);
        k.memoryKeep = 1.0 - k.memory;

        // A release slower than the memory leaves nothing for the memory to hold; the offset speeds it instead.
        const bool memoryOn = r.memoryRatio > 0.0f && r.memorySeconds > releaseTime;
        k.memoryRatio = memoryOn ? r.memoryRatio : 0.0;
        k.releaseOffset = memoryOn ? 0.0 : r.releaseOffset;

        k.distortionScale = r.distortionScale * (all ? 6.0f : 1.0f);
        k.distortionExponent = r.distortionExponent;
        k.cubicFloor = r.cubicFloor;
        k.drive = r.drive;
        k.bias = r.bias;
        k.tanhBias = std::tanh (r.bias);
        k.normaliser = 1.0f / ((1.0f - k.tanhBias * k.tanhBias) * r.drive);
        k.positiveClip = r.positiveClip;
        k.negativeClip = r.negativeClip;
        k.clipping = k.positiveClip > 0.0f;
        k.driveLanes = _mm_set1_ps (k.drive);
        k.distortionScaleLanes = _mm_set1_ps (k.distortionScale);
        k.cubicFloorLanes = _mm_set1_ps (k.cubicFloor);
        k.biasLanes = _mm_set1_ps (k.bias);
        k.tanhBiasLanes = _mm_set1_ps (k.tanhBias);
        k.normaliserLanes = _mm_set1_ps (k.normaliser);
        k.positiveKnee = _mm_set1_ps (0.92f * k.positiveClip);
        k.negativeKnee = _mm_set1_ps (0.92f * k.negativeClip);
        k.positiveWidth = _mm_set1_ps (0.08f * k.positiveClip);
        k.negativeWidth = _mm_set1_ps (0.08f * k.negativeClip);
        k.lowerKnee = _mm_min_ps (k.positiveKnee, k.negativeKnee);

        model.inputGain.retarget (k.inputGain);
        model.outputGain.retarget (k.outputGain);
        for (auto& filter : model.state.detectorHighPass)
            filter.setCutoff (next.sidechainHpfHz, 1.0 / 1.4142135, c);
    }

    headroomGain = (float) dsp::dbToGain (next.headroomDb);
    headroomLanes = _mm_set1_ps (headroomGain);
    sidechainFilterOn = next.sidechainHpfHz > 20.0f;
    attackOn = next.attackPosition >= 0.5f;
    idleGainsAtTarget = false;
    retargetMix (next.mix);
    retargetBypass (next.bypass);
}

void Engine::snapSmoothing()
{
    for (auto& model : models)
    {
        model.inputGain.snap();
        model.outputGain.snap();
    }
    current = settings.model;
    crossfadeTarget = -1;
    crossfadeCounter = 0;
}

void Engine::resetState()
{
    for (auto& model : models)
    {
        ModelState& st = model.state;
        st.inputLow.reset();
        for (auto& filter : st.detectorHighPass)
            filter.reset();
        st.firstDcBlock.reset();
        st.secondDcBlock.reset();
        st.outputLow.reset();
        model.state.reduction = 0.0;
        model.state.memory = 0.0;
    }
}

void Engine::finishBlock() noexcept
{
    for (auto& model : models)
    {
        ModelState& st = model.state;
        constexpr auto below = (float) dsp::restSignalLevel;
        dsp::settle (st.inputLow.lowPass, below);
        for (auto& filter : st.detectorHighPass)
            dsp::settle (filter);
        dsp::settle (st.firstDcBlock, below);
        dsp::settle (st.secondDcBlock, below);
        dsp::settle (st.outputLow.lowPass, below);
        dsp::settle (model.state.reduction, dsp::restReductionDb);
        dsp::settle (model.state.memory, dsp::restReductionDb);
    }
}

bool Engine::atRest() const noexcept
{
    // Outside a revision switch only the running model's state carries on (a switch copies it over).
    // Filters that do not run (the detector's high-pass switched off, a second channel on a mono bus)
    // keep their state either way.
    if (crossfadeTarget >= 0)
        return false;
    const ModelState& st = models[(size_t) current].state;
    for (int c = 0; c < numChannels; ++c)
        if (sidechainFilterOn && ! dsp::atRest (st.detectorHighPass[(size_t) c]))
            return false;
    using dsp::atRest;
    return atRest (st.inputLow.lowPass, numChannels) && atRest (st.firstDcBlock, numChannels) && atRest (st.secondDcBlock, numChannels)
        && atRest (st.outputLow.lowPass, numChannels) && st.reduction == 0.0 && st.memory == 0.0;
}

inline __attribute__ ((always_inline)) void Engine::startSwitch() noexcept
{
    // The incoming model starts from the running one's state so the switch has nothing to settle.
    crossfadeTarget = settings.model;
    crossfadeCounter = 0;
    Model& incoming = models[(size_t) crossfadeTarget];
    incoming.state = models[(size_t) current].state;
    incoming.inputGain.snap();
    incoming.outputGain.snap();
}

inline __attribute__ ((always_inline)) void Engine::processFrame (float& left, float& right)
{
    if (crossfadeTarget < 0 && settings.model != current)
        startSwitch();

    std::array<float, 2> key {};
    const bool keyed = hasKey();
    if (keyed)
    {
        key = { keyValue (0), keyValue (1) };
        nextKeyPhase();
    }

    const __m128 in = dsp::pair (left, right);
    __m128 out = runModel (models[(size_t) current], true, in, keyed ? &key : nullptr);

    Model& other = models[(size_t) (1 - current)];
    if (crossfadeTarget < 0)
        idleGainsWait();
    else
    {
        const __m128 incoming = runModel (other, false, in, keyed ? &key : nullptr);
        ++crossfadeCounter;
        const float t = (float) crossfadeCounter / (float) crossfadeLength;
        out = _mm_add_ps (out, _mm_mul_ps (_mm_sub_ps (incoming, out), _mm_set1_ps (t)));
        if (crossfadeCounter >= crossfadeLength)
        {
            current = crossfadeTarget;
            crossfadeTarget = -1;
            idleGainsAtTarget = false;
        }
    }

    left = dsp::lane0 (out);
    right = numChannels == 2 ? dsp::lane1 (out) : left;
}

// Inline (this file is their only caller), so the flattened process takes them in.
// The input stage of one core sample: the gains' step, the input saturator and the detector's level.
inline Engine::Front Engine::modelFront (Model& model, __m128 in, const std::array<float, 2>* keyIn)
{
    ModelState& st = model.state;
    const float a = model.inputGain.advance();
    const float b = model.outputGain.advance();

    const __m128 u = _mm_mul_ps (st.inputLow.process (_mm_mul_ps (_mm_set1_ps (a), in)), _mm_load_ps (laneConstants.opaque()[gain6Lanes]));
    double level = 0.0;
    if (keyIn == nullptr && ! sidechainFilterOn)
    {
        // The louder of |u| over the channels; _mm_max_ss (b, a) is std::max (a, b), NaN included.
        const __m128 magnitude = _mm_andnot_ps (_mm_load_ps (laneConstants.opaque()[signBit]), u);
        __m128 loudest = _mm_max_ss (magnitude, _mm_setzero_ps());
        if (numChannels == 2)
            loudest = _mm_max_ss (_mm_shuffle_ps (magnitude, magnitude, _MM_SHUFFLE (1, 1, 1, 1)), loudest);
        level = (double) _mm_cvtss_f32 (loudest);
    }
    else
        level = detectorLevel (st, u, a, keyIn);
    return { u, level, b };
}

// The detector's level of one sample (u's lanes 0 and 1) through the key or the detector's filter.
inline double Engine::detectorLevel (ModelState& st, __m128 u, float a, const std::array<float, 2>* keyIn)
{
    double level = 0.0;
    const std::array<float, 2> uLanes { dsp::lane0 (u), dsp::lane1 (u) };
    const int detectorChannels = keyIn != nullptr ? 2 : numChannels;
    for (int c = 0; c < detectorChannels; ++c)
    {
        float d = keyIn != nullptr ? (*keyIn)[(size_t) c] * a * gain6 : uLanes[(size_t) c];
        if (sidechainFilterOn)
            d = st.detectorHighPass[(size_t) c].step (d).high;
        level = std::max (level, (double) std::abs (d));
    }
    return level;
}

// The gain computer: the reduction (dB) one core sample on, from the detector's level in dB.
inline double Engine::reductionStep (Model& model, bool isCurrent, double x, bool keyed)
{
    ModelState& st = model.state;
    double m = st.memory;
    const double g = keyed ? keyedStep (model.k, x, st.reduction, m) : feedbackStep (model.k, x, st.reduction, m);
    st.memory = m;
    st.reduction = g;
    if (isCurrent)
        gainReductionMax = std::max (gainReductionMax, (float) g);
    return g;
}

// The clamp of a step's reduction g and the memory m's hold and pull towards it.
[[gnu::always_inline]] inline double settleReduction (double g, double& m, double memoryRatio, double hundredMs) noexcept
{
    g = std::clamp (g, 0.0, 60.0);
    if (g * memoryRatio > m)
        m += (g * memoryRatio - m) * hundredMs;
    m = std::min (g, m);
    return g;
}

// The reduction's release with the memory m: what is above the memory falls with the release, the memory
// with its own time.
[[gnu::always_inline]] inline double releaseWithMemory (double g, double& m, double memoryKeep, double releaseOffset, double release) noexcept
{
    double fast = std::max (g - m, 0.0);
    m *= memoryKeep;
    fast = std::max (fast - (fast + releaseOffset) * release, 0.0);
    return fast + m;
}

// With a key the detector no longer hears the reduction, so the curve is applied feed-forward.
inline double Engine::keyedStep (const Coefficients& k, double x, double g, double& m)
{
    const double target = k.ratioMinusOne / k.ratio * dsp::softKnee (x, k.knee);
    if (target > g)
        g = g + (target - g) * std::min (k.attack * k.ratio, 1.0);
    else
        g = std::max (releaseWithMemory (g, m, k.memoryKeep, k.releaseOffset, k.release), target);
    return settleReduction (g, m, k.memoryRatio, k.hundredMs);
}

// The feedback step from the reduction g and the memory m (updated in place).
inline double Engine::feedbackStep (const Coefficients& k, double x, double g, double& m)
{
    const double ratioMinusOne = k.ratioMinusOne, half = k.halfFeedbackKnee, twice = k.twiceFeedbackKnee;
    const double target = ratioMinusOne * feedbackKneeOf (x - g, half, twice);
    if (target > g)
        return settleReduction (solveFeedback (g, k.attack, x, ratioMinusOne, k.feedbackKnee), m, k.memoryRatio, k.hundredMs);
    const double released = releaseWithMemory (g, m, k.memoryKeep, k.releaseOffset, k.release);
    // The release-side solve's residual F(h) = h - g - c ((R - 1) K (x - h) - h) rises with h and is
    // concave (K is convex), so Newton's steps from g above the root undershoot it once and then climb
    // towards it from below: the solve never exceeds the root. F (released) > 0 puts the root below
    // released, by at least F (released) over F's largest slope, 1 + c R; the margin keeps that far beyond
    // any rounding, and the release stands as it is, without solving.
    const double residual = released - g - releaseToCurve * (ratioMinusOne * feedbackKneeOf (x - released, half, twice) - released);
    if (residual > k.staticMargin)
        g = released;
    else if (target == g)
        g = std::max (released, g); // on the curve already: the solve's first residual is 0, so it returns g
    else
        g = std::max (released, solveFeedback (g, releaseToCurve, x, ratioMinusOne, k.feedbackKnee));
    return settleReduction (g, m, k.memoryRatio, k.hundredMs);
}

// The element's gain and its distortion from the pair of exps, then the output stage.
inline __m128 Engine::finishModel (Model& model, const Front& front, __m128d gains) const
{
    const float gain = (float) dsp::lane0 (gains);
    const float gainPower = (float) dsp::lane1 (gains);
    const float distortion = std::min (gainPower * model.k.distortionScale, 0.6f);
    return outputStage (model, front.u, gain, distortion, front.b);
}

inline __m128 Engine::runModel (Model& model, bool isCurrent, __m128 in, const std::array<float, 2>* keyIn)
{
    const Coefficients& k = model.k;
    const Front front = modelFront (model, in, keyIn);
    const double x = attackOn ? 8.685889 * dsp::lnAccurate (std::max (front.level, 1.0e-12)) - k.threshold : -240.0;
    const double g = reductionStep (model, isCurrent, x, keyIn != nullptr);

    // The gain and its power (the element's distortion grows with gain^exponent) from one pair of exps.
    const double lnGain = g * 0.11512925464970229;
    return finishModel (model, front, dsp::expAccuratePair (_mm_setr_pd (lnGain, (double) k.distortionExponent * lnGain)));
}

// A ramp's values at two samples in turn, the first in lanes 0 and 1, the second in 2 and 3.
[[gnu::always_inline]] inline __m128 advanceTwice (dsp::LinearRamp& ramp) noexcept
{
    if (ramp.remaining > 0) [[unlikely]]
    {
        const float first = ramp.advance();
        const float second = ramp.advance();
        return _mm_setr_ps (first, first, second, second);
    }
    return _mm_set1_ps (ramp.value);
}

inline __attribute__ ((always_inline)) void Engine::processFramePair (float& left0, float& right0, float& left1, float& right1)
{
    // While no revision switch runs or starts, the running model alone, built for each model so its
    // coefficients and state lie at fixed places.
    if (crossfadeTarget >= 0 || settings.model != current) [[unlikely]]
    {
        if (crossfadeTarget < 0)
            startSwitch();
        // Where the switch ends on the first of the two samples, processFrame takes each in turn.
        if (crossfadeCounter + 2 > crossfadeLength)
        {
            processFrame (left0, right0);
            processFrame (left1, right1);
        }
        else if (current == 0)
            switchingPair<0> (left0, right0, left1, right1);
        else
            switchingPair<1> (left0, right0, left1, right1);
    }
    else if (current == 0)
        runningPair<0> (left0, right0, left1, right1);
    else
        runningPair<1> (left0, right0, left1, right1);
}

// Each sample's state is touched in the order processFrame twice would touch it, only both samples side by
// side in one register (the first in lanes 0 and 1, the second in 2 and 3) wherever nothing carries from
// one to the next.
template <size_t running>
inline __attribute__ ((always_inline)) void Engine::runningPair (float& left0, float& right0, float& left1, float& right1)
{
    std::array<float, 2> key0 {}, key1 {};
    const bool keyed = hasKey();
    if (keyed)
        readKeyPair (key0, key1);
    const __m128 out = modelPair<running> (true, _mm_setr_ps (left0, right0, left1, right1), keyed ? &key0 : nullptr,
                                           keyed ? &key1 : nullptr);
    idleGainsWait();
    writePair (out, left0, right0, left1, right1);
}

// Two samples of a revision switch that runs through both: both models, each as runningPair runs it, and
// the crossfade of each sample as processFrame crosses it.
template <size_t running>
inline __attribute__ ((always_inline)) void Engine::switchingPair (float& left0, float& right0, float& left1, float& right1)
{
    // Both models hear the same key, read once.
    std::array<float, 2> key0 {}, key1 {};
    const bool keyed = hasKey();
    if (keyed)
        readKeyPair (key0, key1);
    const __m128 in = _mm_setr_ps (left0, right0, left1, right1);
    __m128 out = modelPair<running> (true, in, keyed ? &key0 : nullptr, keyed ? &key1 : nullptr);
    const __m128 incoming = modelPair<1 - running> (false, in, keyed ? &key0 : nullptr, keyed ? &key1 : nullptr);
    const float t0 = (float) (crossfadeCounter + 1) / (float) crossfadeLength;
    const float t1 = (float) (crossfadeCounter + 2) / (float) crossfadeLength;
    crossfadeCounter += 2;
    out = _mm_add_ps (out, _mm_mul_ps (_mm_sub_ps (incoming, out), _mm_setr_ps (t0, t0, t1, t1)));
    if (crossfadeCounter >= crossfadeLength)
    {
        current = crossfadeTarget;
        crossfadeTarget = -1;
        idleGainsAtTarget = false;
    }
    writePair (out, left0, right0, left1, right1);
}

// Two core samples' outputs from their lanes (the second in 2 and 3); a mono engine's right is its left.
inline __attribute__ ((always_inline)) void Engine::writePair (__m128 out, float& left0, float& right0, float& left1,
                                                               float& right1) const noexcept
{
    left0 = dsp::lane0 (out);
    right0 = numChannels == 2 ? dsp::lane1 (out) : left0;
    const __m128 second = _mm_movehl_ps (out, out);
    left1 = dsp::lane0 (second);
    right1 = numChannels == 2 ? dsp::lane1 (second) : left1;
}

// The key of two core samples.
inline void Engine::readKeyPair (std::array<float, 2>& key0, std::array<float, 2>& key1) noexcept
{
    key0 = { keyValue (0), keyValue (1) };
    nextKeyPhase();
    key1 = { keyValue (0), keyValue (1) };
    nextKeyPhase();
}

// One model through two core samples, from the two samples' key (none: null), read once for both models
// in a revision switch; only the running model counts towards the meter's reduction.
template <size_t index>
inline __attribute__ ((always_inline)) __m128 Engine::modelPair (bool isCurrent, __m128 in, const std::array<float, 2>* key0,
                                                                const std::array<float, 2>* key1)
{
    Model& model = models[index];
    const Coefficients& k = model.k;
    ModelState& st = model.state;
    const __m128 a = advanceTwice (model.inputGain), b = advanceTwice (model.outputGain);
    const __m128 u = _mm_mul_ps (st.inputLow.processTwo (_mm_mul_ps (a, in)), _mm_load_ps (laneConstants.opaque()[gain6Lanes]));
    const bool keyed = key0 != nullptr;
    const __m128d detected = keyed || sidechainFilterOn ? levelsOf (st, u, a, key0, key1) : plainLevels (u);
    // std::max (level, 1e-12) as maxpd takes it: a NaN level stays.
    __m128d x = _mm_set1_pd (-240.0);
    if (attackOn)
        x = _mm_sub_pd (_mm_mul_pd (_mm_set1_pd (8.685889), dsp::lnAccuratePair (_mm_max_pd (_mm_set1_pd (1.0e-12), detected))),
                        _mm_set1_pd (k.threshold));
    double m = st.memory;
    const double g0 = keyed ? keyedStep (k, dsp::lane0 (x), st.reduction, m) : feedbackStep (k, dsp::lane0 (x), st.reduction, m);
    const double g1 = keyed ? keyedStep (k, dsp::lane1 (x), g0, m) : feedbackStep (k, dsp::lane1 (x), g0, m);
    st.memory = m;
    st.reduction = g1;
    if (isCurrent)
        gainReductionMax = std::max (std::max (gainReductionMax, (float) g0), (float) g1);
    const double lnGain0 = g0 * 0.11512925464970229, lnGain1 = g1 * 0.11512925464970229;
    const auto exponent = (double) k.distortionExponent;
    dsp::QuadLanes gains { lnGain0, exponent * lnGain0, lnGain1, exponent * lnGain1 };
    dsp::expAccurateQuad (gains);
    const __m128 element = elementPair (k, u, (__m128) __builtin_convertvector (gains, dsp::FloatLanes));
    const __m128 driven = _mm_mul_ps (dsp::highPassTwo (st.firstDcBlock, element), b);
    return _mm_mul_ps (dsp::highPassTwo (st.secondDcBlock, st.outputLow.processTwo (finalSaturator<true> (driven))), headroomLanes);
}

// The detector's levels of two samples (lanes 0 and 1 of the result) without key or filter: the louder of
// |u| over the channels; maxps (b, a) is std::max (a, b), NaN included, as in modelFront.
inline __m128d Engine::plainLevels (__m128 u) const
{
    const __m128 magnitude = _mm_andnot_ps (_mm_load_ps (laneConstants.opaque()[signBit]), u);
    __m128 loudest = _mm_max_ps (magnitude, _mm_setzero_ps());
    if (numChannels == 2)
        loudest = _mm_max_ps (_mm_shuffle_ps (magnitude, magnitude, _MM_SHUFFLE (3, 3, 1, 1)), loudest);
    return _mm_cvtps_pd (_mm_shuffle_ps (loudest, loudest, _MM_SHUFFLE (2, 0, 2, 0)));
}

// The same through the key (read already; none: null) or the detector's filter, sample by sample.
inline __m128d Engine::levelsOf (ModelState& st, __m128 u, __m128 a, const std::array<float, 2>* key0, const std::array<float, 2>* key1)
{
    const double level0 = detectorLevel (st, u, dsp::lane0 (a), key0);
    const __m128 second = _mm_movehl_ps (u, u);
    const double level1 = detectorLevel (st, second, dsp::lane0 (_mm_movehl_ps (a, a)), key1);
    return _mm_setr_pd (level0, level1);
}

// The idle model's gains wait at their targets, so a switch starts it from there.
inline void Engine::idleGainsWait() noexcept
{
    if (! idleGainsAtTarget)
    {
        Model& other = models[(size_t) (1 - current)];
        other.inputGain.snap();
        other.outputGain.snap();
        idleGainsAtTarget = true;
    }
}

// FET element: y + (G - 1) y (1 + A y + B y^2) = u, by two Newton steps from u / G; the A and B terms are its
// signal-dependent distortion. Each coefficient in the lanes of its sample.
[[gnu::always_inline]] inline __m128 solveElement (__m128 u, __m128 gain, __m128 a, __m128 cubic) noexcept
{
    const __m128 one = _mm_load_ps (laneConstants.opaque()[oneLanes]), excess = _mm_sub_ps (gain, one);
    const __m128 twiceA = _mm_add_ps (a, a), thriceCubic = _mm_mul_ps (_mm_set1_ps (3.0f), cubic);
    __m128 y = _mm_div_ps (u, gain);
    for (int i = 0; i < 2; ++i)
    {
        const __m128 shape = _mm_add_ps (_mm_add_ps (one, _mm_mul_ps (a, y)), _mm_mul_ps (_mm_mul_ps (cubic, y), y));
        const __m128 residual = _mm_sub_ps (_mm_add_ps (y, _mm_mul_ps (_mm_mul_ps (excess, y), shape)), u);
        const __m128 slopeShape = _mm_add_ps (_mm_add_ps (one, _mm_mul_ps (twiceA, y)), _mm_mul_ps (_mm_mul_ps (thriceCubic, y), y));
        const __m128 slope = _mm_add_ps (one, _mm_mul_ps (excess, slopeShape));
        y = _mm_sub_ps (y, _mm_div_ps (residual, slope));
    }
    return y;
}

// The FET element, its saturator and clip of two samples (the second in lanes 2 and 3), from the floats of
// the exps: each sample's gain and its power in lanes 0 and 1 (2 and 3 for the second).
inline __m128 Engine::elementPair (const Coefficients& k, __m128 u, __m128 gains) const
{
    const auto* c = laneConstants.opaque();
    const __m128 gain = _mm_shuffle_ps (gains, gains, _MM_SHUFFLE (2, 2, 0, 0));
    // std::min (power scale, 0.6f) and std::max (0.4f a a, cubicFloor) as minps and maxps take them.
    const __m128 a = _mm_min_ps (_mm_load_ps (c[distortionLimit]), _mm_mul_ps (_mm_shuffle_ps (gains, gains, _MM_SHUFFLE (3, 3, 1, 1)), k.distortionScaleLanes));
    const __m128 cubic = _mm_max_ps (k.cubicFloorLanes, _mm_mul_ps (_mm_mul_ps (_mm_load_ps (c[cubicOfDistortion]), a), a));

    __m128 y = u;
    const __m128 above = _mm_cmpgt_ps (gain, _mm_load_ps (c[oneLanes]));
    const int aboveMask = _mm_movemask_ps (above);
    if (aboveMask != 0)
    {
        y = solveElement (u, gain, a, cubic);
        // A sample whose gain is at most 1 passes its input.
        if (aboveMask != 15) [[unlikely]]
            y = dsp::select (above, y, u);
    }

    y = _mm_mul_ps (_mm_sub_ps (dsp::tanhFloatQuad (_mm_add_ps (_mm_mul_ps (k.driveLanes, y), k.biasLanes)), k.tanhBiasLanes), k.normaliserLanes);
    if (k.clipping)
        y = softClipBothSigns<true> (y, k.positiveKnee, k.negativeKnee, k.positiveWidth, k.negativeWidth, k.lowerKnee, _mm_load_ps (c[signBit]));
    return y;
}

// The final saturator, of one sample in lanes 0 and 1 or of two samples.
template <bool twoSamples>
inline __m128 Engine::finalSaturator (__m128 y) const
{
    const auto* c = laneConstants.opaque();
    return _mm_mul_ps (_mm_sub_ps (tanhOfLanes<twoSamples> (_mm_add_ps (_mm_mul_ps (_mm_load_ps (c[finalDrive]), y), _mm_load_ps (c[finalOffset]))),
                                   _mm_load_ps (c[finalBiasLanes])),
                       _mm_load_ps (c[finalNormaliserLanes]));
}

inline __m128 Engine::outputStage (Model& model, __m128 u, float gain, float a, float b) const
{
    using dsp::tanhFloatPair;
    const Coefficients& k = model.k;
    ModelState& st = model.state;
    const float cubic = std::max (0.4f * a * a, k.cubicFloor);
    const auto* c = laneConstants.opaque();

    __m128 y = u;
    if (gain > 1.0f)
        y = solveElement (u, _mm_set1_ps (gain), _mm_set1_ps (a), _mm_set1_ps (cubic));

    y = _mm_mul_ps (_mm_sub_ps (tanhFloatPair (_mm_add_ps (_mm_mul_ps (k.driveLanes, y), k.biasLanes)), k.tanhBiasLanes), k.normaliserLanes);
    if (k.clipping)
        y = softClipBothSigns<false> (y, k.positiveKnee, k.negativeKnee, k.positiveWidth, k.negativeWidth, k.lowerKnee, _mm_load_ps (c[signBit]));
    y = st.firstDcBlock.highPass (y);
    y = _mm_mul_ps (y, _mm_set1_ps (b));
    y = _mm_mul_ps (_mm_sub_ps (tanhFloatPair (_mm_add_ps (_mm_mul_ps (_mm_load_ps (c[finalDrive]), y), _mm_load_ps (c[finalOffset]))),
                                _mm_load_ps (c[finalBiasLanes])),
                    _mm_load_ps (c[finalNormaliserLanes]));
    y = st.outputLow.process (y);
    y = st.secondDcBlock.highPass (y);
    return _mm_mul_ps (y, headroomLanes);
}

VANTOR_FRAME_PROCESS_DEFINITIONS (Engine)
} // namespace vantor::fet
