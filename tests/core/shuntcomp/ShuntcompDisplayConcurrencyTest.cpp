// The display query empties the accumulators the audio thread adds to, from another thread. Run once more
// under ThreadSanitizer (the engine's sources instrumented with this file).
#include "Core/Shuntcomp/ShuntcompEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using vantor::shuntcomp::DisplayAccumulators;
using vantor::shuntcomp::DisplayHeads;

TEST (ShuntcompDisplayConcurrency, EveryContributionLandsInExactlyOneReply)
{
    // Block k adds k to the maxima, 64 samples of squares 1 each; a query thread takes all the while. Summed
    // over the replies, the counts and squares are the totals and the largest maximum is the last block's.
    constexpr int blocks = 20000;
    DisplayAccumulators display;
    std::atomic<bool> done { false };
    std::vector<DisplayHeads> replies;

    std::thread query ([&] {
        while (! done.load())
            replies.push_back (display.take());
        replies.push_back (display.take());
    });
    for (int k = 1; k <= blocks; ++k)
        for (int c = 0; c < 2; ++c)
            display.add (c, (float) k, (float) k, (float) k + 0.5f, 64.0 * (c + 1), 64);
    done.store (true);
    query.join();

    for (size_t c = 0; c < 2; ++c)
    {
        int64_t samples = 0;
        double squares = 0.0;
        float largest = 0.0f, largestOutput = 0.0f;
        for (const auto& r : replies)
        {
            samples += r.samples[c];
            squares += (double) r.rms[c] * r.rms[c] * (double) r.samples[c];
            largest = std::max (largest, r.reductionMaxDb[c]);
            largestOutput = std::max (largestOutput, r.outputPeak[c]);
            if (r.samples[c] == 0)
            {
                EXPECT_EQ (r.rms[c], 0.0f);
            }
        }
        EXPECT_EQ (samples, (int64_t) blocks * 64) << c;
        EXPECT_NEAR (squares, (double) blocks * 64.0 * (c + 1), 1e-3 * blocks) << c;
        EXPECT_EQ (largest, (float) blocks) << c;
        EXPECT_EQ (largestOutput, (float) blocks + 0.5f) << c;
    }
    const auto after = display.take();
    EXPECT_EQ (after.samples[0] + after.samples[1], 0);
}

TEST (ShuntcompDisplayConcurrency, QueriesWhileTheEngineRuns)
{
    vantor::shuntcomp::Engine engine;
    ASSERT_TRUE (engine.prepare (48000.0, 2, true));
    vantor::shuntcomp::Settings settings;
    settings.left.thresholdPercent = 70.0f;
    ASSERT_TRUE (engine.applySettings (settings, true));

    constexpr int blocks = 600, block = 64;
    std::atomic<bool> done { false };
    int64_t counted = 0;
    float largestReduction = 0.0f;
    std::thread query ([&] {
        auto takeOne = [&] {
            const auto heads = engine.takeDisplayHeads();
            counted += heads.samples[0];
            largestReduction = std::max (largestReduction, heads.reductionMaxDb[0]);
        };
        while (! done.load())
            takeOne();
        takeOne();
    });
    std::vector<float> left (block), right (block);
    for (int b = 0; b < blocks; ++b)
    {
        for (int n = 0; n < block; ++n)
            left[(size_t) n] = right[(size_t) n] = 0.5f * (float) std::sin (0.13 * (b * block + n));
        float* channels[2] = { left.data(), right.data() };
        ASSERT_TRUE (engine.process (channels, 2, block));
    }
    done.store (true);
    query.join();
    EXPECT_EQ (counted, (int64_t) blocks * block);
    EXPECT_GT (largestReduction, 3.0f);
}
