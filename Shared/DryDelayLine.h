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
