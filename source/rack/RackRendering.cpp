// The audio-thread side of a rack: one block in place, cut into chunks of at most 64 samples. Nothing
// here locks, waits or allocates; every buffer was sized by prepare.
#include "rack/ChunkKernels.h"
#include "rack/RackRenderer.h"

#include <algorithm>
#include <cmath>

#if defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
#endif

namespace vantor
{
namespace
{
float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// A chunk buffer's two channels as the pointer array the records and engines take.
template <size_t length>
std::array<float*, 2> pointers (std::array<std::array<float, length>, 2>& buffer) noexcept
{
    return { buffer[0].data(), buffer[1].data() };
}

template <size_t length>
void zero (std::array<std::array<float, length>, 2>& buffer, int n) noexcept
{
    for (auto& channel : buffer)
        std::fill_n (channel.begin(), n, 0.0f);
}

/** One channel of a chunk through a delay ring of ringLength (the delay plus one) whose next write
    position is write: out[i] is the input ringLength - 1 samples earlier (out null: the ring only).
    Works in contiguous runs. */
void delayThroughRing (float* ring, int ringLength, int write, const float* in, float* out, int n) noexcept
{
    const int delay = ringLength - 1;
    if (out == nullptr)
    {
        // Nobody hears the delayed chunk: only the ring is kept up to date.
        const int kept = std::min (n, ringLength);
        int position = (int) (((long long) write + (n - kept)) % ringLength);
        for (int done = 0; done < kept;)
        {
            const int run = std::min (kept - done, ringLength - position);
            std::copy_n (in + (n - kept) + done, run, ring + position);
            done += run;
            position = 0;
        }
        return;
    }
    // The first min(n, delay) outputs come from the ring, oldest first, starting just after the write position.
    const int fromRing = std::min (n, delay);
    int read = write + 1 == ringLength ? 0 : write + 1;
    for (int done = 0; done < fromRing;)
    {
        const int run = std::min (fromRing - done, ringLength - read);
        std::copy_n (ring + read, run, out + done);
        done += run;
        read = 0;
    }
    std::copy_n (in, n - fromRing, out + fromRing);

    // Only the last ringLength inputs survive in the ring.
    const int kept = std::min (n, ringLength);
    int position = (int) (((long long) write + (n - kept)) % ringLength);
    for (int done = 0; done < kept;)
    {
        const int run = std::min (kept - done, ringLength - position);
        std::copy_n (in + (n - kept) + done, run, ring + position);
        done += run;
        position = 0;
    }
}

/** Frames into a run of a wave ring (no wrap), four at a time with SSE2. */
void captureRun (EngineSlot::AtomicFrame* frame, const float* l, const float* r, int run) noexcept
{
    int i = 0;
    for (; i + 4 <= run; i += 4)
    {
        // Interleaved pairs: each 64-bit lane is one frame, left in the low half.
        const __m128i low = _mm_castps_si128 (_mm_unpacklo_ps (_mm_loadu_ps (l + i), _mm_loadu_ps (r + i)));
        const __m128i high = _mm_castps_si128 (_mm_unpackhi_ps (_mm_loadu_ps (l + i), _mm_loadu_ps (r + i)));
        frame[i].storePacked ((std::uint64_t) _mm_cvtsi128_si64 (low));
        frame[i + 1].storePacked ((std::uint64_t) _mm_cvtsi128_si64 (_mm_unpackhi_epi64 (low, low)));
        frame[i + 2].storePacked ((std::uint64_t) _mm_cvtsi128_si64 (high));
        frame[i + 3].storePacked ((std::uint64_t) _mm_cvtsi128_si64 (_mm_unpackhi_epi64 (high, high)));
    }
    for (; i < run; ++i)
        frame[i].store (l[i], r[i]);
}

#if defined(__GNUC__) && defined(__x86_64__)
/** Two interleaved frames, one 64-bit store each. */
[[gnu::target ("avx")]] inline void storeFramePair (EngineSlot::AtomicFrame* frame, __m128 pair) noexcept
{
    const __m128i bits = _mm_castps_si128 (pair);
    frame[0].storePacked ((std::uint64_t) _mm_cvtsi128_si64 (bits));
    frame[1].storePacked ((std::uint64_t) _mm_extract_epi64 (bits, 1));
}

/** The same eight frames a step, for processors with AVX (chosen once at load time): the same stores. */
[[gnu::target ("avx")]] void captureRunAvx (EngineSlot::AtomicFrame* frame, const float* l, const float* r, int run) noexcept
{
    int i = 0;
    for (; i + 8 <= run; i += 8)
    {
        const __m256 left = _mm256_loadu_ps (l + i), right = _mm256_loadu_ps (r + i);
        const __m256 low = _mm256_unpacklo_ps (left, right);  // frames 0 1 | 4 5
        const __m256 high = _mm256_unpackhi_ps (left, right); // frames 2 3 | 6 7
        storeFramePair (frame + i, _mm256_castps256_ps128 (low));
        storeFramePair (frame + i + 2, _mm256_castps256_ps128 (high));
        storeFramePair (frame + i + 4, _mm256_extractf128_ps (low, 1));
        storeFramePair (frame + i + 6, _mm256_extractf128_ps (high, 1));
    }
    captureRun (frame + i, l + i, r + i, run - i);
}

const bool cpuHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif

static_assert ((EngineSlot::waveFrames & (EngineSlot::waveFrames - 1)) == 0, "the wave ring wraps by a mask");

/** Frames of a chunk into a slot's wave ring from position write, in at most two contiguous runs. */
void captureFrames (EngineSlot::AtomicFrame* ring, int write, const float* left, const float* right, int n) noexcept
{
    for (int done = 0; done < n;)
    {
        const int start = (write + done) & (EngineSlot::waveFrames - 1);
        const int run = std::min (n - done, EngineSlot::waveFrames - start);
#if defined(__GNUC__) && defined(__x86_64__)
        if (cpuHasAvx)
            captureRunAvx (ring + start, left + done, right + done, run);
        else
#endif
            captureRun (ring + start, left + done, right + done, run);
        done += run;
    }
}

bool allExactlySilent (const float* const* x, int numChannels, int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        if (! chunk::isExactlySilent (x[c], n))
            return false;
    return true;
}

void writeAll (graph::CompiledGraph& compiledGraph, const std::vector<int>& list, const float* const* source, int n) noexcept
{
    for (const int r : list)
        graph::writeRecord (compiledGraph.records[(size_t) r], source, n);
}
} // namespace

bool RackRenderer::process (float* const* channels, int numChannelsIn, int numSamples,
                           const float* const* keyChannels, int numKeyChannels)
{
    if (! enterAudio())
        return false;

    if (numChannelsIn != numChannels || numSamples < 0 || channels == nullptr)
    {
        leaveAudio();
        return false;
    }
    if (numSamples == 0)
    {
        leaveAudio();
        return true;
    }
    for (int c = 0; c < numChannelsIn; ++c)
        if (channels[c] == nullptr)
        {
            leaveAudio();
            return false;
        }

    // Restores the floating-point mode on every exit, refusals included.
    const juce::ScopedNoDenormals noDenormals;

    beginBlock();

    float blockInputPeak = 0.0f, blockOutputPeak = 0.0f;
    for (int offset = 0; offset < numSamples; offset += blockSize)
    {
        const int n = std::min (blockSize, numSamples - offset);
        float* chunk[2] = { channels[0] + offset, numChannels == 2 ? channels[1] + offset : nullptr };
        if (! processChunk (chunk, n, keyChannels, numKeyChannels, offset, blockInputPeak, blockOutputPeak))
        {
            leaveAudio();
            return false;
        }
    }

    inputPeak.store (blockInputPeak, std::memory_order_relaxed);
    outputPeak.store (blockOutputPeak, std::memory_order_relaxed);
    tailSeconds.store (sumOfEngineTails(), std::memory_order_relaxed);

    leaveAudio();
    return true;
}

void RackRenderer::beginBlock() noexcept
{
    for (auto& reduction : duckingReduction)
        reduction.store (0.0f, std::memory_order_relaxed);

    const auto tempo = tempoBpm.load (std::memory_order_relaxed);
    for (auto& slot : engines)
        if (slot != nullptr)
            slot->engine->setTempo (tempo, ! tempoSent);
    tempoSent = true;

    const bool bypassWanted = bypassed.load (std::memory_order_relaxed);
    if (bypassWanted)
        bypassWarmup = 0;
    else if (chainHeld)
    {
        chainHeld = false;
        bypassWarmup = latency;
    }
    bypassSmoother.setTargetValue (bypassWanted || bypassWarmup > 0 ? 1.0f : 0.0f);
}

bool RackRenderer::holdsChain() const noexcept
{
    // A held chain comes back with the state it had when it stopped: only a chain whose memory is short
    // (a detector's release, not a reverb's or an echo's tail) may stop, or sound from before the bypass
    // would return with the fade.
    return chainMayHold && bypassWarmup == 0 && ! bypassSmoother.isSmoothing() && bypassSmoother.getTargetValue() == 1.0f
        && tailSeconds.load (std::memory_order_relaxed) <= heldChainLongestTailSeconds;
}

void RackRenderer::countBypassWarmup (int n) noexcept
{
    if (bypassWarmup == 0 || (bypassWarmup -= n) > 0)
        return;
    bypassWarmup = 0;
    bypassSmoother.setTargetValue (bypassed.load (std::memory_order_relaxed) ? 1.0f : 0.0f);
}

bool RackRenderer::processChunk (float* const* chunk, int n, const float* const* keys, int numKeys, int offset,
                                float& blockInputPeak, float& blockOutputPeak) noexcept
{
    // The delayed dry chunk only where the output stage or a bypass that is not fully off hears it.
    const bool dryHeard = compiled.outputStage || bypassSmoother.isSmoothing() || bypassSmoother.getTargetValue() != 0.0f;
    takeDryInput (chunk, n, dryHeard, blockInputPeak);
    if (holdsChain())
    {
        chainHeld = true;
        crossfadeBypass (chunk, n, true, blockOutputPeak);
        return true;
    }

    if (compiled.serial)
    {
        if (! processSerialChain (chunk, n, dryHeard))
            return false;
    }
    else if (! processGraph (chunk, numChannels, n, keys, numKeys, offset))
        return false;

    if (compiled.outputStage)
        mixOutputStage (chunk, n);

    crossfadeBypass (chunk, n, dryHeard, blockOutputPeak);
    countBypassWarmup (n);
    return true;
}

void RackRenderer::takeDryInput (float* const* chunk, int n, bool dryHeard, float& blockInputPeak) noexcept
{
    // Sanitised input into the dry ring: the dry signal is the input delayed by exactly the latency.
    const int ringLength = latency + 1;
    // A serial rack's first module takes its input energy from this pass.
    const bool serialWithModules = compiled.serial && ! engines.empty();
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = chunk[c];
        if (serialWithModules)
        {
            const auto measured = chunk::sanitiseWithEnergy (x, n);
            blockInputPeak = std::max (blockInputPeak, measured.peak);
            chunkEnergies[(size_t) c] = measured.energy;
        }
        else
            blockInputPeak = std::max (blockInputPeak, chunk::sanitiseAndPeak (x, n));
        delayThroughRing (dryRings[(size_t) c].data(), ringLength, dryWrite, x, dryHeard ? dry[(size_t) c].data() : nullptr, n);
    }
    dryWrite = (int) (((long long) dryWrite + n) % ringLength);
    chunkEnergiesKnown = serialWithModules;
    chunkSanitised = false;
}

bool RackRenderer::processSerialChain (float* const* chunk, int n, bool dryHeard) noexcept
{
    chunkPeaksKnown = false;
    // With nothing after the chain, the last module's measuring pass also sanitises the output.
    int last = -1;
    if (! dryHeard)
        for (int k = 0; k < (int) engines.size(); ++k)
            if (engines[(size_t) k] != nullptr)
                last = k;
    for (int k = 0; k < (int) engines.size(); ++k)
        if (! processModule (k, chunk, numChannels, n, k == last))
            return false;

    if (chunkPeaksKnown)
    {
        for (int c = 0; c < std::min (numChannels, 2); ++c)
            atomicMax (busPeaks[0][(size_t) c], chunkPeaks[(size_t) c]);
    }
    else
        accumulateBusPeaks (0, chunk, numChannels, n);
    return true;
}

void RackRenderer::mixOutputStage (float* const* chunk, int n) noexcept
{
    const float mix = compiled.mix;
    const float dryGain = (1.0f - mix) * compiled.outputGain;
    for (int c = 0; c < numChannels; ++c)
    {
        const float pan = c == 0 ? compiled.panLeft : compiled.panRight;
        for (int i = 0; i < n; ++i)
            chunk[c][i] = (chunk[c][i] * mix + dry[(size_t) c][(size_t) i] * dryGain) * pan;
    }
}

void RackRenderer::crossfadeBypass (float* const* chunk, int n, bool dryHeard, float& blockOutputPeak) noexcept
{
    if (bypassSmoother.isSmoothing())
        for (int i = 0; i < n; ++i)
        {
            const float b = bypassSmoother.getNextValue();
            for (int c = 0; c < numChannels; ++c)
            {
                const float out = finiteOrZero (b * dry[(size_t) c][(size_t) i] + (1.0f - b) * chunk[c][i]);
                chunk[c][i] = out;
                blockOutputPeak = std::max (blockOutputPeak, std::abs (out));
            }
        }
    else if (dryHeard)
    {
        // The same crossfade with the smoother at rest: one value for the whole chunk.
        const float b = bypassSmoother.getTargetValue();
        for (int c = 0; c < numChannels; ++c)
            blockOutputPeak = std::max (blockOutputPeak, chunk::crossfadeSanitiseAndPeak (chunk[c], dry[(size_t) c].data(), b, n));
    }
    else if (chunkSanitised)
    {
        for (int c = 0; c < numChannels; ++c)
            blockOutputPeak = std::max (blockOutputPeak, chunkSanitisedPeaks[(size_t) c]);
    }
    else
    {
        // Bypass off: the wet chunk as it is, non-finite samples 0.
        for (int c = 0; c < numChannels; ++c)
            blockOutputPeak = std::max (blockOutputPeak, chunk::sanitiseAndPeak (chunk[c], n));
    }
}

//==============================================================================
bool RackRenderer::processModule (int index, float* const* channels, int numChannelsIn, int n, bool sanitiseOutput) noexcept
{
    if (index < 0 || (size_t) index >= engines.size() || engines[(size_t) index] == nullptr)
        return true;
    auto& slot = *engines[(size_t) index];

    slot.readParameters();
    auto run = beginModuleChunk (slot, channels, numChannelsIn, n);

    if (playsHeldChunk (run, sanitiseOutput))
        return true;

    if (restsThroughChunk (run))
    {
        skipModuleChunk (run);
        return true;
    }

    // A held module coming back runs under full bypass while its delay is still what is heard.
    auto& hold = slot.bypassHold;
    const bool warming = hold.warmingUp();
    const bool follows = slot.mayHoldBypassed && (run.moduleBypassed || warming);
    if (follows)
        hold.delayIntoScratch (channels, n);
    const bool engineBypassed = run.moduleBypassed || warming;
    if (! slot.engine->process (channels, numChannelsIn, n, slot.workingValues(), engineBypassed))
        return false;
    slot.versionProcessed = run.version;
    slot.bypassProcessed = engineBypassed;
    if (warming)
    {
        hold.scratchInto (channels, n);
        hold.countWarmup (n);
    }
    else if (follows && hold.filled() && slot.engine->bypassSettled())
        hold.hold();

    if (slot.loudness != nullptr)
        slot.loudness->process (channels, numChannelsIn, n);

    // Everything that reads the output as the engine left it comes before a sanitising pass.
    captureFrames (slot.waveOut.get(), run.write, channels[0], run.second, n);
    slot.waveWrite.store ((run.write + n) % EngineSlot::waveFrames, std::memory_order_relaxed);
    const auto m = slot.engine->meters();
    const bool silentOut = run.silentIn && run.unchanged && allExactlySilent (channels, numChannelsIn, n);
    const bool resting = silentOut && m.gainReductionDb == 0.0f && slot.engine->atRest();
    const bool restingByDecay = silentOut && ! resting && slot.engine->restsBesideDecay();

    const double outputEnergy = measureModuleOutput (run, sanitiseOutput);
    slot.restingAfterLastChunk = resting || restingByDecay;
    slot.restingByDecay = restingByDecay;
    slot.takeEngineMeters (m, run.moduleBypassed);

    if (numChannelsIn > 0)
    {
        slot.outputRms.add ((float) (outputEnergy / numChannelsIn), n);
        slot.inputRms.add ((float) (run.inputEnergy / numChannelsIn), n);
    }
    return true;
}

RackRenderer::ModuleChunk RackRenderer::beginModuleChunk (EngineSlot& slot, float* const* channels, int numChannelsIn, int n) noexcept
{
    ModuleChunk run { slot, channels, numChannelsIn, n };
    run.second = numChannelsIn == 2 ? channels[1] : channels[0];
    run.write = slot.waveWrite.load (std::memory_order_relaxed);
    for (int c = 0; c < numChannelsIn; ++c)
        run.inputEnergy += chunkEnergiesKnown ? chunkEnergies[(size_t) c] : chunk::energyOf (channels[c], n);
    captureFrames (slot.waveIn.get(), run.write, channels[0], run.second, n);

    run.moduleBypassed = slot.bypassed.load (std::memory_order_relaxed);
    run.silentIn = skipSilence && slot.traits->skipsSilence && allExactlySilent (channels, numChannelsIn, n);
    run.version = slot.version.load (std::memory_order_relaxed);
    run.unchanged = run.version == slot.versionProcessed && run.moduleBypassed == slot.bypassProcessed;
    if (run.silentIn && run.unchanged)
        slot.silentInputFrames += n;
    else
        slot.silentInputFrames = 0;
    return run;
}

bool RackRenderer::playsHeldChunk (const ModuleChunk& run, bool sanitiseOutput) noexcept
{
    auto& slot = run.slot;
    if (! slot.mayHoldBypassed)
        return false;
    auto& hold = slot.bypassHold;
    if (! run.moduleBypassed)
    {
        // Back from the hold: its latency for its delays and the time its detectors take to follow the
        // input again, so that it fades back in as if it had run throughout.
        if (hold.isHeld())
            hold.release (slot.engine->latencySamples() + (int) std::ceil (slot.traits->heldBypassSettleSeconds * sampleRate));
        else if (! hold.warmingUp())
            hold.stopFollowing();
        return false;
    }
    hold.bypassSet();
    if (! hold.isHeld())
        return false;

    // Nothing of the engine is heard: its delayed, sanitised input is what it would give back.
    heldChunks.store (heldChunks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    hold.delayChunk (run.channels, run.channels, run.n);
    if (slot.loudness != nullptr)
        slot.loudness->process (run.channels, run.numChannels, run.n);
    captureFrames (slot.waveOut.get(), run.write, run.channels[0], run.second, run.n);
    slot.waveWrite.store ((run.write + run.n) % EngineSlot::waveFrames, std::memory_order_relaxed);
    const double outputEnergy = measureModuleOutput (run, sanitiseOutput);
    if (run.numChannels > 0)
    {
        slot.outputRms.add ((float) (outputEnergy / run.numChannels), run.n);
        slot.inputRms.add ((float) (run.inputEnergy / run.numChannels), run.n);
    }
    return true;
}

bool RackRenderer::restsThroughChunk (const ModuleChunk& run) const noexcept
{
    // Skipped once the input has been silent for longer than the tail and latency, and the engine came
    // to rest: from there running it would give back the same silence and leave its state as it is.
    const auto& slot = run.slot;
    return run.silentIn && run.unchanged && slot.restingAfterLastChunk
           && slot.silentInputFrames > (std::int64_t) (slot.engine->tailSeconds() * sampleRate) + slot.engine->latencySamples();
}

void RackRenderer::skipModuleChunk (const ModuleChunk& run) noexcept
{
    // At rest: the engine would give back the silence it is given. Its meters stay at 0.
    auto& slot = run.slot;
    skippedChunks.store (skippedChunks.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    chunkPeaks = { 0.0f, 0.0f }; // the silence passes through
    chunkPeaksKnown = true;
    if (slot.loudness != nullptr)
        slot.loudness->process (run.channels, run.numChannels, run.n); // its windows move on through the silence
    captureFrames (slot.waveOut.get(), run.write, run.channels[0], run.second, run.n);
    slot.waveWrite.store ((run.write + run.n) % EngineSlot::waveFrames, std::memory_order_relaxed);
    slot.engine->advanceModulation (run.n);
    if (slot.restingByDecay)
    {
        // The decay moves on as running the silence would move it, and its meters with it.
        slot.engine->advanceThroughSilence (run.n);
        const auto m = slot.engine->meters();
        slot.takeEngineMeters (m, run.moduleBypassed);
        slot.restingByDecay = ! (m.gainReductionDb == 0.0f && slot.engine->atRest());
    }
    if (run.numChannels > 0)
    {
        slot.outputRms.add (0.0f, run.n);
        slot.inputRms.add (0.0f, run.n);
    }
}

double RackRenderer::measureModuleOutput (const ModuleChunk& run, bool sanitiseOutput) noexcept
{
    auto& slot = run.slot;
    std::array<float, 2> peaks { 0.0f, 0.0f };
    double outputEnergy = 0.0;
    for (int c = 0; c < run.numChannels; ++c)
    {
        if (sanitiseOutput)
        {
            const auto measured = chunk::measureThenSanitise (run.channels[c], run.n);
            peaks[(size_t) c] = measured.peak;
            chunkEnergies[(size_t) c] = measured.energy;
            chunkSanitisedPeaks[(size_t) c] = measured.sanitisedPeak;
        }
        else
        {
            const auto measured = chunk::peakAndEnergyOf (run.channels[c], run.n);
            peaks[(size_t) c] = measured.peak;
            chunkEnergies[(size_t) c] = measured.energy;
        }
        outputEnergy += chunkEnergies[(size_t) c];
    }
    chunkSanitised = sanitiseOutput;

    const float peakRight = run.numChannels == 2 ? peaks[1] : peaks[0];
    chunkPeaks = { peaks[0], peakRight };
    chunkPeaksKnown = true;
    atomicMax (slot.outputPeakMeter, std::max (peaks[0], peaks[1]));
    atomicMax (slot.peakL, peaks[0]);
    atomicMax (slot.peakR, peakRight);
    return outputEnergy;
}

void RackRenderer::accumulateBusPeaks (int busIndex, const float* const* channels, int numChannelsIn, int n) noexcept
{
    if (busIndex < 0 || busIndex >= maxBuses)
        return;
    for (int c = 0; c < std::min (numChannelsIn, 2); ++c)
        atomicMax (busPeaks[(size_t) busIndex][(size_t) c], chunk::peakOf (channels[c], n));
}

bool RackRenderer::processGraph (float* const* chunk, int C, int n, const float* const* keys, int numKeys, int offset) noexcept
{
    // 1-2. Gained input into the input taps.
    writeGainedInput (chunk, C, n);

    // 3. External key: two-channel for detectors, rack layout for sends.
    const bool keyPresent = keys != nullptr && numKeys >= 1 && keys[0] != nullptr && (numKeys < 2 || keys[1] != nullptr);
    if (compiled.externalKeyUsed)
        writeExternalKey (keys, numKeys, offset, keyPresent, C, n);

    // 4. Buses in dependency order.
    for (const int b : compiled.order)
        if (! processBus (b, C, n, keyPresent))
            return false;

    // 5. Output: the bus outputs are metered as they are read, delayed and aligned.
    readOutput (chunk, C, n);
    return true;
}

void RackRenderer::writeGainedInput (const float* const* chunk, int C, int n) noexcept
{
    for (int c = 0; c < C; ++c)
        for (int i = 0; i < n; ++i)
            gainedInput[(size_t) c][(size_t) i] = chunk[c][i] * compiled.inputGain;
    const auto in = pointers (gainedInput);
    writeAll (compiled, compiled.inputTaps, in.data(), n);
}

void RackRenderer::writeExternalKey (const float* const* keys, int numKeys, int offset, bool keyPresent, int C, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        float k0 = 0.0f, k1 = 0.0f;
        if (keyPresent)
        {
            k0 = finiteOrZero (keys[0][offset + i]);
            k1 = numKeys >= 2 ? finiteOrZero (keys[1][offset + i]) : k0;
        }
        externalKey[0][(size_t) i] = k0;
        externalKey[1][(size_t) i] = k1;
        if (keyPresent && numKeys >= 2 && C == 1)
            externalKeyRackLayout[0][(size_t) i] = (k0 + k1) * 0.5f;
        else
        {
            externalKeyRackLayout[0][(size_t) i] = k0;
            externalKeyRackLayout[1][(size_t) i] = numKeys >= 2 ? k1 : k0;
        }
    }
    const auto rackLayout = pointers (externalKeyRackLayout);
    const auto twoChannel = pointers (externalKey);
    writeAll (compiled, compiled.externalTaps, rackLayout.data(), n);
    writeAll (compiled, compiled.keyRecords, twoChannel.data(), n);
}

bool RackRenderer::processBus (int b, int C, int n, bool keyPresent) noexcept
{
    auto& G = compiled;
    const auto& B = G.buses[(size_t) b];
    auto& X = busBuffers[(size_t) b];
    const auto x = pointers (X);

    zero (X, n);
    for (const int r : B.incoming)
        graph::readRecord (G.records[(size_t) r], x.data(), n);
    writeAll (G, B.busInputTaps, x.data(), n);

    for (const int k : B.modules)
    {
        writeAll (G, G.preModuleTaps[(size_t) k], x.data(), n);
        if (! processBusModule (k, x.data(), C, n, keyPresent))
            return false;
        writeAll (G, G.postModuleTaps[(size_t) k], x.data(), n);
    }

    if (B.duckingRecord >= 0)
        duckBus (b, C, n);

    writeAll (G, B.preLevelTaps, x.data(), n);
    applyBusLevel (b, C, n);
    writeAll (G, B.postLevelTaps, x.data(), n);
    return true;
}

bool RackRenderer::processBusModule (int k, float* const* x, int C, int n, bool keyPresent) noexcept
{
    auto& G = compiled;
    const int keyRecord = (size_t) k < G.moduleKeyRecord.size() ? G.moduleKeyRecord[(size_t) k] : -1;
    const bool hasSlot = (size_t) k < engines.size() && engines[(size_t) k] != nullptr;
    if (keyRecord < 0 || ! hasSlot)
        return processModule (k, x, C, n);

    zero (moduleKey, n);
    const auto key = pointers (moduleKey);
    graph::readRecord (G.records[(size_t) keyRecord], key.data(), n);
    auto& engine = *engines[(size_t) k]->engine;
    // A key that follows the host stays silent, not zero-filled, while the host sends none.
    const bool sendKey = keyPresent || ! keyFollowsHost.load (std::memory_order_relaxed);
    if (keyPresent)
    {
        // A heard key moves the engine's state: never skipped.
        engines[(size_t) k]->silentInputFrames = 0;
        engines[(size_t) k]->restingAfterLastChunk = false;
    }
    if (sendKey)
        engine.setSidechain (key.data(), 2, keyPresent);
    const bool ok = processModule (k, x, C, n);
    if (sendKey)
        engine.setSidechain (nullptr, 0, false);
    return ok;
}

void RackRenderer::duckBus (int b, int C, int n) noexcept
{
    auto& B = compiled.buses[(size_t) b];
    auto& X = busBuffers[(size_t) b];
    auto& record = compiled.records[(size_t) B.duckingRecord];
    zero (moduleKey, n);
    const auto key = pointers (moduleKey);
    graph::readRecord (record, key.data(), n);
    const bool twoChannels = record.channels >= 2;
    // Below this envelope the level is clearly under the threshold, so over is 0 and the logarithm can
    // be skipped; the margin keeps every envelope that could round to the threshold on the full path.
    const double surelyBelow = std::pow (10.0, B.thresholdDb / 20.0) * (1.0 - 1.0e-6) - 1.0e-12;
    float largest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float level = std::abs (moduleKey[0][(size_t) i]);
        if (twoChannels)
            level = std::max (level, std::abs (moduleKey[1][(size_t) i]));
        const double coefficient = level > B.envelope ? B.attackCoeff : B.releaseCoeff;
        B.envelope += (level - B.envelope) * coefficient;
        if (B.envelope < surelyBelow)
            continue;
        const double over = std::clamp ((20.0 * std::log10 (B.envelope + 1.0e-12) - B.thresholdDb) / 6.0, 0.0, 1.0);
        const float reduction = (float) (B.depthDb * over);
        if (reduction > 0.0f)
        {
            const float gain = std::pow (10.0f, -reduction / 20.0f);
            for (int c = 0; c < C; ++c)
                X[(size_t) c][(size_t) i] *= gain;
            largest = std::max (largest, reduction);
        }
    }
    atomicMax (duckingReduction[(size_t) b], largest);
}

void RackRenderer::applyBusLevel (int b, int C, int n) noexcept
{
    const auto& B = compiled.buses[(size_t) b];
    auto& X = busBuffers[(size_t) b];
    if (graphHasBuses && b < maxBuses)
    {
        auto& smoother = busGainSmoothers[(size_t) b];
        const float target = busGains[(size_t) b].load (std::memory_order_relaxed);
        if (target != smoother.getTargetValue())
            smoother.setTargetValue (target);

        if (smoother.isSmoothing())
        {
            for (int i = 0; i < n; ++i)
            {
                const float v = smoother.getNextValue();
                X[0][(size_t) i] *= v * B.balanceLeft;
                if (C == 2)
                    X[1][(size_t) i] *= v * B.balanceRight;
            }
        }
        else
        {
            const float v = smoother.getCurrentValue();
            for (int c = 0; c < C; ++c)
            {
                const float gain = v * (c == 0 ? B.balanceLeft : B.balanceRight);
                for (int i = 0; i < n; ++i)
                    X[(size_t) c][(size_t) i] *= gain;
            }
        }
    }
    else
    {
        for (int c = 0; c < C; ++c)
        {
            const float gain = c == 0 ? B.levelLeft : B.levelRight;
            for (int i = 0; i < n; ++i)
                X[(size_t) c][(size_t) i] *= gain;
        }
    }
}

void RackRenderer::readOutput (float* const* chunk, int C, int n) noexcept
{
    zero (outputSum, n);
    const auto sum = pointers (outputSum);
    for (const int r : compiled.outputRecords)
    {
        auto& record = compiled.records[(size_t) r];
        if (record.busOutput && record.length > 0)
        {
            int start = record.write - record.delay;
            if (start < 0)
                start += record.length;
            const int first = std::min (n, record.length - start);
            const float* head[2] = { record.lines[0].data() + start, record.lines[1].empty() ? nullptr : record.lines[1].data() + start };
            const int metered = std::min (C, record.channels);
            accumulateBusPeaks (record.sourceBus, head, metered, first);
            if (first < n)
            {
                const float* wrapped[2] = { record.lines[0].data(), record.lines[1].empty() ? nullptr : record.lines[1].data() };
                accumulateBusPeaks (record.sourceBus, wrapped, metered, n - first);
            }
        }
        graph::readRecord (record, sum.data(), n);
    }

    for (int c = 0; c < C; ++c)
        for (int i = 0; i < n; ++i)
            chunk[c][i] = outputSum[(size_t) c][(size_t) i] * compiled.outputGain;
}
} // namespace vantor
