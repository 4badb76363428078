#include "Core/Plexhall/PlexhallEngine.h"

#include "Shared/Rest.h"

#include "Shared/DisplayReply.h"

#include <algorithm>
#include <cmath>

namespace vantor::plexhall
{
namespace
{
enum Column
{
    baseSize,
    sizeSensitivity,
    diffusionScale,
    modulationOffset,
    tapLevel,
    earlyLevel,
    diffuseLevel,
    lateLevel,
    highDecayFactor,
    decayFactor,
    predelayOffsetMs
};

constexpr double maxPredelayMs = 300.0;
constexpr float inputThreshold = 1.0e-5f; // -100 dB: the input counts as silent below it
constexpr float wetThreshold = 1.0e-4f;   // -80 dB: the tail counts as audible above it
} // namespace

std::vector<TempoTiming> tempoTimings (std::span<const float> v, double bpm)
{
    std::vector<TempoTiming> list;
    if (v.size() != paramCount<Param>)
        return list;
    const auto s = settingsFromParameters (v, false);
    if (s.predelaySync)
    {
        const double wanted = tempoSyncedMs (s.predelayDivision, bpm);
        addTempoTiming (list, "sync-division", wanted, std::min (wanted, maxPredelayMs));
    }
    if (s.decaySync)
    {
        const double wanted = tempoSyncedMs (s.decayDivision, bpm);
        addTempoTiming (list, "sync-division", wanted, std::clamp (wanted, 600.0, 70000.0));
    }
    return list;
}

double Engine::effectiveDecaySeconds (const Settings& s) const noexcept
{
    if (! s.decaySync)
        return s.decay;
    return std::clamp (tempoSyncedMs (s.decayDivision, tempo) * 0.001, 0.6, 70.0);
}

shared::ReverbNetworkSettings Engine::networkSettings (const Settings& s) const noexcept
{
    const auto& row = programTable[(size_t) s.program];
    shared::ReverbNetworkSettings n;
    n.size = std::clamp (((s.size - 23.0) * row[sizeSensitivity] / 71.0 + 1.0) * row[baseSize], 0.3, 3.0);

    const double decay = effectiveDecaySeconds (s);
    // A synced decay keeps the bass at its set ratio to the decay.
    const double bass = s.decaySync ? (double) s.bass * decay / (double) s.decay : (double) s.bass;
    n.midDecay = decay * row[decayFactor];
    n.lowDecay = bass * row[decayFactor];
    n.highDecay = decay * row[decayFactor] * row[highDecayFactor];
    n.lowCrossoverHz = s.crossover;
    n.highCrossoverHz = s.trebleDecay;

    n.tapLevel = row[tapLevel];
    n.earlyLevel = row[earlyLevel];
    n.diffuseLevel = row[diffuseLevel];
    n.lateLevel = row[lateLevel];
    n.dampingHz = 24000.0; // the network keeps it below 0.45 fs
    n.diffusion = std::clamp ((s.diffusion - 1.0) / 62.0 * row[diffusionScale], 0.0, 1.0);
    n.modulation = std::clamp (s.modulation * 0.5 + row[modulationOffset], 0.0, 1.0);

    const double predelay = s.predelaySync ? std::min (maxPredelayMs, tempoSyncedMs (s.predelayDivision, tempo)) : (double) s.predelay;
    n.predelayMs = predelay + row[predelayOffsetMs];
    return n;
}

void Engine::updateTail (const Settings& s) noexcept
{
    const auto n = networkSettings (s);
    effectiveDecay.store ((float) effectiveDecaySeconds (s), std::memory_order_relaxed);
    tail.store (2.0 * std::max ({ n.lowDecay, n.midDecay, n.highDecay }) + n.predelayMs * 0.001 + 0.25, std::memory_order_relaxed);
}

void Engine::prepareState()
{
    display.reset (sampleRate, 10.0, true);
    for (auto& n : networks)
        n.prepare (sampleRate);
    active = 0;
    idleCleared = true;

    programFade.setLength ((int) roundHalfAway (0.05 * sampleRate));
    programFade.reset (1.0f);

    for (auto* filter : { &lowCuts[0], &lowCuts[1], &highCuts[0], &highCuts[1] })
        filter->reset();
    tailActive = false;
    samplesSinceInput = lastAudible = 0;
    measuredTail.store (-1.0f, std::memory_order_relaxed);
}

void Engine::updateCoefficients (const Settings& next)
{
    const Settings& previous = settings;
    if (prepared && next.program != previous.program)
    {
        // The new program starts from an empty network; the old one keeps ringing for the fade.
        active ^= 1;
        if (idleCleared)
            networks[(size_t) active].resetClearedAhead();
        else
            networks[(size_t) active].reset();
        idleCleared = false;
        programFade.reset (0.0f);
        programFade.retarget (1.0f);
    }

    // Only the new program takes the settings: the old one rings out for the fade as it was set.
    networks[(size_t) active].configure (networkSettings (next));
    updateTail (next);

    retargetMix (next.mix);
    retargetBypass (next.bypass);

    lowCutOn = next.wetLowCut > 20.0f;
    highCutOn = next.wetHighCut < 20000.0f;
    const double butterworthQ = 1.0 / std::sqrt (2.0);
    for (auto& filter : lowCuts)
        filter.setCutoff (next.wetLowCut, butterworthQ, sampleRate);
    for (auto& filter : highCuts)
        filter.setCutoff (std::min ((double) next.wetHighCut, 0.45 * sampleRate), butterworthQ, sampleRate);
    if (! lowCutOn)
        for (auto& filter : lowCuts)
            filter.reset();
    if (! highCutOn)
        for (auto& filter : highCuts)
            filter.reset();
}

void Engine::snapSmoothing()
{
    for (auto& n : networks)
        n.jumpToTarget();
    programFade.reset (1.0f); // the outgoing network falls silent
}

void Engine::resetState()
{
    for (auto& n : networks)
        n.reset();
    idleCleared = true;
}

void Engine::processCore (float& left, float& right)
{
    const float inLeft = left;
    const float inRight = right;

    double wetLeft = 0.0, wetRight = 0.0;
    networks[(size_t) active].process (inLeft, inRight, wetLeft, wetRight);

    const float fade = programFade.advance();
    if (fade < 1.0f)
    {
        // The previous program, fed silence, plays its tail at full level until the fade ends.
        double oldLeft = 0.0, oldRight = 0.0;
        networks[(size_t) (active ^ 1)].process (0.0, 0.0, oldLeft, oldRight);
        wetLeft = fade * wetLeft + oldLeft;
        wetRight = fade * wetRight + oldRight;
    }

    const float mix = mixRamp.advance();

    auto l = (float) wetLeft;
    auto r = (float) wetRight;
    if (lowCutOn)
    {
        l = lowCuts[0].step (l).high;
        r = lowCuts[1].step (r).high;
    }
    if (highCutOn)
    {
        l = highCuts[0].step (l).low;
        r = highCuts[1].step (r).low;
    }

    const float wetLevel = std::max (std::abs (l), std::abs (r));
    display.write (wetLevel);

    if (std::max (std::abs (inLeft), std::abs (inRight)) > inputThreshold)
    {
        tailActive = true;
        samplesSinceInput = 0;
        lastAudible = 0;
    }
    else if (tailActive)
    {
        ++samplesSinceInput;
        if (wetLevel > wetThreshold)
            lastAudible = samplesSinceInput;
    }

    if (numChannels == 2)
    {
        left = inLeft + mix * (l - inLeft);
        right = inRight + mix * (r - inRight);
    }
    else
    {
        left = inLeft + mix * ((l + r) * 0.5f - inLeft);
        right = left;
    }
}

void Engine::finishBlock() noexcept
{
    // Once the outgoing program has faded, its network is cleared a slice per block, so that the next
    // program change finds it empty instead of clearing a second of rings in one block.
    if (! idleCleared && programFade.value >= 1.0f)
        idleCleared = networks[(size_t) (active ^ 1)].clearAhead (shared::ReverbNetwork::clearSliceSamples);

    // In silence the decay settles to exactly 0, so the engine comes to rest with its tail; only then,
    // so the sound is unchanged.
    auto& playing = networks[(size_t) active];
    if (blockInputPeak() == 0.0f)
    {
        playing.settleSilentBlock();
        for (auto* filter : { &lowCuts[0], &lowCuts[1], &highCuts[0], &highCuts[1] })
            dsp::settle (*filter);
    }
    else
    {
        playing.noteSoundingBlock();
    }
    publishMeasuredTail();
}

void Engine::publishMeasuredTail() noexcept
{
    // Reported only after 10 ms of quiet input, so a pause between notes does not count as the tail.
    const bool settled = tailActive && (double) samplesSinceInput >= 0.01 * sampleRate;
    measuredTail.store (settled ? (float) ((double) lastAudible / sampleRate) : -1.0f, std::memory_order_relaxed);
}

bool Engine::atRest() const noexcept
{
    if (! idleCleared || programFade.remaining != 0 || mixRamp.remaining != 0 || bypassRamp.remaining != 0)
        return false;
    for (const auto* filter : { &lowCuts[0], &lowCuts[1], &highCuts[0], &highCuts[1] })
        if (! dsp::atRest (*filter))
            return false;
    return networks[(size_t) active].atRest();
}

void Engine::advanceModulation (int numSamples) noexcept
{
    // The core runs at the host rate; the trace and the tail measurement see the silence.
    networks[(size_t) active].advanceThroughSilence (numSamples);
    for (int n = 0; n < numSamples; ++n)
        display.write (0.0f);
    if (tailActive)
        samplesSinceInput += (uint64_t) numSamples;
    publishMeasuredTail();
    inputPeak = outputPeak = 0.0f;
}

void Engine::setTempo (double bpm, bool) noexcept
{
    if (bpm == tempo)
        return;
    tempo = bpm;
    if (prepared && (settings.predelaySync || settings.decaySync))
    {
        networks[(size_t) active].configure (networkSettings (settings));
        updateTail (settings);
    }
}

juce::var Engine::handleRequest (const juce::var& query) const
{
    if (! dsp::isDisplayRequest (query))
        return {};
    auto reply = dsp::traceReply (display);
    const float measured = measuredTail.load (std::memory_order_relaxed);
    if (measured >= 0.0f)
        reply->setProperty ("measuredTailSeconds", (double) measured);
    reply->setProperty ("effectiveDecaySeconds", (double) effectiveDecay.load (std::memory_order_relaxed));
    return juce::var (reply.get());
}
} // namespace vantor::plexhall
