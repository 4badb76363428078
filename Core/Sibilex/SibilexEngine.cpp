/*
 * Splits a signal into tonal and sibilant parts and applies a gain to each. For every sample the
 * detector filters the input or the key and yields a band and a full energy; decide() sums both
 * over a sliding window and smooths the yes/no result into a weight, which renderChannel() applies
 * to the delayed audio of each channel. The delay lines and the band lines share one write index,
 * so audio, dry signal and audition stay aligned. prepare() must succeed before process(), as it
 * sizes the buffers. After each block, decayed state is settled so that atRest() can report
 * silence.
 */
#include "Core/Sibilex/SibilexEngine.h"
#include "Core/Sibilex/SibilexMeters.h"

#include "Shared/Rest.h"
#include "framework/Rounding.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::deesser
{
namespace
{
constexpr double energyFloor = 1.5848931924611134e-07; // 10^-6.8 per detector channel and sample
constexpr double releaseHysteresis = 0.89;             // 0.5 dB: once sibilant, the share may fall a little

// Frequency warping for the bilinear transform. The cap at 0.45 of the sample rate keeps the
// tangent finite and positive: at 44.1 kHz a 20 kHz edge is designed as 19845 Hz.
double prewarp (double frequencyHz, double sampleRate) noexcept
{
    return std::tan (std::numbers::pi * std::min (frequencyHz, 0.45 * sampleRate) / sampleRate);
}

// Second-order low-pass with a gain of 1 at DC. It takes 1/Q, so the square root of 2 gives a
// Butterworth response.
void designLowPass (DirectBiquad& f, double frequencyHz, double sampleRate, double inverseQ) noexcept
{
    const double t = prewarp (frequencyHz, sampleRate), t2 = t * t;
    const double n = 1.0 / (1.0 + inverseQ * t + t2);
    f.b0 = t2 * n;
    f.b1 = 2.0 * t2 * n;
    f.b2 = t2 * n;
    f.a1 = 2.0 * (t2 - 1.0) * n;
    f.a2 = (1.0 - inverseQ * t + t2) * n;
}

/** Third-order Butterworth high-pass: a first-order section and a biquad of Q 1. */
void designHighPass (DirectBiquad& first, DirectBiquad& second, double frequencyHz, double sampleRate) noexcept
{
    const double t = prewarp (frequencyHz, sampleRate), t2 = t * t;
    first.b0 = 1.0 / (1.0 + t);
    first.b1 = -first.b0;
    first.b2 = 0.0;
    first.a1 = (t - 1.0) / (1.0 + t);
    first.a2 = 0.0;
    const double n = 1.0 / (1.0 + t + t2);
    second.b0 = n;
    second.b1 = -2.0 * n;
    second.b2 = n;
    second.a1 = 2.0 * (t2 - 1.0) * n;
    second.a2 = (1.0 - t + t2) * n;
}

// Exactly 0 at -96 dB and below, so the bottom of the range mutes the part instead of leaving a
// faint rest.
float partGain (float db) noexcept { return db > -96.0f ? (float) std::pow (10.0, db / 20.0) : 0.0f; }

// One-pole step size per sample. A time of 0 gives 1, so the follower jumps at once and the
// division by zero is avoided; 100 samples give about 0.00995.
double followerCoefficient (double seconds, double sampleRate) noexcept
{
    return seconds > 0.0 ? 1.0 - std::exp (-1.0 / (seconds * sampleRate)) : 1.0;
}

// A NaN or infinity would stay in the recursive filters and the running sums, so it becomes 0
// here.
float sanitiseSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f; }

void settleFilter (DirectBiquad& f) noexcept
{
    for (auto* state : { &f.x1, &f.x2, &f.y1, &f.y2 })
        dsp::settle (*state, dsp::restSignalLevel);
}

bool filterAtRest (const DirectBiquad& f) noexcept { return f.x1 == 0.0 && f.x2 == 0.0 && f.y1 == 0.0 && f.y2 == 0.0; }
} // namespace

// The exponent falls by 0.372 dB per percent: sensitivity 0 gives about 19.1, 50 gives 0.264 and
// 100 gives 0.0036. Below about 34.5 the threshold exceeds 1, more than the band's share normally
// reaches.
double decisionThreshold (float sensitivity) noexcept { return std::pow (10.0, (12.82 - 0.372 * sensitivity) / 10.0); }

// Half of 25 ms at 48 kHz is 600 samples.
int latencyFor (float smoothingMs, double sampleRate, bool lowLatency) noexcept
{
    return lowLatency ? 0 : (int) roundHalfAway (smoothingMs * 0.0005 * sampleRate);
}

// With snap the new latency is taken over and the record always passes. Without it, a smoothing
// change passes only if it rounds to the same number of samples, or if low latency is in force and
// the result is 0 anyway.
bool Engine::admitSettings (const Settings& next, bool snap)
{
    // The low-latency flag is read at snapping applies only: a flag stored while blocks run must not make
    // every block until the next preparation look like a latency change.
    if (snap)
        lowLatencyInForce = lowLatency;
    const int wanted = latencyFor (next.smoothingMs, sampleRate, lowLatencyInForce);
    if (snap)
        latency = wanted;
    return wanted == latency;
}

// Keeps the pointer and copies no samples, so the key buffers must stay valid through the
// process() call that reads them. Null or a count of 0 returns the detector to the main input.
void Engine::setKeyInput (const float* const* keyChannels, int count) noexcept
{
    const bool present = keyChannels != nullptr && count > 0;
    key = present ? keyChannels : nullptr;
    keyChannelCount = present ? std::min (count, 2) : 0;
}

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;

    // Room for the largest look-ahead, half of 50 ms. The 2 extra slots cover rounding up and the
    // current sample: at 44.1 kHz the latency can be 1103 and the line holds 1104.
    lineLength = (int) std::floor (0.025 * sampleRate) + 2;
    for (auto* lines : { &delayLines, &bandLines })
        for (auto& line : *lines)
            line.assign ((size_t) lineLength, 0.0f);
    windowLength = std::max (1, (int) roundHalfAway (0.026 * sampleRate));
    bandWindow.assign ((size_t) windowLength, 0.0);
    fullWindow.assign ((size_t) windowLength, 0.0);

    setFrameRampLengths (0.02);
    auditionRamp.setLength ((int) roundHalfAway (0.01 * sampleRate));
    for (auto* ramp : { &tonalGain, &sibilanceGain, &outputGain })
        ramp->setLength ((int) roundHalfAway (0.02 * sampleRate));

    lowLatencyInForce = lowLatency;
    latency = latencyFor (defaultSettings().smoothingMs, sampleRate, lowLatency);
    startFromDefaults();
    gainReductionDb = 0.0f;
    return true;
}

// Gains, mix, bypass and audition glide to their targets, while filter coefficients, solo
// switches, band mode and threshold change at once. Filter states are kept.
void Engine::updateCoefficients (const Settings& next)
{
    for (auto& d : detectors)
    {
        designHighPass (d.highPassFirst, d.highPassSecond, next.detectorLowHz, sampleRate);
        designLowPass (d.lowPass, next.detectorHighHz, sampleRate, std::numbers::sqrt2);
    }
    // Fades the detector's low-pass out near the top of its range: weight 1 up to 19 kHz, 0.5 at
    // 19.5 kHz, 0 at 20 kHz, where the band is open upwards.
    lowPassBlend = std::clamp ((20000.0 - next.detectorHighHz) / 1000.0, 0.0, 1.0);
    for (auto& f : splitLowPass)
        designLowPass (f, next.frequencyHz, sampleRate, 1.0 / 0.70710678);

    auditionRamp.retarget (next.audition ? 1.0f : 0.0f);
    tonalGain.retarget (partGain (next.tonalDb));
    sibilanceGain.retarget (partGain (next.sibilanceDb));
    retargetMix (next.mixPercent * 0.01f);
    outputGain.retarget ((float) std::pow (10.0, next.outputDb / 20.0));
    retargetBypass (next.bypass);
    tonalSoloOn = next.tonalSolo;
    sibilanceSoloOn = next.sibilanceSolo;
    splitMode = next.split;

    decisionLevel = decisionThreshold (next.sensitivity);
    // An automatic time follows the smoothing: 25 ms gives an attack of about 2.08 ms and a
    // release of 3.125 ms.
    const double attackSeconds = (next.detectorAttackMs > 0.0f ? next.detectorAttackMs : next.smoothingMs / 12.0) / 1000.0;
    const double releaseSeconds = (next.detectorReleaseMs > 0.0f ? next.detectorReleaseMs : next.smoothingMs / 8.0) / 1000.0;
    attackCoefficient = followerCoefficient (attackSeconds, sampleRate);
    releaseCoefficient = followerCoefficient (releaseSeconds, sampleRate);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &tonalGain, &sibilanceGain, &outputGain, &auditionRamp })
        ramp->snap();
}

// Clears the signal history only; coefficients, ramps and latency stay as they are.
void Engine::resetState()
{
    for (auto& d : detectors)
    {
        d.highPassFirst.reset();
        d.highPassSecond.reset();
        d.lowPass.reset();
    }
    for (auto& f : splitLowPass)
        f.reset();
    for (auto* lines : { &delayLines, &bandLines })
        for (auto& line : *lines)
            std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
    std::fill (bandWindow.begin(), bandWindow.end(), 0.0);
    std::fill (fullWindow.begin(), fullWindow.end(), 0.0);
    windowIndex = 0;
    bandAccumulator = fullAccumulator = bandSum = fullSum = 0.0;
    sibilance = 0.0;
    sibilant = false;
}

void Engine::recover() noexcept
{
    resetState();
    snapAll();
    inputPeak = outputPeak = 0.0f;
}

ModuleMeters Engine::meters() const noexcept
{
    auto m = EngineFrameBase::meters();
    m.gainReductionDb = gainReductionDb;
    m.own[sibilanceMeter] = (float) sibilance;
    return m;
}

// A mono key feeds both detector channels, as channel 1 falls back to channel 0.
float Engine::sanitisedKey (int channel, int n) const noexcept
{
    return sanitiseSample (key[channel < keyChannelCount ? channel : 0][n]);
}

// Sums both energies over the detector channels. The full energy is taken before the filters, and
// the filtered band is stored at writeIndex for the audition output.
inline std::pair<double, double> Engine::detectorEnergies (const std::array<double, 2>& input, int n, bool keyed,
                                                          int detectorChannels) noexcept
{
    double bandEnergy = 0.0, fullEnergy = 0.0;
    for (int c = 0; c < detectorChannels; ++c)
    {
        const double source = keyed ? (double) sanitisedKey (c, n) : input[(size_t) c];
        auto& d = detectors[(size_t) c];
        const double hp = d.highPassSecond.process (d.highPassFirst.process (source));
        const double lp = d.lowPass.process (hp);
        const double band = hp + (lp - hp) * lowPassBlend;
        bandLines[(size_t) c][(size_t) writeIndex] = (float) band;
        bandEnergy += band * band;
        fullEnergy += source * source;
    }
    return { bandEnergy, fullEnergy };
}

// Adds the new energies and drops the oldest, so the cost doesn't depend on the window length.
inline void Engine::decide (double bandEnergy, double fullEnergy, double floorEnergy) noexcept
{
    bandSum += bandEnergy - bandWindow[(size_t) windowIndex];
    fullSum += fullEnergy - fullWindow[(size_t) windowIndex];
    bandWindow[(size_t) windowIndex] = bandEnergy;
    fullWindow[(size_t) windowIndex] = fullEnergy;
    bandAccumulator += bandEnergy;
    fullAccumulator += fullEnergy;
    if (++windowIndex == windowLength)
    {
        // The running sums drift; the window just filled gives their exact values.
        bandSum = bandAccumulator;
        fullSum = fullAccumulator;
        windowIndex = 0;
        bandAccumulator = fullAccumulator = 0.0;
    }

    // Rounding can leave a sum slightly below 0, hence the clamps. The floor keeps the divisor
    // positive and stops very quiet signals from counting as sibilant.
    const double share = std::max (bandSum, 0.0) / (floorEnergy + std::max (fullSum, 0.0));
    // At sensitivity 50 the state switches on above 0.264 and off only at about 0.235, which
    // prevents chatter around the threshold.
    sibilant = share > (sibilant ? decisionLevel * releaseHysteresis : decisionLevel);
    const double decided = sibilant ? 1.0 : 0.0;
    sibilance += (decided - sibilance) * (decided > sibilance ? attackCoefficient : releaseCoefficient);
}

// Writes the sample before reading the delayed one, since with a latency of 0 both indices are the
// same slot.
inline float Engine::renderChannel (int c, double x, int readIndex, const SampleGains& g) noexcept
{
    auto& line = delayLines[(size_t) c];
    line[(size_t) writeIndex] = (float) x;
    const float d = line[(size_t) readIndex];
    float y;
    if (! splitMode)
        y = d * g.wide;
    else
    {
        const float lo = (float) splitLowPass[(size_t) c].process (d);
        const float hi = d - lo;
        // Equals the delayed signal minus the weighted high part. As lo and hi add up to d, unity
        // gains restore the signal, apart from rounding, at any weight.
        const float kept = ((1.0f - g.s) * d + g.s * lo) * g.tonal;
        y = g.onlySibilance ? hi * g.sibilant * g.s : (g.onlyTonal ? kept : kept + hi * g.sibilant * g.s);
    }
    // The dry side of the mix is the delayed signal, so wet and dry don't comb.
    y = ((y - d) * g.mix + d) * g.output;
    if (g.audition > 0.0f)
        y += (bandLines[(size_t) c][(size_t) readIndex] * g.output - y) * g.audition;
    // Bypass returns the input with the same delay and without the output gain; at full bypass it
    // is copied, not blended.
    if (g.bypass > 0.0f)
        y = g.bypass >= 1.0f ? d : y + (d - y) * g.bypass;
    if (! std::isfinite (y))
    {
        recover();
        y = 0.0f;
    }
    return y;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;
    inputPeak = outputPeak = 0.0f;

    const bool keyed = key != nullptr && keyChannelCount > 0;
    const int detectorChannels = keyed ? 2 : numChannels;
    const double floorEnergy = detectorChannels * energyFloor * windowLength;
    float smallestGain = 1.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        std::array<double, 2> input {};
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = sanitise (channels[c][n]);
            inputPeak = std::max (inputPeak, std::abs (x));
            input[(size_t) c] = x;
        }

        const auto [bandEnergy, fullEnergy] = detectorEnergies (input, n, keyed, detectorChannels);
        decide (bandEnergy, fullEnergy, floorEnergy);

        SampleGains g;
        g.tonal = tonalGain.advance();
        g.sibilant = sibilanceGain.advance();
        g.mix = mixRamp.advance();
        g.output = outputGain.advance();
        g.bypass = bypassRamp.advance();
        g.audition = auditionRamp.advance();
        g.s = (float) sibilance;
        // With both solos on, neither flag is set and both parts are heard.
        g.onlySibilance = sibilanceSoloOn && ! tonalSoloOn;
        g.onlyTonal = tonalSoloOn && ! sibilanceSoloOn;
        // With a weight of 0.5, a tonal gain of 1 and a sibilance gain of 0.5, the result is 0.75.
        g.wide = g.onlySibilance ? g.sibilant * g.s : (g.onlyTonal ? g.tonal * (1.0f - g.s) : g.tonal * (1.0f - g.s) + g.sibilant * g.s);
        smallestGain = std::min (smallestGain, std::abs (g.wide));

        // Adding lineLength keeps the left operand of % from going negative.
        const int readIndex = (writeIndex - latency + lineLength) % lineLength;
        for (int c = 0; c < numChannels; ++c)
        {
            const float y = renderChannel (c, input[(size_t) c], readIndex, g);
            outputPeak = std::max (outputPeak, std::abs (y));
            channels[c][n] = y;
        }
        writeIndex = writeIndex + 1 == lineLength ? 0 : writeIndex + 1;
    }

    // Reports the deepest gain of the block, 0.5 reading as about 6 dB. Boosts read as 0 because
    // the search starts at 1, and the lower bound limits the reading to 100 dB.
    gainReductionDb = numSamples > 0 ? (float) (-20.0 * std::log10 (std::max ((double) smallestGain, 1.0e-5))) : 0.0f;
    settleDecayedState();
    return true;
}

// Runs once per block, after the last sample, because atRest() compares with exact zeros.
void Engine::settleDecayedState() noexcept
{
    for (auto& d : detectors)
        for (auto* f : { &d.highPassFirst, &d.highPassSecond, &d.lowPass })
            settleFilter (*f);
    for (auto& f : splitLowPass)
        settleFilter (f);
    dsp::settle (sibilance, dsp::restSignalLevel);

    // A window of nothing but silence is the same wherever its running sums were last made exact; starting
    // it over keeps that moment the same whether silent blocks ran or were skipped.
    if (bandSum == 0.0 && fullSum == 0.0 && bandAccumulator == 0.0 && fullAccumulator == 0.0 && windowIndex != 0
        && std::all_of (bandWindow.begin(), bandWindow.end(), [] (double e) { return e == 0.0; })
        && std::all_of (fullWindow.begin(), fullWindow.end(), [] (double e) { return e == 0.0; }))
        windowIndex = 0;
}

bool Engine::atRest() const noexcept
{
    // The split low-pass keeps its state outside SPLIT either way. The delay lines need no check: the rack
    // skips only after the input has been silent for longer than they are long.
    for (const auto& d : detectors)
        if (! filterAtRest (d.highPassFirst) || ! filterAtRest (d.highPassSecond) || ! filterAtRest (d.lowPass))
            return false;
    if (splitMode)
        for (int c = 0; c < numChannels; ++c)
            if (! filterAtRest (splitLowPass[(size_t) c]))
                return false;
    return sibilance == 0.0 && ! sibilant && windowIndex == 0 && bandSum == 0.0 && fullSum == 0.0;
}
} // namespace vantor::deesser
