#include "Core/Gluebox/GlueboxEngine.h"

#include <cmath>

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

using dsp::inside;
} // namespace

Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    const ParamValues<Param> p { parameterLayout(), v };
    Settings s;
    s.thresholdDb = p.plain (Param::threshold);
    s.makeupDb = p.plain (Param::makeup);
    s.attack = p.step (Param::attack);
    s.release = p.step (Param::release);
    s.ratio = p.step (Param::ratio);
    s.sidechainHpHz = p.plain (Param::sidechainHp);
    s.mix = p.plain (Param::mix) * 0.01f;
    s.in = p.isOn (Param::in);
    s.bypass = bypassed;
    return s;
}

bool Engine::settingsInRange (const Settings& s) const
{
    const auto& layout = parameterLayout();
    auto inRange = [&layout] (Param p, float plain) { return insidePlainRange (layout, p, plain); };
    auto isStep = [&layout] (Param p, int position) { return isStepOf (layout, p, position); };
    return inRange (Param::threshold, s.thresholdDb) && inRange (Param::makeup, s.makeupDb) && isStep (Param::attack, s.attack)
        && isStep (Param::release, s.release) && isStep (Param::ratio, s.ratio) && inRange (Param::sidechainHp, s.sidechainHpHz)
        && inside (s.mix, 0.0f, 1.0f);
}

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
    wFast = autoNow ? 0.248 : 1.0;
    wSlow = autoNow ? 0.752 : 0.0;

    const bool highPass = next.sidechainHpHz > 20.5f;
    if (highPass)
        for (auto& filter : detectorFilters)
            filter.setCutoff (next.sidechainHpHz, 1.0 / std::sqrt (2.0), c);
    highPassBlend.retarget (highPass ? 1.0f : 0.0f);

    retargetMix (next.mix);
    retargetBypass (next.bypass || ! next.in);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &scale, &offset, &makeupGain, &highPassBlend })
        ramp->snap();
}

void Engine::resetState()
{
    for (auto& filter : detectorFilters)
        filter.reset();
    gr = slow = average = previousLevel = 0.0;
}

double Engine::staticTarget (double trialReduction, double level, bool keyed) const
{
    // Without a key the detector hears the output, so its level depends on the reduction being solved for.
    const double gain = keyed ? 1.0 : std::exp (-(trialReduction * wFast + slow * wSlow) * ln10Over20);
    return std::clamp ((gain * level - (double) offset.value) * (double) scale.value, 0.0, maxReductionDb);
}

double Engine::solveAttack (double level, double f0, bool keyed) const
{
    // Regula falsi with halving of the stale end: (1 + H) g - H T(g) - gr = 0 on [gr, (gr + H F0) / (1 + H)].
    const double h = attackCoeff;
    double lo = gr;
    double hi = (gr + h * f0) / (1.0 + h);
    double resLo = -h * (f0 - gr);
    double resHi = (1.0 + h) * hi - h * staticTarget (hi, level, keyed) - gr;
    for (int i = 0; i < 12 && hi - lo > 1.0e-7 && resHi > 0.0; ++i)
    {
        const double p = std::clamp (lo - (hi - lo) * resLo / (resHi - resLo), lo, hi);
        const double r = (1.0 + h) * p - h * staticTarget (p, level, keyed) - gr;
        if (r > 0.0)
        {
            hi = p;
            resHi = r;
            resLo *= 0.5;
        }
        else
        {
            lo = p;
            resLo = r;
            resHi *= 0.5;
        }
    }
    return resHi > 0.0 ? (lo + hi) * 0.5 : hi;
}

void Engine::processCore (float& left, float& right)
{
    scale.advance();
    offset.advance();
    const float makeup = makeupGain.advance();
    const float blend = highPassBlend.advance();

    const bool keyed = hasKey();
    std::array<float, 2> detectorIn { left, right };
    int detectorChannels = numChannels;
    if (keyed)
    {
        detectorIn = { keyValue (0), keyValue (1) };
        detectorChannels = 2;
        nextKeyPhase();
    }

    double level = 0.0;
    for (int c = 0; c < detectorChannels; ++c)
    {
        const float v = detectorIn[(size_t) c];
        const float high = detectorFilters[(size_t) c].step (v).high;
        level = std::max (level, std::abs ((double) ((high - v) * blend + v)));
    }

    double sum = 0.0;
    for (int u = 1; u <= subSteps; ++u)
    {
        const double detector = previousLevel + (u / (double) subSteps) * (level - previousLevel);
        const double f0 = staticTarget (gr, detector, keyed);
        double f = f0;
        if (f0 > gr)
        {
            gr = solveAttack (detector, f0, keyed);
            f = staticTarget (gr, detector, keyed);
        }
        else if (gr > 0.0 || f0 > 0.0)
        {
            const double g1 = (gr + releaseCoeff * f0) / (1.0 + releaseCoeff);
            gr = (gr + releaseCoeff * staticTarget (g1, detector, keyed)) / (1.0 + releaseCoeff);
            f = staticTarget (gr, detector, keyed);
        }
        slow += (f - slow) * slowCoeff;
        sum += gr * wFast + slow * wSlow;
    }

    average = sum / subSteps;
    previousLevel = level;
    gainReductionMax = std::max (gainReductionMax, (float) average);

    const double gain = std::exp (-average * ln10Over20);
    left = (float) (left * gain) * makeup;
    right = numChannels == 2 ? (float) (right * gain) * makeup : left;
}
} // namespace vantor::buscomp
