#pragma once

#include <array>
#include <cstddef>

namespace vantor::dsp
{
/** 2x half-band up- or down-sampler: a fixed 48-tap Kaiser-windowed design in single precision.
    One object serves one channel in one direction. An upsampler followed by a downsampler delays the
    signal by 47 base-rate samples, the latency the oversampling engines report. */
class HalfbandOversampler
{
public:
    static constexpr int numTaps = 48;
    static constexpr int ringSize = 64;
    static constexpr unsigned ringMask = ringSize - 1;
    /** Delay of the plain input sample inside the upsampler. */
    static constexpr int upDelay = 23;
    /** Delay of the plain stream inside the downsampler. */
    static constexpr int downDelay = 24;
    /** Base-rate samples from an upsampler's input to the following downsampler's output. */
    static constexpr int latency = 47;

    HalfbandOversampler() noexcept;

    /** One input sample gives the two samples of the doubled rate, in time order: the interpolated
        half-sample point, then the input itself delayed by 23 samples. */
    void upsample (float x, float& first, float& second) noexcept
    {
        upIndex = (int) ((unsigned) (upIndex + 1) & ringMask);
        write (upRing, upIndex, x);

        const float* newest = upRing.data() + upIndex + ringSize;
        float sum = 0.0f;
        for (int j = 0; j < numTaps; ++j)
            sum += taps[(size_t) j] * newest[-j];
        first = 2.0f * sum;
        second = newest[-upDelay];
    }

    /** One pair of the doubled rate (in time order) gives one output sample. */
    float downsample (float a, float b) noexcept
    {
        downIndex = (int) ((unsigned) (downIndex + 1) & ringMask);
        write (downRingA, downIndex, a);
        write (downRingB, downIndex, b);

        const float* newest = downRingA.data() + downIndex + ringSize;
        float sum = 0.0f;
        for (int j = 0; j < numTaps; ++j)
            sum += taps[(size_t) j] * newest[-j];
        return sum + 0.5f * downRingB[(size_t) (downIndex + ringSize - downDelay)];
    }

    /** Clears the history; the taps stay. */
    void reset() noexcept;

    const std::array<float, numTaps>& getTaps() const noexcept { return taps; }

private:
    /** Each ring holds its 64 positions twice, so the taps read the newest 48 as one run without wrapping
        an index per tap (the sums, and so the results, are the same as through a masked index). */
    using Ring = std::array<float, 2 * ringSize>;

    static void write (Ring& ring, int index, float value) noexcept
    {
        ring[(size_t) index] = value;
        ring[(size_t) index + ringSize] = value;
    }

    std::array<float, numTaps> taps {};
    Ring upRing {};
    Ring downRingA {}; // first sample of each pair: the filtered stream
    Ring downRingB {}; // second sample of each pair: the plain stream
    int upIndex = 0;
    int downIndex = 0;
};

/** The four audio oversamplers of a stereo engine. */
struct OversamplerSet
{
    HalfbandOversampler upLeft, upRight, downLeft, downRight;
};

/** The key input's two upsamplers and the upsampled key the engine reads between them. */
struct KeyOversamplerPair
{
    HalfbandOversampler upLeft, upRight;
    std::array<std::array<float, 2>, 2> values {}; // [channel][phase]
    int phase = 0;
};

/** Resets all four audio oversamplers together. */
void resetOversamplerSet (OversamplerSet& set) noexcept;

/** Resets both key upsamplers and clears the upsampled key values and the phase. */
void resetOversamplerPair (KeyOversamplerPair& pair) noexcept;
} // namespace vantor::dsp
