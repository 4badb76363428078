#include "Core/Leveler/LevelerEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/FastTanh.h"
#include "Shared/Rest.h"

#include <cmath>

namespace vantor::opto
{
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

namespace
{
using dsp::inside;

/** The fields both layouts share; each layout names them alike, except the high-frequency control. */
template <typename Index>
Settings mapShared (const ParamValues<Index>& p, Index highFrequency, bool bypassed)
{
    Settings s;
    s.peakReduction = p.plain (Index::peakReduction);
    s.gain = p.plain (Index::gain);
    s.limit = p.isOn (Index::mode);
    s.hf = p.plain (highFrequency) * 0.01f;
    s.linked = p.step (Index::stereoBehavior) == 0;
    s.mix = p.plain (Index::mix) * 0.01f;
    s.inputTrimDb = p.plain (Index::inputTrim);
    s.outputTrimDb = p.plain (Index::outputTrim);
    s.bypass = bypassed;
    return s;
}
} // namespace

Settings valveSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    const ParamValues<ValveParam> p { valveParameterLayout(), v };
    Settings s = mapShared (p, ValveParam::hfEmphasis, bypassed);
    s.calibrationDb = p.plain (ValveParam::calibration);
    s.headroomDb = p.plain (ValveParam::headroom);
    return s;
}

Settings solidStateSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    const ParamValues<SolidStateParam> p { solidStateParameterLayout(), v };
    Settings s = mapShared (p, SolidStateParam::hfContour, bypassed);
    s.calibrationDb = 0.0f;
    s.headroomDb = 0.0f;
    return s;
}

float curveGain (const KnobCurve& curve, float position)
{
    const auto count = (size_t) curve.count;
    if (position <= curve.positions[0])
        return dsp::dbToGainF (curve.levelsDb[0]) * std::max (position / curve.positions[0], 0.0f);
    const auto db = dsp::Breakpoints::linear<float> (std::span (curve.positions.data(), count), std::span (curve.levelsDb.data(), count), position);
    return (float) dsp::dbToGain (db);
}

void OpticalCell::load (const Voicing& v, double r)
{
    const auto coefficient = [r] (double seconds) { return dsp::timeConstantCoefficient (seconds, r); };
    for (size_t i = 0; i < 3; ++i)
    {
        weights[i] = v.cellStages[i].weight;
        attack[i] = coefficient (v.cellStages[i].attackSeconds);
        release[i] = coefficient (v.cellStages[i].releaseSeconds);
    }
    shortRelease = coefficient (0.112);
    mediumRelease = coefficient (0.54);
    fastTrackAttack = coefficient (0.035);
    fastTrackRelease = coefficient (0.35);
    slowTrackAttack = coefficient (1.7);
    memoryWeight = v.memoryStage.weight;
    memoryAttack = coefficient (v.memoryStage.attackSeconds);
    memoryRelease = coefficient (v.memoryStage.releaseSeconds);
    reset();
}

void OpticalCell::reset()
{
    stageLevels = {};
    fastTrack = slowTrack = memory = 0.0;
}

float OpticalCell::step (float input)
{
    const double u = input;
    auto& [s1, s2, s3] = stageLevels;
    dsp::follow (s1, u, attack[0], release[0]);

    double stage2 = u > s2 ? attack[1] : release[1];
    if (memoryWeight > 0.0 && u < s2)
    {
        // Short bursts release fast; the longer the material has been loud, the slower the release.
        const double q = 1.0 / std::max (s2, 1.0e-12);
        const double f = std::min (1.0, q * fastTrack);
        const double h2 = std::min (q * slowTrack, f);
        stage2 = (1.0 - f) * shortRelease + (f - h2) * mediumRelease + h2 * release[1];
    }
    s2 += (u - s2) * stage2;
    // A voicing without a third stage gives it weight 0: it would add exactly 0 to o (its level is never
    // negative), so it is not run.
    double o = weights[0] * s1 + weights[1] * s2;
    if (weights[2] != 0.0)
    {
        dsp::follow (s3, u, attack[2], release[2]);
        o += weights[2] * s3;
    }
    if (memoryWeight <= 0.0)
        return (float) o;
    dsp::follow (memory, o, memoryAttack, memoryRelease);
    dsp::follow (fastTrack, o, fastTrackAttack, fastTrackRelease);
    dsp::follow (slowTrack, o, slowTrackAttack, memoryRelease);
    return (float) std::max (memoryWeight * memory, o);
}

void OpticalCell::settle() noexcept
{
    for (auto* level : { &stageLevels[0], &stageLevels[1], &stageLevels[2], &fastTrack, &slowTrack, &memory })
        dsp::settle (*level, cellRestLevel);
}

bool OpticalCell::atRest() const noexcept
{
    return stageLevels[0] == 0.0 && stageLevels[1] == 0.0 && stageLevels[2] == 0.0 && fastTrack == 0.0 && slowTrack == 0.0 && memory == 0.0;
}

bool Leveler::finishPrepare()
{
    Settings defaults = defaultSettings();
    defaults.gain = voicing.defaultGain;
    return applySettings (defaults, true);
}

bool Leveler::settingsInRange (const Settings& s) const
{
    // The valve layout holds every field; the solid-state layout shares its ranges.
    const auto& layout = valveParameterLayout();
    auto inRange = [&layout] (ValveParam p, float plain) { return insidePlainRange (layout, p, plain); };
    return inRange (ValveParam::peakReduction, s.peakReduction) && inRange (ValveParam::gain, s.gain) && inside (s.hf, 0.0f, 1.0f)
        && inside (s.mix, 0.0f, 1.0f) && inRange (ValveParam::inputTrim, s.inputTrimDb) && inRange (ValveParam::outputTrim, s.outputTrimDb)
        && inRange (ValveParam::calibration, s.calibrationDb) && inRange (ValveParam::headroom, s.headroomDb);
}

void Leveler::prepareState()
{
    const double r = coreRate;
    for (auto& ch : channels)
    {
        ch.cell.load (voicing, r);
        ch.detectorLow.setCutoff (3800.0, r);
        ch.detectorHfCut.setCutoff (5000.0, r);
        ch.cellSmoothing.setCutoff (1500.0, r);
        ch.inputLow.setup (voicing.inputLowCornerHz, voicing.inputLowAmount, r);
        ch.outputLow.setup (voicing.outputLowCornerHz, voicing.outputLowAmount, r);
        ch.valveDcBlock.setCutoff (2.5, r);
        ch.finalDcBlock.setCutoff (2.5, r);
    }

    valveBias = std::max (voicing.outputBias, 0.0001f);
    valveTanhBias = std::tanh (valveBias);
    valveNormaliser = 1.0f / ((1.0f - valveTanhBias * valveTanhBias) * voicing.outputDrive);

    const int gainLength = (int) roundHalfAway (0.03 * r);
    for (auto* ramp : { &inputGain, &makeupGain, &outputGain, &limitFeedForward, &link })
        ramp->setLength (gainLength);
}

void Leveler::updateCoefficients (const Settings& next)
{
    inputGain.retarget ((float) dsp::dbToGain (next.inputTrimDb - next.headroomDb));
    makeupGain.retarget (curveGain (voicing.gainCurve, next.gain));
    outputGain.retarget ((float) dsp::dbToGain (next.outputTrimDb + next.headroomDb));
    detectorDrive = curveGain (voicing.peakReductionCurve, next.peakReduction) * (float) dsp::dbToGain (next.calibrationDb);
    hfAmount = next.hf;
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
    for (auto& ch : channels)
    {
        ch.inputLow.reset();
        ch.outputLow.reset();
        ch.detectorLow.reset();
        ch.detectorHfCut.reset();
        ch.cellSmoothing.reset();
        ch.valveDcBlock.reset();
        ch.finalDcBlock.reset();
        ch.cell.reset();
        ch.previousDetector = 0.0f;
        ch.gain = 1.0f;
    }
}

void Leveler::finishBlock() noexcept
{
    for (auto& ch : channels)
    {
        dsp::settle (ch.inputLow);
        dsp::settle (ch.outputLow);
        dsp::settle (ch.detectorLow);
        dsp::settle (ch.detectorHfCut);
        dsp::settle (ch.cellSmoothing);
        dsp::settle (ch.valveDcBlock);
        dsp::settle (ch.finalDcBlock);
        dsp::settle (ch.previousDetector, dsp::restSignalLevel);
        ch.cell.settle();
    }
}

bool Leveler::atRest() const noexcept
{
    // A second channel on a mono bus runs only with a key, so its state is kept either way.
    for (int c = 0; c < numChannels; ++c)
    {
        const Channel& ch = channels[(size_t) c];
        if (! (dsp::atRest (ch.inputLow) && dsp::atRest (ch.outputLow) && dsp::atRest (ch.detectorLow) && dsp::atRest (ch.detectorHfCut)
               && dsp::atRest (ch.cellSmoothing) && dsp::atRest (ch.valveDcBlock) && dsp::atRest (ch.finalDcBlock) && ch.previousDetector == 0.0f
               && ch.cell.atRest() && ch.gain == 1.0f))
            return false;
    }
    return true;
}

float Leveler::detect (Channel& ch, float s)
{
    s -= hfAmount * ch.detectorLow.lowPass (s);
    s -= voicing.detectorHfCut * (s - ch.detectorHfCut.lowPass (s));

    // Mean of |signal| over the interval since the last sample; across a zero crossing that is the
    // area of the two triangles either side of it.
    const float p = ch.previousDetector;
    ch.previousDetector = s;
    const float sum = std::abs (s) + std::abs (p);
    const float r = ((s > 0.0f) == (p > 0.0f) || sum <= 1.0e-20f) ? 0.5f * sum : (s * s + p * p) / (2.0f * sum);
    return r * detectorDrive;
}

float Leveler::outputStage (Channel& ch, float y) const
{
    float v;
    if (voicing.outputStageKind == 0)
    {
        v = (dsp::tanhFloat (voicing.outputDrive * y + valveBias) - valveTanhBias) * valveNormaliser;
        v = ch.valveDcBlock.highPass (v);
    }
    else
    {
        const float driven = voicing.outputDrive * y;
        v = y / std::sqrt (1.0f + driven * driven);
    }

    const float ceiling = voicing.outputCeiling;
    if (ceiling > 0.0f && std::abs (v) > 0.8f * ceiling)
    {
        const float magnitude = 0.8f * ceiling + 0.2f * ceiling * dsp::tanhFloat ((std::abs (v) - 0.8f * ceiling) / (0.2f * ceiling));
        v = std::copysign (magnitude, v);
    }
    return ch.outputLow.process (v);
}

void Leveler::processFrame (float& left, float& right)
{
    const float inGain = inputGain.advance();
    const float makeup = makeupGain.advance();
    const float outGain = outputGain.advance();
    const float feedForward = limitFeedForward.advance();
    const float linkAmount = link.advance();
    const bool stereo = numChannels == 2;

    std::array<float, 2> x { left * inGain, right * inGain };
    std::array<float, 2> detector {};

    const bool keyed = hasKey();
    if (keyed)
    {
        const std::array<float, 2> key { keyValue (0) * inGain, keyValue (1) * inGain };
        nextKeyPhase();
        // "LIMIT" lets part of the ungained key through, as it lets part of the ungained signal through.
        const auto scaled = [feedForward] (float k, float g) { return k * (g + feedForward * (1.0f - g)); };
        if (stereo)
            for (size_t c = 0; c < 2; ++c)
                detector[c] = detect (channels[c], scaled (key[c], channels[c].gain));
        else
            detector[0] = std::max (detect (channels[0], scaled (key[0], channels[0].gain)),
                                    detect (channels[1], scaled (key[1], channels[0].gain)));
    }

    std::array<float, 2> out {};
    for (int c = 0; c < numChannels; ++c)
    {
        Channel& ch = channels[(size_t) c];
        const float x1 = ch.inputLow.process (x[(size_t) c]);
        float y = x1 * ch.gain;
        if (! keyed)
            detector[(size_t) c] = detect (ch, y + feedForward * (x1 - y));
        y *= makeup;
        out[(size_t) c] = ch.finalDcBlock.highPass (outputStage (ch, y)) * outGain;
    }

    if (! stereo)
        detector[1] = detector[0];
    for (int c = 0; c < numChannels; ++c)
    {
        Channel& ch = channels[(size_t) c];
        const float u = std::max (linkAmount * detector[(size_t) (1 - c)], detector[(size_t) c]);
        const float w = ch.cellSmoothing.lowPass (ch.cell.step (u));
        const float w2 = w * w;
        ch.gain = 1.0f / (1.0f + w2 * w2 * w);
        gainReductionMax = std::max (gainReductionMax, 1.0f - ch.gain);
    }

    left = out[0];
    right = stereo ? out[1] : out[0];
}
} // namespace vantor::opto
