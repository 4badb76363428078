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

bool isPosition (float v) { return std::isfinite (v) && v >= 0.0f && v <= 10.5f; }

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

Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    const ParamValues<Param> p { parameterLayout(), v };
    Settings s;
    s.inputPosition = p.plain (Param::input);
    s.attackPosition = p.plain (Param::attack);
    s.releasePosition = p.plain (Param::release);
    s.outputPosition = p.plain (Param::output);
    s.ratio = p.step (Param::ratio);
    s.distortion = p.step (Param::distortion);
    s.audioHighPass = p.isOn (Param::audioHp);
    s.detectorHighPass = p.isOn (Param::detectorHp);
    s.detectorHighShelf = p.isOn (Param::detectorHf);
    s.link = p.isOn (Param::link);
    s.mix = p.plain (Param::mix) * 0.01f;
    s.headroomDb = 4.0f + 4.0f * (float) p.step (Param::headroom);
    s.bypass = bypassed;
    return s;
}

double reductionTarget (int ratio, double level)
{
    const double magnitude = std::abs (level);
    if (ratio <= 0 || magnitude <= 1.0e-6)
        return 0.0;
    const auto& curve = reductionCurves[(size_t) ratio - 1];
    const double v = (20.0 * dsp::log10Accurate (magnitude) + 60.0) / 3.0;
    if (v <= 0.0)
        return 0.0;
    if (v >= 20.0)
        return curve[20] + (curve[20] - curve[19]) * (v - 20.0);
    const auto i = (size_t) v;
    return curve[i] + (curve[i + 1] - curve[i]) * (v - (double) i);
}

bool Engine::settingsInRange (const Settings& s) const
{
    return isPosition (s.inputPosition) && isPosition (s.attackPosition) && isPosition (s.releasePosition)
        && isPosition (s.outputPosition) && (unsigned) s.ratio < 8u && (unsigned) s.distortion < 3u && std::isfinite (s.mix)
        && s.mix >= 0.0f && s.mix <= 1.0f && std::isfinite (s.headroomDb) && s.headroomDb >= 4.0f && s.headroomDb <= 28.0f;
}

void Engine::prepareState()
{
    const double r = coreRate;
    for (auto& ch : channels)
    {
        ch.detectorHighPass.setCutoff (107.0, r);
        ch.audioHighPass.setCutoff (62.0, r);
        ch.dcBlock.setCutoff (2.0, r);
        ch.emphasis.setCutoff (6500.0, 0.6, r);
        ch.audioHighPassSecond.setCutoff (38.0, 0.8, r);
    }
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
    attackCoeff = coefficientFor (Breakpoints::geometric<double> (timePositions, attackSeconds, next.attackPosition) * attackFactor[ratio], r);
    slowAttackCoeff = coefficientFor (Breakpoints::linear<double> (timePositions, slowAttackSeconds, next.attackPosition) * slowAttackFactor[ratio], r);
    releaseCoeff = coefficientFor (release * (tenToOneLaw ? 0.5 : 1.0), r);
    holdFactor = tenToOneLaw ? 0.6 : 0.35;
    slowCoeff = dsp::timeConstantCoefficient (tenToOneLaw ? 1.0 : 0.6, r);
    const double hold = tenToOneLaw ? Breakpoints::geometric<double> (timePositions, tenToOneHoldSeconds, next.releasePosition) : 0.39;
    holdReleaseCoeff = coefficientFor (std::max (release, hold), r);
    ratioInUse = next.ratio;

    const auto mode = (size_t) next.distortion;
    evenTerm.retarget ((float) evenTermA[mode]);
    saturation.retarget ((float) saturationB[mode]);
    reductionEvenTerm.retarget ((float) reductionEvenTermC[mode]);
    audioHighPassBlend.retarget (next.audioHighPass ? 1.0f : 0.0f);
    detectorHighPassBlend.retarget (next.detectorHighPass ? 1.0f : 0.0f);
    emphasisBlend.retarget (next.detectorHighShelf ? 1.0f : 0.0f);
    linkBlend.retarget (next.link ? 1.0f : 0.0f);
    retargetMix (next.mix);
    retargetBypass (next.bypass);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &inputGain, &outputGain, &evenTerm, &saturation, &reductionEvenTerm, &audioHighPassBlend,
                        &detectorHighPassBlend, &emphasisBlend, &linkBlend })
        ramp->snap();
}

void Engine::resetState()
{
    for (auto& ch : channels)
    {
        ch.detectorHighPass.reset();
        ch.audioHighPass.reset();
        ch.dcBlock.reset();
        ch.emphasis.reset();
        ch.audioHighPassSecond.reset();
        ch.fast = ch.slow = ch.hold = ch.applied = 0.0;
    }
}

void Engine::finishBlock() noexcept
{
    for (auto& ch : channels)
    {
        dsp::settle (ch.detectorHighPass);
        dsp::settle (ch.audioHighPass);
        dsp::settle (ch.dcBlock);
        dsp::settle (ch.emphasis);
        dsp::settle (ch.audioHighPassSecond);
        for (auto* reduction : { &ch.fast, &ch.slow, &ch.hold, &ch.applied })
            dsp::settle (*reduction, dsp::restReductionDb);
    }
}

bool Engine::atRest() const noexcept
{
    // A second channel on a mono bus runs only with a key, so its state is kept either way.
    for (int c = 0; c < numChannels; ++c)
    {
        const Channel& ch = channels[(size_t) c];
        if (! (dsp::atRest (ch.detectorHighPass) && dsp::atRest (ch.audioHighPass) && dsp::atRest (ch.dcBlock) && dsp::atRest (ch.emphasis)
               && dsp::atRest (ch.audioHighPassSecond) && ch.fast == 0.0 && ch.slow == 0.0 && ch.hold == 0.0 && ch.applied == 0.0))
            return false;
    }
    return true;
}

double Engine::envelope (Channel& ch, double target) noexcept
{
    dsp::follow (ch.fast, target, attackCoeff, releaseCoeff);
    dsp::follow (ch.slow, ch.fast, slowAttackCoeff, releaseCoeff);
    const double mixed = 0.85 * ch.fast + 0.15 * ch.slow;
    dsp::follow (ch.hold, mixed, slowCoeff, holdReleaseCoeff);
    ch.applied = std::max (ch.hold * holdFactor, mixed);
    return ch.applied;
}

double Engine::audioPath (Channel& ch, double x, double reduction, double a, double b, double c, double highPassBlend,
                          double outGain) noexcept
{
    double y = dsp::expAccurate (-ln10Over20 * reduction) * (x + a * x * x);
    y += c * (1.0 - dsp::expAccurate (-reduction / 1.5)) * y * y; // the even term grows with the reduction
    y /= std::sqrt (1.0 + b * y * y);

    const double firstOrder = ch.audioHighPass.highPass (y);
    const double secondOrder = ch.audioHighPassSecond.step ((float) firstOrder).high;
    y += (secondOrder - y) * highPassBlend;
    y = ch.dcBlock.highPass (y);
    return softLimit (y * outGain);
}

void Engine::processFrame (float& left, float& right)
{
    const double inGain = inputGain.advance();
    const double outGain = outputGain.advance();
    const double a = evenTerm.advance();
    const double b = saturation.advance();
    const double c = reductionEvenTerm.advance();
    const double audioBlend = audioHighPassBlend.advance();
    const double detectorBlend = detectorHighPassBlend.advance();
    const double emphasisAmount = emphasisBlend.advance();
    const double linkAmount = linkBlend.advance();

    const bool stereo = numChannels == 2;
    const std::array<double, 2> x { left * inGain, (stereo ? right : left) * inGain };

    const bool keyed = hasKey();
    std::array<double, 2> key {};
    if (keyed)
    {
        key = { keyValue (0) * inGain, keyValue (1) * inGain };
        nextKeyPhase();
    }

    // With a key the high-pass acts on what the detector listens to, the key; otherwise on the input.
    const int detectorChannels = keyed ? 2 : numChannels;
    std::array<double, 2> detector {};
    for (int i = 0; i < detectorChannels; ++i)
    {
        Channel& ch = channels[(size_t) i];
        double d = keyed ? key[(size_t) i] : x[(size_t) i];
        d += (ch.detectorHighPass.highPass (d) - d) * detectorBlend;
        const double band = ch.emphasis.step ((float) d).band;
        d += ((d + emphasisBoost * ch.emphasis.k * band) * emphasisTrim - d) * emphasisAmount;
        detector[(size_t) i] = d;
    }

    const auto louder = [] (double p, double q) { return std::abs (q) > std::abs (p) ? q : p; };
    if (keyed && ! stereo)
        detector[0] = detector[1] = louder (detector[0], detector[1]);
    else if (! stereo)
        detector[1] = detector[0];
    const double linkValue = keyed ? louder (detector[0], detector[1]) : 0.5 * (detector[0] + detector[1]);

    std::array<double, 2> out {};
    for (int i = 0; i < numChannels; ++i)
    {
        Channel& ch = channels[(size_t) i];
        const double d = detector[(size_t) i];
        const double reduction = envelope (ch, reductionTarget (ratioInUse, d + (linkValue - d) * linkAmount));
        gainReductionMax = std::max (gainReductionMax, (float) reduction);
        out[(size_t) i] = audioPath (ch, x[(size_t) i], reduction, a, b, c, audioBlend, outGain);
    }

    left = (float) out[0];
    right = stereo ? (float) out[1] : (float) out[0];
}
} // namespace vantor::distress
