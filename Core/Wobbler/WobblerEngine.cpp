/*
 * Writes the padded mono sum into a ring buffer and reads it back at a delay swept by a sine, then
 * mixes dry and wet for each side. updateCoefficients only sets ramp targets; process advances the
 * ramps sample by sample. prepare has to succeed first, since it sizes the ring and sets the ramp
 * lengths. During silence, atRest tells when process can be left out and advanceModulation keeps
 * the LFO moving meanwhile. The padded peak reaches the display query through relaxed atomics.
 */
#include "Core/Wobbler/WobblerEngine.h"

#include "Shared/FastExpLog.h"

#include "Shared/CatmullRom.h"
#include "Shared/DisplayReply.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::wobbler
{
namespace
{
// At full vibrato depth the sweep covers 5 ms plus or minus 3 ms, so 2 to 8 ms, which has to stay
// inside the 12 ms ring that prepare allocates.
constexpr double centreDelaySeconds = 0.005;
constexpr double chorusDepthSeconds = 0.0016;
constexpr double vibratoDepthSeconds = 0.003; // also full scale of the display trace
constexpr float padGain = 0.31622776601683794f; // -10 dB
} // namespace

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;
    display.reset (sampleRate, 2.0, false);
    ring.assign ((size_t) std::ceil (0.012 * sampleRate) + 8, 0.0f);

    setFrameRampLengths (0.03);
    const int length = (int) roundHalfAway (0.03 * sampleRate);
    for (auto* ramp : { &depthRamp, &modeRamp, &padRamp, &routingRamp, &blendRamp })
    {
        ramp->setLength (length);
        ramp->reset (0.0f);
    }
    mixRamp.reset (0.0f);
    bypassRamp.reset (0.0f);

    startFromDefaults();
    blockPaddedPeak = 0.0f;
    lastBlockPaddedPeak.store (0.0f, std::memory_order_relaxed);
    heldPaddedPeak.store (0.0f, std::memory_order_relaxed);
    return true;
}

void Engine::updateCoefficients (const Settings& next)
{
    // Both rates are exponential: vibrato runs from 0.5 to 10 Hz, chorus from 0.1 to 6 Hz. The
    // default fractions 0.35 and 0.4 give about 1.43 Hz and 0.51 Hz. The rate needs no ramp,
    // because a jump alters the speed of the phase but not its position.
    lfoRate = next.vibrato ? std::pow (20.0, (double) next.vibratoRate) * 0.5 : std::pow (60.0, (double) next.chorusIntensity) * 0.1;
    const double depthSeconds = next.vibrato ? next.vibratoDepth * vibratoDepthSeconds : chorusDepthSeconds;
    depthRamp.retarget ((float) (depthSeconds * sampleRate));
    retargetMix (next.mix);
    modeRamp.retarget (next.vibrato ? 1.0f : 0.0f);
    routingRamp.retarget (next.dryWetRouting ? 1.0f : 0.0f);
    blendRamp.retarget (next.dryWetBlend);
    // Both targets lie above zero, which matters because process divides the delayed read by this
    // ramp.
    padRamp.retarget (next.inputHigh ? padGain : 1.0f);
    retargetBypass (next.bypass);
}

void Engine::snapSmoothing()
{
    // Covers the ramps declared in this class; the mix and bypass ramps are not touched here.
    for (auto* ramp : { &depthRamp, &modeRamp, &padRamp, &routingRamp, &blendRamp })
        ramp->snap();
}

void Engine::resetState()
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    lfoPhase = 0.0;
    // Starting again from 0 makes atRest wait for a full ring of silent input.
    silentSamples = 0;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;

    inputPeak = outputPeak = blockPaddedPeak = 0.0f;
    const bool stereo = numChannels == 2;
    const size_t length = ring.size();
    const double phaseStep = lfoRate / sampleRate;
    const double centre = centreDelaySeconds * sampleRate;
    const double longest = (double) length - 4.0;
    // Scales a depth in samples so that full vibrato depth traces as 1; the fixed chorus depth of
    // 1.6 ms then peaks near 0.53.
    const float toTrace = (float) (1.0 / (vibratoDepthSeconds * sampleRate));

    for (int n = 0; n < numSamples; ++n)
    {
        const float inLeft = sanitise (channels[0][n]);
        const float inRight = stereo ? sanitise (channels[1][n]) : inLeft;
        inputPeak = std::max (inputPeak, std::abs (inLeft));
        if (stereo)
            inputPeak = std::max (inputPeak, std::abs (inRight));
        const float u = stereo ? (inLeft + inRight) * 0.5f : inLeft;

        const float pad = padRamp.advance();
        const float written = pad * u;
        ring[(size_t) writePosition] = written;
        blockPaddedPeak = std::max (blockPaddedPeak, std::abs (written));

        lfoPhase += phaseStep;
        lfoPhase -= std::floor (lfoPhase);
        const double s = dsp::sinOfTurns (lfoPhase);
        const float depth = depthRamp.advance();
        display.write ((float) s * depth * toTrace);

        // Catmull-Rom interpolation needs neighbours on both sides of the read point, so the delay
        // keeps clear of the newest and the oldest samples in the ring.
        const double delay = std::clamp (centre + s * depth, 2.0, longest);
        const float wet = (float) (dsp::readCatmullRom (ring.data(), length, writePosition, delay) / pad);

        const float k = mixRamp.advance();
        const float v = modeRamp.advance();
        const float g = routingRamp.advance();
        const float b = blendRamp.advance();
        const float y = bypassRamp.advance();

        const float d = wet - u;
        // The mix counts in chorus only, and v fades over to the wet signal alone. With u 0.2, wet
        // 0.6 and k 0.5, chorus gives 0.4 and vibrato 0.6.
        const float mono = (u + k * d) * (1.0f - v) + v * wet;
        float out[2] { mono, mono };
        if (stereo && g > 0.0f)
        {
            const float left = u + v * d;
            // The right side's wet share is the blend in chorus and rises to 1 with vibrato: b
            // 0.25 and v 0.5 give 0.625. The left side has no wet in chorus.
            const float t = b + (1.0f - b) * v;
            const float right = t >= 1.0f ? wet : u + t * d;
            out[0] = g >= 1.0f ? left : mono + (left - mono) * g;
            out[1] = g >= 1.0f ? right : mono + (right - mono) * g;
        }

        const float in[2] { inLeft, inRight };
        for (int c = 0; c < numChannels; ++c)
        {
            float o = out[c];
            if (y > 0.0f)
                o = y >= 1.0f ? in[c] : o + (in[c] - o) * y;
            if (! std::isfinite (o))
            {
                // A bad value left in the ring would be read again on later samples, so the whole
                // line is emptied, not just this output silenced.
                std::fill (ring.begin(), ring.end(), 0.0f);
                o = 0.0f;
            }
            outputPeak = std::max (outputPeak, std::abs (o));
            channels[c][n] = o;
        }
        writePosition = writePosition + 1 < length ? writePosition + 1 : 0;
    }

    // A single non-zero sample restarts the count, so only blocks silent throughout add to it.
    silentSamples = inputPeak == 0.0f ? silentSamples + numSamples : 0;
    lastBlockPaddedPeak.store (blockPaddedPeak, std::memory_order_relaxed);
    float held = heldPaddedPeak.load (std::memory_order_relaxed);
    // Raises the held peak without a lock. A failed exchange reloads held, so if the query has
    // just put 0 there, the comparison is made afresh.
    while (blockPaddedPeak > held && ! heldPaddedPeak.compare_exchange_weak (held, blockPaddedPeak, std::memory_order_relaxed))
    {
    }
    return true;
}

bool Engine::atRest() const noexcept
{
    // The ring holds only silence and nothing glides: the delayed read is 0, so silent in, silent out.
    if (silentSamples < (std::int64_t) ring.size())
        return false;
    for (const auto* ramp : { &depthRamp, &modeRamp, &padRamp, &routingRamp, &blendRamp, &mixRamp, &bypassRamp })
        if (ramp->remaining != 0)
            return false;
    return true;
}

void Engine::advanceModulation (int numSamples) noexcept
{
    // The phase moves sample by sample as process moves it, so the LFO resumes exactly where it would
    // have been; the trace only needs the samples it stores.
    const double phaseStep = lfoRate / sampleRate;
    // One advance serves the whole stretch because atRest requires a settled ramp. Skipping while
    // depth still glides would leave the ramp behind.
    const float depth = depthRamp.advance();
    const float toTrace = (float) (1.0 / (vibratoDepthSeconds * sampleRate));
    for (int n = 0; n < numSamples; ++n)
    {
        lfoPhase += phaseStep;
        lfoPhase -= std::floor (lfoPhase);
        display.write (display.nextWriteStores() ? (float) dsp::sinOfTurns (lfoPhase) * depth * toTrace : 0.0f);
    }
    // Nothing has to be written, as a ring at rest already holds zeros; only the position moves
    // on.
    writePosition = (writePosition + (uint64_t) numSamples) % (uint64_t) ring.size();
    silentSamples += numSamples;
    inputPeak = outputPeak = blockPaddedPeak = 0.0f;
    lastBlockPaddedPeak.store (0.0f, std::memory_order_relaxed);
}

juce::var Engine::handleRequest (const juce::var& query)
{
    if (! dsp::isDisplayRequest (query))
        return {};
    auto reply = dsp::traceReply (display);
    // Taking the peak sets it back to 0 for the next query. The last block's peak still counts, so
    // a second query before another block does not drop to zero.
    const float held = heldPaddedPeak.exchange (0.0f, std::memory_order_relaxed);
    reply->setProperty ("inputLevelPeak", (double) std::max (lastBlockPaddedPeak.load (std::memory_order_relaxed), held));
    return juce::var (reply.get());
}
} // namespace vantor::wobbler
