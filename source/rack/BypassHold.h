#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vantor
{
/** A bypassed module whose own crossfade has ended gives back its input, sanitised and delayed by its
    latency: the rack then holds the engine (does not run it) and plays that delay itself. The delay is
    fed from the moment the bypass is set, so it already holds the module's latency of input when the
    hold begins. Coming back, the engine first runs under full bypass while this delay is still heard,
    long enough for its delays and detectors to hold the current input again (its latency and its tail);
    only then does it see the bypass end and fade back over its own crossfade.

    Audio thread only, apart from prepare (message thread, before the rack may render). */
class BypassHold
{
public:
    static constexpr int chunkLength = 64;

    /** Sizes the delay for the engine's latency. */
    void prepare (int latencySamples, int numChannelsToUse)
    {
        delay = std::max (0, latencySamples);
        numChannels = numChannelsToUse;
        for (auto& ring : rings)
            ring.assign ((size_t) delay + 1, 0.0f);
        reset();
    }

    void reset() noexcept
    {
        write = 0;
        fed = 0;
        held = false;
        warmup = 0;
        for (auto& ring : rings)
            std::fill (ring.begin(), ring.end(), 0.0f);
    }

    bool isHeld() const noexcept { return held; }
    bool warmingUp() const noexcept { return warmup > 0; }
    /** The delay holds the module's latency of input since the bypass was set. */
    bool filled() const noexcept { return fed >= delay; }

    /** The bypass was set (again): the delay starts to follow the input; a warm-up still running stops,
        the engine having stayed under full bypass throughout. */
    void bypassSet() noexcept
    {
        if (warmup > 0)
            warmup = 0;
    }

    /** Neither bypassed nor warming up: the delay no longer follows the input. */
    void stopFollowing() noexcept { fed = 0; }

    /** The engine's crossfade has ended and the delay is full: hold from the next chunk on. */
    void hold() noexcept { held = true; }

    /** The bypass ended while held: the engine runs under full bypass for warmupSamples first. */
    void release (int warmupSamples) noexcept
    {
        held = false;
        fed = 0;
        warmup = std::max (1, warmupSamples);
    }

    /** A chunk of the warm-up has run; true once the engine may see the bypass end. */
    void countWarmup (int n) noexcept { warmup = std::max (0, warmup - n); }

    /** The input chunk into the delay and the delayed (engine-equal) chunk into out, per channel, as
        the engine's own bypass would give it: non-finite samples 0, the rest clamped to +-64. */
    void delayChunk (const float* const* in, float* const* out, int n) noexcept
    {
        const int length = delay + 1;
        for (int c = 0; c < numChannels; ++c)
        {
            float* ring = rings[(size_t) c].data();
            int w = write;
            for (int i = 0; i < n; ++i)
            {
                ring[w] = sanitise (in[c][i]);
                w = w + 1 == length ? 0 : w + 1;
                out[c][i] = ring[w]; // the oldest, delay samples ago (the same sample when delay is 0)
            }
        }
        write = (int) (((long long) write + n) % length);
        fed = std::min (fed + n, delay);
    }

    /** The delayed chunk into the hold's own buffer, kept for overwriting the engine's output. */
    void delayIntoScratch (const float* const* in, int n) noexcept
    {
        float* out[2] = { scratch[0].data(), scratch[1].data() };
        delayChunk (in, out, n);
    }

    void scratchInto (float* const* channels, int n) const noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (scratch[(size_t) c].data(), n, channels[c]);
    }

private:
    static float sanitise (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f; }

    std::array<std::vector<float>, 2> rings;
    std::array<std::array<float, chunkLength>, 2> scratch {};
    int delay = 0, numChannels = 0, write = 0, fed = 0, warmup = 0;
    bool held = false;
};
} // namespace vantor
