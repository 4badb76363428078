#include "Core/Stackpre/StackpreEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/Rest.h"
#include "Shared/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::brickwell
{
namespace
{
/** An analog prototype (num2 s^2 + num1 s + num0) / (den2 s^2 + den1 s + den0) in Hz; den2 0 is first order. */
struct Prototype
{
    double num2, num1, num0, den2, den1, den0;
};

struct Coefficients
{
    double b0, b1, b2, a1, a2;
};

/** Prewarped bilinear transform at the prototype's own corner. */
Coefficients designBilinear (const Prototype& p, double rate) noexcept
{
    double f0 = p.den2 > 0.0 ? std::sqrt (p.den0) : p.den0 / p.den1;
    f0 = std::min (f0, 0.49 * rate);
    const double k = f0 / std::tan (std::numbers::pi * f0 / rate);
    if (p.den2 > 0.0)
    {
        const double k2 = k * k;
        const double d = k2 * p.den2 + k * p.den1 + p.den0;
        return { (k2 * p.num2 + k * p.num1 + p.num0) / d, 2.0 * (p.num0 - k2 * p.num2) / d, (k2 * p.num2 - k * p.num1 + p.num0) / d,
                 2.0 * (p.den0 - k2 * p.den2) / d, (k2 * p.den2 - k * p.den1 + p.den0) / d };
    }
    const double d = k * p.den1 + p.den0;
    return { (k * p.num1 + p.num0) / d, (p.num0 - k * p.num1) / d, 0.0, (p.den0 - k * p.den1) / d, 0.0 };
}

constexpr int glideSamples = 16;

/** One design onto a stage's two biquads, at once or over 16 samples. */
void applyDesign (std::array<dsp::RampedBiquad, 2>& stage, const Coefficients& c, bool glide) noexcept
{
    for (auto& f : stage)
    {
        if (glide)
        {
            f.stepB0 = (c.b0 - f.b0) * 0.0625;
            f.stepB1 = (c.b1 - f.b1) * 0.0625;
            f.stepB2 = (c.b2 - f.b2) * 0.0625;
            f.stepA1 = (c.a1 - f.a1) * 0.0625;
            f.stepA2 = (c.a2 - f.a2) * 0.0625;
            f.rampCount = glideSamples;
        }
        else
        {
            f.b0 = c.b0;
            f.b1 = c.b1;
            f.b2 = c.b2;
            f.a1 = c.a1;
            f.a2 = c.a2;
            f.stepB0 = f.stepB1 = f.stepB2 = f.stepA1 = f.stepA2 = 0.0;
            f.rampCount = 0;
        }
    }
}

double lerp (double a, double b, double t) noexcept { return a + (b - a) * t; }
double geometric (double a, double b, double t) noexcept { return a * std::pow (b / a, t); }

/** Where x falls on an ascending key column: the segment and its fraction clamped to 0..1. */
template <size_t n>
std::pair<size_t, double> locate (const std::array<double, n>& keys, double x) noexcept
{
    size_t i = 0;
    while (i + 2 < n && x > keys[i + 1])
        ++i;
    return { i, std::clamp ((x - keys[i]) / (keys[i + 1] - keys[i]), 0.0, 1.0) };
}

// High shelf by gain: key dB, gain dB, corner, num1 factor, den1 factor.
constexpr std::array<double, 9> shelfKey { -17.8641, -12.8002, -7.55595, -3.5374, 0, 3.42386, 7.18027, 12.0251, 17.8355 };
constexpr std::array<double, 9> shelfGain { -20.7658, -13.4242, -7.71543, -3.59196, 0, 3.47397, 7.30425, 12.3734, 19.3903 };
constexpr std::array<double, 9> shelfCorner { 489.926, 518.528, 557.491, 600.057, 660.784, 721.511, 825.33, 1017.88, 1419.17 };
constexpr std::array<double, 9> shelfNum1 { 2.28911, 2.22406, 2.21929, 2.28917, 2.48305, 2.67661, 3.09058, 3.93454, 5.81848 };
constexpr std::array<double, 9> shelfDen1 { 2.22577, 2.18087, 2.19523, 2.27831, 2.48305, 2.68813, 3.11929, 4.00034, 5.97496 };

// Mid bandwidth by gain.
constexpr std::array<double, 9> bandwidthKey { -19.9005, -12.3105, -7.06953, -3.28954, 0, 3.28933, 7.00771, 11.9989, 18.2901 };
constexpr std::array<double, 9> bandwidthFactor { 5.43824, 4.93718, 4.33669, 3.74059, 3.69473, 3.64888, 4.11747, 4.5468, 4.85099 };

struct MidRow
{
    double centreCut, centreBoost, bandwidthCut, bandwidthBoost; // at -18 and +18 dB
    double n, c, e1, e2, e0;                                      // the mid frequency network
};
constexpr std::array<MidRow, 7> midRows { {
    {},
    { 357.23, 356.874, 1.09417, 1.10857, 1.26935, 5377.27, 3.26873, 3.6197, 1.04813 },
    { 734.626, 731.472, 1.0288, 1.03922, 1.18296, 6823.1, 2.2222, 2.37086, 1.02314 },
    { 1536.4, 1520.33, 1, 1, 1, 1000, 1, 1, 1 },
    { 3127.19, 3047.01, 1.17118, 1.14229, 1.63009, 2047.74, 8.25939, 8.50998, 1.00304 },
    { 5092.95, 4953.04, 0.704058, 0.684661, 1.5984, 2287.04, 5.77097, 6.26126, 1.00521 },
    { 7156.38, 6992.34, 0.51268, 0.500368, 1.74283, 2991.37, 4.97747, 5.59876, 0.999333 },
} };

// Low network by gain: key dB, corner, den1 factor, pole, num1 factor, num2.
constexpr std::array<double, 8> lowKey { -18.5929, -12.4205, -7.36887, -3.45673, 3.14625, 6.46683, 10.2881, 13.9396 };
constexpr std::array<double, 8> lowCorner { 99.7907, 131.032, 161.537, 191.17, 194.06, 168.789, 144.968, 124.903 };
constexpr std::array<double, 8> lowDen1 { 1.26583, 1.4035, 1.57305, 1.75534, 1.84124, 1.71441, 1.59392, 1.49148 };
constexpr std::array<double, 8> lowPole { 1182.29, 1079.92, 930.632, 815.333, 820.012, 947.766, 1102.39, 1215.18 };
constexpr std::array<double, 8> lowNum1 { 0.783329, 1.01601, 1.27193, 1.53867, 1.6426, 1.44596, 1.26887, 1.13359 };
constexpr std::array<double, 8> lowNum2 { 0.0149784, 0.0127979, 0.0127269, 0.0159742, 0.0225403, 0.0224713, 0.0247695, 0.0299153 };

struct LowMultipliers
{
    double corner, den1, pole, num1, num2;
};
/** Per Low Frequency choice: at the cut end, then at the boost end. */
constexpr std::array<std::array<LowMultipliers, 2>, 5> lowRows { {
    {},
    { { { 0.328251, 0.91492, 0.634298, 0.944503, 0.18949 }, { 0.342028, 0.979498, 0.602197, 1.0688, 0.392115 } } },
    { { { 0.570227, 0.885659, 0.729899, 1.06889, 0.554179 }, { 0.578815, 0.981624, 0.698295, 1.12946, 0.69723 } } },
    { { { 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1 } } },
    { { { 2.12709, 1.43408, 2.32478, 0.70647, 1.25079 }, { 1.9096, 1.15315, 3.06443, 0.724279, 0.932283 } } },
} };

struct HighPassRow
{
    double c, q, g, p;
};
constexpr std::array<HighPassRow, 5> highPassRows { {
    {},
    { 39.136, 0.77294, 0.149406, 58.1703 },
    { 68.2644, 0.665612, 0.106614, 130.33 },
    { 145.285, 0.679961, 0.104169, 244.731 },
    { 307.592, 0.667708, 0.0897412, 485.229 },
} };

const double outputTrim = std::pow (10.0, 0.002);

template <size_t n>
double at (const std::array<double, n>& column, std::pair<size_t, double> where) noexcept
{
    return lerp (column[where.first], column[where.first + 1], where.second);
}

template <size_t n>
double geometricAt (const std::array<double, n>& column, std::pair<size_t, double> where) noexcept
{
    return geometric (column[where.first], column[where.first + 1], where.second);
}
} // namespace

double inputGain (const Settings& s) noexcept
{
    const bool isMic = s.input == mic;
    const int step = isMic ? std::clamp (s.inputGainStep, 6, 18) : std::clamp (s.inputGainStep, 0, 6);
    const double pad = isMic && s.pad ? 20.0 : 0.0;
    const double loading = isMic && s.micLowImpedance ? 0.75 : 1.0;
    return std::pow (10.0, (5.0 * step - 10.0 - pad) / 20.0) * loading;
}

namespace
{
inline double clipAmplifier (double x) noexcept
{
    const double a = std::abs (x);
    if (a <= 2.4) [[likely]]
        return x;
    return std::copysign (2.4 + 1.6 * std::tanh ((a - 2.4) / 1.6), x);
}
} // namespace

double softClip (double x) noexcept { return clipAmplifier (x); }

CoefficientSet::CoefficientSet()
{
    for (auto& stage : stages)
        for (auto& f : stage)
            f.b0 = 1.0; // pass-through until designed
}

void CoefficientSet::clearStates() noexcept
{
    for (auto& stage : stages)
        for (auto& f : stage)
            f.reset();
}

bool Engine::BandGain::follow (double coefficient) noexcept
{
    if (intermediate == target && current == target)
        return false;
    intermediate += (target - intermediate) * coefficient;
    current += (intermediate - current) * coefficient;
    if (std::abs (intermediate - target) < 0.001 && std::abs (current - target) < 0.001)
        snap();
    return true;
}

void Engine::prepareState()
{
    const double fi = coreRate;
    const int length = (int) std::max (1L, roundHalfAway (0.03 * fi));
    for (auto* ramp : { &inputGainRamp, &outputGain, &headroom, &phase })
    {
        ramp->setLength (length);
        ramp->reset (1.0f);
    }
    crossfade.setLength (length);
    crossfade.reset (0.0f);
    controlCoefficient = 1.0 - std::exp (-16.0 / (0.015 * fi));
    transformerCoefficient = 1.0 - std::exp (-2.0 * std::numbers::pi * 10.0 / fi);
    transformerCoupling = fi / (2.0 * std::numbers::pi * 10.0);
}

void Engine::updateCoefficients (const Settings& next)
{
    targetConfiguration = { next.input, next.midFrequency, next.lowFrequency, next.highPass, next.eq };
    inputGainRamp.retarget ((float) inputGain (next));
    outputGain.retarget (dsp::dbToGainF (next.outputDb));
    headroom.retarget (dsp::dbToGainF (next.headroomDb));
    phase.retarget (next.phaseInverted ? -1.0f : 1.0f);
    retargetBypass (next.bypass);
    high.target = next.highGainDb;
    mid.target = next.midGainDb;
    low.target = next.lowGainDb;
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &inputGainRamp, &outputGain, &headroom, &phase })
        ramp->snap();
    crossfade.reset (0.0f);
    switching = false;
    active = 0;
    for (auto* band : { &high, &mid, &low })
        band->snap();
    resetState();
    designFixedStages (sets[0], targetConfiguration);
    designGainStages (sets[0], false);
}

void Engine::resetState()
{
    for (auto& set : sets)
        set.clearStates();
    transformers = {};
}

void Engine::designFixedStages (CoefficientSet& set, const Configuration& configuration) const noexcept
{
    using S = CoefficientSet;
    const double fi = coreRate;
    set.configuration = configuration;

    const double mu = configuration.input == mic ? 1.11825 : 1.0;
    const double b = 8.89694 * mu, c = 8.89673 * mu;
    applyDesign (set.stages[S::inputCoupling], designBilinear ({ 1.0, 1.21824 * b, 0.0, 1.0, b + c, b * c }, fi), false);
    applyDesign (set.stages[S::ultrasonicLowPass], designBilinear ({ 0.0, 0.0, 1.6e9, 1.0, 56568.5424, 1.6e9 }, fi), false);

    if (configuration.highPass >= 1 && configuration.highPass <= 4)
    {
        const auto& r = highPassRows[(size_t) configuration.highPass];
        applyDesign (set.stages[S::highPassFilter], designBilinear ({ 1.0, 0.0, 0.0, 1.0, r.c * r.q, r.c * r.c }, fi), false);
        applyDesign (set.stages[S::highPassShelf], designBilinear ({ 0.0, 1.0, r.p * r.g, 0.0, 1.0, r.p }, fi), false);
    }

    if (configuration.midFrequency >= 1)
    {
        const auto& r = midRows[(size_t) configuration.midFrequency];
        applyDesign (set.stages[S::midNetwork],
                     designBilinear ({ r.n, r.c * r.e1, r.c * r.c * r.e0, 1.0, r.c * r.e2, r.c * r.c }, fi), false);
    }
    else
        applyDesign (set.stages[S::midNetwork], designBilinear ({ 1.0, 1000.0, 1.0e6, 1.0, 1000.0, 1.0e6 }, fi), false);

    applyDesign (set.stages[S::outputLowPass], designBilinear ({ 0.0, 0.0, 18785.84961, 0.0, 1.0, 16823.4 }, fi), false);
    applyDesign (set.stages[S::outputShelf], designBilinear ({ 0.0, 1.0, 1156.4538678, 0.0, 1.0, 1264.34 }, fi), false);
}

void Engine::designGainStages (CoefficientSet& set, bool glide) const noexcept
{
    using S = CoefficientSet;
    const double fi = coreRate;
    const auto& cfg = set.configuration;

    {
        const auto where = locate (shelfKey, high.current);
        const double d = std::pow (10.0, at (shelfGain, where) / 20.0);
        const double g = geometricAt (shelfCorner, where);
        const double numerator = geometricAt (shelfNum1, where) * g;
        const double denominator = geometricAt (shelfDen1, where) * g;
        applyDesign (set.stages[S::highShelf], designBilinear ({ d, numerator, g * g, 1.0, denominator, g * g }, fi), glide);
    }

    {
        const double f = cfg.midFrequency == 0 ? 0.0 : mid.current;
        const double gain = std::pow (10.0, f / 20.0);
        const auto& r = midRows[(size_t) std::max (1, cfg.midFrequency)];
        const double n = (f + 18.0) / 36.0;
        const double centre = lerp (r.centreCut, r.centreBoost, n);
        const double bw = at (bandwidthFactor, locate (bandwidthKey, f)) * lerp (r.bandwidthCut, r.bandwidthBoost, n);
        const double m2 = centre * centre;
        const Prototype bell = gain >= 1.0 ? Prototype { 1.0, bw * centre, m2, 1.0, bw / gain * centre, m2 }
                                           : Prototype { 1.0, bw * gain * centre, m2, 1.0, bw * centre, m2 };
        applyDesign (set.stages[S::midBell], designBilinear (bell, fi), glide);
    }

    {
        const double p = cfg.lowFrequency == 0 ? 0.0 : low.current;
        const auto where = locate (lowKey, p);
        const double s = std::clamp ((p + 3.45673) / 6.60298, 0.0, 1.0);
        const auto& row = lowRows[(size_t) std::max (1, cfg.lowFrequency)];
        const auto multiplier = [&row, s] (double LowMultipliers::*field) { return lerp (row[0].*field, row[1].*field, s); };
        const double v = at (lowCorner, where) * multiplier (&LowMultipliers::corner);
        const double den1 = at (lowDen1, where) * multiplier (&LowMultipliers::den1) * v;
        const double pole = at (lowPole, where) * multiplier (&LowMultipliers::pole);
        const double num1 = at (lowNum1, where) * multiplier (&LowMultipliers::num1) * v;
        const double num2 = at (lowNum2, where) * multiplier (&LowMultipliers::num2);
        applyDesign (set.stages[S::lowNetwork], designBilinear ({ num2, num1, v * v, 1.0, den1, v * v }, fi), glide);
        applyDesign (set.stages[S::lowPathLowPass], designBilinear ({ 0.0, 0.0, pole, 0.0, 1.0, pole }, fi), glide);

        const double q = std::pow (10.0, p / 20.0);
        const double mix = p >= 0.0 ? q - 1.0 : 1.0 - 1.0 / q;
        if (glide)
        {
            set.mixStep = (mix - set.mixGain) * 0.0625;
            set.mixCount = glideSamples;
        }
        else
        {
            set.mixGain = mix;
            set.mixStep = 0.0;
            set.mixCount = 0;
        }
    }
}

template <size_t channel>
inline __attribute__ ((always_inline)) double Engine::channelStrip (CoefficientSet& set, double u) const noexcept
{
    using S = CoefficientSet;
    auto& st = set.stages;
    double x = st[S::ultrasonicLowPass][channel].processInlined (st[S::inputCoupling][channel].processInlined (u));
    x = clipAmplifier (x);
    if (! set.configuration.eq)
        return x;

    if (set.configuration.highPass > 0)
        x = st[S::highPassShelf][channel].processInlined (st[S::highPassFilter][channel].processInlined (x));

    auto& network = st[S::lowNetwork][channel];
    auto& lowPass = st[S::lowPathLowPass][channel];
    const double m = set.mixGain;
    if (m >= 0.0)
        x += m * lowPass.processInlined (network.processInlined (x));
    else
    {
        // A cut feeds the band back: y = x - k L(y), solved through the two stages' direct terms.
        const double k = -m;
        const double y = (x - k * (lowPass.b0 * network.s1 + lowPass.s1)) / (1.0 + k * network.b0 * lowPass.b0);
        lowPass.processInlined (network.processInlined (y));
        x = y;
    }

    for (auto stage : { S::midBell, S::midNetwork, S::highShelf, S::outputLowPass, S::outputShelf })
        x = st[stage][channel].processInlined (x);
    return clipAmplifier (x);
}

void Engine::controlUpdate() noexcept
{
    if (switching && crossfade.remaining == 0)
    {
        switching = false;
        active = 1 - active;
        crossfade.reset (0.0f);
    }
    if (! switching && ! (targetConfiguration == sets[(size_t) active].configuration))
    {
        // A second change during a crossfade waits here for its end.
        auto& idle = sets[(size_t) (1 - active)];
        idle.clearStates();
        designFixedStages (idle, targetConfiguration);
        designGainStages (idle, false);
        switching = true;
        crossfade.value = 0.0f;
        crossfade.target = 1.0f;
        crossfade.remaining = crossfade.length;
        crossfade.step = 1.0f / (float) crossfade.length;
    }

    bool moved = false;
    for (auto* band : { &high, &mid, &low })
        moved = band->follow (controlCoefficient) || moved;
    if (moved)
    {
        designGainStages (sets[(size_t) active], true);
        if (switching)
            designGainStages (sets[(size_t) (1 - active)], true);
    }
}

inline __attribute__ ((always_inline)) void Engine::processFrame (float& left, float& right) noexcept
{
    if (--controlCounter < 1)
    {
        controlCounter = 16;
        controlUpdate();
    }

    const double gi = inputGainRamp.advance();
    const double go = outputGain.advance();
    const double h = headroom.advance();
    const double ph = phase.advance();
    const double xf = crossfade.advance();
    for (auto& set : sets)
        if (set.mixCount > 0)
        {
            set.mixGain += set.mixStep;
            --set.mixCount;
        }

    auto& current = sets[(size_t) active];
    auto& other = sets[(size_t) (1 - active)];
    const float io[2] { left, right };
    double strip[2];
    const bool stereo = numChannels == 2;
    {
        const double u = (double) io[0] * gi * h;
        double y = channelStrip<0> (current, u);
        if (switching)
            y += (channelStrip<0> (other, u) - y) * xf;
        strip[0] = y * go;
    }
    if (stereo)
    {
        const double u = (double) io[1] * gi * h;
        double y = channelStrip<1> (current, u);
        if (switching)
            y += (channelStrip<1> (other, u) - y) * xf;
        strip[1] = y * go;
    }
    else
        strip[1] = strip[0];

    // Output transformer, both channels at once: the core's low-frequency saturation loss, differentiated,
    // taken off. The low-passed flux stays small, so its tanh is the short polynomial's; the last term's
    // tanh is scaled by 1.84e-4, so the wide form's absolute precision is ample.
    const __m128d y = _mm_loadu_pd (strip);
    const __m128d lowPassBefore = _mm_setr_pd (transformers[0].lowPass, transformers[stereo ? 1 : 0].lowPass);
    const __m128d lossBefore = _mm_setr_pd (transformers[0].previousLoss, transformers[stereo ? 1 : 0].previousLoss);
    const __m128d lp = _mm_add_pd (lowPassBefore, _mm_mul_pd (_mm_sub_pd (y, lowPassBefore), _mm_set1_pd (transformerCoefficient)));
    const __m128d fluxScale = _mm_set1_pd (1.667);
    const __m128d loss = _mm_sub_pd (lp, _mm_mul_pd (fluxScale, dsp::tanhSmallPair (_mm_div_pd (lp, fluxScale))));
    const __m128d coupled = _mm_sub_pd (y, _mm_mul_pd (_mm_sub_pd (loss, lossBefore), _mm_set1_pd (transformerCoupling)));
    const __m128d soft = _mm_mul_pd (_mm_set1_pd (1.84e-4), dsp::tanhWidePair (_mm_div_pd (coupled, _mm_set1_pd (0.02))));
    const __m128d out = _mm_div_pd (_mm_mul_pd (_mm_mul_pd (_mm_sub_pd (coupled, soft), _mm_set1_pd (ph)), _mm_set1_pd (outputTrim)), _mm_set1_pd (h));
    transformers[0].lowPass = dsp::lane0 (lp);
    transformers[0].previousLoss = dsp::lane0 (loss);
    if (stereo)
    {
        transformers[1].lowPass = dsp::lane1 (lp);
        transformers[1].previousLoss = dsp::lane1 (loss);
    }
    const __m128 outFloat = _mm_cvtpd_ps (out);
    left = dsp::lane0 (outFloat);
    right = stereo ? dsp::lane1 (outFloat) : left;
}

void Engine::finishBlock() noexcept
{
    // The idle set starts from cleared states at its next switch, so only the active one settles.
    for (auto& stage : sets[(size_t) active].stages)
        for (int c = 0; c < numChannels; ++c)
            dsp::settle (stage[(size_t) c]);
    for (int c = 0; c < numChannels; ++c)
    {
        dsp::settle (transformers[(size_t) c].lowPass, dsp::restSignalLevel);
        dsp::settle (transformers[(size_t) c].previousLoss, dsp::restSignalLevel);
    }
}

bool Engine::atRest() const noexcept
{
    if (switching || ! (targetConfiguration == sets[(size_t) active].configuration))
        return false;
    for (const auto* band : { &high, &mid, &low })
        if (band->intermediate != band->target || band->current != band->target)
            return false;
    const auto& set = sets[(size_t) active];
    if (set.mixCount > 0)
        return false;

    // Stages the configuration does not run keep their state either way.
    using S = CoefficientSet;
    std::array<bool, S::stageCount> runs {};
    runs[S::inputCoupling] = runs[S::ultrasonicLowPass] = true;
    if (set.configuration.eq)
    {
        runs[S::highPassFilter] = runs[S::highPassShelf] = set.configuration.highPass > 0;
        for (auto stage : { S::lowNetwork, S::lowPathLowPass, S::midBell, S::midNetwork, S::highShelf, S::outputLowPass, S::outputShelf })
            runs[stage] = true;
    }
    for (size_t stage = 0; stage < S::stageCount; ++stage)
        for (int c = 0; c < numChannels; ++c)
            if (runs[stage] && ! dsp::atRest (set.stages[stage][(size_t) c]))
                return false;
    for (int c = 0; c < numChannels; ++c)
        if (transformers[(size_t) c].lowPass != 0.0 || transformers[(size_t) c].previousLoss != 0.0)
            return false;
    return true;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    return VANTOR_AVX_CHOSEN (processBody (channels, channelCount, numSamples));
}

VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN bool Engine::processBody (float* const* channels, int channelCount, int numSamples)
{
    return EngineFrame::process (channels, channelCount, numSamples);
}
} // namespace vantor::brickwell
