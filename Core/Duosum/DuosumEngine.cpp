/*
 * Processes one or two channels in place, sample by sample. Quantised controls set gain targets
 * and ramps; each input sample is stored dry, scaled, run through the tape and texture models at
 * the chosen stage rate, widened in mid/side when stereo, then mixed with the delayed dry signal.
 * Each oversampling stage has its own records, filters and model states, built by prepare, which
 * allocates and must finish before process runs at a new rate. After the samples, endBlock updates
 * the meters and counts silence, which atRest reads.
 */
#include "Core/Duosum/DuosumEngine.h"

#include "Shared/Rest.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace vantor::twobus
{
namespace
{
constexpr double limit = 1.0e6;
constexpr double pi = 3.14159265358979323846;

// The finite test comes first because std::clamp would hand a NaN straight back. An infinity also
// becomes 0, not the limit, so a broken sample turns into silence, not a full-scale burst.
double finiteClamped (double v) noexcept { return std::isfinite (v) ? std::clamp (v, -limit, limit) : 0.0; }

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

// Exact comparison is enough, as the rate passed in is one of the literals referenceRateFor
// returns. A rate the table doesn't list falls back to index 0.
int referenceIndexOf (double referenceRate) noexcept
{
    for (int i = 0; i < data::referenceRateCount; ++i)
        if (data::referenceRates[i] == referenceRate)
            return i;
    return 0;
}
} // namespace

// The stage vector gets its size here and is not resized afterwards, which keeps the record
// pointers inside each setup valid. Preparing at once means those pointers are never null when
// process runs.
Engine::Engine() : stages ((size_t) stageCount)
{
    prepare (48000.0);
}

// Picks the nearest of the three rates, and a tie goes to the lower one: 72000 lies 24000 from
// both 48000 and 96000 and gives 48000. Anything higher, such as 192000, gives 96000.
double Engine::referenceRateFor (double t) noexcept
{
    const double to44 = std::abs (t - 44100.0), to48 = std::abs (t - 48000.0), to96 = std::abs (t - 96000.0);
    if (to96 < to48 && to96 < to44)
        return 96000.0;
    return to48 < to44 ? 48000.0 : 44100.0;
}

int Engine::configurationFor (float textureValue, float modeValue) noexcept
{
    const int position = std::clamp ((int) std::round (10.0f * textureValue), 0, 10);
    if (modeValue < 0.25f)
        return 1 + position; // "B"
    if (modeValue >= 0.75f)
        return 12 + position; // "A"
    return 0;
}

// Reads the member rate, so prepare has to set that first. The setups point at records inside the
// same Stage; a copied Stage would still point at the source's records.
void Engine::prepareStage (Stage& stage, int factor)
{
    stage.factor = factor;
    stage.rate = rate * factor;
    const double t = stage.rate;
    const double reference = referenceRateFor (t);
    const int referenceIndex = referenceIndexOf (reference);

    // Which reference rate's weights: the stage's own, except above the fitted range, where a base rate
    // that is itself a reference rate keeps that rate's weights.
    const bool insideFittedRange = t >= 44100.0 && t <= 96000.0;
    const bool atBaseRate = factor == 1;
    int baseReference = -1;
    if (t > 96000.0)
        for (int i = 0; i < data::referenceRateCount; ++i)
            if (std::abs (rate - data::referenceRates[i]) <= 0.01)
                baseReference = i;
    // A 48000 base at factor 4 runs at 192000: its records start from the 96000 reference, yet its
    // weights are those of 48000 if the table lists that rate. At factor 2 the stage rate is
    // exactly 96000, not above it, so records and weights share one reference.
    const int weightsIndex = baseReference >= 0 ? baseReference : referenceIndex;

    for (int d = 0; d < data::configurationCount; ++d)
    {
        const int row = referenceIndex * data::configurationCount + d;
        auto& records = stage.records[(size_t) d];
        records[0] = moveToRate (data::inputRecords[row], reference, t);
        records[1] = moveToRate (data::termRecords[row][0], reference, t);
        records[2] = moveToRate (data::termRecords[row][1], reference, t);
        if (d == 1 && std::abs (t - 48000.0) <= 0.01)
            records[0].directGain -= 3.0e-8; // a fixed offset the measured module carries at this rate

        auto& setup = stage.setups[(size_t) d];
        for (int r = 0; r < 3; ++r)
            setup.records[r] = &records[(size_t) r];
        setup.weights = &data::modelWeights[weightsIndex * data::configurationCount + d];
        setup.curve = d == 0 ? &data::tapeCurve : &data::textureCurve;
        // One-pole coefficients depend on the stage rate, so each stage has its own set. A 1 kHz
        // smoother at 48000 gets exp (-0.1309), about 0.877.
        for (int i = 0; i < data::smootherCount; ++i)
            setup.smoother[i] = std::exp (-2.0 * pi * data::smootherFrequencies[i] / t);
        // The ring's weights hold for the fitted rates only; above them the ring would span too short a time.
        setup.ringMemory = setup.weights->ringMemory && insideFittedRange;
        // The settle blend is stated per base-rate sample; at higher stage rates it acts in smaller steps.
        const double settle = setup.weights->settle;
        // Taking the root keeps the total effect over one base-rate sample. With a settle of 0.19
        // at factor 2, each step uses 1 - sqrt (0.81) = 0.1, and two steps leave 0.9 * 0.9 = 0.81,
        // as one base-rate step would.
        setup.settle = atBaseRate ? settle : 1.0 - std::pow (1.0 - settle, 1.0 / factor);
    }

    if (factor >= 2)
    {
        // A Hann-windowed sinc with its cutoff at half the base rate, centred on tap 32 * factor.
        // That centre delays by 32 base-rate samples, once going up and once coming down, which
        // makes up the 64 of oversamplingLatency. Changing the length means changing that constant
        // too.
        const int length = 64 * factor + 1;
        std::vector<double> h ((size_t) length);
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double window = 0.5 - 0.5 * std::cos (2.0 * pi * i / (64.0 * factor));
            const double x = (double) (i - 32 * factor) / factor;
            const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
            h[(size_t) i] = window * sinc / factor;
            sum += h[(size_t) i];
        }
        // Dividing by the sum makes the gain at DC exactly 1 up to rounding, whatever the window
        // took away.
        for (auto& tap : h)
            tap /= sum;
        stage.tapsPerPhase = (length + factor - 1) / factor;
        stage.phaseTaps.assign ((size_t) (factor * stage.tapsPerPhase), 0.0);
        // Phase j takes taps j, j + factor, j + 2 * factor and so on, stored backwards. At factor
        // 2 the 129 taps split into 65 for phase 0 and 64 for phase 1, whose spare slot stays 0.
        // The multiplication by factor makes up for splitting the unity sum across the phases.
        for (int j = 0; j < factor; ++j)
            for (int k = 0; k < stage.tapsPerPhase; ++k)
                if (j + k * factor < length)
                    stage.phaseTaps[(size_t) (j * stage.tapsPerPhase + stage.tapsPerPhase - 1 - k)] = factor * h[(size_t) (j + k * factor)];
        stage.decimationTaps.assign (h.rbegin(), h.rend());
        for (auto& channel : stage.channels)
        {
            channel.inputHistory.assign ((size_t) (2 * stage.tapsPerPhase), 0.0);
            channel.outputHistory.assign ((size_t) (2 * (length + factor - 1)), 0.0);
        }
    }
}

// Sets every buffer size before clearStates fills them. Calling it again restarts the engine from
// default controls at the new rate.
void Engine::prepare (double sampleRate)
{
    rate = sampleRate;
    // The gain smoothers start from unity and glide to their targets even in the first block,
    // unlike the ramps, which snap there.
    inGainState = outGainState = inGainTarget = outGainTarget = 1.0;
    // Has to hold the longest delay widen can ask for, 0.03 s at a delay control of 1, plus some
    // room. At 48000 that is 1440 samples in a ring of about 1616.
    midDelayRing.assign ((size_t) (int) (0.031 * rate) + 128, 0.0);
    for (int s = 0; s < stageCount; ++s)
        prepareStage (stages[(size_t) s], stageFactor (s));

    const auto defaults = defaultControls();
    for (int i = 0; i < controlCount; ++i)
    {
        ramps[(size_t) i].setLength ((int) std::floor (0.012 * rate));
        ramps[(size_t) i].reset (defaults[(size_t) i]);
    }
    clearStates();
    meterInput = meterProcessed = blockInput = blockProcessed = 0.0f;
    stageIndex = 0;
    latency = 0;
    configuration = 0;
    fadeRemaining = 0;
    fadeLength = 1;
    firstCall = true;
}

void Engine::clearStates() noexcept
{
    for (auto& stage : stages)
        for (auto& channel : stage.channels)
        {
            channel.tape.load (0);
            channel.texture.load (0);
            channel.previousTexture.load (0);
            std::fill (channel.inputHistory.begin(), channel.inputHistory.end(), 0.0);
            std::fill (channel.outputHistory.begin(), channel.outputHistory.end(), 0.0);
            channel.inputAt = channel.outputAt = 0;
        }
    for (auto& ring : dryRing)
        ring.fill (0.0f);
    midRing.fill (0.0);
    std::fill (midDelayRing.begin(), midDelayRing.end(), 0.0);
    delayedMid.fill (0.0);
    delayedSide.fill (0.0);
    dryAt = midAt = midDelayAt = sideAt = 0;
    // The rings are zero now, but the silence count starts over, so atRest stays false until
    // enough silent blocks have passed.
    quietSamples = 0;
}

void Engine::interpolate (Stage& stage, int channel, double x, double* out) noexcept
{
    auto& c = stage.channels[(size_t) channel];
    const int taps = stage.tapsPerPhase;
    c.inputAt = (c.inputAt + 1) % taps;
    // Each sample is written twice, one ring length apart, so the latest taps always lie in one
    // unbroken stretch and the inner loop needs no wrap.
    c.inputHistory[(size_t) c.inputAt] = c.inputHistory[(size_t) (c.inputAt + taps)] = x;
    const double* history = c.inputHistory.data() + c.inputAt + 1; // oldest first, newest last
    for (int j = 0; j < stage.factor; ++j)
    {
        const double* phase = stage.phaseTaps.data() + j * taps;
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
            sum += phase[k] * history[k];
        out[j] = sum;
    }
}

double Engine::decimate (Stage& stage, int channel, const double* in) noexcept
{
    auto& c = stage.channels[(size_t) channel];
    const int length = (int) stage.decimationTaps.size();
    // The ring holds factor - 1 samples more than the filter needs. At factor 4 that is 257 + 3 =
    // 260: the sum covers the oldest 257 and leaves out the newest three, so it ends on the
    // block's first sample.
    const int size = length + stage.factor - 1;
    for (int j = 0; j < stage.factor; ++j)
    {
        c.outputAt = (c.outputAt + 1) % size;
        c.outputHistory[(size_t) c.outputAt] = c.outputHistory[(size_t) (c.outputAt + size)] = in[j];
    }
    // The output lines up with the block's first (phase 0) sample, so the stage delays by a whole
    // number of base-rate samples.
    const double* history = c.outputHistory.data() + c.outputAt + 1; // oldest first
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
        sum += stage.decimationTaps[(size_t) i] * history[i];
    return sum;
}

double Engine::modelSample (Stage& stage, int channel, double x, double tapeAmount) noexcept
{
    auto& c = stage.channels[(size_t) channel];
    // The tape model runs even when its amount is 0, so its state follows the signal and switching
    // it in doesn't start from a stale one.
    const double tape = c.tape.process (x, stage.setups[0]);
    const double mixed = x + (tape - x) * tapeAmount;
    double y = configuration != 0 ? c.texture.process (mixed, stage.setups[(size_t) configuration]) : mixed;
    if (fadeRemaining > 0)
    {
        const int old = c.previousTexture.configuration();
        const double before = old != 0 ? c.previousTexture.process (mixed, stage.setups[(size_t) old]) : mixed;
        // The old model's share falls from 1 to 0 as fadeRemaining counts down. Both models get
        // the same input, and the old one keeps running on its own state with its own setup.
        y += (before - y) * fadeRemaining / fadeLength;
    }
    return finiteClamped (y);
}

ControlBlock Engine::followControls (const ControlBlock& raw) noexcept
{
    ControlBlock controls;
    for (int i = 0; i < controlCount; ++i)
        controls[(size_t) i] = quantise (i, raw[(size_t) i]);

    for (int i = 0; i < controlCount; ++i)
    {
        auto& ramp = ramps[(size_t) i];
        const float target = controls[(size_t) i];
        // A control that holds its value must not be retargeted every block, or its glide would
        // keep starting over.
        if (std::abs (target - ramp.target) > 1.0e-7f)
            ramp.retarget (target);
        if (firstCall)
            ramp.snap();
    }
    return controls;
}

// Must run after followControls, because it clears the firstCall flag that makes the ramps snap.
// The new configuration is loaded into every stage, so a later change of oversampling finds the
// right one there.
void Engine::chooseTexture (int wanted, int factor) noexcept
{
    if (firstCall)
    {
        for (auto& s : stages)
            for (auto& c : s.channels)
                c.texture.load (wanted);
        configuration = wanted;
    }
    else if (wanted != configuration)
    {
        for (auto& s : stages)
            for (auto& c : s.channels)
            {
                c.previousTexture = c.texture;
                c.texture.load (wanted);
            }
        configuration = wanted;
        // Counted in stage samples, since modelFrame steps the fade once per stage sample. At
        // 48000 and factor 4 it is 576 * 4 = 2304, still 12 ms.
        fadeLength = std::max (1, (int) (0.012 * rate) * factor);
        fadeRemaining = fadeLength;
    }
    firstCall = false;
}

inline void Engine::modelFrame (Stage& stage, int numChannels, const double (&x)[2], double (&y)[2], double tapeAmount) noexcept
{
    if (stage.factor == 1)
    {
        for (int c = 0; c < numChannels; ++c)
            y[c] = modelSample (stage, c, x[c], tapeAmount);
        if (fadeRemaining > 0)
            --fadeRemaining;
        return;
    }
    // Sized for the largest factor, 16; a further stage would need a bigger buffer.
    double oversampled[2][16];
    for (int c = 0; c < numChannels; ++c)
        interpolate (stage, c, x[c], oversampled[c]);
    for (int j = 0; j < stage.factor; ++j)
    {
        for (int c = 0; c < numChannels; ++c)
            oversampled[c][j] = modelSample (stage, c, oversampled[c][j], tapeAmount);
        // Steps after both channels have used the value, so left and right stay at the same point
        // of the fade.
        if (fadeRemaining > 0)
            --fadeRemaining;
    }
    for (int c = 0; c < numChannels; ++c)
        y[c] = finiteClamped (decimate (stage, c, oversampled[c]));
}

inline void Engine::widen (double (&y)[2], const Widening& w) noexcept
{
    const int midDelaySize = (int) midDelayRing.size();
    const double mid = (y[0] + y[1]) * 0.5, side = (y[0] - y[1]) * 0.5;
    midAt = (midAt + 1) % midRingSize;
    midRing[(size_t) midAt] = midRing[(size_t) (midAt + midRingSize)] = mid;
    const double* recent = midRing.data() + midAt + 1; // oldest first: the newest is at midRingSize - 1
    double filtered = 0.0;
    // Tap k meets the mid from k samples ago, with the newest at index midRingSize - 1.
    for (int k = 0; k < midRingSize; ++k)
        filtered += data::threeDTaps[k] * recent[midRingSize - 1 - k];
    midDelayAt = (midDelayAt + 1) % midDelaySize;
    midDelayRing[(size_t) midDelayAt] = finiteClamped (filtered);
    // The delay moves in steps of four samples. At 44100 with a delay amount of 0.5, 165.375 is
    // floored to 165 and gives 660 samples. The minimum keeps the read inside the ring.
    const int delaySamples = std::min (4 * (int) std::floor (0.25 * 0.03 * rate * w.delayNow), midDelaySize - 1);
    const double delayed3d = midDelayRing[(size_t) ((midDelayAt - delaySamples + midDelaySize) % midDelaySize)];

    sideAt = (sideAt + 1) % sideRingSize;
    delayedMid[(size_t) sideAt] = mid;
    delayedSide[(size_t) sideAt] = side;
    const int readAt = (sideAt - midSideDelay + sideRingSize) % sideRingSize;
    const double m = delayedMid[(size_t) readAt];
    double s = delayedSide[(size_t) readAt];
    // With width on, an amount of 1/6 leaves the side as it was, 0 removes it and 1 makes it six
    // times as large. With width off the side passes unscaled.
    if (w.widthOn)
        s *= 6.0 * w.widthNow;
    if (w.threeDOn)
        s -= delayed3d * 1.6 * w.threeDNow;
    y[0] = m + s;
    y[1] = m - s;
}

void Engine::endBlock (Stage& stage, int numChannels, int numSamples, double inputPeak, double processedPeak) noexcept
{
    blockInput = (float) inputPeak;
    blockProcessed = (float) processedPeak;
    // The decay is per block, not per second: a peak of 1 followed by silence reads 0.9, then
    // 0.81, whatever the block length.
    meterInput = std::max (0.9f * meterInput, blockInput);
    meterProcessed = std::max (0.9f * meterProcessed, blockProcessed);

    // Coming to rest: the models' decayed state and the meters' decay go to exactly 0 (the meters would
    // otherwise hang on the smallest subnormal where flushing is off), and the rings count how long only
    // zeros have gone in (a peak of 0 means every input and processed sample of the block was 0).
    dsp::settle (meterInput, dsp::restSignalLevel);
    dsp::settle (meterProcessed, dsp::restSignalLevel);
    // Only blocks of silent input settle: under sound no state decays that far, and loud blocks keep
    // their cost and their exact output.
    if (inputPeak == 0.0)
        for (int c = 0; c < numChannels; ++c)
        {
            auto& channel = stage.channels[(size_t) c];
            channel.tape.settle (stage.setups[0]);
            channel.texture.settle (stage.setups[(size_t) channel.texture.configuration()]);
            if (fadeRemaining > 0)
                channel.previousTexture.settle (stage.setups[(size_t) channel.previousTexture.configuration()]);
        }
    // The sum is made in 64 bits and capped at 2^30, so a long silence can't overflow the count.
    if (inputPeak == 0.0 && processedPeak == 0.0)
        quietSamples = (int) std::min<std::int64_t> ((std::int64_t) quietSamples + numSamples, 1 << 30);
    else
        quietSamples = 0;
}

// The channel count is forced into 1 to 2, so channels[0] has to be valid even when the caller
// passes 0.
void Engine::process (float* const* channels, int numChannels, int numSamples, const ControlBlock& raw) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    numChannels = std::clamp (numChannels, 1, 2);
    const bool stereo = numChannels == 2;

    const auto controls = followControls (raw);
    stageIndex = std::clamp ((int) std::round (4.0f * controls[oversamplingRatio]), 0, stageCount - 1);
    // Stereo at 4x gives 64 + 33 = 97 samples; mono skips widen and so its 33. The dry ring must
    // stay longer than the largest sum.
    latency = (stageIndex >= 1 ? oversamplingLatency : 0) + (stereo ? midSideDelay : 0);
    auto& stage = stages[(size_t) stageIndex];
    chooseTexture (configurationFor (controls[texture], controls[mode]), stage.factor);

    // Drive raises the input and lowers the output by the same amount. A drive of 0.75 is +6 dB:
    // with both gains at 0.5 (0 dB), the input is scaled by about 1.995 and the output by about
    // 0.501.
    const double driveDb = 24.0 * controls[driveGain] - 12.0;
    const double inTarget = dbToGain (48.0 * controls[inGain] - 24.0 + driveDb);
    const double outTarget = dbToGain (48.0 * controls[outGain] - 24.0 - driveDb);
    inGainTarget = inTarget;
    outGainTarget = outTarget;
    tapeOn = controls[tapeEnable] >= 0.5f;
    Widening widening;
    widening.widthOn = controls[widthEnable] >= 0.5f;
    widening.threeDOn = controls[threeDEnable] >= 0.5f;

    double inputPeak = 0.0, processedPeak = 0.0;
    for (int n = 0; n < numSamples; ++n)
    {
        inGainState = (inGainState - inTarget) * gainSmoothing + inTarget;
        outGainState = (outGainState - outTarget) * gainSmoothing + outTarget;
        const double bypass = ramps[masterBypass].advance();
        const double tapeAmount = ramps[tapeEnable].advance() * ramps[blend].advance();
        widening.widthNow = ramps[width].advance();
        widening.threeDNow = ramps[threeD].advance();
        widening.delayNow = ramps[delay].advance();

        double x[2] {};
        dryAt = (dryAt + 1) % dryRingSize;
        for (int c = 0; c < numChannels; ++c)
        {
            const double in = finiteClamped (channels[c][n]);
            // Stored before the input gain and before the output overwrites this sample, so full
            // bypass returns the incoming signal, only delayed.
            dryRing[(size_t) c][(size_t) dryAt] = (float) in;
            x[c] = in * inGainState;
            inputPeak = std::max (inputPeak, std::abs (x[c]));
        }

        double y[2] {};
        modelFrame (stage, numChannels, x, y, tapeAmount);
        for (int c = 0; c < numChannels; ++c)
            processedPeak = std::max (processedPeak, std::abs (y[c]));
        if (stereo)
            widen (y, widening);

        const int dryRead = (dryAt - latency + dryRingSize) % dryRingSize;
        for (int c = 0; c < numChannels; ++c)
        {
            const double dry = dryRing[(size_t) c][(size_t) dryRead];
            channels[c][n] = (float) finiteClamped (dry * bypass + y[c] * outGainState * (1.0 - bypass));
        }
    }
    endBlock (stage, numChannels, numSamples, inputPeak, processedPeak);
}

bool Engine::atRest() const noexcept
{
    if (stageIndex != 0 || fadeRemaining > 0 || meterInput != 0.0f || meterProcessed != 0.0f)
        return false;
    // The mid filter feeds the mid delay, so a sample can linger for both lengths together. The
    // other rings run alongside, so only the longest path counts.
    const int longestRing = std::max ({ dryRingSize, midRingSize + (int) midDelayRing.size(), sideRingSize });
    if (quietSamples < longestRing)
        return false;
    for (const auto& ramp : ramps)
        if (ramp.remaining > 0)
            return false;
    // A gain state settles on a fixed point of its smoother, which may sit an ulp beside the target.
    auto still = [] (double state, double target) { return (state - target) * gainSmoothing + target == state; };
    if (! still (inGainState, inGainTarget) || ! still (outGainState, outGainTarget))
        return false;
    for (const auto& channel : stages[0].channels)
        if (! channel.tape.atRest() || ! channel.texture.atRest())
            return false;
    return true;
}
} // namespace vantor::twobus
