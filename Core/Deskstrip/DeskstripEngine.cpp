/*
 * Runs a mono or stereo channel strip: a saturating input, filters, an equaliser, and a compressor
 * and gate that share one peak detector. design() turns Settings into gain targets, the static
 * curve, envelope coefficients and filter designs, and processCore() uses them for each core
 * sample. The envelopes hold dB of reduction and carry over from block to block. finishBlock()
 * publishes the block's largest reductions for finishMeters() and settles small residues, so that
 * atRest() can compare with exactly 0.
 */
#include "Core/Deskstrip/DeskstripEngine.h"
#include "Core/Deskstrip/DeskstripMeters.h"

#include "Shared/Rest.h"

#include <algorithm>
#include <cmath>

namespace vantor::deskstrip
{
namespace
{
// The two attack tables below are indexed by this release grid: the release setting also picks the
// attack times. At 1.07 s they give 9.5 ms and 29.75 ms.
constexpr std::array<double, 7> releaseGrid { 0.1, 0.2, 0.4, 0.7, 1.07, 2.0, 4.0 };
constexpr std::array<double, 7> targetAttackMs { 8.5, 18.0, 15.5, 11.5, 9.5, 7.75, 7.25 };
constexpr std::array<double, 7> fastAttackMs { 32.5, 18.0, 21.0, 26.5, 29.75, 32.75, 33.75 };

constexpr std::array<double, 3> gateRangeGrid { 0.0, 20.0, 40.0 };
constexpr std::array<double, 3> gateFloorTable { 0.0, 25.77, 53.88 };

// Tables ending in A run over ratioGrid, those ending in B over thresholdGrid. The A entry for
// ratio 5 equals the B entry for threshold -10 in each pair, and compressorCurve() relies on that
// when it combines them.
constexpr std::array<double, 4> thresholdGrid { -20.0, -10.0, 0.0, 10.0 };
constexpr std::array<double, 5> ratioGrid { 1.0, 2.5, 5.0, 14.0, 40.0 };
constexpr std::array<double, 5> offsetA { -6.86, -6.86, -10.18, -11.94, -13.65 };
constexpr std::array<double, 5> kneeA { 27.5, 27.5, 23.2, 20.58, 18.04 };
constexpr std::array<double, 5> slopeA { 0.0, 0.486, 0.694, 0.801, 0.939 };
constexpr std::array<double, 5> makeUpA { 0.0, 2.29, 3.39, 4.13, 5.0 };
constexpr std::array<double, 4> offsetB { -10.94, -10.18, -7.86, -8.25 };
constexpr std::array<double, 4> kneeB { 23.87, 23.2, 25.46, 22.51 };
constexpr std::array<double, 4> slopeB { 0.705, 0.694, 0.774, 0.659 };
constexpr std::array<double, 4> makeUpB { 6.84, 3.39, 1.69, 0.0 };

// Reads the entry after at.first too, so the index may be at most n - 2; locateOnGrid() keeps to
// that for grids of two or more points.
template <size_t n>
double lerpOn (const std::array<double, n>& values, std::pair<int, double> at) noexcept
{
    return values[(size_t) at.first] + (values[(size_t) at.first + 1] - values[(size_t) at.first]) * at.second;
}

template <size_t n>
std::pair<int, double> locate (double x, const std::array<double, n>& grid) noexcept
{
    return locateOnGrid (x, grid.data(), (int) n);
}

// Step of a one-pole smoother with this time constant: 0.5 s at 48 kHz gives about 0.0000417 per
// sample. The floor on seconds avoids a division by zero and makes a zero time an almost immediate
// jump.
double coefficient (double seconds, double rate) noexcept { return 1.0 - std::exp (-1.0 / (std::max (seconds, 1.0e-6) * rate)); }

// The factor is ln(10) / 20, so 6 dB gives about 1.995.
float dbToGainFloat (float db) noexcept { return std::exp (db * 0.115129255f); }
} // namespace

double inputStage (double x) noexcept
{
    const double y = x + 0.00252 * x * x;
    // Past the knee the excess is bent by a / sqrt(1 + a * a), which starts with slope 1, so value
    // and slope are both continuous at 1.292. For y = 1.52, a is 1 and the result about 1.453.
    if (y > 1.292)
    {
        const double a = (y - 1.292) / 0.228;
        return 1.292 + 0.228 * a / std::sqrt (1.0 + a * a);
    }
    if (y < -1.241)
    {
        const double a = (-y - 1.241) / 0.219;
        return -(1.241 + 0.219 * a / std::sqrt (1.0 + a * a));
    }
    return y;
}

// Combines a ratio table and a threshold table by removing the entry they share: offsets and knees
// are added less the shared value, slope and make-up multiplied and divided by it. Ratio 5 at
// threshold -10 therefore returns exactly the table entries: offset -10.18, knee 23.2, slope
// 0.694, make-up 3.39.
CompressorCurve compressorCurve (double ratio, double thresholdDb) noexcept
{
    std::array<double, 5> logRatios {};
    for (size_t i = 0; i < ratioGrid.size(); ++i)
        logRatios[i] = std::log (ratioGrid[i]);
    // Ratios are interpolated in their logarithm; the clamp also keeps the argument of the log
    // positive. Thresholds outside -20 to 10 hold the end entries, as locateOnGrid() limits the
    // fraction.
    const auto r = locate (std::log (std::clamp (ratio, 1.0, 40.0)), logRatios);
    const auto t = locate (thresholdDb, thresholdGrid);
    CompressorCurve c;
    c.thresholdOffsetDb = lerpOn (offsetA, r) + lerpOn (offsetB, t) + 10.18;
    // dynamicsGain() divides by the knee width, so it must stay above zero.
    c.kneeWidthDb = std::max (1.0, lerpOn (kneeA, r) + lerpOn (kneeB, t) - 23.2);
    c.slope = std::clamp (lerpOn (slopeA, r) * lerpOn (slopeB, t) / 0.694, 0.0, 0.99);
    c.makeUpDb = lerpOn (makeUpA, r) * lerpOn (makeUpB, t) / 3.39;
    return c;
}

void Engine::prepareState()
{
    // These lengths use sampleRate, not coreRate, because the gains advance in scaleHostInput()
    // and finishHostSample(), outside the core. At 48 kHz a ramp takes 1440 steps.
    inputGain.setLength ((int) roundHalfAway (0.03 * sampleRate));
    outputGain.setLength ((int) roundHalfAway (0.03 * sampleRate));
    inputGain.reset (1.0f);
    outputGain.reset (1.0f);
}

// Relies on beginApply() having set snapping first. Without a snap the filters get a ramp of 5 ms
// in core samples, 480 at 96 kHz.
void Engine::updateCoefficients (const Settings& next) noexcept
{
    design (next, snapping ? 0 : (int) (0.005 * coreRate));
}

// Derives everything the sample loop needs from s and leaves the envelopes alone, so a parameter
// change during playback continues from the current reduction.
void Engine::design (const Settings& s, int ramp) noexcept
{
    inputGain.retarget (dbToGainFloat (s.inputDb));
    outputGain.retarget (dbToGainFloat (s.outputDb));
    retargetBypass (s.bypass);

    curve = compressorCurve (s.compRatio, s.compThresholdDb);

    const double rate = coreRate;
    const auto release = locate (s.compReleaseSeconds, releaseGrid);
    cTarget = coefficient (lerpOn (targetAttackMs, release) / 1000.0, rate);
    // The fast attack switch replaces the table time with 1.2 ms, and dynamicsGain() then also
    // skips the smoothing of the target.
    cFastAttack = coefficient (s.fastAttack ? 0.0012 : lerpOn (fastAttackMs, release) / 1000.0, rate);
    cFastRelease = coefficient (0.05, rate);
    cSlowAttack = coefficient (0.5, rate);
    cSlowRelease = coefficient (0.36 * s.compReleaseSeconds, rate);
    cGateOpen = coefficient (0.001, rate);
    // Dividing by 2.3 leaves about a tenth of the distance, exp(-2.3), once gateReleaseSeconds
    // have passed.
    cGateClose = coefficient (s.gateReleaseSeconds / 2.3, rate);
    // Maps the range setting to the attenuation actually applied: 20 gives 25.77 dB, 30 gives
    // about 39.8 dB.
    gateFloorDb = lerpOn (gateFloorTable, locate (s.gateRangeDb, gateRangeGrid));
    peakDecay = std::exp (-1.0 / (0.01 * rate));

    designFilters (banks, s, rate, ramp);
}

// design() has to run first, since it sets the targets the ramps then jump to. It uses the stored
// settings, with a filter ramp of 0.
void Engine::snapSmoothing() noexcept
{
    design (settings, 0);
    inputGain.snap();
    outputGain.snap();
    bypassRamp.snap();
}

// Clears signal history, envelopes and meter values, then snaps the smoothing, so the next sample
// starts from silence at the current settings.
void Engine::resetState() noexcept
{
    for (auto& bank : banks)
        bank.reset();
    clearDryDelays();
    peak = smoothedTarget = fastEnvelope = slowEnvelope = gateAttenuation = 0.0;
    compressorReduction = gateReduction = compressorReductionMax = gateReductionMax = 0.0;
    reportedCompressorDb = reportedGateDb = 0.0f;
    snapSmoothing();
    inputPeak = outputPeak = 0.0f;
}

void Engine::scaleHostInput (std::array<float, 2>& wet) noexcept
{
    const float gain = inputGain.advance();
    wet[0] *= gain;
    wet[1] *= gain;
}

// Does nothing when the filters are assigned to the sidechain; processCore() then filters the
// detector signal with the separate key filters instead.
void Engine::runFilters (FilterBank& bank, double& x) const noexcept
{
    if (settings.filterIn && ! settings.sidechainFilters)
    {
        x = bank[FilterBank::highPass].process (x);
        x = bank[FilterBank::lowPass].process (x);
    }
}

void Engine::runEqualiser (FilterBank& bank, double& x) const noexcept
{
    if (settings.eqIn)
        for (auto slot : { FilterBank::hf, FilterBank::hmf, FilterBank::lmf, FilterBank::lf })
            x = bank[slot].process (x);
}

// The routing value places filters and equaliser around the dynamics: 0 is dynamics, filters,
// equaliser; 1 is filters, dynamics, equaliser; 2 is equaliser, dynamics, filters; 3 is filters,
// equaliser, dynamics.
inline __attribute__ ((always_inline)) void Engine::processCore (float& left, float& right) noexcept
{
    const int channels = numChannels;
    std::array<double, 2> x { inputStage (left), channels == 2 ? inputStage (right) : 0.0 };
    const int routing = settings.routing;

    for (int c = 0; c < channels; ++c)
    {
        auto& bank = banks[(size_t) c];
        if (routing == 1 || routing == 3)
            runFilters (bank, x[(size_t) c]);
        if (routing == 2 || routing == 3)
            runEqualiser (bank, x[(size_t) c]);
    }

    // The detector has its own filter instances, because running it through the audio path's
    // filters would mix two signals in one filter state.
    const bool keyFiltered = settings.filterIn && settings.sidechainFilters;
    auto keyFilter = [this, keyFiltered] (int c, double v) {
        if (! keyFiltered)
            return v;
        auto& bank = banks[(size_t) c];
        return bank[FilterBank::keyLowPass].process (bank[FilterBank::keyHighPass].process (v));
    };
    // One level, the larger of the sides, drives one gain for both channels, so compression does
    // not shift the stereo balance. With a key present the strip's own signal has no influence on
    // the detector.
    double level = 0.0;
    if (hasKey())
    {
        level = std::max (std::abs (keyFilter (0, keyValue (0))), std::abs (keyFilter (1, keyValue (1))));
        nextKeyPhase();
    }
    else
        for (int c = 0; c < channels; ++c)
            level = std::max (level, std::abs (keyFilter (c, x[(size_t) c])));

    double gain = 1.0;
    if (settings.compEnable || settings.gateEnable)
        gain = dynamicsGain (level);
    else
        compressorReduction = gateReduction = 0.0;
    // The maxima collect over the block, so a short reduction still reaches the meters.
    compressorReductionMax = std::max (compressorReductionMax, compressorReduction);
    gateReductionMax = std::max (gateReductionMax, gateReduction);

    for (int c = 0; c < channels; ++c)
    {
        auto& bank = banks[(size_t) c];
        double& v = x[(size_t) c];
        v *= gain;
        if (routing == 0 || routing == 2)
            runFilters (bank, v);
        if (routing == 0 || routing == 1)
            runEqualiser (bank, v);
    }

    left = (float) x[0];
    // In mono the right output repeats the left.
    right = channels == 2 ? (float) x[1] : left;
}

// Turns a linear level into a linear gain through a peak hold, the static curve and the envelopes,
// all in dB. Each call moves the envelopes on, so it must run once per core sample.
double Engine::dynamicsGain (double x) noexcept
{
    // The peak rises at once and falls with a 10 ms time constant. The floor in the next step
    // keeps the logarithm finite, at -180 dB.
    peak = std::max (x, peakDecay * peak);
    const double levelDb = 20.0 * std::log10 (std::max (1.0e-9, peak));
    compressorReduction = gateReduction = 0.0;
    double gainDb = 0.0;

    if (settings.compEnable)
    {
        const double over = levelDb - (settings.compThresholdDb + curve.thresholdOffsetDb);
        const double w = curve.kneeWidthDb;
        double g = 0.0;
        // The quadratic knee meets the straight line at w / 2 and reaches 0 at -w / 2. With slope
        // 0.694 and w 23.2, over = 0 gives about 2.0 dB and over = 11.6 gives about 8.05 dB from
        // either branch.
        if (over >= w / 2.0)
            g = curve.slope * over;
        else if (over > -w / 2.0)
            g = curve.slope * (over + w / 2.0) * (over + w / 2.0) / (2.0 * w);

        smoothedTarget = settings.fastAttack ? g : smoothedTarget + (g - smoothedTarget) * cTarget;
        // The fast envelope falls towards g itself but rises towards the smoothed target. While g
        // is above it and the smoothed target is not, it holds.
        if (fastEnvelope > g)
            fastEnvelope += (g - fastEnvelope) * cFastRelease;
        else if (smoothedTarget > fastEnvelope)
            fastEnvelope += (smoothedTarget - fastEnvelope) * cFastAttack;
        // The slow envelope builds up only under sustained reduction. Taking the larger of the two
        // lets brief peaks recover quickly, while longer compression follows the release setting.
        slowEnvelope += (g - slowEnvelope) * (g > slowEnvelope ? cSlowAttack : cSlowRelease);
        compressorReduction = std::max (fastEnvelope, slowEnvelope);
        // Make-up applies even with no reduction, so enabling the compressor changes the level of
        // quiet signals too.
        gainDb = curve.makeUpDb - compressorReduction;
    }

    if (settings.gateEnable)
    {
        double target = 0.0;
        // Mode 0 expands: each dB below threshold - 21.59 adds 1.111 dB of attenuation up to the
        // floor, so 10 dB below gives 11.11 dB if the range allows. Other modes switch straight to
        // the full floor.
        if (settings.gateMode == 0)
            target = std::clamp ((settings.gateThresholdDb - 21.59 - levelDb) * 1.111, 0.0, gateFloorDb);
        else
            target = levelDb < settings.gateThresholdDb - 16.5 ? gateFloorDb : 0.0;
        // Attenuation above its target means the gate is opening, which uses the 1 ms coefficient.
        gateAttenuation += (target - gateAttenuation) * (gateAttenuation > target ? cGateOpen : cGateClose);
        gateReduction = gateAttenuation;
        gainDb -= gateAttenuation;
    }
    return std::pow (10.0, gainDb / 20.0);
}

void Engine::finishHostSample (std::array<float, 2>& wet) noexcept
{
    const float gain = outputGain.advance();
    wet[0] *= gain;
    wet[1] *= gain;
}

// Reported values are copied before the maxima are cleared for the next block. Decaying states
// only creep towards 0, so the settling below is what lets atRest() succeed.
void Engine::finishBlock() noexcept
{
    reportedCompressorDb = (float) compressorReductionMax;
    reportedGateDb = (float) gateReductionMax;
    compressorReductionMax = gateReductionMax = 0.0;

    for (int c = 0; c < numChannels; ++c)
        for (auto& filter : banks[(size_t) c].filters)
            dsp::settle (filter);
    // Below 1e-9 the peak reads as the detector's floor either way.
    dsp::settle (peak, dsp::restSignalLevel);
    for (auto* reductionDb : { &smoothedTarget, &fastEnvelope, &slowEnvelope, &gateAttenuation })
        dsp::settle (*reductionDb, dsp::restReductionDb);
}

bool Engine::atRest() const noexcept
{
    // A section switched off keeps its state untouched either way, so only the running ones count.
    for (int c = 0; c < numChannels; ++c)
        for (const auto& filter : banks[(size_t) c].filters)
            if (! dsp::atRest (filter))
                return false;
    // The peak serves both compressor and gate, so it counts while either one is enabled.
    const bool dynamics = settings.compEnable || settings.gateEnable;
    const bool compressorAtRest = ! settings.compEnable || (smoothedTarget == 0.0 && fastEnvelope == 0.0 && slowEnvelope == 0.0);
    const bool gateAtRest = ! settings.gateEnable || gateAttenuation == 0.0;
    return (! dynamics || peak == 0.0) && compressorAtRest && gateAtRest;
}

void Engine::finishMeters (ModuleMeters& m) const noexcept
{
    m.own[compressorMeter] = reportedCompressorDb;
    m.own[gateMeter] = reportedGateDb;
    // Shows the larger reduction, not the sum: 6 dB of compression with 3 dB of gating reads 6.
    m.gainReductionDb = reportedGateDb > reportedCompressorDb ? reportedGateDb : reportedCompressorDb;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    return EngineFrame::process (channels, channelCount, numSamples);
}
} // namespace vantor::deskstrip
