#include "Core/Lofter/LofterEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/Rest.h"

#include <cmath>

namespace vantor::air
{
namespace
{
// The static law's slope above threshold, 1 / ratio - 1, in dB per dB.
const double midExponent = 1.0 / midBand.ratio - 1.0;
const double highExponent = 1.0 / highBand.ratio - 1.0;

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }
} // namespace

double knobInterpolation (const std::array<double, 4>& table, double knob) noexcept
{
    const double x = std::clamp (4.0 * knob, 0.0, 4.0);
    const int i = std::min (3, (int) std::floor (x));
    const double below = i == 0 ? 0.0 : table[(size_t) i - 1];
    return below + (table[(size_t) i] - below) * (x - i);
}

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;

    dsp::Svf midDesign, highDesign;
    midDesign.setCutoff (midBand.frequencyHz, midBand.q, sampleRate);
    highDesign.setCutoff (highBand.frequencyHz, highBand.q, sampleRate);
    auto lanes = [&] (float dsp::Svf::*field) { return dsp::FloatLanes { midDesign.*field, midDesign.*field, highDesign.*field, highDesign.*field }; };
    filters.a1 = lanes (&dsp::Svf::a1);
    filters.a2 = lanes (&dsp::Svf::a2);
    filters.a3 = lanes (&dsp::Svf::a3);
    filters.k = lanes (&dsp::Svf::k);
    meanSquareCoefficient = dsp::timeConstantCoefficient (0.001, sampleRate);
    midFollower = { dsp::timeConstantCoefficient (0.0005, sampleRate), dsp::timeConstantCoefficient (0.144, sampleRate) };
    highFollower = { dsp::timeConstantCoefficient (0.003, sampleRate), dsp::timeConstantCoefficient (0.166, sampleRate) };

    const int gainLength = (int) roundHalfAway (0.03 * sampleRate);
    for (auto* ramp : { &midAmount, &highAmount, &levelGain, &trimGain })
    {
        ramp->setLength (gainLength);
        ramp->reset (0.0f);
    }
    setFrameRampLengths (0.03);
    bypassRamp.reset (0.0f);

    startFromDefaults();
    return true;
}

void Engine::updateCoefficients (const Settings& next)
{
    midAmount.retarget ((float) knobInterpolation (midBand.amounts, next.midAir));
    highAmount.retarget ((float) knobInterpolation (highBand.amounts, next.highAir));
    levelGain.retarget ((float) dbToGain (knobInterpolation (midBand.liftDb, next.midAir) + knobInterpolation (highBand.liftDb, next.highAir)));
    trimGain.retarget ((float) dbToGain (next.trimDb));
    retargetBypass (next.bypass);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &midAmount, &highAmount, &levelGain, &trimGain })
        ramp->snap();
}

void Engine::resetState()
{
    filters.ic1eq = filters.ic2eq = dsp::FloatLanes {};
    for (auto* band : { &mid, &high })
        band->meanSquare = band->envelopeDb = dsp::DoubleLanes {};
}

namespace
{
using dsp::DoubleLanes;
using dsp::FloatLanes;

/** The four band filters' high-pass outputs for one input frame; their states step on. */
[[gnu::always_inline]] inline FloatLanes highPasses (const FloatLanes& a1, const FloatLanes& a2, const FloatLanes& a3,
                                                     const FloatLanes& k, FloatLanes in, FloatLanes& ic1, FloatLanes& ic2) noexcept
{
    const FloatLanes twoF { 2.0f, 2.0f, 2.0f, 2.0f };
    const FloatLanes t = in - ic2;
    const FloatLanes bp = a1 * ic1 + a2 * t;
    const FloatLanes lp = ic2 + a2 * ic1 + a3 * t;
    ic1 = twoF * bp - ic1;
    ic2 = twoF * lp - ic2;
    return in - k * bp - lp;
}

/** The static law's dB: exponent x 20 log10 (level / threshold) above the threshold (the slope holds
    exponent x 20), log10 as ln times log10 e; below it the law reads 0 and the logarithm takes 1 (a NaN
    level too). */
[[gnu::always_inline]] inline DoubleLanes staticGainDb (DoubleLanes level, DoubleLanes threshold, DoubleLanes slope) noexcept
{
    constexpr double log10e = 0.43429448190325182765;
    const DoubleLanes one { 1.0, 1.0 }, toLog10 { log10e, log10e };
    const __m128d q = _mm_div_pd ((__m128d) level, (__m128d) threshold);
    const __m128d above = _mm_cmpgt_pd ((__m128d) level, (__m128d) threshold);
    const DoubleLanes ln = (DoubleLanes) dsp::lnAccuratePair (_mm_max_pd (q, (__m128d) one));
    return (DoubleLanes) _mm_and_pd (above, (__m128d) (slope * (ln * toLog10)));
}

/** More reduction moves at the attack rate, less at the release rate. */
[[gnu::always_inline]] inline void follow (DoubleLanes& envelope, DoubleLanes target, DoubleLanes attack, DoubleLanes release) noexcept
{
    const __m128d coefficient = dsp::select (_mm_cmplt_pd ((__m128d) target, (__m128d) envelope), (__m128d) attack, (__m128d) release);
    envelope = envelope + (target - envelope) * (DoubleLanes) coefficient;
}

/** amount x the envelope's gain; with the amount at 0 that is 0 whatever the gain (finite, positive). */
[[gnu::always_inline]] inline std::array<float, 2> amountGains (float amount, DoubleLanes envelopeDb) noexcept
{
    if (amount == 0.0f)
        return { 0.0f, 0.0f };
    const DoubleLanes nepersPerDb { 0.11512925464970229, 0.11512925464970229 };
    const __m128 g = _mm_cvtpd_ps (dsp::expAccuratePair ((__m128d) (envelopeDb * nepersPerDb)));
    return { amount * dsp::lane0 (g), amount * dsp::lane1 (g) };
}
} // namespace

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;
    inputPeak = outputPeak = 0.0f;

    // Both channels of both bands at once: the filters as four float lanes (mid left, mid right, high
    // left, high right), the detectors as a double pair per band; every lane runs the scalar operations in
    // their order. ln and exp through the short polynomials (relative error below 1e-11).
    const bool linked = settings.link && numChannels == 2;
    const bool stereo = numChannels == 2;
    const DoubleLanes two { 2.0, 2.0 };
    const DoubleLanes meanSquareRate { meanSquareCoefficient, meanSquareCoefficient };
    const DoubleLanes midThreshold { midBand.threshold, midBand.threshold }, highThreshold { highBand.threshold, highBand.threshold };
    const DoubleLanes midSlope { midExponent * 20.0, midExponent * 20.0 }, highSlope { highExponent * 20.0, highExponent * 20.0 };
    const DoubleLanes midAttack { midFollower.attack, midFollower.attack }, midRelease { midFollower.release, midFollower.release };
    const DoubleLanes highAttack { highFollower.attack, highFollower.attack }, highRelease { highFollower.release, highFollower.release };
    FloatLanes ic1 = filters.ic1eq, ic2 = filters.ic2eq;
    DoubleLanes midSquare = mid.meanSquare, highSquare = high.meanSquare, midDb = mid.envelopeDb, highDb = high.envelopeDb;

    float* const left = channels[0];
    float* const right = stereo ? channels[1] : channels[0];
    for (int n = 0; n < numSamples; ++n)
    {
        const float midAmountNow = midAmount.advance();
        const float highAmountNow = highAmount.advance();
        const float gain = levelGain.advance() * trimGain.advance();
        const float bypass = bypassRamp.advance();

        const std::array<float, 2> x { sanitise (left[n]), stereo ? sanitise (right[n]) : 0.0f };
        inputPeak = std::max (inputPeak, std::max (std::abs (x[0]), std::abs (x[1])));
        const FloatLanes bands = highPasses (filters.a1, filters.a2, filters.a3, filters.k, FloatLanes { x[0], x[1], x[0], x[1] }, ic1, ic2);

        // Twice the mean square, so a sine's level reads as its amplitude.
        const DoubleLanes midOut = (DoubleLanes) _mm_cvtps_pd ((__m128) bands);
        const DoubleLanes highOut = (DoubleLanes) _mm_cvtps_pd (_mm_movehl_ps ((__m128) bands, (__m128) bands));
        midSquare = midSquare + (two * midOut * midOut - midSquare) * meanSquareRate;
        highSquare = highSquare + (two * highOut * highOut - highSquare) * meanSquareRate;
        __m128d midLevel = _mm_sqrt_pd ((__m128d) midSquare), highLevel = _mm_sqrt_pd ((__m128d) highSquare);
        if (linked)
        {
            midLevel = _mm_set1_pd (std::max (dsp::lane0 (midLevel), dsp::lane1 (midLevel)));
            highLevel = _mm_set1_pd (std::max (dsp::lane0 (highLevel), dsp::lane1 (highLevel)));
        }
        follow (midDb, staticGainDb ((DoubleLanes) midLevel, midThreshold, midSlope), midAttack, midRelease);
        follow (highDb, staticGainDb ((DoubleLanes) highLevel, highThreshold, highSlope), highAttack, highRelease);

        const auto midGain = amountGains (midAmountNow, midDb);
        const auto highGain = amountGains (highAmountNow, highDb);
        for (int c = 0; c < numChannels; ++c)
        {
            const float in = x[(size_t) c];
            float y = (in + midGain[(size_t) c] * bands[c] + highGain[(size_t) c] * bands[c + 2]) * gain;
            if (bypass > 0.0f)
                y = bypass >= 1.0f ? in : y + (in - y) * bypass;

            if (! std::isfinite (y)) [[unlikely]]
            {
                // The dB envelopes hold: only the filters and levels that blew up start again.
                for (int lane : { c, c + 2 })
                    ic1[lane] = ic2[lane] = 0.0f;
                midSquare[c] = highSquare[c] = 0.0;
                y = 0.0f;
            }
            outputPeak = std::max (outputPeak, std::abs (y));
            (c == 0 ? left : right)[n] = y;
        }
    }
    filters.ic1eq = ic1;
    filters.ic2eq = ic2;
    mid.meanSquare = midSquare;
    high.meanSquare = highSquare;
    mid.envelopeDb = midDb;
    high.envelopeDb = highDb;
    settleDecayedState();
    return true;
}

void Engine::settleDecayedState() noexcept
{
    // The mean squares only ever meet thresholds far above these levels, so settling them changes nothing.
    // Every lane, the unused ones of a mono engine too: they stay 0 there.
    auto settleFloats = [] (dsp::FloatLanes& v) {
        __m128 lanes = (__m128) v;
        dsp::settle (lanes, (float) dsp::restSignalLevel);
        v = (dsp::FloatLanes) lanes;
    };
    auto settleDoubles = [] (dsp::DoubleLanes& v, double below) {
        __m128d lanes = (__m128d) v;
        dsp::settle (lanes, below);
        v = (dsp::DoubleLanes) lanes;
    };
    settleFloats (filters.ic1eq);
    settleFloats (filters.ic2eq);
    for (auto* band : { &mid, &high })
    {
        settleDoubles (band->meanSquare, dsp::restSignalLevel);
        settleDoubles (band->envelopeDb, dsp::restReductionDb);
    }
}

bool Engine::atRest() const noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        for (int lane : { c, c + 2 })
            if (filters.ic1eq[lane] != 0.0f || filters.ic2eq[lane] != 0.0f)
                return false;
        for (const auto* band : { &mid, &high })
            if (band->meanSquare[c] != 0.0 || band->envelopeDb[c] != 0.0)
                return false;
    }
    return true;
}
} // namespace vantor::air
