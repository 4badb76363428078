/*
 * Checks a linear-phase equaliser stage by its output: delay, kernel symmetry and magnitude,
 * routing between channels, and how a new kernel is built and takes over. prepared() gives a stage
 * whose build has been forced to completion, run() pushes signals through it in place, and
 * impulseResponses() measures the four paths from input to output. Each stage is prepared before
 * startRebuild(); the rebuild then ends either in completeRebuildNow() or after repeated
 * continueRebuild() calls, where the finished kernel waits for process() to take it over.
 */
#include "Core/Lancet/LancetLinearPhase.h"
#include "PhaseTestBands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace lancettest;
using vantor::eq::Placement;
using vantor::eq::LinearPhaseStage;
using vantor::eq::PartitionedConvolution;

namespace
{
constexpr double rate = 48000.0;

/** Runs left/right through the stage in chunks of `chunk` frames, in place. */
void run (LinearPhaseStage& stage, std::vector<float>& left, std::vector<float>& right, int chunk = 64)
{
    for (size_t done = 0; done < left.size(); done += (size_t) chunk)
    {
        // The last chunk is shorter when the length is no multiple of `chunk`, so process() is not
        // sent past the end; `right` must be at least as long as `left`.
        const int n = (int) std::min<size_t> ((size_t) chunk, left.size() - done);
        float* channels[2] = { left.data() + done, right.data() + done };
        stage.process (channels, n);
    }
}

// The forced build makes the kernel active before the first sample, so callers measure these bands
// without a fade. A failed prepare() is recorded and the stage still returned: ASSERT_TRUE can't
// be used in a function that returns a value.
std::unique_ptr<LinearPhaseStage> prepared (const TestBands& bands, int firLength, int block, int channels = 2)
{
    auto stage = std::make_unique<LinearPhaseStage>();
    EXPECT_TRUE (stage->prepare (rate, channels, firLength, block));
    stage->startRebuild (bands);
    stage->completeRebuildNow();
    return stage;
}

// The output is named first: rightFromLeft is the right output for an impulse on the left input.
struct Responses
{
    std::vector<float> leftFromLeft, rightFromLeft, leftFromRight, rightFromRight;
};

Responses impulseResponses (const TestBands& bands, int firLength, int block)
{
    Responses r;
    // The kernel's output starts one block in and lasts firLength samples: 4096 taps with a block
    // of 1024 fill samples 1024 to 5119 of 7168.
    const size_t length = (size_t) (firLength + 3 * block);
    for (int input = 0; input < 2; ++input)
    {
        // A new stage for each input keeps the tail of the first impulse out of the second
        // measurement.
        auto stage = prepared (bands, firLength, block);
        std::vector<float> left (length), right (length);
        (input == 0 ? left : right)[0] = 1.0f;
        run (*stage, left, right);
        (input == 0 ? r.leftFromLeft : r.leftFromRight) = left;
        (input == 0 ? r.rightFromLeft : r.rightFromRight) = right;
    }
    return r;
}
} // namespace

TEST (LancetLinearPhase, BandsWithoutSectionsDelayByExactlyHalfTheKernelPlusOneBlock)
{
    struct Case
    {
        int firLength, block;
    };
    for (const auto& c : { Case { 4096, 1024 }, Case { 8192, 1024 }, Case { 16384, 2048 }, Case { 32768, 1024 }, Case { 131072, 1024 } })
    {
        const TestBands none;
        auto stage = prepared (none, c.firLength, c.block);
        EXPECT_EQ (stage->latencySamples(), c.firLength / 2 + c.block);
        // For 4096 and 1024 the delay is 2048 + 1024 = 3072 samples and the buffer holds 4096, so
        // both pulses come out, the right one at 3075.
        const size_t length = (size_t) (c.firLength / 2 + 2 * c.block);
        std::vector<float> left (length), right (length);
        left[0] = 1.0f;
        right[3] = -0.5f;
        run (*stage, left, right);
        const size_t delay = (size_t) (c.firLength / 2 + c.block);
        for (size_t i = 0; i < length; ++i)
        {
            ASSERT_NEAR (left[i], i == delay ? 1.0f : 0.0f, 2.0e-6f) << c.firLength << " at " << i;
            ASSERT_NEAR (right[i], i == delay + 3 ? -0.5f : 0.0f, 2.0e-6f) << c.firLength << " at " << i;
        }
    }
}

TEST (LancetLinearPhase, KernelIsSymmetricAndFollowsTheAnalogMagnitude)
{
    const TestBands bands ({ TestBand { Placement::stereo, 1000.0, 9.0, 2.0 }, TestBand { Placement::stereo, 6000.0, -12.0, 0.7 } });
    const int firLength = 8192, block = 1024;
    const auto r = impulseResponses (bands, firLength, block);
    // The centre is 4096 + 1024 = 5120. The kernel's length is even, so its first tap, at 1024,
    // has no mirror image inside it (that would be 9216, one past the end); the loop therefore
    // stops at j = 4095.
    const size_t centre = (size_t) (firLength / 2 + block);
    for (size_t j = 1; j < (size_t) firLength / 2; ++j)
        ASSERT_NEAR (r.leftFromLeft[centre - j], r.leftFromLeft[centre + j], 1.0e-6f) << j;

    std::vector<float> taps (r.leftFromLeft.begin() + block, r.leftFromLeft.begin() + block + firLength);
    for (double hz : { 100.0, 1000.0, 3000.0, 6000.0, 15000.0 })
    {
        // The two bands act in series, so their complex responses multiply.
        const double expected = db (std::abs (bands.bands[0].analogAt (hz) * bands.bands[1].analogAt (hz)));
        EXPECT_NEAR (db (magnitudeAt (taps, 0, hz, rate)), expected, 0.05) << hz;
    }
    // No band acts across channels.
    for (float v : r.rightFromLeft)
        ASSERT_NEAR (v, 0.0f, 1.0e-7f);
    EXPECT_EQ (r.leftFromLeft, r.rightFromRight);
}

TEST (LancetLinearPhase, PlacementsActOnExactlyTheirChannelOrSum)
{
    const int firLength = 4096, block = 1024;
    const double hz = 2000.0;
    const double bell = db (std::abs (TestBand { Placement::stereo, hz, 12.0, 1.0 }.analogAt (hz)));
    struct Case
    {
        int where;
        // A value of -1 marks a gain the case doesn't check. The sign of leftDb also picks the
        // branch below, which works because the bell boosts: its gain and the 0 dB of an untouched
        // path are never negative.
        double leftDb, rightDb, midDb, sideDb; // gain seen by L alone, R alone, a centred and an opposed pair
    };
    for (const auto& c : { Case { Placement::left, bell, 0.0, -1.0, -1.0 }, Case { Placement::right, 0.0, bell, -1.0, -1.0 },
                           Case { Placement::mid, -1.0, -1.0, bell, 0.0 }, Case { Placement::side, -1.0, -1.0, 0.0, bell } })
    {
        const TestBands bands ({ TestBand { c.where, hz, 12.0, 1.0 } });
        const auto r = impulseResponses (bands, firLength, block);
        // Adding or subtracting the right input's response gives the left output for L = R or L =
        // -R without another run. A mid gain g makes the path from L (g + 1) / 2 and the path from
        // R (g - 1) / 2; for g = 4 these are 2.5 and 1.5, so the sum is 4 and the difference 1,
        // which is 0 dB.
        auto gainDb = [&] (const std::vector<float>& a, const std::vector<float>& b, float sign) {
            std::vector<float> sum (a.size());
            for (size_t i = 0; i < a.size(); ++i)
                sum[i] = a[i] + sign * b[i];
            return db (magnitudeAt (sum, (size_t) block, hz, rate));
        };
        if (c.leftDb >= 0.0)
        {
            EXPECT_NEAR (db (magnitudeAt (r.leftFromLeft, (size_t) block, hz, rate)), c.leftDb, 0.02) << c.where;
            EXPECT_NEAR (db (magnitudeAt (r.rightFromRight, (size_t) block, hz, rate)), c.rightDb, 0.02) << c.where;
            for (size_t i = 0; i < r.rightFromLeft.size(); ++i)
                ASSERT_NEAR (r.rightFromLeft[i], 0.0f, 1.0e-7f) << c.where;
        }
        else
        {
            // Left output of a centred input (L = R = 1) and of an opposed one (L = 1, R = -1).
            EXPECT_NEAR (gainDb (r.leftFromLeft, r.leftFromRight, 1.0f), c.midDb, 0.02) << c.where;
            EXPECT_NEAR (gainDb (r.leftFromLeft, r.leftFromRight, -1.0f), c.sideDb, 0.02) << c.where;
        }
    }
}

TEST (LancetLinearPhase, SlicedBuildEqualsTheForcedBuild)
{
    const TestBands bands ({ TestBand { Placement::mid, 300.0, -8.0, 0.8 }, TestBand { Placement::left, 5000.0, 5.0, 3.0 } });
    const int firLength = 16384, block = 1024;
    auto forced = prepared (bands, firLength, block);

    LinearPhaseStage sliced;
    ASSERT_TRUE (sliced.prepare (rate, 2, firLength, block));
    sliced.startRebuild (bands);
    std::vector<float> left (64), right (64);
    int chunks = 0;
    // The cap turns a build that never ends into a failed assertion after the loop instead of a
    // hang.
    while (sliced.rebuildPending() && chunks < 100000)
    {
        float* channels[2] = { left.data(), right.data() };
        sliced.process (channels, 64);
        // Coming after process(), this is the last call of the loop, so the finished kernel is
        // still in the idle slot when it is compared.
        sliced.continueRebuild (64);
        ++chunks;
    }
    ASSERT_FALSE (sliced.rebuildPending());
    EXPECT_GT (chunks, 10) << "a 64-sample chunk gets a quarter of the 256-sample budget";
    EXPECT_TRUE (sliced.swapPending());

    const auto& a = forced->kernels();
    auto& b = const_cast<PartitionedConvolution&> (sliced.kernels());
    auto& fa = const_cast<PartitionedConvolution&> (a);
    for (int entry = 0; entry < PartitionedConvolution::entryCount; ++entry)
        for (int p = 0; p < a.partitions(); ++p)
            for (int k = 0; k < a.bins(); ++k)
            {
                // Compared without tolerance, because the way the work is sliced must not change a
                // single bin. The forced kernel is already in the active slot.
                ASSERT_EQ (fa.kernelReal (fa.activeSlot(), entry, p)[k], b.kernelReal (b.idleSlot(), entry, p)[k]) << entry << " " << p;
                ASSERT_EQ (fa.kernelImag (fa.activeSlot(), entry, p)[k], b.kernelImag (b.idleSlot(), entry, p)[k]) << entry << " " << p;
            }
}

TEST (LancetLinearPhase, NewKernelFadesInOverExactlyOneBlock)
{
    const int firLength = 4096, block = 1024;
    const TestBands unity;
    auto owned = prepared (unity, firLength, block);
    auto& stage = *owned;
    const int latency = stage.latencySamples();

    // Settle on a constant, then ask for half the gain.
    std::vector<float> left ((size_t) (latency + block)), right (left.size());
    std::fill (left.begin(), left.end(), 1.0f);
    std::fill (right.begin(), right.end(), 1.0f);
    run (stage, left, right);
    // The latency is 3072, so the last of the 4096 samples lies past the delay and shows the
    // settled level.
    ASSERT_NEAR (left.back(), 1.0f, 1.0e-5f);

    // -6.0206 dB is a factor of 10^(-6.0206 / 20) = 0.5, the level from which the later ramp
    // starts.
    const TestBands half ({ TestBand { Placement::stereo, 1000.0, -6.0206, 1.0, true } });
    stage.startRebuild (half);
    stage.completeRebuildNow();
    ASSERT_FALSE (stage.isBusy()) << "a forced build takes over at once";

    const TestBands unityAgain;
    stage.startRebuild (unityAgain);
    std::vector<float> a ((size_t) (3 * block)), b (a.size());
    std::fill (a.begin(), a.end(), 1.0f);
    std::fill (b.begin(), b.end(), 1.0f);
    // Build in the background first (nothing is processed yet), then let the fade run.
    while (stage.rebuildPending())
        stage.continueRebuild (256);
    ASSERT_TRUE (stage.swapPending());
    run (stage, a, b);
    EXPECT_FALSE (stage.isBusy());

    // The forced kernel took over at the first block boundary (the block already computed plays
    // out); after the half level the output ramps to the new kernel sample by sample over one
    // block, then it is the new kernel alone.
    size_t rampStart = 0;
    while (rampStart < a.size() && a[rampStart] > 0.5f + 1.0e-4f)
        ++rampStart;
    ASSERT_EQ (rampStart % (size_t) block, 0u);
    // The first ramp sample is 0.5 + 0.5 / 1024 = 0.50049, already above the limit of 0.5001, so
    // the search stops exactly where the ramp begins.
    while (rampStart < a.size() && a[rampStart] < 0.5f + 1.0e-4f)
        ++rampStart;
    ASSERT_LT (rampStart, a.size());
    // The new kernel's weight is (j + 1) / block, so the last sample of the block, j = 1023,
    // already has the full new level.
    for (int j = 0; j < block; ++j)
        ASSERT_NEAR (a[rampStart + (size_t) j], 0.5f + 0.5f * (float) (j + 1) / block, 2.0e-5f) << j;
    EXPECT_EQ (rampStart % (size_t) block, 0u) << "the fade spans one whole output block";
    for (size_t i = rampStart + (size_t) block; i < a.size(); ++i)
        ASSERT_NEAR (a[i], 1.0f, 2.0e-5f);
}

TEST (LancetLinearPhase, KernelLayoutFollowsThePlacements)
{
    struct Case
    {
        int where;
        bool symmetric, cross;
    };
    // A left or right band changes one of the two direct paths, so these differ. Mid and side
    // bands need cross paths, because each output then depends on both inputs.
    for (const auto& c : { Case { Placement::stereo, true, false }, Case { Placement::left, false, false },
                           Case { Placement::right, false, false }, Case { Placement::mid, false, true }, Case { Placement::side, false, true } })
    {
        const TestBands bands ({ TestBand { c.where, 1000.0, 6.0, 1.0 } });
        const auto r = impulseResponses (bands, 4096, 1024);
        EXPECT_EQ (r.leftFromLeft == r.rightFromRight, c.symmetric) << c.where;
        const bool crossTerms = std::any_of (r.rightFromLeft.begin(), r.rightFromLeft.end(), [] (float v) { return std::abs (v) > 1.0e-6f; });
        EXPECT_EQ (crossTerms, c.cross) << c.where;
    }
}

TEST (LancetLinearPhase, RefusesSizesThatAreNotPowersOfTwo)
{
    LinearPhaseStage stage;
    EXPECT_FALSE (stage.prepare (rate, 2, 3000, 1024));
    EXPECT_FALSE (stage.prepare (rate, 2, 4096, 1000));
    // Both sizes are powers of two here, but the kernel is shorter than one block.
    EXPECT_FALSE (stage.prepare (rate, 2, 512, 1024));
    EXPECT_FALSE (stage.prepare (rate, 3, 4096, 1024));
    // The same object takes a valid mono setup after four refusals, so a refusal must leave it
    // usable.
    EXPECT_TRUE (stage.prepare (rate, 1, 4096, 1024));
}
