#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vantor::dsp
{
/** Delays the unprocessed signal by an engine's latency so mix and bypass crossfades stay aligned. */
class DryDelayLine
{
public:
    /** Sizes the line to delay + 1 zeros (allocates: call from prepare). A negative delay counts as 0. */
    void setDelay (int samples)
    {
        delay = std::max (0, samples);
        buffer.assign ((size_t) delay + 1, 0.0f);
        index = 0;
    }

    /** Returns the input of delay samples before; with delay 0 the input itself. A line never sized
        passes the input through. */
    float process (float x) noexcept
    {
        if (buffer.empty())
            return x;
        buffer[(size_t) index] = x;
        index = index >= delay ? 0 : index + 1;
        return buffer[(size_t) index];
    }

    /** process over n samples: out[i] is what process (in[i]) would return (in and out must not overlap). */
    void processBlock (const float* in, float* out, int n) noexcept
    {
        if (buffer.empty())
        {
            std::copy (in, in + n, out);
            return;
        }
        const int size = delay + 1;
        // The first outputs are still in the ring (the oldest entry follows the write position), the rest
        // are the block's own inputs delay samples back.
        const int fromRing = std::min (n, delay);
        const int oldest = index + 1 == size ? 0 : index + 1;
        const int beforeWrap = std::min (fromRing, size - oldest);
        std::copy_n (buffer.data() + oldest, beforeWrap, out);
        std::copy_n (buffer.data(), fromRing - beforeWrap, out + beforeWrap);
        if (n > delay)
            std::copy (in, in + (n - delay), out + delay);
        // The ring ends as n single writes leave it: the last min (n, size) inputs at their positions.
        const int kept = std::min (n, size);
        const int first = (int) ((index + (n - kept)) % size);
        const int toEnd = std::min (kept, size - first);
        std::copy_n (in + (n - kept), toEnd, buffer.data() + first);
        std::copy_n (in + (n - kept) + toEnd, kept - toEnd, buffer.data());
        index = (int) ((index + n) % size);
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        index = 0;
    }

    int getDelay() const noexcept { return delay; }

private:
    std::vector<float> buffer;
    int index = 0;
    int delay = 0;
};

using DryDelay = DryDelayLine;
} // namespace vantor::dsp
