#pragma once

#include <array>
#include <cstddef>
#include <emmintrin.h>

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

/** Four half-band filters with the same taps side by side in one SSE2 vector (the x86-64 baseline, so it
    runs on every host). Each lane sums in the scalar filter's order, tap by tap in single precision, so
    every lane is bit-identical to a HalfbandOversampler fed the same samples. The history is a mirrored
    ring: each entry is written twice, a ring length apart, so the 48 newest entries are always contiguous
    and the sum reads them with plain vector loads, no index arithmetic per tap. */
class HalfbandQuad
{
public:
    static constexpr int numTaps = HalfbandOversampler::numTaps;
    static constexpr int ringSize = HalfbandOversampler::ringSize;

    HalfbandQuad() noexcept;

    void reset() noexcept;

    /** Appends one sample to each lane's history. */
    void push (float lane0, float lane1, float lane2, float lane3) noexcept
    {
        // The index is kept in a local: a vector store may alias it, so it would be read back each time.
        const int at = (newest + 1) & (ringSize - 1);
        newest = at;
        store (at, _mm_setr_ps (lane0, lane1, lane2, lane3));
    }

    /** Replaces lanes 0 and 1 of the newest entry. */
    void replaceNewestLow (float lane0, float lane1) noexcept { replaceLow (newest, lane0, lane1); }

    /** Per lane: the sum over j = 0..47 of taps[j] times the entry j places back from the newest. */
    __m128 sum() const noexcept { return sumAt (newest); }

    /** One lane of the entry back places behind the newest (0 .. ringSize - 1). */
    float past (int back, int lane) const noexcept { return pastAt (newest, back, lane); }

    /** The same by a position the caller keeps (the caller then owns the index: see position()), so a
        per-sample loop need not read it back after the vector stores, which may alias it. */
    int position() const noexcept { return newest; }
    void setPosition (int at) noexcept { newest = at; }

    void store (int at, __m128 entry) noexcept
    {
        _mm_store_ps (ring[(size_t) at].data(), entry);
        _mm_store_ps (ring[(size_t) (at + ringSize)].data(), entry);
    }

    void replaceLow (int at, float lane0, float lane1) noexcept
    {
        for (const int copy : { at, at + ringSize })
        {
            ring[(size_t) copy][0] = lane0;
            ring[(size_t) copy][1] = lane1;
        }
    }

    __m128 sumAt (int at) const noexcept
    {
        const float* entry = ring[(size_t) (at + ringSize)].data();
        __m128 total = _mm_setzero_ps();
#pragma GCC unroll 48
        for (int j = 0; j < numTaps; ++j)
            total = _mm_add_ps (total, _mm_mul_ps (_mm_load_ps (splatTaps[(size_t) j].data()), _mm_load_ps (entry - 4 * j)));
        return total;
    }

    float pastAt (int at, int back, int lane) const noexcept { return ring[(size_t) (at + ringSize - back)][(size_t) lane]; }

private:
    alignas (16) std::array<std::array<float, 4>, numTaps> splatTaps {};
    alignas (16) std::array<std::array<float, 4>, 2 * ringSize> ring {};
    int newest = 0;
};

/** The up- and downsamplers of a stereo engine as one four-lane filter, with the same outputs as four
    HalfbandOversampler objects (up left, up right, down left, down right). The down sums of host sample m
    share a vector with the up sums of sample m + 1: lanes 0 and 1 carry the upsampler inputs one sample
    ahead of the decimator inputs in lanes 2 and 3. When the next input is not known yet (the block ends),
    the up half is recomputed on its own when that input arrives. */
class StereoHalfbandPipeline
{
public:
    void reset() noexcept;

    /** The doubled-rate pairs (in time order) for this host sample's input. */
    void upsample (float left, float right, std::array<std::array<float, 2>, 2>& phases) noexcept
    {
        const int at = filters.position();
        if (! upAhead)
        {
            filters.replaceLow (at, left, right);
            upFirst = twice (filters.sumAt (at));
        }
        upAhead = false;
        phases[0] = { upFirst[0], filters.pastAt (at, HalfbandOversampler::upDelay, 0) };
        phases[1] = { upFirst[1], filters.pastAt (at, HalfbandOversampler::upDelay, 1) };
    }

    /** Decimates this sample's core output (pairs in time order) into out. next holds the next host
        sample's input (left, right) when it is known, else nullptr. */
    void downsample (const std::array<std::array<float, 2>, 2>& phases, const float* next, std::array<float, 2>& out) noexcept
    {
        const bool known = next != nullptr;
        out = downsample (phases, known ? next[0] : 0.0f, known ? next[1] : 0.0f, known);
    }

    /** The same with the next input as values: when nextKnown is false they are not used (the up half
        is recomputed when that input arrives), so any finite values will do. */
    std::array<float, 2> downsample (const std::array<std::array<float, 2>, 2>& phases, float nextLeft, float nextRight, bool nextKnown) noexcept
    {
        constexpr int mask = HalfbandOversampler::ringSize - 1;
        const int at = (filters.position() + 1) & mask;
        filters.setPosition (at);
        plain[(size_t) at] = { phases[0][1], phases[1][1] };
        // the pair as one 64-bit load (lanes 2 and 3 zero)
        const __m128 delayed = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (plain[(size_t) ((at - HalfbandOversampler::downDelay) & mask)].data()));
        filters.store (at, _mm_setr_ps (nextLeft, nextRight, phases[0][0], phases[1][0]));

        const __m128 sums = filters.sumAt (at);
        // lanes 2 and 3 (the decimators) plus half the delayed plain stream, as the scalar filter adds it
        const __m128 down = _mm_add_ps (_mm_movehl_ps (sums, sums), _mm_mul_ps (_mm_set1_ps (0.5f), delayed));
        upFirst = twice (sums);
        upAhead = nextKnown;
        return { _mm_cvtss_f32 (down), _mm_cvtss_f32 (_mm_shuffle_ps (down, down, 1)) };
    }

private:
    static std::array<float, 2> twice (__m128 sums) noexcept
    {
        const __m128 doubled = _mm_mul_ps (_mm_set1_ps (2.0f), sums);
        return { _mm_cvtss_f32 (doubled), _mm_cvtss_f32 (_mm_shuffle_ps (doubled, doubled, 1)) };
    }

    HalfbandQuad filters;                                             // lanes: up left, up right, down left, down right
    alignas (8) std::array<std::array<float, 2>, HalfbandOversampler::ringSize> plain {}; // second sample of each decimator pair, at the filters' position
    std::array<float, 2> upFirst {};
    bool upAhead = false; // upFirst already holds the sums for the coming input
};

/** The four audio oversamplers of a stereo engine. */
struct OversamplerSet
{
    HalfbandOversampler upLeft, upRight, downLeft, downRight;
};

/** Two channels upsampled a span at a time, for an input known for the whole span ahead (the key):
    four consecutive samples of one channel share a vector, each lane summing in the scalar filter's tap
    order, so every output is bit-identical to a HalfbandOversampler fed the same samples. */
class SpanUpsamplerPair
{
public:
    static constexpr int maxSpan = 64;

    SpanUpsamplerPair() noexcept;

    void reset() noexcept;

    /** Upsamples samples from .. to - 1 (to <= maxSpan) of each channel; first and second then hold
        the pairs at the same indices. Calls follow one another in time: the history carries over. */
    void run (const float* left, const float* right, int from, int to) noexcept;

    /** The interpolated half-sample point of sample i, and the input itself delayed by 23 samples. */
    float first (int channel, int i) const noexcept { return firsts[(size_t) channel][(size_t) i]; }
    float second (int channel, int i) const noexcept { return seconds[(size_t) channel][(size_t) i]; }

private:
    static constexpr int past = HalfbandOversampler::numTaps - 1;
    static constexpr int lanes = 4;

    alignas (16) std::array<std::array<float, 4>, HalfbandOversampler::numTaps> splatTaps {};
    // The 47 inputs before the span, then the span's own (and room for a last partial vector's lanes).
    std::array<std::array<float, past + maxSpan + lanes>, 2> history {};
    std::array<std::array<float, maxSpan + lanes>, 2> firsts {}, seconds {};
};

/** The key input's two upsamplers and the upsampled key the engine reads between them. */
struct KeyOversamplerPair
{
    SpanUpsamplerPair up;
    std::array<std::array<float, 2>, 2> values {}; // [channel][phase]
    int phase = 0;
};

/** Resets all four audio oversamplers together. */
void resetOversamplerSet (OversamplerSet& set) noexcept;

/** Resets both key upsamplers and clears the upsampled key values and the phase. */
void resetOversamplerPair (KeyOversamplerPair& pair) noexcept;
} // namespace vantor::dsp
