#include "Core/Nether/NetherEngine.h"

#include "Shared/Rest.h"

#include <algorithm>
#include <cmath>

// Coming to rest in silence: once the decayed state lies 140 dB down it is set to exactly 0, in exactly
// silent blocks only (so the sound with signal is unchanged), and a rack may then skip the engine,
// advancing what runs freely through each skipped chunk.

namespace vantor::underhall
{
namespace
{
/** -140 dB: the echo line's samples and the howl envelope are set to 0 below it. */
constexpr double restLevel = 1.0e-7;
} // namespace

int64_t MarkedVoices::silentCallsToRest() const noexcept
{
    // The input ring once through, the output ring's grains read out (they reach at most a ring ahead) and
    // the tracker's decimated ring filled with silence, two hops more to be sure of its verdict.
    return 2 * (int64_t) input.size()
           + (int64_t) (shared::PitchTracker::ringSize + 2 * shared::PitchTracker::hopSize) * pitchTracker.decimation();
}

void MarkedVoices::advanceResting (int numSamples) noexcept
{
    // Unvoiced, each call only writes zeros, clears an output that is already 0 and puts the analysis and
    // the synthesis times at the call's own time.
    if (numSamples <= 0)
        return;
    pitchTracker.advanceResting (numSamples);
    count += (uint64_t) numSamples;
    const double now = (double) (count - 1);
    hasMark = false;
    nextAnalysis = now;
    nextSynthesis = { now, now };
}

void Engine::resetRest() noexcept
{
    silentSamples = 0;
    echoQuietSamples = 0;
    restReached = false;
}

void Engine::settleSilentBlock (uint64_t chainCalls) noexcept
{
    // What the block wrote into the echo line (every chain call writes one sample), its mirrored copies
    // with it; the network, the envelope and the tracker's filters.
    const auto count = (size_t) std::min<uint64_t> (chainCalls, echoLength);
    const bool quiet = dsp::settleWritten (echoLine.data(), echoLength, (size_t) echoWrite, count, (float) restLevel);
    echoQuietSamples = quiet ? echoQuietSamples + count : 0;
    for (size_t k = 0; k < echoMirrored; ++k)
        echoLine[echoLength + k] = echoLine[k];
    // The network's rings only once the output has fallen 60 dB: before, hardly a sample is below the
    // rest level, and the rings are written again anyway before the network could rest.
    if (outputPeak < 1.0e-3f)
        network.settleSilentBlock();
    else
        network.noteSoundingBlock();
    dsp::settle (envelope, restLevel);
    marked.settle();
}

void Engine::clearEchoAhead (int numSamples) noexcept
{
    // A line not yet all zeros (the feedback off, so unheard) is written with the silence running writes.
    if (echoQuietSamples >= echoLength || numSamples <= 0)
        return;
    const auto count = std::min ((size_t) numSamples, echoLength);
    const auto from = (size_t) echoWrite;
    const size_t first = std::min (count, echoLength - from);
    std::fill_n (echoLine.begin() + (std::ptrdiff_t) from, first, 0.0f);
    std::fill_n (echoLine.begin(), count - first, 0.0f);
    for (size_t k = 0; k < echoMirrored; ++k)
        echoLine[echoLength + k] = echoLine[k];
    echoQuietSamples += count;
}

bool Engine::chainRests() const noexcept
{
    // The reverb's amount and wet gain as the 64-sample checks leave them, so those checks change nothing.
    const double reverb = reverbRamp.value;
    // With the howl off its envelope is not heard, nor with the reverb off the network, nor with the
    // feedback off the echo line: each decays (or is overwritten) on through the skip instead of first.
    const bool howlOff = howlRamp.value == 0.0f && howlRamp.remaining == 0;
    const bool reverbOff = reverbRamp.value == 0.0f && reverbRamp.remaining == 0 && wetGain == 0.0;
    const bool feedbackOff = feedbackRamp.value == 0.0f && feedbackRamp.remaining == 0;
    return silentSamples >= nether.silentCallsToRest() && (echoQuietSamples >= echoLength || feedbackOff) && (envelope == 0.0 || howlOff)
           && (network.atRest() || reverbOff) && ! (std::abs (reverb - reverbGiven) > 1.0e-4) && wetGainFrom == reverb;
}

void Engine::finishRestBlock (int numSamples, uint64_t chainCallsBefore) noexcept
{
    // Silence counts only while no ramp moves, so the parts that run (the chain, the voice shifters or
    // the marked voices) are the same all through it and each is called on every sample of it.
    const uint64_t chainCalls = sampleCounter >= chainCallsBefore ? sampleCounter - chainCallsBefore : echoLength;
    if (inputPeak != 0.0f || ! rampsHeld() || ! voiceRampsHeld())
    {
        if (inputPeak != 0.0f)
            network.noteSoundingBlock();
        else
            settleSilentBlock (chainCalls);
        silentSamples = 0;
        restReached = false;
        return;
    }
    settleSilentBlock (chainCalls);
    silentSamples += numSamples;
    restReached = false;
    const double model = modelRamp.value;
    if (model < 1.0 && ! chainRests())
        return;
    if (model > 0.0)
    {
        if (formantRamp.value < 1.0f && silentSamples < lowerShifter.silentCallsToRest())
            return;
        if (formantRamp.value > 0.0f && (silentSamples < marked.silentCallsToRest() || ! marked.tracker().atRest()))
            return;
    }
    restReached = true;
}

bool Engine::atRest() const noexcept
{
    return restReached && rampsHeld() && voiceRampsHeld();
}

void Engine::advanceModulation (int numSamples) noexcept
{
    const double model = modelRamp.value;
    if (model < 1.0)
    {
        clearEchoAhead (numSamples);
        advanceChainThroughSilence (numSamples);
        dsp::settle (envelope, restLevel); // as each silent block run would
    }
    if (model > 0.0)
    {
        if (formantRamp.value < 1.0f)
        {
            const double lower = lowerRatio.value, upper = upperRatio.value;
            for (int n = 0; n < numSamples; ++n)
            {
                lowerShifter.stepSilence (lower);
                upperShifter.stepSilence (upper);
            }
        }
        if (formantRamp.value > 0.0f)
            marked.advanceResting (numSamples);
    }
    inputPeak = outputPeak = 0.0f;
}
} // namespace vantor::underhall
