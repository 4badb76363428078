#pragma once

#include "Shared/AvxClone.h"
#include "Shared/OnePole.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor::shared
{
/** What an owner asks of the network. Times in seconds, frequencies in hertz, levels as factors. */
struct ReverbNetworkSettings
{
    double predelayMs = 0.0;
    double size = 1.0; // line lengths scale linearly, diffusers by the square root; rings hold up to 3
    double lowDecay = 2.0;
    double midDecay = 1.5;
    double lowCrossoverHz = 700.0;
    double highCrossoverHz = 20000.0;
    double highDecay = 1.5;
    double tapLevel = 0.5;
    double earlyLevel = 0.0; // 0 skips the early reflections
    double diffuseLevel = 0.0;
    double lateLevel = 1.0;
    double dampingHz = 12000.0;
    double diffusion = 0.7;
    double modulation = 0.3; // 1 swings every line by 0 .. 2.4 ms
    double shimmerAmount = 0.0; // 0 skips the pitch-shifting grains
    double shimmerRatio = 2.0;
    double shimmerLowCutHz = 20.0;
    double inputLowCutHz = 20.0;
    double inputHighCutHz = 20000.0;
    double lineLowCutHz = 0.0; // 0 or below: no low cut in the feedback paths
    bool freeze = false;
    bool freezeDamping = false;
    int32_t diffuserCount = 4;

    bool operator== (const ReverbNetworkSettings&) const = default;
};

/** The Sylvester-ordered 8x8 Hadamard matrix times v, scaled by 1/sqrt(8) so it keeps energy: three
    stages of butterflies (spans 1, 2, 4), each pair (a, b) becoming (a + b, a - b). */
inline void hadamard8 (std::array<double, 8>& v) noexcept
{
    // Written out: the generic loops cost several times the twelve butterflies themselves.
    auto butterfly = [&v] (size_t i, size_t j) {
        const double a = v[i];
        const double b = v[j];
        v[i] = a + b;
        v[j] = a - b;
    };
    butterfly (0, 1), butterfly (2, 3), butterfly (4, 5), butterfly (6, 7);
    butterfly (0, 2), butterfly (1, 3), butterfly (4, 6), butterfly (5, 7);
    butterfly (0, 4), butterfly (1, 5), butterfly (2, 6), butterfly (3, 7);
    for (auto& x : v)
        x *= 0.35355339059327373;
}

/** sin (2 pi x) for x in 0..1, within 6e-8: the line modulation needs eight of these per sample, and
    an error that size moves a read by well under a thousandth of a sample. */
inline double sinOfTurns (double x) noexcept
{
    double y = x - 0.5; // sin (2 pi x) = -sin (2 pi y)
    if (y > 0.25)
        y = 0.5 - y;
    else if (y < -0.25)
        y = -0.5 - y;
    const double a = 6.283185307179586 * y; // within -pi/2 .. pi/2
    const double a2 = a * a;
    const double series = a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0 + a2 * (-1.0 / 5040.0 + a2 * (1.0 / 362880.0 + a2 * (-1.0 / 39916800.0))))));
    return -series;
}

/** Stereo feedback delay network: mono input, band limit, pre-delay with early reflections, allpass
    diffusers, eight modulated lines mixed by a Hadamard matrix and fed back through a three-band decay,
    an optional octave-style shimmer and stereo outputs from sign patterns of the lines. Wet only.

    Size and pre-delay changes never jump: every delay read crossfades from the current to the incoming
    geometry over 12 ms. Everything else takes effect on the next sample.

    prepare allocates (message thread); configure, reset and process allocate nothing. */
class ReverbNetwork
{
public:
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;
    static constexpr double defaultMaxPredelayMs = 500.0;
    /** What an owner clears ahead per block: a second of rings at 192 kHz in well under 0.1 s. */
    static constexpr size_t clearSliceSamples = 4096;

    /** The eight lines' feedback filters, lane k for line k: each a one-pole (coefficient g, state s)
        stepped as dsp::OnePole steps, laid out by filter so the eight run in vectors. */
    struct LineFilterBank
    {
        std::array<float, numLines> lowG {}, lowS {}, highG {}, highS {}, dampG {}, dampS {}, cutG {}, cutS {};
        std::array<double, numLines> lowGain {}, midGain {}, highGain {}; // the band decays per pass
    };

    struct Geometry
    {
        double predelay = 0.0; // samples
        double size = 1.0;
        std::array<double, numLines> lineDelays {};
        std::array<double, numLines> tapDelays {}; // where the outputs tap the lines
        std::array<int32_t, numDiffusers> diffuserDelays {}; // whole samples
    };

    ReverbNetwork() = default;
    // The vector reads keep pointers into the line rings: a copy would read the original's.
    ReverbNetwork (const ReverbNetwork&) = delete;
    ReverbNetwork& operator= (const ReverbNetwork&) = delete;
    ReverbNetwork (ReverbNetwork&&) noexcept = default;
    ReverbNetwork& operator= (ReverbNetwork&&) noexcept = default;

    /** Sizes the rings for the rate and clears everything. maxPredelayMs is the longest pre-delay the
        owner needs; longer requests are clamped to it. */
    void prepare (double sampleRate, double maxPredelayMs = defaultMaxPredelayMs);

    /** Clears all signal state; the next configure before a process applies its geometry at once. */
    void reset() noexcept;

    /** For an owner whose network is not playing: clears at most `budget` ring samples, going on from
        where the last call stopped, so that a later reset need not clear them all in one block. True
        once every ring is clear; the owner knows that this lasts until the network plays again. */
    bool clearAhead (size_t budget) noexcept;

    /** reset for a network whose rings clearAhead has cleared since it last played: the same state,
        without clearing the rings a second time. */
    void resetClearedAhead() noexcept;

    void configure (const ReverbNetworkSettings& settings) noexcept;

    /** Ends any crossfade: current and incoming geometry become the target. */
    void jumpToTarget() noexcept;

    void process (double left, double right, double& outLeft, double& outRight) noexcept;

    /** After a block of exactly silent input: what the block wrote into the rings, and the filters, set
        to exactly 0 where they have decayed below the rest level. */
    void settleSilentBlock() noexcept;
    /** After a block with sound in it: the rings are written again. */
    void noteSoundingBlock() noexcept;
    /** Every ring the network reads holds only zeros, its filters are at 0 and no geometry fades:
        silent in gives silent out. */
    bool atRest() const noexcept;
    /** Samples of silence that are not run: the line modulation, the shimmer's grains and the write
        positions move on as running them would move them. */
    void advanceThroughSilence (int numSamples) noexcept;

    const ReverbNetworkSettings& getSettings() const noexcept { return settings; }
    const Geometry& currentGeometry() const noexcept { return current; }
    const Geometry& targetGeometry() const noexcept { return target; }
    bool isCrossfading() const noexcept { return countdown > 0; }
    int getCrossfadeLength() const noexcept { return crossfadeLength; }

private:
    /** A delay ring; positions stay below the length, so wrapping is a compare, never a division. */
    struct Ring
    {
        std::vector<float> data;
        int64_t length = 0;
        int64_t write = 0;
        double longestRead = 0.0; // length - 2: both interpolation points stay inside the history

        /** One sample past the end: the lines keep a copy of their first sample there, so a read takes
            both of its points in one load even across the wrap. */
        void resize (size_t newLength)
        {
            data.assign (newLength + 1, 0.0f);
            length = (int64_t) newLength;
            longestRead = (double) length - 2.0;
            write = 0;
        }
        void clear() noexcept;
        void put (float v) noexcept { data[(size_t) write] = v; }
        void advance() noexcept
        {
            if (++write == length)
                write = 0;
        }
        /** Linear interpolation at a fractional delay from the write position. The delay is kept inside
            the ring (a non-finite one reads at 0), so no geometry can read outside it. */
        double read (double delay) const noexcept
        {
            const double d = delay > 0.0 ? (delay < longestRead ? delay : longestRead) : 0.0;
            const double p = (double) write - d + (double) length;
            auto i = (int64_t) p;
            const double frac = p - (double) i;
            if (i >= length)
                i -= length;
            auto next = i + 1;
            if (next == length)
                next = 0;
            return (double) data[(size_t) i] * (1.0 - frac) + (double) data[(size_t) next] * frac;
        }
        /** The sample written delay samples before the write position (delay 1 .. length). */
        float at (int64_t delay) const noexcept
        {
            auto i = write + length - delay;
            if (i >= length)
                i -= length;
            return data[(size_t) i];
        }
    };


    void beginCrossfade() noexcept;
    /** process's body, also built for AVX with everything it calls inlined (the same operations, so the
        same output). */
    VANTOR_WITH_FLATTENED_AVX_CLONE void processAnyIsa (double left, double right, double& outLeft, double& outRight) noexcept;
    /** The same for a sample of a geometry crossfade: a body of its own, so the steady one is built as if
        there were no crossfade. */
    VANTOR_WITH_FLATTENED_AVX_CLONE void processFadingAnyIsa (double left, double right, double& outLeft, double& outRight) noexcept;
    template <bool fading>
    void step (double left, double right, double& outLeft, double& outRight, double t) noexcept;
    /** The eight lines read at once, lane k doing line k's Ring::read; rebuilt whenever the lines have
        advanced. */
    /** What those reads need of the eight lines that only prepare changes. */
    struct LineShape
    {
        using Lanes = double __attribute__ ((vector_size (32)));
        using Indices = int32_t __attribute__ ((vector_size (16)));
        std::array<float*, numLines> data {};
        Lanes longest[2] {}, length[2] {};
        Indices lengthIndex[2] {};
    };
    struct LineReads;
    [[gnu::always_inline]] LineReads lineReads() const noexcept;
    /** The view's write positions moved on as every line's Ring::advance moves its own. */
    [[gnu::always_inline]] void advanceLineReads (LineReads& view) noexcept;
    /** What process keeps of the lines (their write positions as doubles, the copies of their
        first samples past their ends) and of the diffusers (their write positions), taken from the rings
        again. */
    void takeRingWrites() noexcept;
    template <bool clamped>
    [[gnu::always_inline]] void readEachLine (const LineReads& view, const std::array<double, numLines>& delays,
                                              std::array<double, numLines>& out) const noexcept;
    template <bool fading, bool clamped, typename Delay>
    [[gnu::always_inline]] void readLinesBlended (const LineReads& view, double t, const Delay& delayOf, std::array<double, numLines>& out) const noexcept;

    // step's stages, in order; inlined into it.
    template <bool fading>
    [[gnu::always_inline]] double takeInput (double left, double right, double t, double& earlyL, double& earlyR) noexcept;
    template <bool fading>
    [[gnu::always_inline]] double diffuse (double w, double t) noexcept;
    template <bool fading>
    [[gnu::always_inline]] void readLines (const LineReads& view, double t, std::array<double, numLines>& reads) noexcept;
    [[gnu::always_inline]] double stepShimmer (const std::array<double, numLines>& reads) noexcept;
    template <bool fading>
    [[gnu::always_inline]] void feedLines (const std::array<double, numLines>& mixed, double shimmer, double w) noexcept;
    template <bool fading>
    [[gnu::always_inline]] void mixOutputs (const LineReads& view, const std::array<double, numLines>& reads, double w, double earlyL, double earlyR, double t,
                                            double& outLeft, double& outRight) noexcept;

    Geometry current, incoming, target;
    int32_t crossfadeLength = 1;
    int32_t countdown = 0;
    bool shapeFades = false; // the crossfade moves the lines and diffusers (a size change), not the pre-delay alone
    bool processed = false;
    ReverbNetworkSettings settings;
    /** What process runs with, worked out from the settings (and the rate) by configure. */
    struct RunValues
    {
        double allpass = 0.0, modulationDepth = 0.0, feedbackScale = 1.0, late = 0.0, tapped = 0.0;
        int32_t diffusersUsed = 1;
        LineShape::Indices diffuserInUse {}; // all bits set in the lanes of the diffusers in use
    };
    RunValues runValues;

    /** Everything reset clears but the rings' contents. */
    void resetAllButRings() noexcept;
    Ring& ringAt (size_t index) noexcept;
    const Ring& ringAt (size_t index) const noexcept { return const_cast<ReverbNetwork*> (this)->ringAt (index); }

    std::array<Ring, numLines> lines;
    LineShape lineShape;
    LineShape::Lanes lineWrites[2] {}; // the lines' write positions as doubles, moved on with them
    bool ringsBehind = false; // true after a processed sample, which moves only lineWrites and diffuserWrites on
    /** The lines' and diffusers' own write positions set from lineWrites and diffuserWrites after
        processed samples; every member but process calls it before it reads or moves them. */
    void catchUpRings() noexcept;
    [[gnu::always_inline]] void writeLines (const std::array<float, numLines>& fed) noexcept;
    std::array<Ring, numDiffusers> diffusers;
    /** The diffusers as process runs them, four lanes at a time: their samples, lengths and write
        positions (moved on for the diffusers in use only). */
    std::array<float*, numDiffusers> diffuserData {};
    LineShape::Indices diffuserLengths {}, diffuserWrites {};
    Ring predelayRing, shimmerRing;
    static constexpr size_t numRings = numLines + numDiffusers + 2;
    size_t clearRing = 0, clearOffset = 0; // where clearAhead goes on
    /** Whether the network runs the ring: the unused diffusers and an unused shimmer are left alone. */
    bool ringInUse (size_t index) const noexcept;
    int64_t blockStart = 0; // the pre-delay ring's write position when the block began
    std::array<int64_t, numRings> quietSamples {}; // per ring: samples since something other than 0 was written

    LineFilterBank lineFilters;
    bool configuredAtRate = false; // configure has run since prepare: its settings made the coefficients
    std::array<double, numLines> lfoPhases {};
    std::array<double, numLines> lfoIncrements {};
    dsp::OnePole inputLowCut, inputHighCut, shimmerLowCut;
    double grainPhase = 0.0;
    double sampleRate = 48000.0;
    double maxPredelaySeconds = defaultMaxPredelayMs * 0.001;
};
} // namespace vantor::shared
