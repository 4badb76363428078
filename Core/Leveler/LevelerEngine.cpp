/*
 * Runs a two-channel levelling amplifier one core sample at a time, with the channels side by side
 * in SIMD lanes. Without a key the loop is a feedback one: the gain left by the previous sample
 * scales the input, the detector hears the result, the cell turns that into a slow level, and the
 * level sets the gain for the next sample. Makeup, output stage and output trim follow outside the
 * loop. A voicing table supplies the time constants, curves and output character. The state must
 * be prepared at the core rate before settings are applied, since both feed the constants that the
 * sample loop reads.
 */
#include "Core/Leveler/LevelerEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/FastTanh.h"
#include "Shared/Rest.h"

#include <cmath>

namespace vantor::opto
{
// The values are positional, so they must keep the order of the fields in Voicing. The three stage
// weights add up to 1, so a steady input settles at its own level. The memory weight is 0, which
// switches off the programme-dependent release. In the second curve 8 of 10 slots count; the rest
// repeat the last entry.
const Voicing valveVoicing {
    { { { 0.09f, 0.002, 0.014 }, { 0.33f, 0.002, 0.17 }, { 0.58f, 0.03, 5.0 } } },
    { 0.0f, 1.0, 1.0 },
    0.04f,
    { { 8, 16, 28, 39, 50, 61, 72, 84, 95, 100 }, { 5.6f, 8.87f, 12.97f, 19.07f, 23.57f, 27.97f, 36.07f, 42.37f, 46.57f, 47.57f }, 10 },
    { { 8, 22, 36, 50, 64, 78, 92, 100, 100, 100 }, { -14.82f, 1.0f, 9.49f, 14.5f, 19.77f, 30.24f, 36.65f, 37.7f, 37.7f, 37.7f }, 8 },
    0.35f,
    0,
    0.06f,
    0.15f,
    1.6f,
    20.0f,
    0.3f,
    20.0f,
    0.4f,
    21.1f,
};

// Here the third stage has weight 0 and is skipped, while a memory weight of 0.56 turns on the
// programme-dependent release and the slow floor under the cell level.
const Voicing solidStateVoicing {
    { { { 0.15f, 0.001, 0.008 }, { 0.85f, 0.0015, 0.85 }, { 0.0f, 1.0, 1.0 } } },
    { 0.56f, 0.62, 35.0 },
    0.045f,
    { { 20, 30, 40, 50, 60, 70, 80, 90, 100, 100 }, { -5.2f, 3.67f, 12.57f, 20.27f, 26.77f, 32.07f, 36.27f, 39.27f, 40.97f, 40.97f }, 9 },
    { { 12.5f, 25, 37.5f, 50, 62.5f, 75, 87.5f, 100, 100, 100 }, { -16.61f, -10.5f, -4.4f, 1.71f, 7.81f, 13.92f, 20.02f, 26.13f, 26.13f, 26.13f }, 8 },
    0.0f,
    1,
    0.06f,
    0.0f,
    0.0f,
    20.0f,
    0.3f,
    20.0f,
    0.4f,
    46.5f,
};

// Below the first breakpoint the gain falls in a straight line to zero at position 0, so the knob
// closes fully instead of stopping at the curve's first level. On the valve voicing's first curve,
// position 4 gives half of the 5.6 dB gain, about -0.4 dB, and position 12 gives 7.235 dB.
float curveGain (const KnobCurve& curve, float position)
{
    const auto count = (size_t) curve.count;
    if (position <= curve.positions[0])
        return dsp::dbToGainF (curve.levelsDb[0]) * std::max (position / curve.positions[0], 0.0f);
    const auto db = dsp::Breakpoints::linear<float> (std::span (curve.positions.data(), count), std::span (curve.levelsDb.data(), count), position);
    return (float) dsp::dbToGain (db);
}

// The coefficients hold for a step at rate r only, so a change of rate or voicing needs a new
// load, which also clears the cell's state.
void OpticalCellLanes::load (const Voicing& v, double r)
{
    const auto coefficient = [r] (double seconds) { return _mm_set1_pd (dsp::timeConstantCoefficient (seconds, r)); };
    for (size_t i = 0; i < 3; ++i)
    {
        weights[i] = _mm_set1_pd (v.cellStages[i].weight);
        attack[i] = coefficient (v.cellStages[i].attackSeconds);
        release[i] = coefficient (v.cellStages[i].releaseSeconds);
    }
    // A voicing without a third stage gives it weight 0: it would add exactly 0 to the cell level (its
    // level is never negative), so it is not run.
    hasThirdStage = v.cellStages[2].weight != 0.0f;
    // These two and the second stage's own release are the three speeds that step blends between
    // when the voicing has a memory.
    shortRelease = coefficient (0.112);
    mediumRelease = coefficient (0.54);
    fastTrackAttack = coefficient (0.035);
    fastTrackRelease = coefficient (0.35);
    slowTrackAttack = coefficient (1.7);
    hasMemory = v.memoryStage.weight > 0.0f;
    memoryWeight = _mm_set1_pd (v.memoryStage.weight);
    memoryAttack = coefficient (v.memoryStage.attackSeconds);
    memoryRelease = coefficient (v.memoryStage.releaseSeconds);
    reset();
}

void OpticalCellLanes::reset()
{
    for (auto& level : stageLevels)
        level = _mm_setzero_pd();
    fastTrack = slowTrack = memory = _mm_setzero_pd();
}

// Inlined into the leveller's core below, its only caller: a call per core sample costs more than the calls' bodies spare.
inline __attribute__ ((always_inline)) __m128 OpticalCellLanes::step (__m128 input)
{
    // The state is kept in double because long releases move in tiny steps: 35 s at 48 kHz closes
    // about 6e-7 of the gap per sample, close to the resolution of a float.
    const __m128d u = _mm_cvtps_pd (input);
    // The names are references into stageLevels, so writing to them updates the stored state.
    auto& [s1, s2, s3] = stageLevels;
    dsp::follow (s1, u, attack[0], release[0]);

    __m128d stage2 = dsp::select (_mm_cmpgt_pd (u, s2), attack[1], release[1]);
    if (hasMemory)
    {
        // Short bursts release fast; the longer the material has been loud, the slower the release.
        const __m128d q = _mm_div_pd (_mm_set1_pd (1.0), _mm_max_pd (_mm_set1_pd (1.0e-12), s2));
        // The share of the present level that the fast track has already reached, capped at 1. The
        // floor of 1e-12 in q avoids a division by zero when the stage is empty.
        const __m128d f = _mm_min_pd (_mm_mul_pd (q, fastTrack), _mm_set1_pd (1.0));
        // Capping by f keeps h2 <= f <= 1, so none of the three blend weights below can turn
        // negative.
        const __m128d h2 = _mm_min_pd (f, _mm_mul_pd (q, slowTrack));
        // The weights 1 - f, f - h2 and h2 add up to 1. With s2 = 1, fast track 0.8 and slow track
        // 0.3, the release is 0.2 short, 0.5 medium and 0.3 of the stage's own long one.
        const __m128d programmeRelease = _mm_add_pd (
            _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_set1_pd (1.0), f), shortRelease), _mm_mul_pd (_mm_sub_pd (f, h2), mediumRelease)),
            _mm_mul_pd (h2, release[1]));
        // Replaces the coefficient only in lanes that are falling; a rising lane keeps its attack.
        stage2 = dsp::select (_mm_cmplt_pd (u, s2), programmeRelease, stage2);
    }
    s2 = _mm_add_pd (s2, _mm_mul_pd (_mm_sub_pd (u, s2), stage2));
    __m128d o = _mm_add_pd (_mm_mul_pd (weights[0], s1), _mm_mul_pd (weights[1], s2));
    if (hasThirdStage)
    {
        dsp::follow (s3, u, attack[2], release[2]);
        o = _mm_add_pd (o, _mm_mul_pd (weights[2], s3));
    }
    if (! hasMemory)
        return _mm_cvtpd_ps (o);
    // Memory and both tracks follow o before the floor is applied, so the memory cannot hold
    // itself up. The slow track shares the memory's release.
    dsp::follow (memory, o, memoryAttack, memoryRelease);
    dsp::follow (fastTrack, o, fastTrackAttack, fastTrackRelease);
    dsp::follow (slowTrack, o, slowTrackAttack, memoryRelease);
    // The memory is a floor, not an addition: once it has charged to 1, a weight of 0.56 keeps the
    // level from dropping below 0.56 until the memory itself decays.
    return _mm_cvtpd_ps (_mm_max_pd (o, _mm_mul_pd (memoryWeight, memory)));
}

// Covers the same six states that atRest tests; a state added to the cell belongs in both lists
// and in reset.
void OpticalCellLanes::settle() noexcept
{
    for (auto* level : { &stageLevels[0], &stageLevels[1], &stageLevels[2], &fastTrack, &slowTrack, &memory })
        dsp::settle (*level, cellRestLevel);
}

bool OpticalCellLanes::atRest (int count) const noexcept
{
    for (const auto& level : { stageLevels[0], stageLevels[1], stageLevels[2], fastTrack, slowTrack, memory })
        if (! dsp::atRest (level, count))
            return false;
    return true;
}

bool Leveler::finishPrepare()
{
    // The gain default belongs to the voicing, so it replaces the general one before the settings
    // are applied.
    Settings defaults = defaultSettings();
    defaults.gain = voicing.defaultGain;
    return applySettings (defaults, true);
}

void Leveler::prepareState()
{
    const double r = coreRate;
    lanes.cell.load (voicing, r);
    lanes.detectorLow.setCutoff (3800.0, r);
    lanes.detectorHfCut.setCutoff (5000.0, r);
    lanes.cellSmoothing.setCutoff (1500.0, r);
    lanes.inputLow.setup (voicing.inputLowCornerHz, voicing.inputLowAmount, r);
    lanes.outputLow.setup (voicing.outputLowCornerHz, voicing.outputLowAmount, r);
    lanes.valveDcBlock.setCutoff (2.5, r);
    lanes.finalDcBlock.setCutoff (2.5, r);

    // The bias is kept at 0.0001 or more. The normaliser is the inverse slope of tanh (drive * y +
    // bias) at y = 0, so small signals pass the valve stage at unity gain.
    valveBias = std::max (voicing.outputBias, 0.0001f);
    valveTanhBias = std::tanh (valveBias);
    valveNormaliser = 1.0f / ((1.0f - valveTanhBias * valveTanhBias) * voicing.outputDrive);
    broadcastConstants();

    // The ramps last 30 ms, which is 1440 samples at a core rate of 48 kHz.
    const int gainLength = (int) roundHalfAway (0.03 * r);
    for (auto* ramp : { &inputGain, &makeupGain, &outputGain, &limitFeedForward, &link })
        ramp->setLength (gainLength);
}

void Leveler::updateCoefficients (const Settings& next)
{
    // Headroom is taken off here and given back in the output gain. With 6 dB the detector and
    // output stage see a signal 6 dB lower, while the linear gain from input to output is
    // unchanged.
    inputGain.retarget ((float) dsp::dbToGain (next.inputTrimDb - next.headroomDb));
    makeupGain.retarget (curveGain (voicing.gainCurve, next.gain));
    outputGain.retarget ((float) dsp::dbToGain (next.outputTrimDb + next.headroomDb));
    // Detector drive and HF amount have no ramp; the sample loop sees them only through the
    // broadcast copies, so both must be set before broadcastConstants runs.
    detectorDrive = curveGain (voicing.peakReductionCurve, next.peakReduction) * (float) dsp::dbToGain (next.calibrationDb);
    hfAmount = next.hf;
    broadcastConstants();
    limitFeedForward.retarget (next.limit ? voicing.limitFeedForward : 0.0f);
    link.retarget (next.linked ? 1.0f : 0.0f);
    retargetMix (next.mix);
    retargetBypass (next.bypass);
}

void Leveler::snapSmoothing()
{
    for (auto* ramp : { &inputGain, &makeupGain, &outputGain, &limitFeedForward, &link })
        ramp->snap();
}

void Leveler::resetState()
{
    lanes.inputLow.reset();
    lanes.outputLow.reset();
    lanes.detectorLow.reset();
    lanes.detectorHfCut.reset();
    lanes.cellSmoothing.reset();
    lanes.valveDcBlock.reset();
    lanes.finalDcBlock.reset();
    lanes.cell.reset();
    lanes.previousDetector = _mm_setzero_ps();
    // Unity matches an empty cell, for which the gain law gives 1 / (1 + 0). The first sample uses
    // this value before a new gain is computed.
    lanes.gain = _mm_set1_ps (1.0f);
}

void Leveler::finishBlock() noexcept
{
    // The gain is not in the list because each sample computes it afresh from the cell.
    for (auto* filter : { &lanes.inputLow.lowPass, &lanes.outputLow.lowPass, &lanes.detectorLow, &lanes.detectorHfCut, &lanes.cellSmoothing,
                          &lanes.valveDcBlock, &lanes.finalDcBlock })
        dsp::settle (*filter, (float) dsp::restSignalLevel);
    dsp::settle (lanes.previousDetector, (float) dsp::restSignalLevel);
    lanes.cell.settle();
}

bool Leveler::atRest() const noexcept
{
    // A second channel on a mono bus runs only with a key, so its state is kept either way.
    for (const auto* filter : { &lanes.inputLow.lowPass, &lanes.outputLow.lowPass, &lanes.detectorLow, &lanes.detectorHfCut, &lanes.cellSmoothing,
                                &lanes.valveDcBlock, &lanes.finalDcBlock })
        if (! dsp::atRest (*filter, numChannels))
            return false;
    // The mask picks the lanes in use. The exact comparison with 1 can succeed while the cell
    // level is still above zero: at 0.03 its fifth power is about 2.4e-8, which a float sum with 1
    // rounds away.
    const int wanted = numChannels > 1 ? 3 : 1;
    return dsp::atRest (lanes.previousDetector, numChannels) && lanes.cell.atRest (numChannels)
        && (_mm_movemask_ps (_mm_cmpeq_ps (lanes.gain, _mm_set1_ps (1.0f))) & wanted) == wanted;
}

void Leveler::broadcastConstants() noexcept
{
    // These are copies, so a change to any source value takes effect only after another call. The
    // order must match the fields of broadcasts.
    broadcasts = { _mm_set1_ps (detectorDrive), _mm_set1_ps (hfAmount), _mm_set1_ps (voicing.detectorHfCut), _mm_set1_ps (voicing.outputDrive),
                   _mm_set1_ps (valveBias), _mm_set1_ps (valveTanhBias), _mm_set1_ps (valveNormaliser) };
}

inline __attribute__ ((always_inline)) __m128 Leveler::detect (__m128 s)
{
    // Takes away a share of the content below 3.8 kHz: an HF amount of 0 leaves the signal flat,
    // and 1 leaves only the highs. The next line then trims part of what lies above 5 kHz.
    s = _mm_sub_ps (s, _mm_mul_ps (broadcasts.hfAmount, lanes.detectorLow.lowPass (s)));
    s = _mm_sub_ps (s, _mm_mul_ps (broadcasts.detectorHfCut, _mm_sub_ps (s, lanes.detectorHfCut.lowPass (s))));

    // Mean of |signal| over the interval since the last sample; across a zero crossing that is the
    // area of the two triangles either side of it.
    const __m128 p = lanes.previousDetector;
    lanes.previousDetector = s;
    const __m128 zero = _mm_setzero_ps();
    const __m128 sum = _mm_add_ps (dsp::absolute (s), dsp::absolute (p));
    const __m128 signsDiffer = _mm_xor_ps (_mm_cmpgt_ps (s, zero), _mm_cmpgt_ps (p, zero));
    const __m128 sameSigns = _mm_xor_ps (signsDiffer, _mm_castsi128_ps (_mm_set1_epi32 (-1)));
    // The plain mean also serves when both samples are nearly zero. The triangle formula is
    // computed in every lane and may divide zero by zero there; the select drops that result.
    const __m128 mean = _mm_or_ps (sameSigns, _mm_cmple_ps (sum, _mm_set1_ps (1.0e-20f)));
    // From 1 to -1 this gives 2 / 4 = 0.5, where averaging the magnitudes would give 1.
    const __m128 triangles = _mm_div_ps (_mm_add_ps (_mm_mul_ps (s, s), _mm_mul_ps (p, p)), _mm_mul_ps (_mm_set1_ps (2.0f), sum));
    const __m128 r = dsp::select (mean, _mm_mul_ps (_mm_set1_ps (0.5f), sum), triangles);
    return _mm_mul_ps (r, broadcasts.detectorDrive);
}

inline __attribute__ ((always_inline)) __m128 Leveler::outputStage (__m128 y)
{
    __m128 v;
    const __m128 drive = broadcasts.outputDrive;
    if (voicing.outputStageKind == 0)
    {
        // The bias makes the curve asymmetric. Subtracting tanh of the bias brings silence back to
        // 0, and the high-pass removes the offset that an asymmetric curve adds to a signal.
        const __m128 saturated = dsp::tanhFloatPair (_mm_add_ps (_mm_mul_ps (drive, y), broadcasts.valveBias));
        v = _mm_mul_ps (_mm_sub_ps (saturated, broadcasts.valveTanhBias), broadcasts.valveNormaliser);
        v = lanes.valveDcBlock.highPass (v);
    }
    else
    {
        const __m128 driven = _mm_mul_ps (drive, y);
        // A symmetric curve: unity for small signals, 0.707 times the input where drive * y is 1,
        // and never beyond 1 / drive.
        v = _mm_div_ps (y, _mm_sqrt_ps (_mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (driven, driven))));
    }

    const float ceiling = voicing.outputCeiling;
    // A ceiling of 0 turns this off. Only the two channel lanes are tested, and the slower scalar
    // path runs only when one of them passes 80 percent of the ceiling.
    if (ceiling > 0.0f && (_mm_movemask_ps (_mm_cmpgt_ps (dsp::absolute (v), _mm_set1_ps (0.8f * ceiling))) & 3) != 0) [[unlikely]]
    {
        alignas (16) float values[4];
        _mm_store_ps (values, v);
        for (int c = 0; c < 2; ++c)
        {
            float& x = values[c];
            if (std::abs (x) > 0.8f * ceiling)
            {
                // Joins the straight part at 80 percent with equal value and slope and approaches
                // the ceiling from below: with a ceiling of 1, an input of 1 comes out at about
                // 0.952.
                const float magnitude = 0.8f * ceiling + 0.2f * ceiling * dsp::tanhFloat ((std::abs (x) - 0.8f * ceiling) / (0.2f * ceiling));
                x = std::copysign (magnitude, x);
            }
        }
        v = _mm_load_ps (values);
    }
    return lanes.outputLow.process (v);
}

inline __attribute__ ((always_inline)) void Leveler::processFrame (float& left, float& right)
{
    // While none of the five glides (the usual case) their values stand.
    const bool gliding = (inputGain.remaining | makeupGain.remaining | outputGain.remaining | limitFeedForward.remaining | link.remaining) != 0;
    const float inGain = gliding ? inputGain.advance() : inputGain.value;
    const float makeup = gliding ? makeupGain.advance() : makeupGain.value;
    const float outGain = gliding ? outputGain.advance() : outputGain.value;
    const float feedForward = gliding ? limitFeedForward.advance() : limitFeedForward.value;
    const float linkAmount = gliding ? link.advance() : link.value;
    const bool stereo = numChannels == 2;

    const __m128 inScale = _mm_set1_ps (inGain);
    const __m128 x = _mm_mul_ps (dsp::pair (left, right), inScale);
    const __m128 ff = _mm_set1_ps (feedForward);
    __m128 detector;

    const bool keyed = hasKey();
    if (keyed)
    {
        // The key gets the same input scale as the signal, so input trim and headroom shift both
        // alike.
        const __m128 key = _mm_mul_ps (dsp::pair (keyValue (0), keyValue (1)), inScale);
        nextKeyPhase();
        // "LIMIT" lets part of the ungained key through, as it lets part of the ungained signal through.
        // A mono bus scales both key channels by its one cell gain and hears the louder.
        const __m128 g = stereo ? lanes.gain : _mm_shuffle_ps (lanes.gain, lanes.gain, 0);
        detector = detect (_mm_mul_ps (key, _mm_add_ps (g, _mm_mul_ps (ff, _mm_sub_ps (_mm_set1_ps (1.0f), g)))));
        if (! stereo)
            detector = _mm_max_ps (_mm_shuffle_ps (detector, detector, 1), detector);
    }

    const __m128 x1 = lanes.inputLow.process (x);
    // Uses the gain from the previous sample; this one-sample delay is what lets the feedback loop
    // be computed.
    __m128 y = _mm_mul_ps (x1, lanes.gain);
    if (! keyed)
    {
        // With x1 = 1, a gain of 0.5 and feed-forward 0.2 the detector hears 0.6. At 0 it hears
        // only the levelled signal.
        const __m128 heard = _mm_add_ps (y, _mm_mul_ps (ff, _mm_sub_ps (x1, y)));
        if (stereo)
            detector = detect (heard);
        else
        {
            // The second detector keeps its state for a key.
            const __m128 low = lanes.detectorLow.s, hfCut = lanes.detectorHfCut.s, previous = lanes.previousDetector;
            detector = detect (heard);
            // Takes lane 0 from the new state and the other lanes from the saved one, so only the
            // first channel's detector has moved on.
            lanes.detectorLow.s = _mm_move_ss (low, lanes.detectorLow.s);
            lanes.detectorHfCut.s = _mm_move_ss (hfCut, lanes.detectorHfCut.s);
            lanes.previousDetector = _mm_move_ss (previous, lanes.previousDetector);
        }
    }
    // Makeup comes after detection, so turning it up does not cause more reduction.
    y = _mm_mul_ps (y, _mm_set1_ps (makeup));
    const __m128 out = _mm_mul_ps (lanes.finalDcBlock.highPass (outputStage (y)), _mm_set1_ps (outGain));

    if (! stereo)
        detector = _mm_shuffle_ps (detector, detector, 0);
    const __m128 other = _mm_shuffle_ps (detector, detector, _MM_SHUFFLE (3, 2, 0, 1));
    // Each channel hears the louder of its own level and the linked share of the other. With
    // levels 0.2 and 1 and a link of 0.5, the first gets 0.5; a full link makes both equal.
    const __m128 u = _mm_max_ps (detector, _mm_mul_ps (_mm_set1_ps (linkAmount), other));
    const __m128 w = lanes.cellSmoothing.lowPass (lanes.cell.step (u));
    const __m128 w2 = _mm_mul_ps (w, w);
    // The gain is 1 / (1 + w^5), flat at low levels and then steep: w = 0.5 gives 0.97, 1 gives
    // 0.5 and 2 gives 0.03.
    lanes.gain = _mm_div_ps (_mm_set1_ps (1.0f), _mm_add_ps (_mm_set1_ps (1.0f), _mm_mul_ps (_mm_mul_ps (w2, w2), w)));
    const __m128 reduction = _mm_sub_ps (_mm_set1_ps (1.0f), lanes.gain);
    // Holds the largest 1 - gain seen, a linear amount and not dB; in mono the second lane is left
    // out.
    gainReductionMax = std::max (gainReductionMax, dsp::lane0 (reduction));
    if (stereo)
        gainReductionMax = std::max (gainReductionMax, dsp::lane1 (reduction));

    left = dsp::lane0 (out);
    right = stereo ? dsp::lane1 (out) : left;
}
VANTOR_FRAME_PROCESS_DEFINITIONS (Leveler)
} // namespace vantor::opto
