/*
 * Checks a multi-input, multi-output convolver by feeding it seeded noise or an impulse and
 * comparing its output with direct convolution, with the kernel itself, or with a second
 * convolver. Kernels are built first, then described by specs that point into them, then handed to
 * prepare; only after that does runConvolver push the inputs through in blocks. The convolver
 * keeps its history between calls, which the reset and at-rest tests depend on. Fixed seeds make
 * every run repeat the same samples.
 */
#include "Shared/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using vantor::dsp::PartitionedConvolver;

namespace
{
struct Path
{
    int input, output, length;
    int taps; // nonzero taps: the first min(64, length) dense, the rest scattered; 0: all zero
};

// Builds the taps for one path from a local generator, so the same path and seed give the same
// kernel. The scattered draws may land on an index already filled, so taps counts draws rather
// than distinct nonzero taps.
std::vector<float> kernelOf (const Path& path, unsigned seed)
{
    std::vector<float> kernel ((size_t) path.length, 0.0f);
    // Leaving here keeps a silent kernel entirely zero; further down, the last tap would be set to
    // 0.5.
    if (path.taps == 0)
        return kernel;
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::uniform_int_distribution<int> where (0, path.length - 1);
    // A path of length 40 with 40 taps gets 40 dense taps and no scattered ones. One of length 65
    // with 65 taps gets 64 dense ones and a single draw anywhere in 0 to 64.
    const int dense = std::min ({ 64, path.length, path.taps });
    for (int i = 0; i < dense; ++i)
        kernel[(size_t) i] = value (generator);
    for (int i = dense; i < path.taps; ++i)
        kernel[(size_t) where (generator)] = value (generator);
    kernel.back() = 0.5f; // the far end is reached
    return kernel;
}

std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = value (generator);
    return x;
}

/** Direct-form reference, skipping zero taps so that long sparse kernels stay cheap. */
void addDirect (const std::vector<float>& x, const std::vector<float>& kernel, std::vector<double>& y)
{
    // Each nonzero tap adds a copy of x delayed by t. Starting n at t keeps n - t from going below
    // zero, and a tap beyond the end of y adds nothing. Because y is added to and not overwritten,
    // several paths into one output can be summed by repeated calls. x must be at least as long as
    // y.
    for (size_t t = 0; t < kernel.size(); ++t)
        if (kernel[t] != 0.0f)
            for (size_t n = t; n < y.size(); ++n)
                y[n] += (double) kernel[t] * x[n - t];
}

/** Runs the inputs through in blocks cycling through blockSizes; returns every output. */
std::vector<std::vector<float>> runConvolver (PartitionedConvolver& convolver, const std::vector<std::vector<float>>& inputs,
                                              int numOutputs, const std::vector<int>& blockSizes)
{
    // The first input sets the length for all, so inputs must not be empty and the others must be
    // at least as long. blockSizes needs at least one entry and positive sizes, or the loop could
    // not advance.
    const size_t frames = inputs[0].size();
    std::vector<std::vector<float>> outputs ((size_t) numOutputs, std::vector<float> (frames, 0.0f));
    size_t at = 0, which = 0;
    while (at < frames)
    {
        // The last block is cut to what remains. With sizes 3 and 61 over 500 frames, seven pairs
        // cover 448, then come 3 and a shortened 49.
        const int n = (int) std::min<size_t> ((size_t) blockSizes[which++ % blockSizes.size()], frames - at);
        // The channel pointers are rebuilt for every block, each moved on by the frames already
        // processed.
        std::vector<const float*> in;
        for (const auto& x : inputs)
            in.push_back (x.data() + at);
        std::vector<float*> out;
        for (auto& y : outputs)
            out.push_back (y.data() + at);
        convolver.process (in.data(), out.data(), n);
        at += (size_t) n;
    }
    return outputs;
}
} // namespace

TEST (PartitionedConvolver, MatchesDirectConvolutionWhateverTheBlockSizes)
{
    struct Case
    {
        const char* name;
        int inputs, outputs;
        std::vector<Path> paths;
        std::vector<int> blockSizes;
        int frames;
    };
    // Between them the cases cover single-sample blocks, block sizes that change from call to
    // call, silent paths, several paths meeting in one output, and kernels only a few dozen taps
    // long.
    const Case cases[] = {
        { "short dense kernel, single samples", 1, 1, { { 0, 0, 1000, 1000 } }, { 1 }, 3000 },
        { "stereo pairs with silent cross paths, long and short", 2, 4,
          { { 0, 0, 60000, 900 }, { 1, 1, 60000, 900 }, { 0, 1, 60000, 0 }, { 1, 0, 60000, 0 },
            { 0, 2, 12000, 400 }, { 1, 3, 12000, 400 } },
          { 37, 128, 64, 500 }, 70000 },
        { "every cross path, an odd output count", 2, 3,
          { { 0, 0, 5000, 5000 }, { 1, 0, 3000, 3000 }, { 0, 1, 4100, 300 }, { 1, 2, 70, 70 }, { 0, 2, 9000, 0 } },
          { 64 }, 12000 },
        { "a kernel that ends inside the direct taps", 1, 2, { { 0, 0, 40, 40 }, { 0, 1, 65, 65 } }, { 3, 61 }, 500 },
    };
    for (const auto& c : cases)
    {
        // The specs hold pointers into these vectors, so all kernels are built before the first
        // spec is made and stay alive for the whole case.
        std::vector<std::vector<float>> kernels;
        std::vector<PartitionedConvolver::Kernel> specs;
        // Each path has its own seed, so two kernels swapped between paths would show up as an
        // error.
        for (size_t p = 0; p < c.paths.size(); ++p)
            kernels.push_back (kernelOf (c.paths[p], 7u + (unsigned) p));
        for (size_t p = 0; p < c.paths.size(); ++p)
            specs.push_back ({ c.paths[p].input, c.paths[p].output, kernels[p].data(), c.paths[p].length });

        PartitionedConvolver convolver;
        ASSERT_TRUE (convolver.prepare (c.inputs, c.outputs, specs)) << c.name;
        // With no latency, output sample n is compared directly with expected sample n below,
        // without a shift.
        EXPECT_EQ (convolver.latencySamples(), 0) << c.name;

        std::vector<std::vector<float>> inputs;
        for (int i = 0; i < c.inputs; ++i)
            inputs.push_back (noise ((size_t) c.frames, 100u + (unsigned) i));
        // Twice, with a reset between: the second run must not hear the first.
        for (int pass = 0; pass < 2; ++pass)
        {
            if (pass == 1)
                convolver.reset();
            const auto outputs = runConvolver (convolver, inputs, c.outputs, c.blockSizes);
            for (int o = 0; o < c.outputs; ++o)
            {
                // The reference for one output is the sum over the paths that end there; silent
                // paths add nothing to it.
                std::vector<double> expected ((size_t) c.frames, 0.0);
                for (size_t p = 0; p < c.paths.size(); ++p)
                    if (c.paths[p].output == o)
                        addDirect (inputs[(size_t) c.paths[p].input], kernels[p], expected);
                // The tiny starting peak avoids dividing zero by zero if the expected signal is
                // all zero, while any output at all would then still give a huge ratio.
                double peak = 1.0e-30, worst = 0.0;
                for (size_t n = 0; n < expected.size(); ++n)
                {
                    peak = std::max (peak, std::abs (expected[n]));
                    worst = std::max (worst, std::abs (expected[n] - (double) outputs[(size_t) o][n]));
                }
                // The error is relative to the loudest expected sample, so one limit suits sparse
                // and dense kernels: with a peak of 20, the worst sample may be off by less than
                // 0.0002.
                EXPECT_LT (worst / peak, 1.0e-5) << c.name << ", output " << o << ", pass " << pass;
            }
        }
    }
}

// Convolving with a single 1 at sample 0 yields the kernel itself. The 25000 frames run 5000 past
// the last tap, and those must come out as zero.
TEST (PartitionedConvolver, AnImpulseGivesTheKernelBackSampleForSample)
{
    const Path path { 0, 0, 20000, 3000 };
    const auto kernel = kernelOf (path, 3);
    const PartitionedConvolver::Kernel spec { 0, 0, kernel.data(), (int) kernel.size() };
    PartitionedConvolver convolver;
    ASSERT_TRUE (convolver.prepare (1, 1, { &spec, 1 }));
    std::vector<float> impulse (25000, 0.0f);
    impulse[0] = 1.0f;
    const auto out = runConvolver (convolver, { impulse }, 1, { 128 });
    float worst = 0.0f;
    for (size_t n = 0; n < out[0].size(); ++n)
        worst = std::max (worst, std::abs (out[0][n] - (n < kernel.size() ? kernel[n] : 0.0f)));
    // The limit is absolute here because the taps themselves lie between -1 and 1.
    EXPECT_LT (worst, 1.0e-6f);
}

// Compares the memory of a full two-by-two matrix with one whose cross paths are all zero, then
// checks that a convolver with nothing but a silent kernel builds no levels and outputs exact
// zeros.
TEST (PartitionedConvolver, SilentKernelsCostNothing)
{
    const Path dense { 0, 0, 48000, 2000 };
    const auto kernel = kernelOf (dense, 5);
    const std::vector<float> silence (48000, 0.0f);
    auto prepared = [&] (bool crossSilent) {
        // Both variants pass four paths of 48000 taps and differ only in the cross taps' values,
        // so a saving can only come from recognising zeros, not from shorter or fewer kernels.
        const float* cross = crossSilent ? silence.data() : kernel.data();
        const PartitionedConvolver::Kernel specs[] = { { 0, 0, kernel.data(), 48000 }, { 1, 1, kernel.data(), 48000 },
                                                       { 0, 1, cross, 48000 }, { 1, 0, cross, 48000 } };
        auto convolver = std::make_unique<PartitionedConvolver>();
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a lambda
        // returning a pointer cannot do.
        EXPECT_TRUE (convolver->prepare (2, 2, specs));
        return convolver;
    };
    const auto full = prepared (false), diagonal = prepared (true);
    // The silent pair holds no spectra: well under the full matrix's memory.
    EXPECT_LT ((double) diagonal->memoryBytes(), 0.8 * (double) full->memoryBytes());

    const PartitionedConvolver::Kernel none[] = { { 0, 0, silence.data(), 48000 } };
    PartitionedConvolver empty;
    ASSERT_TRUE (empty.prepare (1, 1, none));
    EXPECT_TRUE (empty.levelSizes().empty());
    auto input = noise (1000, 9);
    const auto out = runConvolver (empty, { input }, 1, { 64 });
    // If the largest and the smallest sample are both zero, so is everything between them.
    EXPECT_EQ (*std::max_element (out[0].begin(), out[0].end()), 0.0f);
    EXPECT_EQ (*std::min_element (out[0].begin(), out[0].end()), 0.0f);
}

TEST (PartitionedConvolver, RefusesCountsOutOfRange)
{
    const float tap = 1.0f;
    // Input index 2 is one past the end when there are two inputs, 0 and 1.
    const PartitionedConvolver::Kernel wrongInput[] = { { 2, 0, &tap, 1 } };
    PartitionedConvolver convolver;
    EXPECT_FALSE (convolver.prepare (2, 1, wrongInput));
    EXPECT_FALSE (convolver.prepare (0, 1, {}));
    EXPECT_FALSE (convolver.prepare (1, PartitionedConvolver::maxOutputs + 1, {}));
}

TEST (PartitionedConvolver, TheSse2AndAvxBuildsGiveTheSameSamples)
{
    // The head level and later ones in rows and columns, two inputs into three outputs; on a processor
    // without AVX both runs take the SSE2 build and agree trivially.
    const Path paths[] = { { 0, 0, 110000, 4000 }, { 1, 1, 110000, 4000 }, { 0, 2, 9000, 900 }, { 1, 2, 3000, 3000 } };
    std::vector<std::vector<float>> kernels;
    std::vector<PartitionedConvolver::Kernel> specs;
    for (size_t p = 0; p < std::size (paths); ++p)
        kernels.push_back (kernelOf (paths[p], 21u + (unsigned) p));
    for (size_t p = 0; p < std::size (paths); ++p)
        specs.push_back ({ paths[p].input, paths[p].output, kernels[p].data(), paths[p].length });
    const std::vector<std::vector<float>> inputs { noise (50000, 31), noise (50000, 32) };

    std::vector<std::vector<float>> outputs[2];
    for (int wide = 0; wide < 2; ++wide)
    {
        // The switch is static and so affects more than this one object. It is set before the
        // convolver is made and prepared, and stays put until the run is over.
        PartitionedConvolver::useWideVectors (wide == 1);
        PartitionedConvolver convolver;
        ASSERT_TRUE (convolver.prepare (2, 3, specs));
        // With fewer than two levels the comparison would exercise only the head level.
        ASSERT_GE (convolver.levelSizes().size(), 2u);
        outputs[wide] = runConvolver (convolver, inputs, 3, { 64, 100, 28 });
    }
    // Puts the wide build back on for whatever runs later in the same process.
    PartitionedConvolver::useWideVectors (true);
    for (size_t o = 0; o < 3; ++o)
    {
        // Differences are counted and not asserted one by one, so a mismatch gives one message per
        // output, with its extent. No tolerance applies: the two builds must agree exactly.
        size_t differing = 0;
        for (size_t n = 0; n < outputs[0][o].size(); ++n)
            differing += outputs[0][o][n] != outputs[1][o][n] ? 1 : 0;
        EXPECT_EQ (differing, 0u) << "output " << o;
    }
}

TEST (PartitionedConvolver, AtRestOnlyOnceNothingOfTheInputRemains)
{
    // Long enough for several partition levels; two inputs into two outputs, one path crossing.
    const std::vector<Path> paths { { 0, 0, 20000, 3000 }, { 1, 1, 9000, 900 }, { 0, 1, 3000, 300 } };
    std::vector<std::vector<float>> kernels;
    std::vector<PartitionedConvolver::Kernel> specs;
    for (size_t p = 0; p < paths.size(); ++p)
        kernels.push_back (kernelOf (paths[p], 40 + (unsigned) p));
    for (size_t p = 0; p < paths.size(); ++p)
        specs.push_back ({ paths[p].input, paths[p].output, kernels[p].data(), paths[p].length });
    // Both get the same kernels; one hears a burst and decays, the other hears only zeros, and
    // they must end up indistinguishable.
    PartitionedConvolver rested, fresh;
    ASSERT_TRUE (rested.prepare (2, 2, specs));
    ASSERT_TRUE (fresh.prepare (2, 2, specs));
    EXPECT_TRUE (rested.atRest());

    // A burst, then silence until the convolver reports rest, in blocks of 100.
    constexpr int block = 100;
    const auto burst = runConvolver (rested, { noise (3000, 1), noise (3000, 2) }, 2, { block });
    EXPECT_FALSE (rested.atRest());
    std::vector<std::vector<float>> silence (2, std::vector<float> (block, 0.0f));
    // lastHeardBlock stays at -1 if no silent block gives any output, which still satisfies the
    // check after the loop.
    int silentBlocks = 0, lastHeardBlock = -1;
    // The cap of 2000 blocks, 200000 frames, turns a convolver that never comes to rest into a
    // failed assertion instead of an endless loop.
    while (! rested.atRest() && silentBlocks < 2000)
    {
        const auto out = runConvolver (rested, silence, 2, { block });
        for (const auto& y : out)
            if (std::any_of (y.begin(), y.end(), [] (float v) { return v != 0.0f; }))
                lastHeardBlock = silentBlocks;
        ++silentBlocks;
    }
    ASSERT_TRUE (rested.atRest());
    // The final block's index is silentBlocks - 1, so this demands that the last block before rest
    // was already exactly zero.
    EXPECT_LT (lastHeardBlock, silentBlocks - 1);
    // With 100-frame blocks this needs at least 199 silent ones: 199 + 1 times 100 is 20000, the
    // longest kernel. The added one allows a block of slack.
    EXPECT_GE ((silentBlocks + 1) * block, 20000) << "at rest before the longest kernel has passed";

    // The same clock on a convolver that never heard anything: from here on both give the same samples.
    runConvolver (fresh, std::vector<std::vector<float>> (2, std::vector<float> ((size_t) (3000 + silentBlocks * block), 0.0f)), 2, { block });
    // 30000 frames outlast the longest kernel of 20000 taps, so all taps act on the new input. Any
    // remnant of the burst would break the exact equality below.
    const std::vector<std::vector<float>> next { noise (30000, 3), noise (30000, 4) };
    const auto fromRest = runConvolver (rested, next, 2, { block });
    const auto fromFresh = runConvolver (fresh, next, 2, { block });
    for (size_t o = 0; o < 2; ++o)
        for (size_t i = 0; i < fromRest[o].size(); ++i)
            ASSERT_EQ (fromRest[o][i], fromFresh[o][i]) << "output " << o << " sample " << i;
    (void) burst;
}
