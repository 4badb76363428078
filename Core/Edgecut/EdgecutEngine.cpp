/*
 * Clips audio in place against a ceiling, at an oversampled rate. process cuts the buffer into
 * sub-blocks; each one is cleaned, copied into the dry delay line, upsampled, clipped, downsampled
 * and faded against the delayed dry signal. prepare sizes the buffers and ramps and must succeed
 * first; applySettings only moves the ramps that the audio loops then read. The four control ramps
 * advance once per oversampled frame, the bypass ramp once per host-rate frame, and all state
 * carries over from one sub-block to the next.
 */
#include "Core/Edgecut/EdgecutEngine.h"

#include <algorithm>
#include <cmath>

namespace vantor::clip
{
namespace
{
// The header's per-channel arrays (history, dryLine, alignedDry) hold two entries, so this can't
// grow without them.
constexpr int channelLimit = 2;

double gainOfDb (double db) noexcept { return db <= -100.0 ? 0.0 : std::pow (10.0, db / 20.0); }
} // namespace

inline double Engine::GainOfDb::of (float newDb) noexcept
{
    // The initial db is NaN, which is unequal to everything, so the first call works the gain out.
    if (newDb != db)
        gain = gainOfDb (db = newDb);
    return gain;
}

namespace
{

double positivePart (double x) noexcept { return x > 0.0 ? x : 0.0; }

/** The piece of the slope kernel's fifth-order antiderivative around a corner at a (ceiling units). */
double cornerPiece (double a, double slope) noexcept
{
    const double c = std::abs (a) / slope;
    // The kernel reaches 1.5 slopes either side of the corner and changes piece at 0.5, so farther
    // out both terms are zero.
    const double outer = positivePart (1.5 - c), inner = positivePart (0.5 - c);
    const double p = (outer * outer * outer * outer * outer - 3.0 * inner * inner * inner * inner * inner) * slope * slope / 60.0;
    // Past the corner the value follows by symmetry: with p at zero it is a squared plus the
    // kernel's spread, slope squared / 4.
    return a <= 0.0 ? p : slope * slope / 4.0 + a * a - p;
}

/** The hard corner's ramp max(z, 0) smoothed over the slope kernel. */
double smoothedRamp (double z, double slope) noexcept
{
    const double c = std::abs (z) / slope;
    const double outer = positivePart (1.5 - c), inner = positivePart (0.5 - c);
    // On the corner itself (z = 0) the smoothing adds 0.203 slope: (1.5^4 - 3 * 0.5^4) / 24.
    return positivePart (z) + slope * (outer * outer * outer * outer - 3.0 * inner * inner * inner * inner) / 24.0;
}
} // namespace

double staticKnee (double value, double ceilingGain, double shape) noexcept
{
    const double knee = 1.0 - 0.8 * shape;
    const double width = 2.0 * (1.0 - knee);
    double e = std::abs (value) / ceilingGain;
    // With shape 0.5 the knee runs from 0.6 to 1.4 of the ceiling, and a level of 1.0 gives 1 -
    // 0.16 / 1.6 = 0.9. At shape 0 the width is 0, and the first test avoids dividing by it.
    if (e > knee)
        e = (width < 1.0e-6 || e >= knee + width) ? 1.0 : e - (e - knee) * (e - knee) / (2.0 * width);
    return std::copysign (e * ceilingGain, value);
}

double smoothedClip (double magnitude, double slope, double spread) noexcept
{
    // u is the distance past the near corner, w past the opposite rail's; the latter counts only
    // when the slope is steep enough for the kernel to reach across.
    const double u = magnitude - 1.0, w = -magnitude - 1.0;
    double x;
    // A hard corner takes the ramp directly, since the knee's form divides by spread.
    if (spread < 1.0e-6)
        x = magnitude - smoothedRamp (u, slope) + smoothedRamp (w, slope);
    else
        x = magnitude
            - (cornerPiece (spread + u, slope) - cornerPiece (u - spread, slope)
               - (cornerPiece (spread + w, slope) - cornerPiece (w - spread, slope)))
                  / (4.0 * spread);
    return std::clamp (x, 0.0, 1.0);
}

// The parameter table is the one source of the ranges; being static, the check can run before
// prepare.
bool Engine::settingsInRange (const Settings& s) noexcept { return edgecut::settingsInLayoutRange (s); }

bool Engine::prepare (double sampleRate, int maxBlockSize, int numChannels, int oversamplingFactor)
{
    // Every argument is checked before a member changes, so a refused call leaves an earlier
    // preparation working.
    if (! std::isfinite (sampleRate) || sampleRate < 44100.0 || sampleRate > 192000.0 || maxBlockSize < 1
        || maxBlockSize > 65536 || numChannels < 1 || numChannels > channelLimit
        || (oversamplingFactor != 1 && oversamplingFactor != 2 && oversamplingFactor != 4 && oversamplingFactor != 8))
        return false;

    rate = sampleRate;
    maxBlock = maxBlockSize;
    numChannelsPrepared = numChannels;
    factor = oversamplingFactor;

    // JUCE takes the number of doublings, not the factor: 4x is two stages. The last constructor
    // argument asks for a whole-sample latency, which the dry line can match exactly.
    const auto stages = (size_t) (oversamplingFactor == 1 ? 0 : oversamplingFactor == 2 ? 1 : oversamplingFactor == 4 ? 2 : 3);
    oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) numChannels, stages, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
    oversampler->initProcessing ((size_t) maxBlockSize);

    latency = (int) std::lround (oversampler->getLatencyInSamples());

    for (int ch = 0; ch < channelLimit; ++ch)
    {
        // One slot more than the latency lets a sample be written and the one from latency samples
        // ago read in the same step.
        dryLine[ch].assign ((size_t) latency + 1, 0.0f);
        alignedDry[ch].assign ((size_t) maxBlockSize, 0.0f);
    }

    // These ramps step at the oversampled rate: 5 ms at 48 kHz and 4x is 960 steps, against 240
    // for the bypass ramp.
    const int controlSteps = (int) std::floor (factor * rate * 0.005);
    for (auto* ramp : { &driveDbRamp, &ceilingDbRamp, &shapeRamp, &outputDbRamp })
        ramp->reset (controlSteps);
    bypassRamp.reset ((int) std::floor (rate * 0.005));
    oversampler->reset();
    for (auto& channel : history)
        channel[0] = channel[1] = 0.0;
    dryWriteIndex = 0;
    lastInputPeak = lastOutputPeak = 0.0f;
    prepared = true;

    // The ramps start at rest on the settings already held, so preparing again needs no new
    // applySettings to be consistent.
    driveDbRamp.setCurrentAndTargetValue (current.driveDb);
    ceilingDbRamp.setCurrentAndTargetValue (current.ceilingDb);
    shapeRamp.setCurrentAndTargetValue (current.shape);
    outputDbRamp.setCurrentAndTargetValue (current.outputDb);
    bypassRamp.setCurrentAndTargetValue (current.bypass ? 1.0f : 0.0f);
    return true;
}

bool Engine::applySettings (const Settings& settings, bool snap) noexcept
{
    if (! settingsInRange (settings))
        return false;
    current = settings;
    const float bypassTarget = settings.bypass ? 1.0f : 0.0f;
    if (snap)
    {
        driveDbRamp.setCurrentAndTargetValue (settings.driveDb);
        ceilingDbRamp.setCurrentAndTargetValue (settings.ceilingDb);
        shapeRamp.setCurrentAndTargetValue (settings.shape);
        outputDbRamp.setCurrentAndTargetValue (settings.outputDb);
        bypassRamp.setCurrentAndTargetValue (bypassTarget);
    }
    else
    {
        // JUCE ignores a target equal to the present one, so repeating the same settings on every
        // chunk doesn't restart a running glide.
        driveDbRamp.setTargetValue (settings.driveDb);
        ceilingDbRamp.setTargetValue (settings.ceilingDb);
        shapeRamp.setTargetValue (settings.shape);
        outputDbRamp.setTargetValue (settings.outputDb);
        bypassRamp.setTargetValue (bypassTarget);
    }
    return true;
}

bool Engine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! prepared || channels == nullptr || numChannels != numChannelsPrepared || numSamples < 0)
        return false;
    for (int ch = 0; ch < numChannels; ++ch)
        if (channels[ch] == nullptr)
            return false;

    juce::ScopedNoDenormals noDenormals;
    // Cleared here and not per sub-block, so the peaks cover the whole call.
    lastInputPeak = lastOutputPeak = 0.0f;
    float* offsetChannels[channelLimit] {};
    // With maxBlock 512, a call of 1200 samples runs as 512, 512 and 176, so the prepared buffers
    // are never overrun.
    for (int start = 0; start < numSamples; start += maxBlock)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            offsetChannels[ch] = channels[ch] + start;
        processSubBlock (offsetChannels, std::min (maxBlock, numSamples - start));
    }
    return true;
}

void Engine::processSubBlock (float* const* channels, int numSamples) noexcept
{
    const int lineLength = latency + 1;
    for (int i = 0; i < numSamples; ++i)
    {
        // The slot after the write position is the oldest. With latency 3 the line has 4 slots,
        // and writing slot 0 reads slot 1, filled 3 samples ago; with latency 0 both are slot 0,
        // so the write must come first.
        const int readIndex = dryWriteIndex + 1 == lineLength ? 0 : dryWriteIndex + 1;
        for (int ch = 0; ch < numChannelsPrepared; ++ch)
        {
            float x = channels[ch][i];
            // A NaN or infinity would otherwise stay in the filters and the clip history beyond
            // its own sample.
            if (! std::isfinite (x))
                x = 0.0f;
            x = std::clamp (x, -1.0e6f, 1.0e6f);
            channels[ch][i] = x;
            lastInputPeak = std::max (lastInputPeak, std::abs (x));
            dryLine[ch][(size_t) dryWriteIndex] = x;
            alignedDry[ch][(size_t) i] = dryLine[ch][(size_t) readIndex];
        }
        dryWriteIndex = readIndex;
    }

    juce::dsp::AudioBlock<float> block (channels, (size_t) numChannelsPrepared, (size_t) numSamples);
    auto oversampled = oversampler->processSamplesUp (block);
    clipOversampled (oversampled);
    oversampler->processSamplesDown (block);

    for (int i = 0; i < numSamples; ++i)
    {
        // The clip has run whatever the bypass state, so its filters and history are current when
        // the fade turns back to wet.
        const float b = bypassRamp.getNextValue();
        for (int ch = 0; ch < numChannelsPrepared; ++ch)
        {
            const float dry = alignedDry[ch][(size_t) i];
            const float wet = channels[ch][i];
            // At full bypass the dry sample is taken as it is, since the blend could round it.
            float out = b >= 1.0f ? dry : wet + b * (dry - wet);
            if (! std::isfinite (out))
                out = 0.0f;
            channels[ch][i] = out;
            lastOutputPeak = std::max (lastOutputPeak, std::abs (out));
        }
    }
}

void Engine::clipOversampled (juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto length = block.getNumSamples();
    float* data[channelLimit] {};
    for (int ch = 0; ch < numChannelsPrepared; ++ch)
        data[ch] = block.getChannelPointer ((size_t) ch);

    // The gains follow the ramps; pow is only needed while one moves (from one block to the next too).
    float driveDb = driveDbRamp.getCurrentValue(), ceilingDb = ceilingDbRamp.getCurrentValue(),
          outputDb = outputDbRamp.getCurrentValue();
    double drive = driveGain.of (driveDb), ceiling = ceilingGain.of (ceilingDb), output = outputGain.of (outputDb);

    for (size_t n = 0; n < length; ++n)
    {
        // Stepped once per frame, outside the channel loop, so both channels get the same gains.
        const float nextDriveDb = driveDbRamp.getNextValue(), nextCeilingDb = ceilingDbRamp.getNextValue(),
                    nextOutputDb = outputDbRamp.getNextValue();
        const double shape = shapeRamp.getNextValue();
        if (nextDriveDb != driveDb)
            drive = gainOfDb (driveDb = nextDriveDb);
        if (nextCeilingDb != ceilingDb)
            ceiling = gainOfDb (ceilingDb = nextCeilingDb);
        if (nextOutputDb != outputDb)
            output = gainOfDb (outputDb = nextOutputDb);
        const double spread = 0.8 * shape;

        for (int ch = 0; ch < numChannelsPrepared; ++ch)
        {
            const double x = data[ch][n];
            auto& past = history[ch];
            double y = drive * x;
            if (factor < 4)
                y = staticKnee (y, ceiling, shape);
            else
            {
                const double magnitude = std::abs (y) / ceiling;
                // A three-point backward difference gives the local slope: 0.1, 0.2, 0.3 yields
                // (0.9 - 0.8 + 0.1) / 2 = 0.1. History holds the input before drive, so a moving
                // drive doesn't count as slope.
                const double slope = std::abs (drive * (3.0 * x - 4.0 * past[0] + past[1]) / 2.0) / ceiling;
                // If the kernel's whole reach lies below the knee, the sample passes unchanged: at
                // shape 0.5, magnitude 0.5 and slope 0.05 give 0.575, under 0.6. The next branch
                // is the same test above the knee, and a near-zero slope goes to staticKnee
                // because the smoothed form divides by it.
                if (magnitude + 1.5 * slope <= 1.0 - spread)
                {
                }
                else if (magnitude - 1.5 * slope >= 1.0 + spread)
                    y = std::copysign (ceiling, y);
                else if (slope < 1.0e-7)
                    y = staticKnee (y, ceiling, shape);
                else
                    y = std::copysign (smoothedClip (magnitude, slope, spread) * ceiling, y);
            }
            past[1] = past[0];
            past[0] = x;
            // The output gain comes after the clip, so the result can exceed the ceiling.
            data[ch][n] = (float) y * (float) output;
        }
    }
    // Kept for the next sub-block, whose first lookup then finds the same dB values and skips pow.
    driveGain = { driveDb, drive };
    ceilingGain = { ceilingDb, ceiling };
    outputGain = { outputDb, output };
}
} // namespace vantor::clip
