#pragma once

#include "Core/Shuntcomp/ShuntcompHalfbandSets.h"

#include <array>
#include <cstddef>
#include <emmintrin.h>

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
/** A group of K samples' dot products of both channels: the latest sample's in lanes 0 and 1, each
    earlier one's two lanes on. */
template <int K>
struct StereoGroup;
template <>
struct StereoGroup<2>
{
    using Lanes = float __attribute__ ((vector_size (16)));
};
template <>
struct StereoGroup<4>
{
    using Lanes = float __attribute__ ((vector_size (32)));
};

/** HalfbandStage for both channels at once: each history entry holds the left and the right sample side by
    side, and each output is the two channels' dot products in one SSE2 vector, every lane summing in the
    scalar stage's tap order, so both results are bit-identical to two HalfbandStage objects. A group of
    up to four samples in turn takes all its dot products in one pass of one vector. */
template <int N>
struct StereoHalfbandStage
{
    static constexpr int maxGroup = 4;
    template <int K>
    using GroupLanes = typename StereoGroup<K>::Lanes;

    alignas (32) std::array<std::array<float, 8>, N> taps {}; // each tap in every lane
    // Each ring holds the last N + 3 entries twice over, so a group's earlier dot products find their whole
    // histories beside the latest one's.
    static constexpr int period = N + maxGroup - 1;
    alignas (16) std::array<std::array<float, 2>, 2 * period> ringA {};
    alignas (16) std::array<std::array<float, 2>, 2 * period> ringB {};
    int indexA = 0;
    int indexB = 0;

    explicit StereoHalfbandStage (const HalfbandStage<N>& scalar) noexcept
    {
        for (int j = 0; j < N; ++j)
            taps[(std::size_t) j].fill (scalar.taps[(std::size_t) j]);
    }

    void interpolate (const std::array<float, 2>& x, std::array<float, 2>& first, std::array<float, 2>& second) noexcept
    {
        push (ringA, indexA, x);
        const __m128 doubled = _mm_mul_ps (_mm_set1_ps (2.0f), dot (ringA.data() + indexA));
        first = { _mm_cvtss_f32 (doubled), _mm_cvtss_f32 (_mm_shuffle_ps (doubled, doubled, 1)) };
        second = ringA[(std::size_t) (indexA + N / 2 - 1)];
    }

    std::array<float, 2> decimate (const std::array<float, 2>& a, const std::array<float, 2>& b) noexcept
    {
        push (ringA, indexA, a);
        push (ringB, indexB, b);
        const __m128 result = _mm_add_ps (dot (ringA.data() + indexA), _mm_mul_ps (_mm_set1_ps (0.5f), load (ringB[(std::size_t) (indexB + N / 2)])));
        return { _mm_cvtss_f32 (result), _mm_cvtss_f32 (_mm_shuffle_ps (result, result, 1)) };
    }

    /** interpolate of K samples in turn, x[0] the earliest. */
    template <int K>
    [[gnu::always_inline]] void interpolateGroup (const std::array<float, 2>* x, std::array<float, 2>* first, std::array<float, 2>* second) noexcept
    {
        for (int k = 0; k < K; ++k)
        {
            push (ringA, indexA, x[k]);
            second[k] = ringA[(std::size_t) (indexA + N / 2 - 1)];
        }
        GroupLanes<K> doubled;
        dotGroup<K> (ringA.data() + indexA, doubled);
        doubled = 2.0f * doubled;
        for (int k = 0; k < K; ++k)
            first[k] = { doubled[2 * (K - 1 - k)], doubled[2 * (K - 1 - k) + 1] };
    }

    /** decimate of K pairs in turn, (a[0], b[0]) the earliest. */
    template <int K>
    [[gnu::always_inline]] void decimateGroup (const std::array<float, 2>* a, const std::array<float, 2>* b, std::array<float, 2>* out) noexcept
    {
        for (int k = 0; k < K; ++k)
        {
            push (ringA, indexA, a[k]);
            push (ringB, indexB, b[k]);
        }
        // Each sample's centre tap sits one entry further on than the next one's: all in lane order.
        GroupLanes<K> centres;
        __builtin_memcpy (&centres, ringB[(std::size_t) (indexB + N / 2)].data(), sizeof centres);
        GroupLanes<K> result;
        dotGroup<K> (ringA.data() + indexA, result);
        result = result + 0.5f * centres;
        for (int k = 0; k < K; ++k)
            out[k] = { result[2 * (K - 1 - k)], result[2 * (K - 1 - k) + 1] };
    }

    void reset() noexcept
    {
        for (auto* ring : { &ringA, &ringB })
            for (auto& entry : *ring)
                entry = { 0.0f, 0.0f };
        indexA = indexB = 0;
    }

private:
    /** The two floats at p in lanes 0 and 1, through a 64-bit load whose pointer type may alias them. */
    static __m128 loadPair (const float* p) noexcept { return _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))); }
    static __m128 load (const std::array<float, 2>& pair) noexcept { return loadPair (pair.data()); }

    static void push (std::array<std::array<float, 2>, 2 * period>& ring, int& index, const std::array<float, 2>& x) noexcept
    {
        index = index == 0 ? period - 1 : index - 1;
        ring[(std::size_t) index] = ring[(std::size_t) (index + period)] = x;
    }

    __m128 dot (const std::array<float, 2>* history) const noexcept
    {
        // Plain pointers stepped along: indexing both arrays per tap makes the unrolled loop spill addresses.
        const float* h = history->data();
        const float* t = taps.front().data();
        __m128 sum = _mm_setzero_ps();
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j, h += 2, t += 8)
            sum = _mm_add_ps (sum, _mm_mul_ps (_mm_load_ps (t), loadPair (h)));
        return sum;
    }

    /** dot of the history at history and of the K - 1 an entry on each, in lane order: the same sums. In
        place, so no 32-byte vector crosses a call where AVX is off. */
    template <int K>
    [[gnu::always_inline]] void dotGroup (const std::array<float, 2>* history, GroupLanes<K>& sum) const noexcept
    {
        const float* h = history->data();
        const float* t = taps.front().data();
        sum = GroupLanes<K> {};
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j, h += 2, t += 8)
        {
            GroupLanes<K> tap, past;
            __builtin_memcpy (&tap, t, sizeof tap);
            __builtin_memcpy (&past, h, sizeof past);
            sum += tap * past;
        }
    }
};

/** ChannelOversampler for both channels at once, with the same outputs per channel. */
class StereoOversampler
{
public:
    static constexpr int maxFactor = ChannelOversampler::maxFactor;
    static constexpr int padCapacity = ChannelOversampler::padCapacity;
    using Frames = std::array<std::array<float, 2>, maxFactor>; // [sample][channel]

    void configure (int requestedIndex, int effectiveIndex) noexcept;
    void upsample (const std::array<float, 2>& x, Frames& out) noexcept;
    std::array<float, 2> downsample (Frames& in) noexcept;
    /** upsample of K (2 or 4) samples in turn, x[0] the earliest, with the first stage's dot products in one pass. */
    template <int K>
    void upsampleGroup (const std::array<float, 2>* x, Frames* out) noexcept;
    /** downsample of K frame sets in turn, in[0] the earliest, with the last stage's dot products in one pass. */
    template <int K>
    std::array<std::array<float, 2>, K> downsampleGroup (Frames* in) noexcept;
    void upsamplePair (const std::array<float, 2>& x0, const std::array<float, 2>& x1, Frames& out0, Frames& out1) noexcept
    {
        const std::array<float, 2> x[2] { x0, x1 };
        Frames out[2] { out0, out1 };
        upsampleGroup<2> (x, out);
        out0 = out[0];
        out1 = out[1];
    }
    std::array<std::array<float, 2>, 2> downsamplePair (Frames& in0, Frames& in1) noexcept
    {
        Frames in[2] { in0, in1 };
        const auto result = downsampleGroup<2> (in);
        in0 = in[0];
        in1 = in[1];
        return result;
    }
    void reset() noexcept;

    int factorIndex() const noexcept { return factor; }
    int latencySamples() const noexcept { return latencyForFactor (factor) + padLength; }

private:
    StereoHalfbandStage<60> stageA { HalfbandStage<60>::fromDesign (halfband60Design) };
    StereoHalfbandStage<40> stageB { HalfbandStage<40>::fromDesign (halfband40Design) };
    StereoHalfbandStage<26> stageC { HalfbandStage<26>::fromDesign (halfband26Design) };
    StereoHalfbandStage<20> stageD { HalfbandStage<20>::fromDesign (halfband20Design) };
    StereoHalfbandStage<10> stageE { HalfbandStage<10>::fromTaps (halfband10Taps) };
    StereoHalfbandStage<8> stageF { HalfbandStage<8>::fromTaps (halfband8Taps) };
    /** upsample's stages after the first, from its two outputs. */
    void upsampleAfterFirst (const std::array<float, 2>& y0, const std::array<float, 2>& y1, Frames& out) noexcept;
    /** downsample's stages before the last, leaving its two inputs in in[0] and in[1]. */
    void downsampleToTwo (Frames& in) noexcept;
    /** The last stage's output through the pad line. */
    std::array<float, 2> padded (const std::array<float, 2>& result) noexcept;

    std::array<std::array<float, 2>, padCapacity> padRing {};
    int padIndex = 0;
    int padLength = 0;
    int factor = 0;
};
// In the header, so an engine body built for AVX takes them inline.
inline void StereoOversampler::upsampleAfterFirst (const std::array<float, 2>& y0, const std::array<float, 2>& y1, Frames& out) noexcept
{
    if (factor == 1)
    {
        out[0] = y0;
        out[1] = y1;
        return;
    }
    // Each later stage takes its inputs of this sample as one group: the same outputs, fewer passes.
    const std::array<float, 2> half[2] { y0, y1 };
    std::array<float, 2> first[4], second[4];
    stageC.interpolateGroup<2> (half, first, second);
    const std::array<float, 2> quarter[4] { first[0], second[0], first[1], second[1] };
    if (factor == 2)
    {
        for (size_t i = 0; i < 4; ++i)
            out[i] = quarter[i];
        return;
    }
    stageE.interpolateGroup<4> (quarter, first, second);
    for (size_t i = 0; i < 4; ++i)
    {
        out[2 * i] = first[i];
        out[2 * i + 1] = second[i];
    }
}

inline void StereoOversampler::upsample (const std::array<float, 2>& x, Frames& out) noexcept
{
    out[0] = x;
    if (factor == 0)
        return;
    std::array<float, 2> y0, y1;
    stageA.interpolate (x, y0, y1);
    upsampleAfterFirst (y0, y1, out);
}

template <int K>
inline void StereoOversampler::upsampleGroup (const std::array<float, 2>* x, Frames* out) noexcept
{
    for (int k = 0; k < K; ++k)
        out[k][0] = x[k];
    if (factor == 0)
        return;
    std::array<float, 2> first[K], second[K];
    stageA.interpolateGroup<K> (x, first, second);
    for (int k = 0; k < K; ++k)
        upsampleAfterFirst (first[k], second[k], out[k]);
}

inline void StereoOversampler::downsampleToTwo (Frames& in) noexcept
{
    // As upsampleAfterFirst, each stage's decimations of this sample as one group.
    if (factor == 3)
    {
        const std::array<float, 2> a[4] { in[0], in[2], in[4], in[6] }, b[4] { in[1], in[3], in[5], in[7] };
        stageF.decimateGroup<4> (a, b, in.data());
    }
    if (factor >= 2)
    {
        const std::array<float, 2> a[2] { in[0], in[2] }, b[2] { in[1], in[3] };
        stageD.decimateGroup<2> (a, b, in.data());
    }
}

inline std::array<float, 2> StereoOversampler::padded (const std::array<float, 2>& result) noexcept
{
    if (padLength == 0)
        return result;
    padIndex = (padIndex + 1) % padCapacity;
    padRing[(size_t) padIndex] = result;
    return padRing[(size_t) ((padIndex + padCapacity - padLength) % padCapacity)];
}

inline std::array<float, 2> StereoOversampler::downsample (Frames& in) noexcept
{
    if (factor == 0)
        return in[0];
    downsampleToTwo (in);
    return padded (stageB.decimate (in[0], in[1]));
}

template <int K>
inline std::array<std::array<float, 2>, K> StereoOversampler::downsampleGroup (Frames* in) noexcept
{
    std::array<std::array<float, 2>, K> out;
    if (factor == 0)
    {
        for (int k = 0; k < K; ++k)
            out[(size_t) k] = in[k][0];
        return out;
    }
    std::array<float, 2> a[K], b[K];
    for (int k = 0; k < K; ++k)
    {
        downsampleToTwo (in[k]);
        a[k] = in[k][0];
        b[k] = in[k][1];
    }
    stageB.decimateGroup<K> (a, b, out.data());
    for (auto& result : out)
        result = padded (result);
    return out;
}
} // namespace vantor::shuntcomp
