#pragma once

#include "Shared/Fft.h"

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::dsp
{
/** Zero-latency convolution of a few inputs into a few outputs: every output is the sum of the inputs
    that feed it, each through its own kernel.

    The first blockSize taps run directly in time. The rest run in frequency-domain partitions that grow
    along the kernel: a level of partition size P starts 2 P into the kernel (the head level of blockSize
    right after the direct taps), so the transform of a finished input block of P samples has P samples
    of time before its first output is due. Each level's work (input transform in columns and rows,
    products, output transform) is cut into small tasks laid out over the blockSize-sample blocks of its
    period, so no block carries a whole large transform: the worst block costs little more than the mean.

    Inputs are transformed in pairs (one complex transform carries two real signals) and outputs are
    inverse-transformed in pairs (0 with 1, 2 with 3, ...). The running transforms are single precision
    on split real and imaginary arrays and never reorder: bins stay where the butterflies leave them,
    which only the tables that gather a bin and its mirror need to know. A kernel that is all zero, or any partition
    of one that is, costs nothing; an output pair with nothing to add in a level skips its transform.

    prepare allocates (message thread); reset and process neither allocate nor lock. */
class PartitionedConvolver
{
public:
    static constexpr int blockSize = 64;
    static constexpr int maxInputs = 8;
    static constexpr int maxOutputs = 8;

    struct Kernel
    {
        int input = 0;
        int output = 0;
        const float* samples = nullptr;
        int length = 0;
    };

    /** Builds the partitions and all state for these kernels (copied). False, leaving the convolver
        empty (silent outputs), when the counts are out of range or memory runs out. */
    bool prepare (int numInputs, int numOutputs, std::span<const Kernel> kernels);

    /** Clears every history: the next sample starts from silence. */
    void reset() noexcept;

    /** Convolves numSamples of every input into every output (outputs are overwritten). Inputs are
        read before outputs are written, so an output may share an input's buffer. */
    void process (const float* const* inputs, float* const* outputs, int numSamples) noexcept;

    int latencySamples() const noexcept { return 0; }
    /** Every input has been exactly 0 for long enough that each history, spectrum and pending output
        is 0 again: the state of a reset convolver but for the block clock. */
    bool atRest() const noexcept { return silentRun >= restSpan; }
    int inputCount() const noexcept { return numInputs; }
    int outputCount() const noexcept { return numOutputs; }
    /** Bytes held by the prepared state: kernel spectra, histories and working buffers. */
    std::size_t memoryBytes() const noexcept;
    /** Partition sizes from the head on, for diagnostics and benchmarks. */
    std::vector<int> levelSizes() const;

    /** The widest loops are built twice, for SSE2 and for AVX, and give identical results; convolvers
        prepared after this call run the AVX build only when allowed and the processor has AVX (the
        default). For tests that compare the two builds; not for use while another thread prepares one. */
    static void useWideVectors (bool allowed) noexcept;

private:
    using Complex = std::complex<double>;

    /** Unscaled complex transform of a power-of-two size (at least 4) on split real and imaginary
        arrays, four butterflies to a vector register. forward takes time in natural order and leaves
        the bins in bit-reversed order; inverse takes bins in that order back to time in natural order. */
    class SplitTransform
    {
    public:
        void setSize (int n); // allocates
        void forward (float* re, float* im) const noexcept;
        void inverse (float* re, float* im) const noexcept;
        /** Eight transforms side by side, element i of transform c at 8 i + c: the same results each. */
        void forwardEight (float* re, float* im) const noexcept;
        void inverseEight (float* re, float* im) const noexcept;
        int size() const noexcept { return n; }
        /** The bin forward leaves at position i (and the position of bin i). */
        int reversed (int i) const noexcept { return reversal[(size_t) i]; }

    private:
        std::vector<int> reversal;
        // Span h (4 <= h < n) at offset h: exp (-pi i j / h), j < h.
        std::vector<float> twiddleRe, twiddleIm;
        int n = 0, order = 0;
        bool wide = false; // the AVX build of the butterflies
    };

    enum class Step : std::uint8_t
    {
        forwardColumn,
        forwardRow,
        unpack,
        multiply,
        pack,
        inverseRow,
        inverseColumn
    };

    struct Task
    {
        Step step;
        int index;   // column, row or first partition
        int channel; // input group, output or output pair
        int first;   // first bin, for unpack, multiply and pack
        int count;   // bins
        int partitionEnd; // multiply: partitions index .. partitionEnd - 1
    };

    /** Bins first .. first + length - 1 of the product spectra: stored by the transform at position ..
        position + length - 1, their mirrors at mirror, mirror - 1, ... (equal for a bin its own mirror). */
    struct MirrorRun
    {
        int position = 0, mirror = 0, length = 0, first = 0;
    };

    /** A term's share of one level: its partitions' spectra, scaled for the unnormalised transforms. */
    struct LevelTerm
    {
        int input = 0, output = 0;
        std::vector<float> spectra;       // per partition: stride real parts, then stride imaginary parts
        std::vector<std::uint8_t> active; // per partition: any nonzero tap
    };

    struct Level
    {
        int size = 0;        // P: samples per partition and per period
        int fftSize = 0;     // N = 2 P
        int firstOffset = 0; // kernel position of the first partition
        int partitions = 0;
        int columnSize = 0, rowSize = 0; // N = columnSize x rowSize (rowSize 1: one plain transform)
        int ticks = 0;                   // blocks per period
        int bins = 0;                    // N / 2 + 1
        int stride = 0;                  // bins rounded up to whole steps of the products: the spacing of spectra
        SplitTransform columnFft, rowFft;
        // exp (-2 pi i n2 k1 / N) for column n2 and the row i that holds bin k1, at i rowSize + n2
        // (rows > 1 only): applied as columns store into the rows after their forward transform,
        // conjugated as they load before their inverse one.
        std::vector<float> twiddleRe, twiddleIm;
        // The spectra for the products hold one bin of each mirrored pair (k, N - k), in the order the
        // forward transform leaves them: runs of bins whose storage positions climb while their mirrors'
        // fall, so unpacking and packing read and write whole vectors with no table per bin.
        std::vector<MirrorRun> mirrorRuns;
        // Per input group and per output pair: N real parts, then N imaginary parts.
        std::vector<std::vector<float>> inputMatrix, outputMatrix;
        // Spectra for the products in single precision, real and imaginary parts apart so that the
        // products run along the bins in vector registers.
        std::vector<std::vector<float>> spectra;      // per input: a ring of one spectrum per partition
        std::vector<std::vector<float>> accumulators; // per output: one spectrum
        std::vector<LevelTerm> terms;
        std::vector<float> scratch; // eight columns side by side: real parts, then imaginary parts
        std::vector<Task> tasks;
        std::vector<int> firstTaskOfTick; // ticks + 1 entries
        int newestSlot = 0;
        std::int64_t periodEnd = 0;
    };

    struct HeadTerm
    {
        int input = 0, output = 0;
        std::array<float, blockSize> taps {};
        std::array<float, 4 * blockSize> spreadTaps {}; // each tap four times, ready for a vector register
    };

    /** A kernel that is not silent, trimmed to its last nonzero tap. */
    struct Term
    {
        int input, output, length;
        const float* samples;
    };

    // prepare's stages; each allocates.
    bool build (int inputs, int outputs, std::span<const Kernel> kernels);
    void buildHeadTerms (const std::vector<Term>& terms);
    static void setUpTransforms (Level& level, bool head);
    /** Fills the level's mirror runs; returns the product bin kept at each stored position. */
    static std::vector<int> mapMirrorRuns (Level& level);
    static bool transformTerms (Level& level, const std::vector<Term>& terms, const std::vector<int>& productBins,
                                std::vector<bool>& outputReached);
    std::vector<double> planTasks (Level& level, const std::vector<bool>& outputReached);
    static void layOutTasks (Level& level, const std::vector<double>& costs);
    void sizeHistories (int largestFft);
    void tick() noexcept;
    void runTask (Level& level, const Task& task) noexcept;
    // runTask's stages by kind of task (the row transforms, one call each, stay in it); inlined there.
    [[gnu::always_inline]] void forwardWindowColumns (Level& level, const Task& task) noexcept;
    [[gnu::always_inline]] void unpackSpectra (Level& level, const Task& task) noexcept;
    [[gnu::always_inline]] void multiplyPartitions (Level& level, const Task& task) noexcept;
    [[gnu::always_inline]] void packSpectra (Level& level, const Task& task) noexcept;
    [[gnu::always_inline]] void inverseColumnsToPending (Level& level, const Task& task) noexcept;
    static std::vector<int> planLevels (std::span<const int> termLengths, int inputGroups, int outputPairs);

    int numInputs = 0, numOutputs = 0;
    bool wideVectors = false; // the AVX build of the products
    std::vector<HeadTerm> headTerms;
    std::vector<Level> levels;

    std::vector<std::array<float, 2 * blockSize - 1>> recent; // per input: 63 older samples, then the block
    std::vector<std::vector<float>> history;   // per input: a ring of its samples
    std::vector<std::vector<float>> pending;   // per output: what the levels have added for coming samples
    int ringMask = 0;
    int phase = 0; // position inside the current block
    std::int64_t now = 0;
    std::int64_t silentRun = 0; // samples since an input last held anything but 0 (at least that many)
    std::int64_t restSpan = 0;  // after this many, nothing an input held remains anywhere
};
} // namespace vantor::dsp
