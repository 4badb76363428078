#pragma once

#include "Core/Shuntcomp/ShuntcompHalfbandSets.h"

#include <array>
#include <cstddef>

namespace vantor::shuntcomp
{
/** The highest oversampled rate the compressor core runs at. */
inline constexpr double oversampledRateCeiling = 400000.0;

/** The requested index (factor 2^index) clamped to 0..3, lowered while the oversampled rate would pass
    400 kHz. */
int effectiveFactorIndex (double sampleRate, int requestedIndex) noexcept;

/** Base-rate samples the up and down chains delay by at index 0..3: 0, 49, 60, 62. */
int latencyForFactor (int index) noexcept;

/** One linear-phase half-band FIR of N side taps (full response 2N - 1 taps: the centre 0.5, the side taps
    at every other position). Its histories are mirrored, so each output is a dot product over contiguous
    floats. */
template <int N>
struct HalfbandStage
{
    static_assert (N % 2 == 0);

    std::array<float, N> taps {};
    std::array<float, 2 * N> ringA {};
    std::array<float, 2 * N> ringB {};
    int indexA = 0;
    int indexB = 0;

    /** From design values of any sum: scaled so the side taps sum to 0.5 (unit gain at DC). */
    static HalfbandStage fromDesign (const std::array<double, N>& design) noexcept
    {
        double sum = 0.0;
        for (double v : design)
            sum += v;
        HalfbandStage stage;
        for (int j = 0; j < N; ++j)
            stage.taps[(std::size_t) j] = (float) (design[(std::size_t) j] * 0.5 / sum);
        return stage;
    }

    static HalfbandStage fromTaps (const std::array<float, N>& given) noexcept
    {
        HalfbandStage stage;
        stage.taps = given;
        return stage;
    }

    /** One input sample into two at twice the rate, first the earlier. */
    void interpolate (float x, float& first, float& second) noexcept
    {
        push (ringA, indexA, x);
        first = 2.0f * dot (ringA.data() + indexA);
        second = ringA[(std::size_t) (indexA + N / 2 - 1)];
    }

    /** Two input samples, a the earlier, into one at half the rate. */
    float decimate (float a, float b) noexcept
    {
        push (ringA, indexA, a);
        push (ringB, indexB, b);
        return dot (ringA.data() + indexA) + 0.5f * ringB[(std::size_t) (indexB + N / 2)];
    }

    void reset() noexcept
    {
        ringA.fill (0.0f);
        ringB.fill (0.0f);
        indexA = indexB = 0;
    }

private:
    static void push (std::array<float, 2 * N>& ring, int& index, float x) noexcept
    {
        index = index == 0 ? N - 1 : index - 1;
        ring[(std::size_t) index] = ring[(std::size_t) (index + N)] = x;
    }

    float dot (const float* history) const noexcept
    {
        float sum = 0.0f;
        for (int j = 0; j < N; ++j)
            sum += taps[(std::size_t) j] * history[j];
        return sum;
    }
};

inline constexpr std::array<float, 10> halfband10Taps { 0.00079384219f, -0.0058512273f, 0.023809342f, -0.07537616f, 0.3066242f,
                                                        0.3066242f, -0.07537616f, 0.023809342f, -0.0058512273f, 0.00079384219f };
inline constexpr std::array<float, 8> halfband8Taps { -0.0025929171f, 0.01732748f, -0.068167552f, 0.303433f,
                                                      0.303433f, -0.068167552f, 0.01732748f, -0.0025929171f };

/** One channel's oversampler for the compressor core: 1x, 2x, 4x or 8x through six half-band stages, up
    1x -> 2x -> 4x -> 8x and down again, with a pad delay that keeps the latency of the requested factor when
    the rate ceiling forced a lower one. Fixed arrays only: nothing allocates. */
class ChannelOversampler
{
public:
    static constexpr int maxFactor = 8;
    static constexpr int padCapacity = 16;

    /** Sets the factor in use and the pad that makes up the requested factor's latency, then resets. */
    void configure (int requestedIndex, int effectiveIndex) noexcept;

    /** Writes 2^factorIndex samples of the oversampled stream, in time order. */
    void upsample (float x, float* out) noexcept;

    /** Reads 2^factorIndex oversampled samples (overwriting the buffer) and returns one base-rate sample. */
    float downsample (float* in) noexcept;

    /** Zeroes every history and the pad line; taps, factor and pad stay. */
    void reset() noexcept;

    int factorIndex() const noexcept { return factor; }
    int factorValue() const noexcept { return 1 << factor; }
    int pad() const noexcept { return padLength; }
    int latencySamples() const noexcept { return latencyForFactor (factor) + padLength; }

private:
    HalfbandStage<60> stageA = HalfbandStage<60>::fromDesign (halfband60Design); // up 1x -> 2x
    HalfbandStage<40> stageB = HalfbandStage<40>::fromDesign (halfband40Design); // down 2x -> 1x
    HalfbandStage<26> stageC = HalfbandStage<26>::fromDesign (halfband26Design); // up 2x -> 4x
    HalfbandStage<20> stageD = HalfbandStage<20>::fromDesign (halfband20Design); // down 4x -> 2x
    HalfbandStage<10> stageE = HalfbandStage<10>::fromTaps (halfband10Taps);     // up 4x -> 8x
    HalfbandStage<8> stageF = HalfbandStage<8>::fromTaps (halfband8Taps);        // down 8x -> 4x
    std::array<float, padCapacity> padRing {};
    int padIndex = 0;
    int padLength = 0;
    int factor = 0;
};
} // namespace vantor::shuntcomp
