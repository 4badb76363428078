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

/** The 48-tap sums of a run of outputs at once: out[i] = the float sum, tap 0 first and starting from 0,
    of taps[j] times x[i - j], for i = 0 .. count - 1. x[-47] .. x[count + 7] must be readable and out must
    have room for count rounded up to a multiple of 8 (the last vector may run past count). Eight outputs
    share a 256-bit vector where the processor has AVX, else four share an SSE2 one; each lane adds in the
    scalar filter's order (no fused multiply-add), so both give the scalar filter's results bit for bit.
    allowAvx false keeps to SSE2 (to compare the two). */
void halfbandSums (const float* taps, const float* x, float* out, int count, bool allowAvx = true) noexcept;

/** What halfbandSums does with each sum before storing it: nothing, double it (the upsampler's
    interpolated point), or add half of plain[i] (the decimator's output, plain being its delayed stream). */
enum class HalfbandStore
{
    sum,
    doubled,
    plusHalfPlain
};
void halfbandSums (const float* taps, const float* x, float* out, int count, HalfbandStore store, const float* plain) noexcept;

/** The main 2x pair of an engine (up and down, one or two channels) a span of host samples at a time,
    with the same outputs as HalfbandOversampler objects fed sample by sample. The upsampler runs over the
    whole span ahead (its input is known); the core then runs sample by sample on the doubled-rate pairs,
    and the decimator runs over the core's outputs of a range of samples once they are all known, since no
    output of it feeds back into the core. Each history is a linear buffer that the spans move along: the
    47 samples before the span, then the span's own; only when a span would run past its end do the 47
    move back to its start. */
class HalfbandSpanPair
{
public:
    static constexpr int maxSpan = 64;

    HalfbandSpanPair() noexcept;

    /** Zeroes every history (the taps stay). */
    void reset() noexcept;

    /** Where the span's upsampler input goes: sample i of channel c at input (c)[i], i < maxSpan. */
    float* input (int c) noexcept { return up[(size_t) c].data() + offset; }

    /** Upsamples samples from .. to - 1 of the first channels channels from their input. */
    void upsample (int channels, int from, int to) noexcept;

    /** The doubled-rate pair of sample i, in time order: the interpolated half-sample point, then the
        input delayed by 23 samples. */
    float first (int c, int i) const noexcept { return firsts[(size_t) c][(size_t) i]; }
    float second (int c, int i) const noexcept { return up[(size_t) c][(size_t) (offset + i - HalfbandOversampler::upDelay)]; }

    /** The same as runs over the span, for a loop that keeps the pointers: firsts (c)[i] is first (c, i),
        seconds (c)[i] second (c, i), and filtered (c)[i], plain (c)[i] take what setCoreOutput stores. */
    const float* firstsOf (int c) const noexcept { return firsts[(size_t) c].data(); }
    const float* secondsOf (int c) const noexcept { return up[(size_t) c].data() + offset - HalfbandOversampler::upDelay; }
    float* filteredOf (int c) noexcept { return downA[(size_t) c].data() + offset; }
    float* plainOf (int c) noexcept { return downB[(size_t) c].data() + offset; }

    /** The core's outputs of sample i for channel c, in time order. */
    void setCoreOutput (int c, int i, float a, float b) noexcept
    {
        downA[(size_t) c][(size_t) (offset + i)] = a;
        downB[(size_t) c][(size_t) (offset + i)] = b;
    }

    /** Decimates the core's outputs of samples from .. to - 1 of the first channels channels into
        out[c][i]; out[c] needs room up to to rounded up to 8 beyond from. */
    void downsample (int channels, int from, int to, float* const* out) noexcept;

    /** Forgets every history up to and including sample i of the span, as a reset right after it would:
        the inputs after it stay, so upsample (channels, i + 1, n) continues from cleared filters. */
    void forgetThrough (int i) noexcept;

    /** Closes a span of n samples: the newest 47 of each history become the past of the next one. */
    void endSpan (int n) noexcept;

private:
    static constexpr int past = HalfbandOversampler::numTaps - 1;
    static constexpr int slack = 8; // a last vector running past the span
    static constexpr int length = past + 8 * maxSpan + slack;
    using History = std::array<float, length>;

    std::array<float, HalfbandOversampler::numTaps> taps {};
    std::array<History, 2> up {}, downA {}, downB {}; // upsampler input; decimator filtered and plain streams
    alignas (32) std::array<std::array<float, maxSpan + slack>, 2> firsts {};
    int offset = past; // where the span's first sample sits in each history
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
