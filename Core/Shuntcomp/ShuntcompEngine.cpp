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
} // namespace

[[gnu::always_inline]] inline Engine::FrameDrive Engine::driveStage (const std::array<float, 2>& io) noexcept
{
    const auto& k = constants;
    FrameDrive out {};
    std::array<float, 2> s {}, q {}, ratio {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        // The input stage's colour: a squared and a cubed term of the slow low-passed signal, faded out
        // above the drive knee, and a small square of the signal's lows.
        s[c] = ch.slowLowPass.lowPass (io[c]);
        q[c] = ch.squareLowPass.lowPass (io[c]);
        ratio[c] = std::abs (s[c]) / k.driveKneeLevel;
    }
    // ratio^exponent where the knee is heard (ln of 1 elsewhere, unused; a NaN stays NaN)
    const auto lnRatio = lnOfPair (ratio[0] <= 0.000001f ? 1.0f : ratio[0], ratio[1] <= 0.000001f ? 1.0f : ratio[1]);
    const auto kneePower = expOfPair (lnRatio[0] * k.driveKneeExponent, lnRatio[1] * k.driveKneeExponent);
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        const float a = io[c];
        const float w = ratio[c] <= 0.000001f ? 1.0f : 1.0f / (1.0f + kneePower[c]);
        const float even = ch.evenLowPass.lowPass (k.evenDrive * s[c] * s[c] * w);
        const float a2 = a + k.squareDrive * q[c] * std::abs (q[c]) + even + k.oddDrive * s[c] * s[c] * s[c] * w;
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
    // The asymmetry follows powers of g, one per weighted row; a row of weight 0 adds exactly 0 (its
    // power of g is finite), so only the weighted rows are raised.
    const auto& k = constants;
    const auto& g = gain.g;
    const auto& ff = gain.fraction;
    const auto& row = gain.row;
    const auto lnG = lnOfPair (g[0] <= 1e-9f ? 1.0f : g[0], g[1] <= 1e-9f ? 1.0f : g[1]);
    const auto lowerPower = expOfPair (k.asymmetryExponent[(size_t) row[0]] * lnG[0], k.asymmetryExponent[(size_t) row[1]] * lnG[1]);
    std::array<float, 2> upperPower {};
    if (ff[0] > 0.0f || ff[1] > 0.0f)
        upperPower = expOfPair (k.asymmetryExponent[(size_t) row[0] + 1] * lnG[0], k.asymmetryExponent[(size_t) row[1] + 1] * lnG[1]);
    std::array<float, 2> h {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        const size_t i = (size_t) row[c];
        if (g[c] <= 1e-9f)
            ch.asymmetry = 0.0f;
        else
        {
            const float lower = ff[c] < 1.0f ? (1.0f - ff[c]) * k.asymmetryAmount[i] * lowerPower[c] : 0.0f;
            const float upper = ff[c] > 0.0f ? ff[c] * k.asymmetryAmount[i + 1] * upperPower[c] : 0.0f;
            const float next = ff[c] > 0.0f && ff[c] < 1.0f ? lower + upper : ff[c] > 0.0f ? upper : lower;
            ch.asymmetry = std::min (0.9f, next);
        }

        gain.y[c] *= ch.sideGainRamp.advance();

        // The rectified low-frequency term: the highs above the split, raised to a power, smoothed into a
        // slow, softly limited addition.
        const float lo = ch.rectifiedSplit.lowPass (gain.y[c]);
        h[c] = std::abs (gain.y[c] - lo);
    }
    return h;
}

[[gnu::always_inline]] inline std::array<float, 2> Engine::outputColour (const std::array<float, 2>& y, const std::array<float, 2>& h,
                                                                         float sumOfSquares[2]) noexcept
{
    const auto& k = constants;
    const auto lnH = lnOfPair (h[0] > 1e-9f ? h[0] : 1.0f, h[1] > 1e-9f ? h[1] : 1.0f);
    const auto rectified = expOfPair (k.rectifiedExponent * lnH[0], k.rectifiedExponent * lnH[1]);
    std::array<float, 2> io {};
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        float v = y[c];
        const float p = h[c] > 1e-9f ? rectified[c] : 0.0f;
        const float p2 = ch.rectifiedSmoothSecond.lowPass (ch.rectifiedSmoothFirst.lowPass (p));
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

inline void Engine::processFrame (float& left, float& right, float frameLargestReduction[2], float sumOfSquares[2]) noexcept
{
    // Channel by channel as the law runs, with the powers of both channels (the drive knee, the
    // asymmetry, the rectified term) taken together between the steps that feed them.
    const FrameDrive drive = driveStage ({ left, right });
    FrameGain gain = gainStage (drive, frameLargestReduction);
    const std::array<float, 2> h = asymmetryStage (gain);
    const std::array<float, 2> io = outputColour (gain.y, h, sumOfSquares);
    left = io[0];
    right = io[1];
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

[[gnu::always_inline]] inline std::array<float, 2> Engine::oversampledCore (const std::array<float, 2>& core, int factor,
                                                                            float frameLargestReduction[2], float sumOfSquares[2]) noexcept
{
    StereoOversampler::Frames frames {};
    oversampler.upsample (core, frames);
    for (int f = 0; f < factor; ++f)
        processFrame (frames[(size_t) f][0], frames[(size_t) f][1], frameLargestReduction, sumOfSquares);
    return oversampler.downsample (frames);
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
    std::array<float, 2> blockInputPeak {}, blockOutputPeak {};
    float frameLargestReduction[2] = { 0.0f, 0.0f };
    float sumOfSquares[2] = { 0.0f, 0.0f };

    for (int n = 0; n < numSamples; ++n)
    {
        const float x0 = channels[0][n];
        const float x1 = channelCount == 2 ? channels[1][n] : x0;
        const HostGains gains = nextHostGains();
        const float gi = gains.input, go = gains.output, m = gains.mix, e = gains.compressorIn, b = gains.bypass;
        const float fi = gains.inFilter, fo = gains.outFilter;
        // Input stage: the dry delay, the trim and the input filters at the host rate.
        std::array<float, 2> dryValue {}, filteredValue {}, core {};
        for (size_t c = 0; c < 2; ++c)
        {
            auto& ch = channelState[c];
            const float x = sanitise (c == 0 ? x0 : x1);
            dryValue[c] = ch.dry.process (x);
            const float v = x * gi;
            blockInputPeak[c] = std::max (blockInputPeak[c], std::abs (v));
            const float h = ch.inHighPass.highPass (v);
            const float h2 = ch.inHighSvf.step (h).high;
            const float l = ch.inLowSvf.step (h2).low;
            const float u = fi <= 0.0f ? v : fi >= 1.0f ? l : v + (l - v) * fi;
            filteredValue[c] = ch.filtered.process (u);
            core[c] = u;
        }
        core = oversampledCore (core, factor, frameLargestReduction, sumOfSquares);
        // Output stage: the In switch, the output filters, the mix, the trim and the bypass.
        for (int c = 0; c < channelCount; ++c)
        {
            auto& ch = channelState[(size_t) c];
            const float filtered = filteredValue[(size_t) c];
            const float wet = e <= 0.0f ? filtered : e >= 1.0f ? core[(size_t) c] : filtered + (core[(size_t) c] - filtered) * e;
            const float o = ch.outHighPass.highPass (wet);
            const float o2 = ch.outHighSvf.step (o).high;
            const float o3 = ch.outLowSvf.step (o2).low;
            const float w2 = fo <= 0.0f ? wet : fo >= 1.0f ? o3 : wet + (o3 - wet) * fo;
            const float dryValueC = dryValue[(size_t) c];
            const float d = dryValueC * gi;
            float y = m <= 0.0f ? d : m >= 1.0f ? w2 : d + (w2 - d) * m;
            y *= go;
            float z = b <= 0.0f ? y : b >= 1.0f ? dryValueC : y + (dryValueC - y) * b;
            if (! std::isfinite (z))
            {
                z = 0.0f;
                reset();
            }
            channels[c][n] = z;
            blockOutputPeak[(size_t) c] = std::max (blockOutputPeak[(size_t) c], std::abs (z));
        }
    }

    inputPeak = std::max (blockInputPeak[0], blockInputPeak[1]);
    outputPeak = channelCount == 2 ? std::max (blockOutputPeak[0], blockOutputPeak[1]) : blockOutputPeak[0];
    float frameReductionDb[2] {};
    for (size_t c = 0; c < 2; ++c)
        frameReductionDb[c] = std::max (0.0f, (float) (-dbPerNeper * std::log (1.0 - std::min ((double) frameLargestReduction[c], 0.999999))));
    gainReductionDb = std::max (frameReductionDb[0], channelCount == 2 ? frameReductionDb[1] : 0.0f);
    for (int i = 0; i < 2; ++i)
    {
        const int s = channelCount == 2 ? i : 0;
        display.add (i, frameReductionDb[s], blockInputPeak[(size_t) s], blockOutputPeak[(size_t) s],
                     (double) sumOfSquares[s] / factor, numSamples);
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
