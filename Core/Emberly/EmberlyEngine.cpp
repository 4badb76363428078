#include "Core/Emberly/EmberlyEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/FastExpLog.h"
#include "Shared/Rest.h"
#include "Shared/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::heat
{
namespace
{
constexpr double ln2 = std::numbers::ln2;
constexpr double tableTop = 12.0;
constexpr double tableStep = 1.0 / 128.0;

/** Below this spacing the antiderivative quotient loses its digits; the curve at the midpoint stands in. */
constexpr double firstOrderEpsilon = 1.0e-6;

double normalisedCurve (double x, double m, double e, double tanhE, double slope) noexcept
{
    return (std::tanh (m * x + e) - tanhE) / (m * slope);
}

/** The normalised curve at a tiny step's midpoint, by tanh (a + e) - tanh e = tanh a (1 - tanh^2 e) /
    (1 + tanh a tanh e) with a = m x: the same value without the difference of two nearly equal tanh, and
    for the small arguments of a signal dying away tanh a by its series (to a^9; the first term left out is
    below 1e-20 of a) instead of the library's tanh, which cost more than the rest of the sample. */
double normalisedCurveAtStep (double x, double m, double tanhE) noexcept
{
    const double a = m * x;
    double t;
    if (std::abs (a) < 0.015625)
    {
        const double a2 = a * a;
        t = a + a * a2 * (-1.0 / 3.0 + a2 * (2.0 / 15.0 + a2 * (-17.0 / 315.0 + a2 * (62.0 / 2835.0))));
    }
    else
        t = std::tanh (a);
    return t / (m * (1.0 + tanhE * t));
}

/** ln cosh u through the short double polynomials (absolute error near 1e-15): the audio path's
    antiderivative, where the library's exp and log1p were most of the cost. */
inline double lnCoshAccurate (double u) noexcept
{
    const double a = std::abs (u);
    return dsp::lnAccurate (1.0 + dsp::expAccurate (-2.0 * a)) + a - ln2;
}

/** lnCoshAccurate of two arguments at once, each lane bit for bit the scalar one. */
inline __attribute__ ((always_inline)) __m128d lnCoshAccuratePair (__m128d u) noexcept
{
    static constexpr dsp::LaneTable<4> constants ({ -0.0, -2.0, 1.0, ln2 }); // operands in memory
    const auto* c = constants.opaque();
    const __m128d a = _mm_andnot_pd (_mm_load_pd (c[0]), u);
    const __m128d t = dsp::expAccuratePair (_mm_mul_pd (_mm_load_pd (c[1]), a));
    return _mm_sub_pd (_mm_add_pd (dsp::lnAccuratePair (_mm_add_pd (_mm_load_pd (c[2]), t)), a), _mm_load_pd (c[3]));
}

double antiderivativeFrom (double lnCoshValue, double x, double m, double tanhE, double slope) noexcept
{
    return (lnCoshValue / m - tanhE * x) / (slope * m);
}

double antiderivative (double x, double m, double e, double tanhE, double slope) noexcept
{
    return (lnCoshAccurate (m * x + e) / m - tanhE * x) / (slope * m);
}

/** antiderivativeFrom on both lanes. */
inline __attribute__ ((always_inline)) __m128d antiderivativePairFrom (__m128d lnCoshValue, __m128d x, double m, double tanhE, double slope) noexcept
{
    return _mm_div_pd (_mm_sub_pd (_mm_div_pd (lnCoshValue, _mm_set1_pd (m)), _mm_mul_pd (_mm_set1_pd (tanhE), x)), _mm_set1_pd (slope * m));
}

/** normalisedCurveAtStep on both lanes when both take its series (false, and nothing written, otherwise). */
inline __attribute__ ((always_inline)) bool curveAtTinyStepPair (__m128d x, double m, double tanhE, __m128d& curve) noexcept
{
    const __m128d a = _mm_mul_pd (_mm_set1_pd (m), x);
    if (_mm_movemask_pd (_mm_cmplt_pd (dsp::absolute (a), _mm_set1_pd (0.015625))) != 3)
        return false;
    const __m128d a2 = _mm_mul_pd (a, a);
    __m128d series = _mm_add_pd (_mm_set1_pd (-17.0 / 315.0), _mm_mul_pd (a2, _mm_set1_pd (62.0 / 2835.0)));
    series = _mm_add_pd (_mm_set1_pd (2.0 / 15.0), _mm_mul_pd (a2, series));
    series = _mm_add_pd (_mm_set1_pd (-1.0 / 3.0), _mm_mul_pd (a2, series));
    const __m128d t = _mm_add_pd (a, _mm_mul_pd (_mm_mul_pd (a, a2), series));
    curve = _mm_div_pd (t, _mm_mul_pd (_mm_set1_pd (m), _mm_add_pd (_mm_set1_pd (1.0), _mm_mul_pd (_mm_set1_pd (tanhE), t))));
    return true;
}

/** The transformer's low-frequency saturation loss lp - f (lp) at operating point u0. */
inline double transformerLoss (double lp, double u0, double tanhU0) noexcept
{
    return lp - 1.2 * (std::tanh (u0 + lp / 1.2) - tanhU0) / (1.0 - tanhU0 * tanhU0);
}
} // namespace

double lnCosh (double u) noexcept
{
    const double a = std::abs (u);
    return std::log1p (std::exp (-2.0 * a)) + a - ln2;
}

const LogCoshTable& logCoshTable()
{
    static const LogCoshTable table = [] {
        LogCoshTable t;
        for (int i = 1; i <= LogCoshTable::steps; ++i)
        {
            const double x = i * tableStep;
            t.lnCosh[(size_t) i] = lnCosh (x);
            // Simpson's rule over each step of 1/128.
            t.integral[(size_t) i] = t.integral[(size_t) i - 1]
                                   + (t.lnCosh[(size_t) i - 1] + 4.0 * lnCosh (x - 0.5 * tableStep) + t.lnCosh[(size_t) i]) / 768.0;
        }
        return t;
    }();
    return table;
}

double logCoshIntegral (double x) noexcept
{
    const auto& t = logCoshTable();
    const double a = std::abs (x);
    double value;
    if (a >= tableTop)
    {
        const double beyond = a - tableTop;
        value = t.integral.back() + t.lnCosh.back() * beyond + 0.5 * beyond * beyond;
    }
    else
    {
        const double u = a * 128.0;
        const auto i = (size_t) u;
        const double f = u - (double) i;
        const double j0 = t.integral[i], j1 = t.integral[i + 1];
        const double l0 = t.lnCosh[i], l1 = t.lnCosh[i + 1];
        value = j0 + f * (l0 / 128.0 + f * ((3.0 - 2.0 * f) * (j1 - j0) - ((1.0 - f) * l1 + (2.0 - f) * l0) / 128.0));
    }
    return x < 0.0 ? -value : value;
}

double tanhAntiderivative (double x, double m, double e) noexcept
{
    const double tanhE = std::tanh (e);
    return (lnCosh (m * x + e) / m - tanhE * x) / ((1.0 - tanhE * tanhE) * m);
}

double tanhAdaa2 (double a0, double a1, double a2) noexcept
{
    // Deep in either rail tanh is flat: no table, no quotient.
    if (a0 >= tableTop && a1 >= tableTop && a2 >= tableTop)
        return 1.0;
    if (a0 <= -tableTop && a1 <= -tableTop && a2 <= -tableTop)
        return -1.0;

    // Each quotient has a guard where its spacing would leave only rounding noise (or a division by 0).
    if (std::abs (a0 - a2) > 0.001)
    {
        const double s1 = std::abs (a0 - a1) < 1.0e-4 ? lnCosh (0.5 * (a0 + a1)) : (logCoshIntegral (a0) - logCoshIntegral (a1)) / (a0 - a1);
        const double s2 = std::abs (a1 - a2) < 1.0e-4 ? lnCosh (0.5 * (a1 + a2)) : (logCoshIntegral (a1) - logCoshIntegral (a2)) / (a1 - a2);
        return 2.0 * (s1 - s2) / (a0 - a2);
    }
    const double mid = 0.5 * (a0 + a2);
    const double d = mid - a1;
    if (std::abs (d) < 0.001)
        return std::tanh ((a0 + a1 + a2) / 3.0);
    return 2.0 * (lnCosh (mid) - (logCoshIntegral (mid) - logCoshIntegral (a1)) / d) / d;
}

CompensationTable measureCompensation()
{
    CompensationTable table {};
    const double level = std::pow (10.0, -0.9);
    for (int style = 0; style < styleCount; ++style)
        for (int d = 0; d <= 24; ++d)
        {
            if (style == iron)
            {
                table[(size_t) style][(size_t) d] = 1.0;
                continue;
            }
            const auto [m, w] = modelTable[(size_t) style];
            const double v = std::pow (10.0, d / 20.0);
            const double tanhW = std::tanh (w);
            double c = 1.0;
            if (style == console)
            {
                const double rms = v * level / std::numbers::sqrt2;
                if (rms > 0.063)
                    c = std::sqrt (0.063 / rms);
            }
            double clean = 0.0, driven = 0.0;
            for (int l = 0; l < 256; ++l)
            {
                const double e = level * std::sin (2.0 * std::numbers::pi * l / 256.0);
                const double g = (std::tanh (e * v * c * m + w) - tanhW) / ((1.0 - tanhW * tanhW) * m) / (c * v);
                clean += e * e;
                driven += g * g;
            }
            table[(size_t) style][(size_t) d] = std::sqrt (clean / driven);
        }
    return table;
}

void Engine::prepareState()
{
    const double fi = coreRate;
    const int coreLength = (int) std::max (1L, roundHalfAway (0.03 * fi));
    for (auto* ramp : { &driveGain, &tone, &halfAsymmetry, &bias, &crossfade })
    {
        ramp->setLength (coreLength);
        ramp->reset (0.0f);
    }
    outputGain.setLength ((int) roundHalfAway (0.02 * sampleRate));
    outputGain.reset (1.0f);

    cMeanSquare = 1.0 - std::exp (-1.0 / (0.03 * fi));
    cIronLowPass = 1.0 - std::exp (-2.0 * std::numbers::pi * 20.0 / fi);
    ironCoupling = fi / (2.0 * std::numbers::pi * 20.0);
    cAttack = 1.0 - std::exp (-1.0 / (0.005 * fi));
    cRelease = 1.0 - std::exp (-1.0 / (0.12 * fi));

    (void) logCoshTable(); // built here, on the preparing thread, never first on the audio thread
    compensationTable = measureCompensation();
    frame.compensationStyle = -1; // read the new table on the next core sample
    heldControls.drop();
}

void Engine::updateCoefficients (const Settings& next)
{
    heldControls.drop();
    if (next.style != currentStyle)
    {
        previousStyle = currentStyle;
        currentStyle = next.style;
        for (auto& ch : channels)
            ch.styles[(size_t) currentStyle].firstSample = true;
        crossfade.value = 0.0f;
        crossfade.target = 1.0f;
        crossfade.remaining = crossfade.length;
        crossfade.step = 1.0f / (float) crossfade.length;
    }

    driveGain.retarget (dsp::dbToGainF (next.driveDb));
    outputGain.retarget (dsp::dbToGainF (next.outputDb));
    tone.retarget (next.toneDb);
    halfAsymmetry.retarget (next.asymmetry * 0.5f);
    bias.retarget (next.bias);
    retargetMix (next.mix);
    retargetBypass (next.bypass);
    levelCompensation = next.levelCompensation;

    const double fi = coreRate;
    constexpr double butterworthQ = 1.0 / std::numbers::sqrt2;
    lowCut.setCutoff (next.lowCutHz, butterworthQ, fi);
    highCut.setCutoff (std::min ((double) next.highCutHz, 0.45 * fi), butterworthQ, fi);
    tilt.setCutoff (1000.0, fi);
    dcBlock.setCutoff (5.0, fi);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &driveGain, &tone, &halfAsymmetry, &bias, &outputGain })
        ramp->snap();
    previousStyle = currentStyle;
    crossfade.reset (1.0f);
    heldControls.drop();
}

void Engine::SvfLanes::setCutoff (double cutoffHz, double q, double sampleRate) noexcept
{
    dsp::Svf design;
    design.setCutoff (cutoffHz, q, sampleRate);
    auto lanes = [] (float v) { return dsp::FloatLanes { v, v, v, v }; };
    k = lanes (design.k);
    a1 = lanes (design.a1);
    a2 = lanes (design.a2);
    a3 = lanes (design.a3);
}

inline __attribute__ ((always_inline)) dsp::SvfOutputsOf<dsp::FloatLanes> Engine::SvfLanes::step (dsp::FloatLanes x) noexcept
{
    const dsp::FloatLanes t = x - ic2eq;
    const dsp::FloatLanes bp = a1 * ic1eq + a2 * t;
    const dsp::FloatLanes lp = ic2eq + a2 * ic1eq + a3 * t;
    ic1eq = 2.0f * bp - ic1eq;
    ic2eq = 2.0f * lp - ic2eq;
    return { lp, bp, x - k * bp - lp };
}

void Engine::SvfLanes::settle() noexcept
{
    dsp::settle (ic1eq, (float) dsp::restSignalLevel);
    dsp::settle (ic2eq, (float) dsp::restSignalLevel);
}

bool Engine::SvfLanes::atRest (int lanes) const noexcept { return dsp::atRest (ic1eq, lanes) && dsp::atRest (ic2eq, lanes); }

void Engine::ChannelState::clearSignal() noexcept
{
    styles = {};
    ironPreviousResidual = 0.0;
    ironLastLowPass = ironLastPoint = 0.0;
    ironResidualStale = false;
}

void Engine::ChannelState::settleTransformer() noexcept
{
    if (ironResidualStale)
        ironPreviousResidual = transformerLoss (ironLastLowPass, ironLastPoint, std::tanh (ironLastPoint));
    ironResidualStale = false;
}

void Engine::resetState()
{
    lowCut.reset();
    highCut.reset();
    tilt.reset();
    dcBlock.reset();
    meanSquares = envelopes = ironLowPasses = dsp::DoubleLanes {};
    for (auto& ch : channels)
        ch.clearSignal();
}

double Engine::compensationAt (int style, double driveDb) const noexcept
{
    const double d = std::clamp (driveDb, 0.0, 24.0);
    const int i = std::min ((int) d, 23);
    const auto& row = compensationTable[(size_t) style];
    return row[(size_t) i] + (row[(size_t) i + 1] - row[(size_t) i]) * (d - i);
}

template <int style>
inline __attribute__ ((always_inline)) double Engine::modelStep (StyleState& st, const Drive& in) const noexcept
{
    if constexpr (style == iron)
        return in.iron;

    constexpr double m = modelTable[(size_t) style].gain, w = modelTable[(size_t) style].bias;
    const double e = in.q + w - 0.35 * in.b * in.tanhEnvelope;
    const double g = style == console && in.rmsLevel > 0.063 ? std::sqrt (0.063 / in.rmsLevel) : 1.0;
    const double x = in.p * in.h * g;
    const double tanhE = in.steadyTanhOperatingPoint != nullptr ? (*in.steadyTanhOperatingPoint)[(size_t) style] : std::tanh (e);
    const double slope = 1.0 - tanhE * tanhE;

    if (st.firstSample)
    {
        st.previousInput = x;
        st.antiderivativePoint = std::numeric_limits<double>::quiet_NaN();
        if constexpr (style == hot)
        {
            st.secondInput = x;
            st.previousResidual = normalisedCurve (x, m, e, tanhE, slope) - x;
        }
        st.firstSample = false;
    }

    if constexpr (style == hot)
    {
        const double x1 = st.previousInput, x2 = st.secondInput;
        const double t3 = tanhAdaa2 (2.0 * x + e, 2.0 * x1 + e, 2.0 * x2 + e);
        const double residual = (t3 - tanhE) / (2.0 * slope) - (x + x1 + x2) / 3.0;
        st.secondInput = x1;
        st.previousInput = x;
        const double y = (x + residual + 0.5 * (residual - st.previousResidual)) / in.h;
        st.previousResidual = residual;
        return y;
    }

    const double x1 = st.previousInput;
    const double dx = x - x1;
    double average;
    if (std::abs (dx) > firstOrderEpsilon)
    {
        const double fx = in.lnCoshAhead == in.lnCoshAhead ? antiderivativeFrom (in.lnCoshAhead, x, m, tanhE, slope)
                                                           : antiderivative (x, m, e, tanhE, slope);
        // The same operating point gives the same F (x1), so the one from the sample before stands.
        const double fx1 = st.antiderivativePoint == e ? st.previousAntiderivative : antiderivative (x1, m, e, tanhE, slope);
        average = (fx - fx1) / dx;
        st.previousAntiderivative = fx;
        st.antiderivativePoint = e;
    }
    else
    {
        average = normalisedCurveAtStep (0.5 * (x + x1), m, tanhE);
        st.antiderivativePoint = std::numeric_limits<double>::quiet_NaN();
    }
    st.previousInput = x;
    // Half the step restores the linear part the average delays by half a sample, so the residual is the distortion alone.
    return (average + 0.5 * dx) / (g * in.h);
}

inline __attribute__ ((always_inline)) double Engine::modelStepOf (int style, StyleState& st, const Drive& in) const noexcept
{
    switch (style)
    {
        case warm: return modelStep<warm> (st, in);
        case hot: return modelStep<hot> (st, in);
        case console: return modelStep<console> (st, in);
        default: return modelStep<iron> (st, in);
    }
}

template <int style>
inline __attribute__ ((always_inline)) double Engine::firstOrderArgument (const Drive& in) noexcept
{
    // The same steps as modelStep's, so the value is the one it would take.
    constexpr double m = modelTable[(size_t) style].gain, w = modelTable[(size_t) style].bias;
    const double e = in.q + w - 0.35 * in.b * in.tanhEnvelope;
    const double g = style == console && in.rmsLevel > 0.063 ? std::sqrt (0.063 / in.rmsLevel) : 1.0;
    const double x = in.p * in.h * g;
    return m * x + e;
}

inline __attribute__ ((always_inline)) std::array<Engine::Levels, 2> Engine::followLevels (dsp::FloatLanes p, double h) noexcept
{
    // Each lane the scalar steps: ms += (d^2 - ms) c, the envelope towards |d| at the attack or release
    // rate, lp += (d - lp) c.
    const __m128d driven = _mm_mul_pd (_mm_cvtps_pd ((__m128) p), _mm_set1_pd (h));
    meanSquares = meanSquares + ((dsp::DoubleLanes) _mm_mul_pd (driven, driven) - meanSquares) * cMeanSquare;
    __m128d envelope = (__m128d) envelopes;
    dsp::follow (envelope, dsp::absolute (driven), _mm_set1_pd (cAttack), _mm_set1_pd (cRelease));
    envelopes = (dsp::DoubleLanes) envelope;
    ironLowPasses = ironLowPasses + ((dsp::DoubleLanes) driven - ironLowPasses) * cIronLowPass;
    return { Levels { dsp::lane0 (driven), meanSquares[0], envelopes[0], ironLowPasses[0] },
             Levels { dsp::lane1 (driven), meanSquares[1], envelopes[1], ironLowPasses[1] } };
}

template <int style>
inline __attribute__ ((always_inline)) Engine::Drive Engine::channelFront (ChannelState& ch, float p, const Levels& levels, double h, double q, double b,
                                                                           double xf) noexcept
{
    const double driven = levels.driven;

    // Without bias the envelope does not move the operating points, so their tanh is the frame's.
    const bool biased = b != 0.0;
    const double tanhEnvelope = biased ? std::tanh (levels.envelope) : 0.0;

    // Transformer: the low-frequency saturation loss, differentiated, taken off the driven signal. Its
    // loss only feeds the transformer style, so while that is not heard only its inputs are kept.
    const double u0 = q + 0.05 - 0.35 * b * tanhEnvelope;
    const double lp = levels.lowPass;
    double ironOut = 0.0;
    if (style == iron || (xf < 1.0 && previousStyle == iron))
    {
        ch.settleTransformer();
        const double loss = transformerLoss (lp, u0, biased ? std::tanh (u0) : frame.tanhTransformerPoint);
        ironOut = (driven - (loss - ch.ironPreviousResidual) * ironCoupling) / h;
        ch.ironPreviousResidual = loss;
    }
    else
    {
        ch.ironLastLowPass = lp;
        ch.ironLastPoint = u0;
        ch.ironResidualStale = true;
    }

    // Only the console's gain reads the level; the library's root is not left out on its own (errno).
    const bool levelHeard = style == console || (xf < 1.0 && previousStyle == console);
    const double rmsLevel = levelHeard ? std::sqrt (levels.meanSquare) : 0.0;
    return Drive { (double) p, h, q, b, ironOut, tanhEnvelope, rmsLevel, biased ? nullptr : &frame.tanhOperatingPoint };
}

template <int style>
inline __attribute__ ((always_inline)) float Engine::residualOf (ChannelState& ch, const Drive& in, double xf) const noexcept
{
    double y = modelStep<style> (ch.styles[(size_t) style], in);
    if (xf < 1.0)
    {
        Drive previous = in; // what was taken ahead belongs to the running style
        previous.lnCoshAhead = std::numeric_limits<double>::quiet_NaN();
        const double yPrevious = modelStepOf (previousStyle, ch.styles[(size_t) previousStyle], previous);
        y = yPrevious + (y - yPrevious) * xf;
    }
    return (float) (y - in.p); // in.p holds the float p exactly
}

template <int style>
inline __attribute__ ((always_inline)) bool Engine::firstOrderResiduals (const Drive& l, const Drive& r, __m128d lnCoshAhead, double xf,
                                                                         dsp::FloatLanes& residuals) noexcept
{
    // modelStep's steps on both lanes, in its order. Without bias both channels' operating point is the
    // same (q and b are shared, the envelope's tanh left at 0), and so is its tanh.
    auto& left = channels[0].styles[(size_t) style];
    auto& right = channels[1].styles[(size_t) style];
    if (xf < 1.0 || l.steadyTanhOperatingPoint == nullptr || left.firstSample || right.firstSample)
        return false;
    constexpr double m = modelTable[(size_t) style].gain, w = modelTable[(size_t) style].bias;
    const double e = l.q + w - 0.35 * l.b * l.tanhEnvelope;
    auto gainOf = [] (const Drive& in) { return style == console && in.rmsLevel > 0.063 ? std::sqrt (0.063 / in.rmsLevel) : 1.0; };
    const __m128d g = _mm_setr_pd (gainOf (l), gainOf (r));
    const __m128d p = _mm_setr_pd (l.p, r.p);
    const __m128d h = _mm_set1_pd (l.h);
    const __m128d x = _mm_mul_pd (_mm_mul_pd (p, h), g);
    const __m128d x1 = _mm_setr_pd (left.previousInput, right.previousInput);
    const __m128d dx = _mm_sub_pd (x, x1);
    const double tanhE = (*l.steadyTanhOperatingPoint)[(size_t) style];
    const double slope = 1.0 - tanhE * tanhE;
    __m128d average;
    const int beyond = _mm_movemask_pd (_mm_cmpgt_pd (dsp::absolute (dx), _mm_set1_pd (firstOrderEpsilon)));
    if (beyond == 3)
    {
        // Both steps beyond the epsilon, both at the operating point of the sample before and both ln cosh
        // numbers (a NaN takes the scalar path, as it does there).
        if (! (left.antiderivativePoint == e && right.antiderivativePoint == e) || _mm_movemask_pd (_mm_cmpord_pd (lnCoshAhead, lnCoshAhead)) != 3)
            return false;
        const __m128d fx = antiderivativePairFrom (lnCoshAhead, x, m, tanhE, slope);
        average = _mm_div_pd (_mm_sub_pd (fx, _mm_setr_pd (left.previousAntiderivative, right.previousAntiderivative)), dx);
        left.previousAntiderivative = dsp::lane0 (fx);
        right.previousAntiderivative = dsp::lane1 (fx);
    }
    else if (beyond == 0)
    {
        // Both steps tiny: the curve at their midpoints, by its series on both lanes or not at all.
        if (! curveAtTinyStepPair (_mm_mul_pd (_mm_set1_pd (0.5), _mm_add_pd (x, x1)), m, tanhE, average))
            return false;
        left.antiderivativePoint = right.antiderivativePoint = std::numeric_limits<double>::quiet_NaN();
    }
    else
        return false;
    left.previousInput = dsp::lane0 (x);
    right.previousInput = dsp::lane1 (x);
    const __m128d y = _mm_div_pd (_mm_add_pd (average, _mm_mul_pd (_mm_set1_pd (0.5), dx)), _mm_mul_pd (g, h));
    residuals = (dsp::FloatLanes) _mm_cvtpd_ps (_mm_sub_pd (y, p));
    return true;
}

inline __attribute__ ((always_inline)) dsp::FloatLanes Engine::shapeResiduals (dsp::FloatLanes residual) noexcept
{
    const dsp::FloatLanes withoutDc = residual - dcBlock.lowPass (residual);
    const dsp::FloatLanes low = tilt.lowPass (withoutDc);
    const dsp::FloatLanes tilted = (withoutDc - low) * frame.tiltUp + low * frame.tiltDown;
    return highCut.step (tilted).low;
}

inline __attribute__ ((always_inline)) double Engine::compensationNow (double xf) const noexcept
{
    const double c = frame.compensation;
    if (xf < 1.0)
    {
        const double cPrevious = frame.previousCompensation;
        return cPrevious + (c - cPrevious) * xf;
    }
    return c;
}

inline __attribute__ ((always_inline)) float Engine::outputOf (float x, float p, float z, double c, double h) const noexcept
{
    if (levelCompensation)
        return (float) (((double) p + (double) z) * c + (double) (x - p));
    return (float) (((double) x + (double) z) * h);
}

inline __attribute__ ((always_inline)) const Engine::CoreControls& Engine::advanceControls() noexcept
{
    if (heldControls.held) [[likely]]
        return heldControls.controls;
    const double h = driveGain.advance();
    const float t = tone.advance();
    const double q = halfAsymmetry.advance();
    const double b = bias.advance();
    const double xf = crossfade.advance();

    if (h != frame.drive || currentStyle != frame.compensationStyle || previousStyle != frame.compensationPreviousStyle)
    {
        frame.drive = h;
        frame.driveDb = 20.0 * std::log10 (h);
        frame.compensationStyle = currentStyle;
        frame.compensationPreviousStyle = previousStyle;
        frame.compensation = compensationAt (currentStyle, frame.driveDb);
        frame.previousCompensation = compensationAt (previousStyle, frame.driveDb);
    }
    if (t != frame.tone)
    {
        frame.tone = t;
        const float up = std::exp (t * (0.115129255f * 0.5f)); // 10^(t/40)
        const float down = 1.0f / up;
        frame.tiltUp = dsp::FloatLanes { up, up, up, up };
        frame.tiltDown = dsp::FloatLanes { down, down, down, down };
    }
    if (q != frame.halfAsymmetry)
    {
        frame.halfAsymmetry = q;
        frame.tanhTransformerPoint = std::tanh (q + 0.05);
        for (size_t style = 0; style < styleCount; ++style)
            frame.tanhOperatingPoint[style] = std::tanh (q + modelTable[style].bias);
    }
    // Ended ramps return their value unchanged, and the constants above already follow it.
    heldControls.controls = { h, q, b, xf };
    heldControls.held = (driveGain.remaining | tone.remaining | halfAsymmetry.remaining | bias.remaining | crossfade.remaining) == 0;
    return heldControls.controls;
}

template <int style>
inline __attribute__ ((always_inline)) void Engine::coreSample (float& left, float& right, const CoreControls& controls) noexcept
{
    const auto [h, q, b, xf] = controls;
    // A single channel runs as both, the second a copy of the first that is not heard.
    const float x0 = left, x1 = numChannels == 2 ? right : left;
    const dsp::FloatLanes p = lowCut.step (dsp::FloatLanes { x0, x1, 0.0f, 0.0f }).high;
    // Both channels' ln cosh of the running first-order style in one vector.
    const auto levels = followLevels (p, h);
    Drive l = channelFront<style> (channels[0], p[0], levels[0], h, q, b, xf);
    Drive r = channelFront<style> (channels[1], p[1], levels[1], h, q, b, xf);
    dsp::FloatLanes residuals;
    bool paired = false;
    if constexpr (style == warm || style == console)
    {
        const __m128d v = lnCoshAccuratePair (_mm_setr_pd (firstOrderArgument<style> (l), firstOrderArgument<style> (r)));
        l.lnCoshAhead = dsp::lane0 (v);
        r.lnCoshAhead = dsp::lane1 (v);
        paired = firstOrderResiduals<style> (l, r, v, xf, residuals);
    }
    if (! paired)
        residuals = dsp::FloatLanes { residualOf<style> (channels[0], l, xf), residualOf<style> (channels[1], r, xf), 0.0f, 0.0f };
    const dsp::FloatLanes z = shapeResiduals (residuals);
    const double c = compensationNow (xf);
    left = outputOf (x0, p[0], z[0], c, h);
    right = numChannels == 2 ? outputOf (x1, p[1], z[1], c, h) : left;
}

inline __attribute__ ((always_inline)) void Engine::processFrame (float& left, float& right)
{
    const CoreControls& controls = advanceControls();
    switch (currentStyle)
    {
        case warm: coreSample<warm> (left, right, controls); break;
        case hot: coreSample<hot> (left, right, controls); break;
        case console: coreSample<console> (left, right, controls); break;
        default: coreSample<iron> (left, right, controls); break;
    }
}

void Engine::finishBlock() noexcept
{
    // The levels only act far above these (the console's above 0.063, the envelope through a bias of at
    // most 0.35 of its tanh), so settling them changes nothing heard. A single channel's unheard copy is
    // settled as well, so it stays the copy.
    lowCut.settle();
    highCut.settle();
    dsp::settle (tilt, (float) dsp::restSignalLevel);
    dsp::settle (dcBlock, (float) dsp::restSignalLevel);
    for (auto* levels : { &meanSquares, &envelopes, &ironLowPasses })
    {
        __m128d lanes = (__m128d) *levels;
        dsp::settle (lanes, dsp::restSignalLevel);
        *levels = (dsp::DoubleLanes) lanes;
    }
    for (auto& ch : channels)
    {
        ch.settleTransformer();
        dsp::settle (ch.ironPreviousResidual, dsp::restSignalLevel);
        auto& style = ch.styles[(size_t) currentStyle];
        for (auto* memory : { &style.previousInput, &style.secondInput, &style.previousResidual })
            dsp::settle (*memory, dsp::restSignalLevel);
    }
}

bool Engine::atRest() const noexcept
{
    // Styles other than the running one are not heard until a change of style, which wakes the engine.
    if (crossfade.remaining > 0)
        return false;
    if (! lowCut.atRest (numChannels) || ! highCut.atRest (numChannels) || ! dsp::atRest (tilt, numChannels)
        || ! dsp::atRest (dcBlock, numChannels) || ! dsp::atRest ((__m128d) meanSquares, numChannels)
        || ! dsp::atRest ((__m128d) envelopes, numChannels) || ! dsp::atRest ((__m128d) ironLowPasses, numChannels))
        return false;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ch = channels[(size_t) c];
        const auto& style = ch.styles[(size_t) currentStyle];
        if (ch.ironPreviousResidual != 0.0
            || style.previousInput != 0.0 || style.secondInput != 0.0 || style.previousResidual != 0.0)
            return false;
    }
    return true;
}

bool Engine::process (float* const* buffers, int channelCount, int numSamples)
{
    return EngineFrame::process (buffers, channelCount, numSamples);
}
} // namespace vantor::heat
