#include "Core/Shuntcomp/ShuntcompEngine.h"

#include "Shared/DisplayReply.h"
#include "Shared/FastExpLog.h"
#include "Shared/StereoLanes.h"
#include "Shared/Rest.h"
#include "framework/Rounding.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::shuntcomp
{
namespace
{
constexpr float dbToGainFactor = 0.115129255f;          // ln 10 / 20, in float for the gain ramps
constexpr double nepersPerDb = 0.11512925464970229;     // ln 10 / 20
constexpr double dbPerNeper = 8.685889638065037;        // 20 / ln 10
constexpr double rampSeconds = 0.02;

float dbToGain (float db) noexcept { return std::exp (db * dbToGainFactor); }

/** exp of the blend of two logarithms: the geometric interpolation between a and b. */
double geometric (double a, double b, double fraction) noexcept
{
    return std::exp ((1.0 - fraction) * std::log (a) + fraction * std::log (b));
}

/** A knob 0..100 read through five values at 0, 25, 50, 75 and 100 %, geometrically between them. */
double fiveStepTime (const std::array<double, 5>& seconds, float percent) noexcept
{
    const double x = std::clamp ((double) percent, 0.0, 100.0) / 25.0;
    const int j = std::min ((int) x, 3);
    return geometric (seconds[(size_t) j], seconds[(size_t) j + 1], x - j);
}

int rampLength (double rate) noexcept { return std::max (1, (int) roundHalfAway (rampSeconds * rate)); }

void clearRamp (dsp::LinearRamp& ramp, float start) noexcept
{
    ramp.value = ramp.target = start;
    ramp.step = 0.0f;
    ramp.remaining = 0;
}
} // namespace

//==============================================================================
void DisplayAccumulators::raise (std::atomic<float>& value, float candidate) noexcept
{
    float current = value.load (std::memory_order_relaxed);
    while (candidate > current && ! value.compare_exchange_weak (current, candidate, std::memory_order_relaxed))
    {
    }
}

void DisplayAccumulators::add (int c, float reductionDb, float input, float output, double squares, int64_t samples) noexcept
{
    const auto i = (size_t) c;
    raise (reductionMaxDb[i], reductionDb);
    raise (inputPeak[i], input);
    raise (outputPeak[i], output);
    // The squares before their count, and the query takes the count first: a reply that holds a block's
    // count holds its squares too.
    sumOfSquares[i].fetch_add (squares);
    count[i].fetch_add (samples);
}

DisplayHeads DisplayAccumulators::take() noexcept
{
    DisplayHeads heads;
    for (size_t i = 0; i < 2; ++i)
    {
        heads.reductionMaxDb[i] = reductionMaxDb[i].exchange (0.0f, std::memory_order_relaxed);
        heads.inputPeak[i] = inputPeak[i].exchange (0.0f, std::memory_order_relaxed);
        heads.outputPeak[i] = outputPeak[i].exchange (0.0f, std::memory_order_relaxed);
        const int64_t n = count[i].exchange (0);
        const double sum = sumOfSquares[i].exchange (0.0);
        // Squares whose count has not landed yet would vanish from an RMS over no samples: they go back
        // for the next reply.
        if (n == 0 && sum != 0.0)
            sumOfSquares[i].fetch_add (sum);
        heads.samples[i] = n;
        heads.rms[i] = n > 0 ? (float) std::sqrt (std::max (0.0, sum) / (double) n) : 0.0f;
    }
    return heads;
}

//==============================================================================
Engine::FloatConstants Engine::floatConstants (const FittedModel& m) noexcept
{
    auto f = [] (const std::array<double, 3>& a) { return std::array<float, 3> { (float) a[0], (float) a[1], (float) a[2] }; };
    return { (float) m.driveKneeLevel, (float) m.driveKneeExponent, (float) m.evenDrive, (float) m.squareDrive,
             (float) m.oddDrive, (float) m.negativeDetectorGain, (float) m.rectifiedExponent, (float) m.rectifiedGain,
             (float) m.rectifiedSoftness, (float) (m.lowShelfGain - 1.0), (float) (m.highShelfGain - 1.0),
             f (m.asymmetryAmount), f (m.asymmetryExponent) };
}

bool Engine::admitSettings (const Settings& next, bool snap)
{
    // The factor changes only at a snapping apply (a preparation): while blocks run, a new index waits in
    // the settings and the latency holds.
    if (snap && next.oversampling != requestedIndex)
    {
        setOversampling (next.oversampling);
        // The set-up cleared every ramp and moved the oversampled rate: the targets and time constants come
        // back even when the record equals the one in force.
        updateCoefficients (next);
    }
    return true;
}

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels, lowestRate))
        return false;
    settings = defaultSettings();
    setOversampling (settings.oversampling);
    startFromDefaults();
    gainReductionDb = 0.0f;
    return true;
}

void Engine::setOversampling (int requested)
{
    requestedIndex = requested;
    effectiveIndex = effectiveFactorIndex (sampleRate, requested);
    oversampler.configure (requested, effectiveIndex);
    overRate = (double) (1 << effectiveIndex) * sampleRate;

    const int delay = latencySamples();
    for (auto& ch : channelState)
    {
        ch.dry.setDelay (delay);
        ch.filtered.setDelay (delay);
    }
    setOversampledFilters();

    const int hostLength = rampLength (sampleRate);
    const int overLength = rampLength (overRate);
    for (auto* ramp : { &inputGainRamp, &outputGainRamp, &compressorInRamp, &inFilterRamp, &outFilterRamp, &mixRamp, &bypassRamp })
    {
        ramp->setLength (hostLength);
        clearRamp (*ramp, 0.0f);
    }
    for (auto& ch : channelState)
    {
        for (auto* ramp : { &ch.sideGainRamp, &ch.thresholdRamp, &ch.kneeRamp, &ch.activeRamp })
            ramp->setLength (overLength);
        clearRamp (ch.sideGainRamp, 1.0f);
        clearRamp (ch.kneeRamp, 0.5f);
        clearRamp (ch.thresholdRamp, 0.0f);
        clearRamp (ch.activeRamp, 0.0f);
    }
    reset();
}

void Engine::setOversampledFilters()
{
    const auto& m = model;
    for (auto& ch : channelState)
    {
        ch.dcHighPass.setCutoff (m.dcHighPassHz, overRate);
        ch.subsonicHighPass.setCutoff (m.subsonicHighPassHz, overRate);
        ch.lowShelf.setCutoff (m.lowShelfHz, overRate);
        ch.highShelf.setCutoff (m.highShelfHz, overRate);
        ch.slowLowPass.setCutoff (m.slowLowPassHz, overRate);
        ch.squareLowPass.setCutoff (m.squareLowPassHz, overRate);
        ch.linkHighPass.setCutoff (m.linkHighPassHz, overRate);
        ch.rectifiedSplit.setCutoff (m.rectifiedSplitHz, overRate);
        ch.rectifiedSmoothFirst.setCutoff (m.rectifiedSmoothHz, overRate);
        ch.rectifiedSmoothSecond.setCutoff (m.rectifiedSmoothHz, overRate);
        ch.evenLowPass.setCutoff (m.evenLowPassHz, overRate);
    }
}

void Engine::updateSide (Channel& ch, const SideControls& side) noexcept
{
    const auto& m = model;
    const double t = std::clamp ((double) side.thresholdPercent, 0.0, 100.0);
    int u = 7;
    for (int i = 0; i < 8; ++i)
        if (t <= thresholdPositions[(size_t) i + 1])
        {
            u = i;
            break;
        }
    const double position = (t - thresholdPositions[(size_t) u]) / (thresholdPositions[(size_t) u + 1] - thresholdPositions[(size_t) u]);
    ch.thresholdRamp.retarget ((float) (m.thresholdDb[(size_t) u] + position * (m.thresholdDb[(size_t) u + 1] - m.thresholdDb[(size_t) u])));
    ch.activeRamp.retarget (side.thresholdPercent > 0.0f ? 1.0f : 0.0f);
    ch.kneeRamp.retarget (side.kneePercent * 0.01f);
    ch.sideGainRamp.retarget (dbToGain (side.outputDb));

    const double knee = std::clamp ((double) side.kneePercent, 0.0, 100.0) / 50.0;
    const int i = std::min ((int) knee, 1);
    const double f = knee - i;
    const double scale = (1.0 - f) * m.kneeTimeScale[(size_t) i] + f * m.kneeTimeScale[(size_t) i + 1];

    const double attack = fiveStepTime (m.attackSeconds, side.attackPercent);
    const double release = fiveStepTime (m.releaseSeconds, side.releasePercent) * scale;
    ch.attackCoefficient = 1.0 - std::exp (-1.0 / (attack * scale * overRate));
    ch.releaseCoefficient = 1.0 - std::exp (-1.0 / (release * overRate));
    ch.fastReleaseCoefficient = 1.0 - std::exp (-1.0 / (std::max (release * m.fastReleaseScale, 0.00001) * overRate));

    const double corner = knee < 1.0 ? geometric (m.programHzHard, m.programHzMid, knee) : geometric (m.programHzMid, m.programHzSoft, knee - 1.0);
    ch.programCoefficient = 1.0 - std::exp (-2.0 * std::numbers::pi * corner / overRate);
}

void Engine::updateCoefficients (const Settings& s)
{
    updateSide (channelState[0], s.left);
    updateSide (channelState[1], s.monoLink || s.detectorLink != 0 ? s.left : s.right);

    linkMode = s.detectorLink;
    inputGainRamp.retarget (dbToGain (s.inputTrimDb));
    outputGainRamp.retarget (dbToGain (s.outputTrimDb));
    retargetMix (s.mix);
    compressorInRamp.retarget (s.compressorIn ? 1.0f : 0.0f);
    retargetBypass (s.bypass);
    inFilterRamp.retarget (s.inFilter ? 1.0f : 0.0f);
    outFilterRamp.retarget (s.outFilter ? 1.0f : 0.0f);

    constexpr double butterworthQ = 1.0 / 1.4142135;
    for (auto& ch : channelState)
    {
        ch.inHighPass.setCutoff (s.inHighPassHz, sampleRate);
        ch.inHighSvf.setCutoff (s.inHighPassHz, 1.0, sampleRate);
        ch.inLowSvf.setCutoff (s.inLowPassHz, butterworthQ, sampleRate);
        ch.outHighPass.setCutoff (s.outHighPassHz, sampleRate);
        ch.outHighSvf.setCutoff (s.outHighPassHz, 1.0, sampleRate);
        ch.outLowSvf.setCutoff (s.outLowPassHz, butterworthQ, sampleRate);
    }
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &inputGainRamp, &outputGainRamp, &compressorInRamp, &inFilterRamp, &outFilterRamp })
        ramp->snap();
    for (auto& ch : channelState)
        for (auto* ramp : { &ch.sideGainRamp, &ch.thresholdRamp, &ch.kneeRamp, &ch.activeRamp })
            ramp->snap();
}

void Engine::reset()
{
    oversampler.reset();
    for (auto& ch : channelState)
    {
        ch.dry.reset();
        ch.filtered.reset();
        for (auto* pole : { &ch.inHighPass, &ch.outHighPass, &ch.dcHighPass, &ch.subsonicHighPass, &ch.lowShelf, &ch.highShelf,
                            &ch.slowLowPass, &ch.squareLowPass, &ch.linkHighPass, &ch.rectifiedSplit, &ch.rectifiedSmoothFirst,
                            &ch.rectifiedSmoothSecond, &ch.evenLowPass })
            pole->reset();
        for (auto* svf : { &ch.inHighSvf, &ch.inLowSvf, &ch.outHighSvf, &ch.outLowSvf })
            svf->reset();
        ch.asymmetry = ch.reduction = 0.0f;
        ch.feedbackGain = 1.0f;
        ch.envelope1 = ch.envelope2 = ch.envelope3 = 0.0;
    }
}

ModuleMeters Engine::meters() const noexcept
{
    auto m = EngineFrameBase::meters();
    m.gainReductionDb = gainReductionDb;
    return m;
}

juce::var Engine::handleDisplayQuery (const juce::var& query)
{
    if (! dsp::isDisplayRequest (query))
        return {};
    const auto heads = display.take();
    juce::Array<juce::var> values;
    for (const auto* pair : { &heads.reductionMaxDb, &heads.rms, &heads.inputPeak, &heads.outputPeak })
        for (const float v : *pair)
            values.add ((double) v);
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("heads", values);
    return juce::var (reply.get());
}

//==============================================================================
Engine::RowConstants Engine::rowConstants (const FittedModel& m) noexcept
{
    RowConstants rows {};
    for (size_t i = 0; i < rows.ceilingMinusOne.size(); ++i)
        rows.ceilingMinusOne[i] = std::exp (m.curveRows[i].maxReductionDb * nepersPerDb) - 1.0;
    return rows;
}

inline double Engine::reductionFraction (double envelope, double thresholdDb, double on, int row, double fraction) const noexcept
{
    // The law: the gain computer's nepers g = the rows' weighted ln (1 + X), X = on s / (s / (ceiling - 1) + 1),
    // and the reduction 1 - exp (-g). Where one row carries all the weight (the knee on a row's position),
    // exp (-ln (1 + X)) is 1 / (1 + X) and the reduction X / (1 + X), without the ln and exp.
    if (! (envelope > 1e-9) || ! (on > 0.0))
        return 0.0;
    const double level = dsp::lnAccurate (envelope);
    const double t = thresholdDb * nepersPerDb;
    auto excess = [&] (int r) {
        const CurveRow& c = model.curveRows[(size_t) r];
        const double s = dsp::expAccurate (c.slopeA * (c.thresholdScaleA * t + level + c.offsetA * nepersPerDb))
                         + dsp::expAccurate (c.slopeB * (c.offsetB * nepersPerDb + t + level));
        return on * s / (s / rows.ceilingMinusOne[(size_t) r] + 1.0);
    };
    if (! (fraction > 0.0) || ! (fraction < 1.0))
    {
        const double x = excess (fraction < 1.0 ? row : row + 1);
        return x / (1.0 + x);
    }
    const double gain = (1.0 - fraction) * std::log (1.0 + excess (row)) + fraction * std::log (1.0 + excess (row + 1));
    return -std::expm1 (-gain);
}

inline std::array<double, 2> Engine::reductionFractions (const std::array<double, 2>& thresholdDb, const std::array<double, 2>& on,
                                                  const std::array<int, 2>& row, const std::array<double, 2>& fraction) const noexcept
{
    // Both channels at once where each has one row carrying its knee and a reduction to compute (the
    // usual case): the same operations as reductionFraction, lane by lane.
    const std::array<double, 2> envelope { channelState[0].envelope2, channelState[1].envelope2 };
    bool together = true;
    std::array<int, 2> used {};
    for (size_t c = 0; c < 2; ++c)
    {
        together = together && envelope[c] > 1e-9 && on[c] > 0.0 && (! (fraction[c] > 0.0) || ! (fraction[c] < 1.0));
        used[c] = fraction[c] < 1.0 ? row[c] : row[c] + 1;
    }
    if (! together)
        return { reductionFraction (envelope[0], thresholdDb[0], on[0], row[0], fraction[0]),
                 reductionFraction (envelope[1], thresholdDb[1], on[1], row[1], fraction[1]) };

    const CurveRow& r0 = model.curveRows[(size_t) used[0]];
    const CurveRow& r1 = model.curveRows[(size_t) used[1]];
    auto both = [] (double a, double b) { return _mm_setr_pd (a, b); };
    const __m128d level = dsp::lnAccuratePair (both (envelope[0], envelope[1]));
    const __m128d t = _mm_mul_pd (both (thresholdDb[0], thresholdDb[1]), _mm_set1_pd (nepersPerDb));
    // slopeA (thresholdScaleA t + level + offsetA nepers) and slopeB (offsetB nepers + t + level)
    const __m128d argumentA = _mm_mul_pd (both (r0.slopeA, r1.slopeA),
                                          _mm_add_pd (_mm_add_pd (_mm_mul_pd (both (r0.thresholdScaleA, r1.thresholdScaleA), t), level),
                                                      _mm_mul_pd (both (r0.offsetA, r1.offsetA), _mm_set1_pd (nepersPerDb))));
    const __m128d argumentB = _mm_mul_pd (both (r0.slopeB, r1.slopeB),
                                          _mm_add_pd (_mm_add_pd (_mm_mul_pd (both (r0.offsetB, r1.offsetB), _mm_set1_pd (nepersPerDb)), t), level));
    // Both rows' exps of both channels in one pass.
    dsp::QuadLanes exps { dsp::lane0 (argumentA), dsp::lane1 (argumentA), dsp::lane0 (argumentB), dsp::lane1 (argumentB) };
    dsp::expAccurateQuad (exps);
    const __m128d sum = _mm_add_pd (_mm_setr_pd (exps[0], exps[1]), _mm_setr_pd (exps[2], exps[3]));
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d ceilingMinusOne = both (rows.ceilingMinusOne[(size_t) used[0]], rows.ceilingMinusOne[(size_t) used[1]]);
    const __m128d x = _mm_div_pd (_mm_mul_pd (both (on[0], on[1]), sum), _mm_add_pd (_mm_div_pd (sum, ceilingMinusOne), one));
    const __m128d reduction = _mm_div_pd (x, _mm_add_pd (one, x));
    return { dsp::lane0 (reduction), dsp::lane1 (reduction) };
}

namespace
{
/** ln and exp of two floats (lanes 0 and 1) through the short double polynomials, rounded to float: the
    float library's results but where it is not correctly rounded (and an argument's last unit). */
std::array<float, 2> lnOfPair (float a, float b) noexcept
{
    const __m128 r = _mm_cvtpd_ps (dsp::lnAccuratePair (_mm_setr_pd (a, b)));
    return { dsp::lane0 (r), dsp::lane1 (r) };
}

std::array<float, 2> expOfPair (float a, float b) noexcept
{
    const __m128 r = _mm_cvtpd_ps (dsp::expAccuratePair (_mm_setr_pd (a, b)));
    return { dsp::lane0 (r), dsp::lane1 (r) };
}

/** lnOfPair and expOfPair of four floats in one pass each (the same results lane by lane). */
using FloatQuad = std::array<float, 4>;
[[gnu::always_inline]] inline FloatQuad lnOfQuad (const FloatQuad& v) noexcept
{
    dsp::QuadLanes x { v[0], v[1], v[2], v[3] };
    dsp::lnAccurateQuad (x);
    return { (float) x[0], (float) x[1], (float) x[2], (float) x[3] };
}

[[gnu::always_inline]] inline FloatQuad expOfQuad (const FloatQuad& v) noexcept
{
    dsp::QuadLanes x { v[0], v[1], v[2], v[3] };
    dsp::expAccurateQuad (x);
    return { (float) x[0], (float) x[1], (float) x[2], (float) x[3] };
}

/** ratio^exponent where the knee is heard (ln of 1 elsewhere, unused; a NaN stays NaN). */
[[gnu::always_inline]] inline float kneeArgument (float ratio) noexcept { return ratio <= 0.000001f ? 1.0f : ratio; }
} // namespace

[[gnu::always_inline]] inline void Engine::driveLows (const std::array<float, 2>& io, DriveLows& lows) noexcept
{
    // The input stage's colour: a squared and a cubed term of the slow low-passed signal, faded out
    // above the drive knee, and a small square of the signal's lows.
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        lows.s[c] = ch.slowLowPass.lowPass (io[c]);
        lows.q[c] = ch.squareLowPass.lowPass (io[c]);
        lows.ratio[c] = std::abs (lows.s[c]) / constants.driveKneeLevel;
    }
}

[[gnu::always_inline]] inline void Engine::drivePowers (DriveLows& lows) noexcept
{
    const float e = constants.driveKneeExponent;
    const auto lnRatio = lnOfPair (kneeArgument (lows.ratio[0]), kneeArgument (lows.ratio[1]));
    lows.kneePower = expOfPair (lnRatio[0] * e, lnRatio[1] * e);
}

[[gnu::always_inline]] inline void Engine::drivePowersPair (DriveLows& first, DriveLows& second) noexcept
{
    const float e = constants.driveKneeExponent;
    const auto lnRatio = lnOfQuad ({ kneeArgument (first.ratio[0]), kneeArgument (first.ratio[1]), kneeArgument (second.ratio[0]),
                                     kneeArgument (second.ratio[1]) });
    const auto power = expOfQuad ({ lnRatio[0] * e, lnRatio[1] * e, lnRatio[2] * e, lnRatio[3] * e });
    first.kneePower = { power[0], power[1] };
    second.kneePower = { power[2], power[3] };
}

[[gnu::always_inline]] inline Engine::FrameDrive Engine::driveStage (const std::array<float, 2>& io, const DriveLows& lows) noexcept
{
    const auto& k = constants;
    FrameDrive out {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        const float a = io[c];
        const float s = lows.s[c], q = lows.q[c];
        const float w = lows.ratio[c] <= 0.000001f ? 1.0f : 1.0f / (1.0f + lows.kneePower[c]);
        const float even = ch.evenLowPass.lowPass (k.evenDrive * s * s * w);
        const float a2 = a + k.squareDrive * q * std::abs (q) + even + k.oddDrive * s * s * s * w;
        out.driven[c] = a2;

        float d = a2 * ch.feedbackGain;
        const float linked = ch.linkHighPass.highPass (d);
        if (linkMode == 2)
            d = linked;
        if (d < 0.0f)
            d = (1.0f - ch.asymmetry) * k.negativeDetectorGain * -d;
        out.detector[c] = d;
    }
    if (linkMode != 0)
        out.detector[0] = out.detector[1] = std::max (out.detector[0], out.detector[1]);
    return out;
}

[[gnu::always_inline]] inline Engine::FrameGain Engine::gainStage (const FrameDrive& drive, float frameLargestReduction[2]) noexcept
{
    FrameGain out {};
    std::array<double, 2> fraction {}, threshold {}, onAmount {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        const double d = drive.detector[c];
        if (d > ch.envelope1)
            ch.envelope1 += (d - ch.envelope1) * ch.attackCoefficient;
        else
            ch.envelope1 -= ch.envelope1 * ch.releaseCoefficient;
        ch.envelope2 += (ch.envelope1 - ch.envelope2) * ch.programCoefficient * (1.0 - ch.reduction * model.programReductionDepth);

        // While none of the channel's three glides their values stand.
        const bool gliding = (ch.kneeRamp.remaining | ch.thresholdRamp.remaining | ch.activeRamp.remaining) != 0;
        const double knee = gliding ? ch.kneeRamp.advance() : ch.kneeRamp.value;
        threshold[c] = gliding ? ch.thresholdRamp.advance() : ch.thresholdRamp.value;
        onAmount[c] = gliding ? ch.activeRamp.advance() : ch.activeRamp.value;
        const double kneeSpan = 2.0 * knee;
        out.row[c] = std::min ((int) kneeSpan, 1);
        fraction[c] = kneeSpan - out.row[c];
    }
    const auto reductions = reductionFractions (threshold, onAmount, out.row, fraction);
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        const int i = out.row[c];
        const double f = fraction[c];
        const double r = reductions[c];
        if (r > ch.envelope3)
            ch.envelope3 = r;
        else
            ch.envelope3 -= (ch.envelope3 - r) * ch.fastReleaseCoefficient;
        const double weight = i == 0 ? model.instantWeightHard + f * (model.instantWeightMid - model.instantWeightHard)
                                     : model.instantWeightMid + f * (model.instantWeightSoft - model.instantWeightMid);
        out.g[c] = (float) (ch.envelope3 + weight * (r - ch.envelope3));
        ch.reduction = out.g[c];

        // The block's largest reduction is read in dB once, from the largest g (the dB rises with g).
        frameLargestReduction[c] = std::max (frameLargestReduction[c], out.g[c]);

        ch.feedbackGain = 1.0f - out.g[c];
        out.y[c] = (1.0f - out.g[c]) * drive.driven[c];
        out.fraction[c] = (float) f;
    }
    return out;
}

[[gnu::always_inline]] inline std::array<float, 2> Engine::asymmetryStage (FrameGain& gain) noexcept
{
    const auto& k = constants;
    const auto& g = gain.g;
    const auto& ff = gain.fraction;
    const auto& row = gain.row;
    std::array<float, 2> h {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        gain.y[c] *= ch.sideGainRamp.advance();
        // The rectified low-frequency term: the highs above the split, raised to a power, smoothed into a
        // slow, softly limited addition.
        const float lo = ch.rectifiedSplit.lowPass (gain.y[c]);
        h[c] = std::abs (gain.y[c] - lo);
    }
    // The asymmetry follows powers of g, one per weighted row; a row of weight 0 adds exactly 0 (its power
    // of g is finite), so only the weighted rows are raised. The lower row's power and the rectified term's
    // are taken together.
    const auto logs = lnOfQuad ({ g[0] <= 1e-9f ? 1.0f : g[0], g[1] <= 1e-9f ? 1.0f : g[1], h[0] > 1e-9f ? h[0] : 1.0f, h[1] > 1e-9f ? h[1] : 1.0f });
    const auto powers = expOfQuad ({ k.asymmetryExponent[(size_t) row[0]] * logs[0], k.asymmetryExponent[(size_t) row[1]] * logs[1],
                                     k.rectifiedExponent * logs[2], k.rectifiedExponent * logs[3] });
    std::array<float, 2> upperPower {};
    if (ff[0] > 0.0f || ff[1] > 0.0f)
        upperPower = expOfPair (k.asymmetryExponent[(size_t) row[0] + 1] * logs[0], k.asymmetryExponent[(size_t) row[1] + 1] * logs[1]);
    std::array<float, 2> rectified {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        const size_t i = (size_t) row[c];
        if (g[c] <= 1e-9f)
            ch.asymmetry = 0.0f;
        else
        {
            const float lower = ff[c] < 1.0f ? (1.0f - ff[c]) * k.asymmetryAmount[i] * powers[c] : 0.0f;
            const float upper = ff[c] > 0.0f ? ff[c] * k.asymmetryAmount[i + 1] * upperPower[c] : 0.0f;
            const float next = ff[c] > 0.0f && ff[c] < 1.0f ? lower + upper : ff[c] > 0.0f ? upper : lower;
            ch.asymmetry = std::min (0.9f, next);
        }
        rectified[c] = h[c] > 1e-9f ? powers[c + 2] : 0.0f;
    }
    return rectified;
}

[[gnu::always_inline]] inline std::array<float, 2> Engine::outputColour (const std::array<float, 2>& y, const std::array<float, 2>& rectified,
                                                                         float sumOfSquares[2]) noexcept
{
    const auto& k = constants;
    std::array<float, 2> io {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        float v = y[c];
        const float p2 = ch.rectifiedSmoothSecond.lowPass (ch.rectifiedSmoothFirst.lowPass (rectified[c]));
        v += k.rectifiedGain * p2 / (k.rectifiedSoftness * p2 + 1.0f);

        v = ch.dcHighPass.highPass (v);
        v = ch.subsonicHighPass.highPass (v);
        v += k.lowShelfLift * ch.lowShelf.lowPass (v);
        v += k.highShelfLift * ch.highShelf.highPass (v);

        sumOfSquares[c] += v * v;
        io[c] = v;
    }
    return io;
}

[[gnu::always_inline]] inline void Engine::frameAfterLows (std::array<float, 2>& io, const DriveLows& lows, BlockTallies& tallies) noexcept
{
    // Channel by channel as the law runs, with the powers of both channels (the drive knee, the
    // asymmetry, the rectified term) taken together between the steps that feed them.
    const FrameDrive drive = driveStage (io, lows);
    FrameGain gain = gainStage (drive, tallies.largestReduction);
    const std::array<float, 2> rectified = asymmetryStage (gain);
    io = outputColour (gain.y, rectified, tallies.sumOfSquares);
}

[[gnu::always_inline]] inline void Engine::processFrame (std::array<float, 2>& io, BlockTallies& tallies) noexcept
{
    DriveLows lows;
    driveLows (io, lows);
    drivePowers (lows);
    frameAfterLows (io, lows, tallies);
}

[[gnu::always_inline]] inline void Engine::processFramePair (std::array<float, 2>& io0, std::array<float, 2>& io1, BlockTallies& tallies) noexcept
{
    // The drive stage's low-passes and knee powers hear only the input: the second frame's run ahead, so
    // both frames' powers take one pass.
    DriveLows lows0, lows1;
    driveLows (io0, lows0);
    driveLows (io1, lows1);
    drivePowersPair (lows0, lows1);
    frameAfterLows (io0, lows0, tallies);
    frameAfterLows (io1, lows1, tallies);
}

[[gnu::always_inline]] inline Engine::HostGains Engine::nextHostGains() noexcept
{
    // While none of the seven glides (the usual case) their values stand.
    const bool gliding = (inputGainRamp.remaining | outputGainRamp.remaining | mixRamp.remaining | compressorInRamp.remaining
                          | bypassRamp.remaining | inFilterRamp.remaining | outFilterRamp.remaining)
                         != 0;
    auto next = [gliding] (dsp::LinearRamp& ramp) { return gliding ? ramp.advance() : ramp.value; };
    HostGains gains; // every field written below
    gains.input = next (inputGainRamp);
    gains.output = next (outputGainRamp);
    gains.mix = next (mixRamp);
    gains.compressorIn = next (compressorInRamp);
    gains.bypass = next (bypassRamp);
    gains.inFilter = next (inFilterRamp);
    gains.outFilter = next (outFilterRamp);
    return gains;
}

[[gnu::always_inline]] inline void Engine::coreFrames (StereoOversampler::Frames& frames, int factor, BlockTallies& tallies) noexcept
{
    if (factor == 1)
        processFrame (frames[0], tallies);
    else
        for (size_t f = 0; f < (size_t) factor; f += 2)
            processFramePair (frames[f], frames[f + 1], tallies);
}

[[gnu::always_inline]] inline Engine::HostInput Engine::inputStage (const float* const* channels, int channelCount, int n,
                                                                    const HostGains& gains, BlockTallies& tallies) noexcept
{
    // The dry delay, the trim and the input filters at the host rate.
    const float x0 = channels[0][n];
    const float x1 = channelCount == 2 ? channels[1][n] : x0;
    const float gi = gains.input, fi = gains.inFilter;
    HostInput in;
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        const float x = sanitise (c == 0 ? x0 : x1);
        in.dry[c] = ch.dry.process (x);
        const float v = x * gi;
        tallies.inputPeak[c] = std::max (tallies.inputPeak[c], std::abs (v));
        const float h = ch.inHighPass.highPass (v);
        const float h2 = ch.inHighSvf.step (h).high;
        const float l = ch.inLowSvf.step (h2).low;
        const float u = fi <= 0.0f ? v : fi >= 1.0f ? l : v + (l - v) * fi;
        in.filtered[c] = ch.filtered.process (u);
        in.core[c] = u;
    }
    return in;
}

[[gnu::always_inline]] inline bool Engine::outputStage (float* const* channels, int channelCount, int n, const HostInput& in,
                                                        const std::array<float, 2>& core, const HostGains& gains,
                                                        BlockTallies& tallies) noexcept
{
    // The In switch, the output filters, the mix, the trim and the bypass.
    const float gi = gains.input, go = gains.output, m = gains.mix, e = gains.compressorIn, b = gains.bypass;
    const float fo = gains.outFilter;
    bool finite = true;
    for (int c = 0; c < channelCount; ++c)
    {
        auto& ch = channelState[(size_t) c];
        const float filtered = in.filtered[(size_t) c];
        const float wet = e <= 0.0f ? filtered : e >= 1.0f ? core[(size_t) c] : filtered + (core[(size_t) c] - filtered) * e;
        const float o = ch.outHighPass.highPass (wet);
        const float o2 = ch.outHighSvf.step (o).high;
        const float o3 = ch.outLowSvf.step (o2).low;
        const float w2 = fo <= 0.0f ? wet : fo >= 1.0f ? o3 : wet + (o3 - wet) * fo;
        const float dryValueC = in.dry[(size_t) c];
        const float d = dryValueC * gi;
        float y = m <= 0.0f ? d : m >= 1.0f ? w2 : d + (w2 - d) * m;
        y *= go;
        float z = b <= 0.0f ? y : b >= 1.0f ? dryValueC : y + (dryValueC - y) * b;
        if (! std::isfinite (z))
        {
            z = 0.0f;
            reset();
            finite = false;
        }
        channels[c][n] = z;
        tallies.outputPeak[(size_t) c] = std::max (tallies.outputPeak[(size_t) c], std::abs (z));
    }
    return finite;
}

[[gnu::always_inline]] inline void Engine::hostSample (float* const* channels, int channelCount, int n, int factor, const HostGains& gains,
                                                       BlockTallies& tallies) noexcept
{
    const HostInput in = inputStage (channels, channelCount, n, gains, tallies);
    StereoOversampler::Frames frames {};
    oversampler.upsample (in.core, frames);
    coreFrames (frames, factor, tallies);
    outputStage (channels, channelCount, n, in, oversampler.downsample (frames), gains, tallies);
}

[[gnu::always_inline]] inline void Engine::hostPair (float* const* channels, int channelCount, int n, int factor, BlockTallies& tallies) noexcept
{
    // Each stage meets the two samples in their order; the oversampler's first and last stages take both
    // in one pass, so the second sample's input and core run before the first's output.
    const HostGains gains0 = nextHostGains();
    const HostInput in0 = inputStage (channels, channelCount, n, gains0, tallies);
    const HostGains gains1 = nextHostGains();
    const HostInput in1 = inputStage (channels, channelCount, n + 1, gains1, tallies);
    StereoOversampler::Frames frames0 {}, frames1 {};
    oversampler.upsamplePair (in0.core, in1.core, frames0, frames1);
    coreFrames (frames0, factor, tallies);
    const CoreMarks marks = coreMarks (tallies);
    coreFrames (frames1, factor, tallies);
    const auto core = oversampler.downsamplePair (frames0, frames1);
    if (outputStage (channels, channelCount, n, in0, core[0], gains0, tallies))
    {
        outputStage (channels, channelCount, n + 1, in1, core[1], gains1, tallies);
        return;
    }
    // A non-finite output reset every filter and envelope: the second sample runs again from there, with
    // the glides and the tallies as its core found them.
    restoreCoreMarks (marks, tallies);
    hostSample (channels, channelCount, n + 1, factor, gains1, tallies);
}

[[gnu::always_inline]] inline Engine::CoreMarks Engine::coreMarks (const BlockTallies& tallies) const noexcept
{
    CoreMarks marks;
    marks.tallies = tallies;
    // A ramp that does not glide stands still: copied only while any glides.
    const auto& l = channelState[0];
    const auto& r = channelState[1];
    marks.gliding = (l.sideGainRamp.remaining | l.thresholdRamp.remaining | l.kneeRamp.remaining | l.activeRamp.remaining
                     | r.sideGainRamp.remaining | r.thresholdRamp.remaining | r.kneeRamp.remaining | r.activeRamp.remaining)
                    != 0;
    if (marks.gliding) [[unlikely]]
        for (size_t c = 0; c < 2; ++c)
        {
            const auto& ch = channelState[c];
            marks.ramps[c] = { ch.sideGainRamp, ch.thresholdRamp, ch.kneeRamp, ch.activeRamp };
        }
    return marks;
}

void Engine::restoreCoreMarks (const CoreMarks& marks, BlockTallies& tallies) noexcept
{
    for (size_t c = 0; c < 2 && marks.gliding; ++c)
    {
        auto& ch = channelState[c];
        ch.sideGainRamp = marks.ramps[c][0];
        ch.thresholdRamp = marks.ramps[c][1];
        ch.kneeRamp = marks.ramps[c][2];
        ch.activeRamp = marks.ramps[c][3];
    }
    // The input and output peaks only rise, and the second sample's count again.
    tallies.largestReduction[0] = marks.tallies.largestReduction[0];
    tallies.largestReduction[1] = marks.tallies.largestReduction[1];
    tallies.sumOfSquares[0] = marks.tallies.sumOfSquares[0];
    tallies.sumOfSquares[1] = marks.tallies.sumOfSquares[1];
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    return VANTOR_AVX_CHOSEN (processBody (channels, channelCount, numSamples));
}

VANTOR_WITH_FLATTENED_AVX_CLONE bool Engine::processBody (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;

    const int factor = 1 << effectiveIndex;
    BlockTallies tallies;
    int n = 0;
    // Two host samples at a time where the oversampler runs, the last of an odd block alone.
    if (factor > 1)
        for (; n + 1 < numSamples; n += 2)
            hostPair (channels, channelCount, n, factor, tallies);
    for (; n < numSamples; ++n)
        hostSample (channels, channelCount, n, factor, nextHostGains(), tallies);

    inputPeak = std::max (tallies.inputPeak[0], tallies.inputPeak[1]);
    outputPeak = channelCount == 2 ? std::max (tallies.outputPeak[0], tallies.outputPeak[1]) : tallies.outputPeak[0];
    float frameReductionDb[2] {};
    for (size_t c = 0; c < 2; ++c)
        frameReductionDb[c] = std::max (0.0f, (float) (-dbPerNeper * std::log (1.0 - std::min ((double) tallies.largestReduction[c], 0.999999))));
    gainReductionDb = std::max (frameReductionDb[0], channelCount == 2 ? frameReductionDb[1] : 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        const int s = channelCount == 2 ? i : 0;
        display.add (i, frameReductionDb[s], tallies.inputPeak[(size_t) s], tallies.outputPeak[(size_t) s],
                     (double) tallies.sumOfSquares[s] / factor, numSamples);
    }
    settleDecayedState();
    return true;
}

void Engine::settleDecayedState() noexcept
{
    // Both channels run whatever the bus, so both settle. The gain computer reads nothing below an
    // envelope of 1e-9, and the held reduction is a gain fraction: 1e-6 dB of it is about 1.15e-7.
    for (auto& ch : channelState)
    {
        for (auto* pole : { &ch.inHighPass, &ch.outHighPass, &ch.dcHighPass, &ch.subsonicHighPass, &ch.lowShelf, &ch.highShelf,
                            &ch.slowLowPass, &ch.squareLowPass, &ch.linkHighPass, &ch.rectifiedSplit, &ch.rectifiedSmoothFirst,
                            &ch.rectifiedSmoothSecond, &ch.evenLowPass })
            dsp::settle (*pole);
        for (auto* svf : { &ch.inHighSvf, &ch.inLowSvf, &ch.outHighSvf, &ch.outLowSvf })
            dsp::settle (*svf);
        dsp::settle (ch.envelope1, dsp::restSignalLevel);
        dsp::settle (ch.envelope2, dsp::restSignalLevel);
        dsp::settle (ch.envelope3, dsp::restReductionDb * nepersPerDb);
    }
}

bool Engine::atRest() const noexcept
{
    for (const auto& ch : channelState)
    {
        for (const auto* pole : { &ch.inHighPass, &ch.outHighPass, &ch.dcHighPass, &ch.subsonicHighPass, &ch.lowShelf, &ch.highShelf,
                                  &ch.slowLowPass, &ch.squareLowPass, &ch.linkHighPass, &ch.rectifiedSplit, &ch.rectifiedSmoothFirst,
                                  &ch.rectifiedSmoothSecond, &ch.evenLowPass })
            if (! dsp::atRest (*pole))
                return false;
        for (const auto* svf : { &ch.inHighSvf, &ch.inLowSvf, &ch.outHighSvf, &ch.outLowSvf })
            if (! dsp::atRest (*svf))
                return false;
        if (ch.envelope1 != 0.0 || ch.envelope2 != 0.0 || ch.envelope3 != 0.0 || ch.reduction != 0.0f || ch.feedbackGain != 1.0f
            || ch.asymmetry != 0.0f)
            return false;
    }
    return true;
}
} // namespace vantor::shuntcomp
