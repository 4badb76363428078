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
    delays.buffer.assign ((size_t) delay + 1, Lanes {});
    delays.delay = delay;
    delays.index = 0;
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
    core.dcHighPass.setCutoff (m.dcHighPassHz, overRate);
    core.subsonicHighPass.setCutoff (m.subsonicHighPassHz, overRate);
    core.lowShelf.setCutoff (m.lowShelfHz, overRate);
    core.highShelf.setCutoff (m.highShelfHz, overRate);
    core.slowLowPass.setCutoff (m.slowLowPassHz, overRate);
    core.squareLowPass.setCutoff (m.squareLowPassHz, overRate);
    core.linkHighPass.setCutoff (m.linkHighPassHz, overRate);
    core.rectifiedSplit.setCutoff (m.rectifiedSplitHz, overRate);
    core.rectifiedSmoothFirst.setCutoff (m.rectifiedSmoothHz, overRate);
    core.rectifiedSmoothSecond.setCutoff (m.rectifiedSmoothHz, overRate);
    core.evenLowPass.setCutoff (m.evenLowPassHz, overRate);
}

void Engine::updateSide (size_t c, const SideControls& side) noexcept
{
    auto& ch = channelState[c];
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
    core.attackCoefficient[c] = 1.0 - std::exp (-1.0 / (attack * scale * overRate));
    core.releaseCoefficient[c] = 1.0 - std::exp (-1.0 / (release * overRate));
    core.fastReleaseCoefficient[c] = 1.0 - std::exp (-1.0 / (std::max (release * m.fastReleaseScale, 0.00001) * overRate));

    const double corner = knee < 1.0 ? geometric (m.programHzHard, m.programHzMid, knee) : geometric (m.programHzMid, m.programHzSoft, knee - 1.0);
    core.programCoefficient[c] = 1.0 - std::exp (-2.0 * std::numbers::pi * corner / overRate);
}

void Engine::updateCoefficients (const Settings& s)
{
    updateSide (0, s.left);
    updateSide (1, s.monoLink || s.detectorLink != 0 ? s.left : s.right);

    linkMode = s.detectorLink;
    inputGainRamp.retarget (dbToGain (s.inputTrimDb));
    outputGainRamp.retarget (dbToGain (s.outputTrimDb));
    retargetMix (s.mix);
    compressorInRamp.retarget (s.compressorIn ? 1.0f : 0.0f);
    retargetBypass (s.bypass);
    inFilterRamp.retarget (s.inFilter ? 1.0f : 0.0f);
    outFilterRamp.retarget (s.outFilter ? 1.0f : 0.0f);

    constexpr double butterworthQ = 1.0 / 1.4142135;
    host.inHighPass.setCutoff (s.inHighPassHz, sampleRate);
    host.inHighSvf.setCutoff (s.inHighPassHz, 1.0, sampleRate);
    host.inLowSvf.setCutoff (s.inLowPassHz, butterworthQ, sampleRate);
    host.outHighPass.setCutoff (s.outHighPassHz, sampleRate);
    host.outHighSvf.setCutoff (s.outHighPassHz, 1.0, sampleRate);
    host.outLowSvf.setCutoff (s.outLowPassHz, butterworthQ, sampleRate);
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
    std::fill (delays.buffer.begin(), delays.buffer.end(), Lanes {});
    delays.index = 0;
    for (auto* pole : { &host.inHighPass, &host.outHighPass })
        pole->reset();
    for (auto* svf : { &host.inHighSvf, &host.inLowSvf, &host.outHighSvf, &host.outLowSvf })
        svf->reset();
    for (auto* pole : corePoles())
        pole->reset();
    core.asymmetry = core.reduction = Lanes {};
    core.feedbackGain = Lanes {} + 1.0f;
    core.envelope1 = core.envelope2 = core.envelope3 = DoubleLanes {};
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

/** The excess X of both channels' rows in terms (exp of the two branches, summed, through the ceiling). */
[[gnu::always_inline]] inline Engine::DoubleLanes Engine::excess (DoubleLanes level, const RowTerms& terms, DoubleLanes on) noexcept
{
    // slopeA (thresholdScaleA t + level + offsetA nepers) and slopeB (offsetB nepers + t + level); both
    // channels' two exps in one pass.
    dsp::QuadLanes exps = __builtin_shufflevector (terms.slopeA * ((terms.scaledThreshold + level) + terms.offsetA),
                                                   terms.slopeB * (terms.offsetBAndThreshold + level), 0, 1, 2, 3);
    dsp::expAccurateQuad (exps);
    const DoubleLanes sum = __builtin_shufflevector (exps, exps, 0, 1) + __builtin_shufflevector (exps, exps, 2, 3);
    return on * sum / (sum / terms.ceilingMinusOne + 1.0);
}

inline Engine::DoubleLanes Engine::reductionFractions (DoubleLanes envelope2, const FrameControls& frame) const noexcept
{
    // The law: the gain computer's nepers g = the rows' weighted ln (1 + X), X = on s / (s / (ceiling - 1) + 1),
    // and the reduction 1 - exp (-g), none below an envelope of 1e-9 or without In. Where one row carries
    // all the weight (the knee on a row's position), exp (-ln (1 + X)) is 1 / (1 + X) and the reduction
    // X / (1 + X), without the ln and exp. Both channels side by side, the terms of the controls alone
    // worked out with the controls.
    if (frame.singleRows && envelope2[0] > 1e-9 && envelope2[1] > 1e-9) [[likely]]
    {
        const DoubleLanes x = excess ((DoubleLanes) dsp::lnAccuratePair ((__m128d) envelope2), frame.used, frame.onLanes);
        return x / (1.0 + x);
    }
    // Otherwise both rows around each knee (a closed channel's lane computes from an envelope of 1, unused).
    bool open[2];
    DoubleLanes safe {};
    for (size_t c = 0; c < 2; ++c)
    {
        open[c] = envelope2[c] > 1e-9 && frame.on[c] > 0.0;
        safe[c] = open[c] ? envelope2[c] : 1.0;
    }
    const DoubleLanes level = (DoubleLanes) dsp::lnAccuratePair ((__m128d) safe);
    const DoubleLanes lower = excess (level, frame.lower, frame.onLanes);
    const DoubleLanes upper = excess (level, frame.upper, frame.onLanes);
    DoubleLanes reduction {};
    for (size_t c = 0; c < 2; ++c)
    {
        const double f = frame.fraction[c];
        if (! open[c])
            reduction[c] = 0.0;
        else if (! (f > 0.0) || ! (f < 1.0))
        {
            const double x = f < 1.0 ? lower[c] : upper[c];
            reduction[c] = x / (1.0 + x);
        }
        else
            reduction[c] = -std::expm1 (-((1.0 - f) * std::log (1.0 + lower[c]) + f * std::log (1.0 + upper[c])));
    }
    return reduction;
}

namespace
{
using Lanes = dsp::FloatLanes;
using LaneMask = int __attribute__ ((vector_size (16)));

[[gnu::always_inline]] inline Lanes splat (float v) noexcept { return Lanes {} + v; }
[[gnu::always_inline]] inline Lanes magnitude (Lanes v) noexcept { return (Lanes) ((LaneMask) v & 0x7fffffff); }
/** Lanes 0 and 1 of a, then lanes 0 and 1 of b. */
[[gnu::always_inline]] inline Lanes lowHalves (Lanes a, Lanes b) noexcept { return __builtin_shufflevector (a, b, 0, 1, 4, 5); }
/** Lanes 2 and 3 moved to 0 and 1. */
[[gnu::always_inline]] inline Lanes highHalf (Lanes a) noexcept { return __builtin_shufflevector (a, a, 2, 3, 2, 3); }

[[gnu::always_inline]] inline Lanes load (const std::array<float, 2>& pair) noexcept
{
    return (Lanes) _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pair.data())));
}
[[gnu::always_inline]] inline void store (Lanes v, std::array<float, 2>& pair) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (pair.data()), (__m128) v);
}

/** ln and exp of lanes 0 and 1 through the short double polynomials, rounded to float: the float
    library's results but where it is not correctly rounded (and an argument's last unit). */
[[gnu::always_inline]] inline Lanes lnOfPair (Lanes v) noexcept { return (Lanes) _mm_cvtpd_ps (dsp::lnAccuratePair (_mm_cvtps_pd ((__m128) v))); }
[[gnu::always_inline]] inline Lanes expOfPair (Lanes v) noexcept { return (Lanes) _mm_cvtpd_ps (dsp::expAccuratePair (_mm_cvtps_pd ((__m128) v))); }

/** lnOfPair and expOfPair of all four lanes in one pass each (the same results lane by lane). */
[[gnu::always_inline]] inline Lanes lnOfQuad (Lanes v) noexcept
{
    dsp::QuadLanes x = __builtin_convertvector (v, dsp::QuadLanes);
    dsp::lnAccurateQuad (x);
    return __builtin_convertvector (x, Lanes);
}

[[gnu::always_inline]] inline Lanes expOfQuad (Lanes v) noexcept
{
    dsp::QuadLanes x = __builtin_convertvector (v, dsp::QuadLanes);
    dsp::expAccurateQuad (x);
    return __builtin_convertvector (x, Lanes);
}

/** ratio^exponent where the knee is heard (ln of 1 elsewhere, unused; a NaN stays NaN). */
[[gnu::always_inline]] inline Lanes kneeArgument (Lanes ratio) noexcept { return ratio <= 0.000001f ? splat (1.0f) : ratio; }
} // namespace

void Engine::updateControls (bool advance) noexcept
{
    const auto& m = model;
    const auto& k = constants;
    auto& f = controls;
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channelState[c];
        const double knee = advance ? ch.kneeRamp.advance() : ch.kneeRamp.value;
        f.threshold[c] = advance ? ch.thresholdRamp.advance() : ch.thresholdRamp.value;
        f.on[c] = advance ? ch.activeRamp.advance() : ch.activeRamp.value;
        f.sideGain[c] = advance ? ch.sideGainRamp.advance() : ch.sideGainRamp.value;
        const double kneeSpan = 2.0 * knee;
        const int i = std::min ((int) kneeSpan, 1);
        const double fraction = kneeSpan - i;
        f.row[c] = i;
        f.fraction[c] = fraction;
        f.weight[c] = i == 0 ? m.instantWeightHard + fraction * (m.instantWeightMid - m.instantWeightHard)
                             : m.instantWeightMid + fraction * (m.instantWeightSoft - m.instantWeightMid);
        const float ff = (float) fraction;
        f.lowerOn[c] = ff < 1.0f ? -1 : 0;
        f.upperOn[c] = ff > 0.0f ? -1 : 0;
        f.lowerScale[c] = (1.0f - ff) * k.asymmetryAmount[(size_t) i];
        f.upperScale[c] = ff * k.asymmetryAmount[(size_t) i + 1];
        f.exponents[c] = k.asymmetryExponent[(size_t) i];
        f.upperExponents[c] = k.asymmetryExponent[(size_t) i + 1];
    }
    f.exponents[2] = f.exponents[3] = k.rectifiedExponent;
    f.anyUpper = (f.upperOn[0] | f.upperOn[1]) != 0;

    // reductionFractions' terms of the controls alone: of the rows each channel's knee sits between, and
    // of the one it sits on where it does.
    f.singleRows = true;
    std::array<int, 2> used {};
    for (size_t c = 0; c < 2; ++c)
    {
        f.singleRows = f.singleRows && f.on[c] > 0.0 && (! (f.fraction[c] > 0.0) || ! (f.fraction[c] < 1.0));
        used[c] = f.fraction[c] < 1.0 ? f.row[c] : f.row[c] + 1;
    }
    const DoubleLanes t = DoubleLanes { f.threshold[0], f.threshold[1] } * nepersPerDb;
    f.used = rowTerms (used, t);
    f.lower = rowTerms (f.row, t);
    f.upper = rowTerms ({ f.row[0] + 1, f.row[1] + 1 }, t);
    f.onLanes = DoubleLanes { f.on[0], f.on[1] };
}

Engine::RowTerms Engine::rowTerms (const std::array<int, 2>& row, DoubleLanes t) const noexcept
{
    const CurveRow& r0 = model.curveRows[(size_t) row[0]];
    const CurveRow& r1 = model.curveRows[(size_t) row[1]];
    auto both = [&r0, &r1] (double CurveRow::*field) { return DoubleLanes { r0.*field, r1.*field }; };
    RowTerms terms;
    terms.slopeA = both (&CurveRow::slopeA);
    terms.slopeB = both (&CurveRow::slopeB);
    terms.scaledThreshold = both (&CurveRow::thresholdScaleA) * t;
    terms.offsetA = both (&CurveRow::offsetA) * nepersPerDb;
    terms.offsetBAndThreshold = both (&CurveRow::offsetB) * nepersPerDb + t;
    terms.ceilingMinusOne = DoubleLanes { rows.ceilingMinusOne[(size_t) row[0]], rows.ceilingMinusOne[(size_t) row[1]] };
    return terms;
}

[[gnu::always_inline]] inline Engine::DriveLows Engine::driveLows (Lanes io) noexcept
{
    // The input stage's colour: a squared and a cubed term of the slow low-passed signal, faded out
    // above the drive knee, and a small square of the signal's lows.
    DriveLows lows;
    lows.s = core.slowLowPass.lowPass (io);
    lows.q = core.squareLowPass.lowPass (io);
    lows.ratio = magnitude (lows.s) / constants.driveKneeLevel;
    return lows;
}

[[gnu::always_inline]] inline void Engine::drivePowers (DriveLows& lows) noexcept
{
    lows.kneePower = expOfPair (lnOfPair (kneeArgument (lows.ratio)) * constants.driveKneeExponent);
}

[[gnu::always_inline]] inline void Engine::drivePowersPair (DriveLows& first, DriveLows& second) noexcept
{
    const Lanes power = expOfQuad (lnOfQuad (lowHalves (kneeArgument (first.ratio), kneeArgument (second.ratio))) * constants.driveKneeExponent);
    first.kneePower = power;
    second.kneePower = highHalf (power);
}

[[gnu::always_inline]] inline Engine::FrameDrive Engine::driveStage (Lanes io, const DriveLows& lows) noexcept
{
    const auto& k = constants;
    const Lanes s = lows.s, q = lows.q, one = splat (1.0f);
    const Lanes w = lows.ratio <= 0.000001f ? one : one / (one + lows.kneePower);
    const Lanes even = core.evenLowPass.lowPass (k.evenDrive * s * s * w);
    FrameDrive out;
    out.driven = io + k.squareDrive * q * magnitude (q) + even + k.oddDrive * s * s * s * w;

    Lanes d = out.driven * core.feedbackGain;
    const Lanes linked = core.linkHighPass.highPass (d);
    if (linkMode == 2)
        d = linked;
    d = d < 0.0f ? (one - core.asymmetry) * k.negativeDetectorGain * -d : d;
    if (linkMode != 0)
        d = splat (std::max (d[0], d[1]));
    out.detector = d;
    return out;
}

[[gnu::always_inline]] inline Engine::FrameGain Engine::gainStage (const FrameDrive& drive, BlockTallies& tallies) noexcept
{
    auto& c = core;
    const DoubleLanes d = (DoubleLanes) _mm_cvtps_pd ((__m128) drive.detector);
    c.envelope1 = d > c.envelope1 ? c.envelope1 + (d - c.envelope1) * c.attackCoefficient : c.envelope1 - c.envelope1 * c.releaseCoefficient;
    const DoubleLanes held = (DoubleLanes) _mm_cvtps_pd ((__m128) c.reduction);
    c.envelope2 += (c.envelope1 - c.envelope2) * c.programCoefficient * (1.0 - held * model.programReductionDepth);

    // While none of the glides at this rate runs their values stand.
    const auto& l = channelState[0];
    const auto& r = channelState[1];
    if (coreGliding && (l.kneeRamp.remaining | l.thresholdRamp.remaining | l.activeRamp.remaining | l.sideGainRamp.remaining | r.kneeRamp.remaining
                            | r.thresholdRamp.remaining | r.activeRamp.remaining | r.sideGainRamp.remaining)
                               != 0) [[unlikely]]
        updateControls (true);

    const DoubleLanes reduction = reductionFractions (c.envelope2, controls);
    c.envelope3 = reduction > c.envelope3 ? reduction : c.envelope3 - (c.envelope3 - reduction) * c.fastReleaseCoefficient;
    FrameGain out;
    out.g = (Lanes) _mm_cvtpd_ps ((__m128d) (c.envelope3 + controls.weight * (reduction - c.envelope3)));
    c.reduction = out.g;
    // The block's largest reduction is read in dB once, from the largest g (the dB rises with g).
    tallies.largestReduction = tallies.largestReduction < out.g ? out.g : tallies.largestReduction;
    c.feedbackGain = 1.0f - out.g;
    out.y = (1.0f - out.g) * drive.driven;
    return out;
}

[[gnu::always_inline]] inline Engine::Lanes Engine::asymmetryStage (FrameGain& gain) noexcept
{
    const auto& f = controls;
    const Lanes one = splat (1.0f), g = gain.g;
    gain.y *= f.sideGain;
    // The rectified low-frequency term: the highs above the split, raised to a power, smoothed into a
    // slow, softly limited addition.
    const Lanes h = magnitude (gain.y - core.rectifiedSplit.lowPass (gain.y));
    // The asymmetry follows powers of g, one per weighted row; a row of weight 0 adds exactly 0 (its power
    // of g is finite), so only the weighted rows are raised. The lower row's power and the rectified term's
    // are taken together.
    const Lanes logs = lnOfQuad (lowHalves (g <= 1e-9f ? one : g, h > 1e-9f ? h : one));
    const Lanes powers = expOfQuad (f.exponents * logs);
    Lanes upperPower {};
    if (f.anyUpper)
        upperPower = expOfPair (f.upperExponents * logs);
    const Lanes lower = f.lowerOn ? f.lowerScale * powers : Lanes {};
    const Lanes upper = f.upperOn ? f.upperScale * upperPower : Lanes {};
    const Lanes next = (f.lowerOn & f.upperOn) ? lower + upper : f.upperOn ? upper : lower;
    core.asymmetry = g <= 1e-9f ? Lanes {} : next < 0.9f ? next : splat (0.9f);
    return h > 1e-9f ? highHalf (powers) : Lanes {};
}

[[gnu::always_inline]] inline Engine::Lanes Engine::outputColour (Lanes y, Lanes rectified, BlockTallies& tallies) noexcept
{
    const auto& k = constants;
    auto& c = core;
    const Lanes p2 = c.rectifiedSmoothSecond.lowPass (c.rectifiedSmoothFirst.lowPass (rectified));
    Lanes v = y + k.rectifiedGain * p2 / (k.rectifiedSoftness * p2 + 1.0f);

    v = c.dcHighPass.highPass (v);
    v = c.subsonicHighPass.highPass (v);
    v += k.lowShelfLift * c.lowShelf.lowPass (v);
    v += k.highShelfLift * c.highShelf.highPass (v);

    tallies.sumOfSquares += v * v;
    return v;
}

[[gnu::always_inline]] inline Engine::Lanes Engine::frameAfterLows (Lanes io, const DriveLows& lows, BlockTallies& tallies) noexcept
{
    // Both channels side by side as the law runs, with the powers of both (the drive knee, the asymmetry,
    // the rectified term) taken together between the steps that feed them.
    const FrameDrive drive = driveStage (io, lows);
    FrameGain gain = gainStage (drive, tallies);
    const Lanes rectified = asymmetryStage (gain);
    return outputColour (gain.y, rectified, tallies);
}

[[gnu::always_inline]] inline void Engine::processFrame (std::array<float, 2>& io, BlockTallies& tallies) noexcept
{
    const Lanes x = load (io);
    DriveLows lows = driveLows (x);
    drivePowers (lows);
    store (frameAfterLows (x, lows, tallies), io);
}

[[gnu::always_inline]] inline void Engine::processFramePair (std::array<float, 2>& io0, std::array<float, 2>& io1, BlockTallies& tallies) noexcept
{
    // The drive stage's low-passes and knee powers hear only the input: the second frame's run ahead, so
    // both frames' powers take one pass.
    const Lanes x0 = load (io0), x1 = load (io1);
    DriveLows lows0 = driveLows (x0);
    DriveLows lows1 = driveLows (x1);
    drivePowersPair (lows0, lows1);
    store (frameAfterLows (x0, lows0, tallies), io0);
    store (frameAfterLows (x1, lows1, tallies), io1);
}

[[gnu::always_inline]] inline Engine::HostGains Engine::nextHostGains() noexcept
{
    // In a block where none of the seven glides (the usual case) their values stand.
    const bool gliding = hostGliding;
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
    const float x0 = sanitise (channels[0][n]);
    const float x1 = channelCount == 2 ? sanitise (channels[1][n]) : x0;
    const float fi = gains.inFilter;
    HostInput in;
    // Both delays in one line, the dry signal in lanes 0 and 1 and the filtered one in 2 and 3: each
    // written, then the slot delay samples back read (with no delay, the one just written).
    const int next = delays.index >= delays.delay ? 0 : delays.index + 1;
    Lanes& slot = delays.buffer[(size_t) delays.index];
    const Lanes& delayed = delays.buffer[(size_t) next];
    slot = Lanes { x0, x1, 0.0f, 0.0f };
    in.dry = __builtin_shufflevector (delayed, Lanes {}, 0, 1, 4, 4);
    const Lanes v = Lanes { x0, x1, 0.0f, 0.0f } * gains.input;
    tallies.inputPeak = tallies.inputPeak < magnitude (v) ? magnitude (v) : tallies.inputPeak;
    const Lanes h = host.inHighPass.highPass (v);
    const Lanes h2 = host.inHighSvf.step (h).high;
    const Lanes l = host.inLowSvf.step (h2).low;
    in.core = fi <= 0.0f ? v : fi >= 1.0f ? l : v + (l - v) * fi;
    slot = __builtin_shufflevector (slot, in.core, 0, 1, 4, 5);
    in.filtered = __builtin_shufflevector (delayed, Lanes {}, 2, 3, 4, 4);
    delays.index = next;
    return in;
}

[[gnu::always_inline]] inline Engine::Lanes Engine::outputMix (Lanes wet, Lanes dry, const HostGains& gains) noexcept
{
    // The output filters, the mix, the trim and the bypass.
    const float m = gains.mix, b = gains.bypass, fo = gains.outFilter;
    const Lanes o = host.outHighPass.highPass (wet);
    const Lanes o2 = host.outHighSvf.step (o).high;
    const Lanes o3 = host.outLowSvf.step (o2).low;
    const Lanes w2 = fo <= 0.0f ? wet : fo >= 1.0f ? o3 : wet + (o3 - wet) * fo;
    const Lanes d = dry * gains.input;
    Lanes y = m <= 0.0f ? d : m >= 1.0f ? w2 : d + (w2 - d) * m;
    y *= gains.output;
    return b <= 0.0f ? y : b >= 1.0f ? dry : y + (dry - y) * b;
}

[[gnu::always_inline]] inline bool Engine::outputStage (float* const* channels, int channelCount, int n, const HostInput& in,
                                                        const std::array<float, 2>& compressed, const HostGains& gains,
                                                        BlockTallies& tallies) noexcept
{
    // The In switch, then outputMix. A mono bus's second channel has no output stage: its filters hear 0
    // and stay at rest.
    const float e = gains.compressorIn;
    const Lanes out = load (compressed);
    Lanes wet = e <= 0.0f ? in.filtered : e >= 1.0f ? out : in.filtered + (out - in.filtered) * e;
    if (channelCount == 1)
        wet[1] = 0.0f;
    const Lanes z = outputMix (wet, in.dry, gains);
    float z0 = z[0], z1 = z[1];
    bool finite = true;
    if (! std::isfinite (z0)) [[unlikely]]
    {
        z0 = 0.0f;
        reset();
        finite = false;
        // The second channel's output stage runs after the reset, from filters at rest (the first's hear 0).
        if (channelCount == 2)
            z1 = outputMix (Lanes { 0.0f, wet[1], 0.0f, 0.0f }, in.dry, gains)[1];
    }
    channels[0][n] = z0;
    tallies.outputPeak[0] = std::max (tallies.outputPeak[0], std::abs (z0));
    if (channelCount == 2)
    {
        if (! std::isfinite (z1)) [[unlikely]]
        {
            z1 = 0.0f;
            reset();
            finite = false;
        }
        channels[1][n] = z1;
        tallies.outputPeak[1] = std::max (tallies.outputPeak[1], std::abs (z1));
    }
    return finite;
}

[[gnu::always_inline]] inline void Engine::hostSample (float* const* channels, int channelCount, int n, int factor, const HostGains& gains,
                                                       BlockTallies& tallies) noexcept
{
    const HostInput in = inputStage (channels, channelCount, n, gains, tallies);
    StereoOversampler::Frames frames {};
    std::array<float, 2> up;
    store (in.core, up);
    oversampler.upsample (up, frames);
    coreFrames (frames, factor, tallies);
    outputStage (channels, channelCount, n, in, oversampler.downsample (frames), gains, tallies);
}

template <int K>
[[gnu::always_inline]] inline void Engine::coreGroup (std::array<StereoOversampler::Frames, K>& frames, std::array<CoreMarks, K>& marks,
                                                      int factor, BlockTallies& tallies) noexcept
{
    if (factor > 1)
    {
        for (size_t k = 0; k < K; ++k)
        {
            if (k > 0)
                saveCoreMarks (marks[k], tallies);
            coreFrames (frames[k], factor, tallies);
        }
        return;
    }
    // At the host rate consecutive samples' frames pair up instead, so their drive powers take one pass.
    for (size_t k = 0; k < K; k += 2)
    {
        auto& io0 = frames[k][0];
        auto& io1 = frames[k + 1][0];
        const Lanes x0 = load (io0), x1 = load (io1);
        DriveLows lows0 = driveLows (x0);
        DriveLows lows1 = driveLows (x1);
        drivePowersPair (lows0, lows1);
        if (k > 0)
            saveCoreMarks (marks[k], tallies);
        store (frameAfterLows (x0, lows0, tallies), io0);
        saveCoreMarks (marks[k + 1], tallies);
        store (frameAfterLows (x1, lows1, tallies), io1);
    }
}

template <int K>
[[gnu::always_inline]] inline void Engine::hostGroup (float* const* channels, int channelCount, int n, int factor, BlockTallies& tallies) noexcept
{
    // Each stage meets the K samples in their order; the oversampler's first and last stages take all of
    // them in one pass, so the later samples' inputs and cores run before the earlier ones' outputs.
    std::array<HostGains, K> gains;
    std::array<HostInput, K> in;
    std::array<std::array<float, 2>, K> up;
    for (int k = 0; k < K; ++k)
    {
        gains[(size_t) k] = nextHostGains();
        in[(size_t) k] = inputStage (channels, channelCount, n + k, gains[(size_t) k], tallies);
        store (in[(size_t) k].core, up[(size_t) k]);
    }
    std::array<StereoOversampler::Frames, K> frames; // each stage writes the entries the next reads
    oversampler.upsampleGroup<K> (up.data(), frames.data());
    std::array<CoreMarks, K> marks; // marks[k] as sample k's core found them
    coreGroup<K> (frames, marks, factor, tallies);
    const auto compressed = oversampler.downsampleGroup<K> (frames.data());
    for (int k = 0; k < K; ++k)
        if (! outputStage (channels, channelCount, n + k, in[(size_t) k], compressed[(size_t) k], gains[(size_t) k], tallies))
        {
            // A non-finite output reset every filter and envelope: the later samples run again from there,
            // with the glides and the tallies as their cores found them.
            if (k + 1 < K)
                restoreCoreMarks (marks[(size_t) k + 1], tallies);
            for (int j = k + 1; j < K; ++j)
                hostSample (channels, channelCount, n + j, factor, gains[(size_t) j], tallies);
            return;
        }
}

[[gnu::always_inline]] inline void Engine::saveCoreMarks (CoreMarks& marks, const BlockTallies& tallies) const noexcept
{
    marks.largestReduction = tallies.largestReduction;
    marks.sumOfSquares = tallies.sumOfSquares;
    // A ramp that does not glide stands still: copied only in a block where any glides.
    marks.gliding = coreGliding;
    if (marks.gliding) [[unlikely]]
        for (size_t c = 0; c < 2; ++c)
        {
            const auto& ch = channelState[c];
            marks.ramps[c] = { ch.sideGainRamp, ch.thresholdRamp, ch.kneeRamp, ch.activeRamp };
        }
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
    tallies.largestReduction = marks.largestReduction;
    tallies.sumOfSquares = marks.sumOfSquares;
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
    updateControls (false);
    // The glides start only between blocks.
    hostGliding = (inputGainRamp.remaining | outputGainRamp.remaining | mixRamp.remaining | compressorInRamp.remaining | bypassRamp.remaining
                   | inFilterRamp.remaining | outFilterRamp.remaining)
                  != 0;
    const auto& l = channelState[0];
    const auto& r = channelState[1];
    coreGliding = (l.sideGainRamp.remaining | l.thresholdRamp.remaining | l.kneeRamp.remaining | l.activeRamp.remaining
                   | r.sideGainRamp.remaining | r.thresholdRamp.remaining | r.kneeRamp.remaining | r.activeRamp.remaining)
                  != 0;
    int n = 0;
    // Four host samples at a time, the last few of a block alone.
    for (; n + 3 < numSamples; n += 4)
        hostGroup<4> (channels, channelCount, n, factor, tallies);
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
    for (auto* pole : { &host.inHighPass, &host.outHighPass })
        dsp::settle (*pole, (float) dsp::restSignalLevel);
    for (auto* svf : { &host.inHighSvf, &host.inLowSvf, &host.outHighSvf, &host.outLowSvf })
        dsp::settle (*svf, (float) dsp::restSignalLevel);
    for (auto* pole : corePoles())
        dsp::settle (*pole, (float) dsp::restSignalLevel);
    auto settleLanes = [] (DoubleLanes& state, double below) {
        __m128d v = (__m128d) state;
        dsp::settle (v, below);
        state = (DoubleLanes) v;
    };
    settleLanes (core.envelope1, dsp::restSignalLevel);
    settleLanes (core.envelope2, dsp::restSignalLevel);
    settleLanes (core.envelope3, dsp::restReductionDb * nepersPerDb);
}

bool Engine::atRest() const noexcept
{
    for (const auto* pole : { &host.inHighPass, &host.outHighPass })
        if (! dsp::atRest (*pole, 2))
            return false;
    for (const auto* svf : { &host.inHighSvf, &host.inLowSvf, &host.outHighSvf, &host.outLowSvf })
        if (! dsp::atRest (*svf, 2))
            return false;
    for (const auto* pole : corePoles())
        if (! dsp::atRest (*pole, 2))
            return false;
    for (size_t c = 0; c < 2; ++c)
        if (core.envelope1[c] != 0.0 || core.envelope2[c] != 0.0 || core.envelope3[c] != 0.0 || core.reduction[c] != 0.0f
            || core.feedbackGain[c] != 1.0f || core.asymmetry[c] != 0.0f)
            return false;
    return true;
}
} // namespace vantor::shuntcomp
