/*
 * Checks a stage with a short kernel that corrects a digital band chain towards the response of
 * the analog bands. Impulses or constants go through run() in place, and delay, magnitude and
 * channel routing are read from the output. runChain() plays the digital filters ahead of the
 * stage, so chain and correction can be measured together. buildKernel() sets the correction: with
 * true it applies at once, with false it fades in while process() runs.
 */
#include "Core/Lancet/LancetNaturalPhase.h"
#include "PhaseTestBands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace lancettest;
using vantor::eq::Placement;
using vantor::eq::NaturalPhaseStage;

namespace
{
void run (NaturalPhaseStage& stage, std::vector<float>& left, std::vector<float>& right)
{
    for (size_t done = 0; done < left.size(); done += 64)
    {
        const int n = (int) std::min<size_t> (64, left.size() - done);
        float* channels[2] = { left.data() + done, right.data() + done };
        stage.process (channels, n);
    }
}

/** The bands' digital chain on a signal pair, in band order, by placement (direct form I). */
void runChain (const TestBands& bands, double rate, std::vector<float>& left, std::vector<float>& right)
{
    for (const auto& band : bands.bands)
    {
        const auto c = band.biquad (rate);
        // Each band starts from zero state and filters the whole signal before the next band
        // begins, which gives a series connection.
        double x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
        auto step = [&] (int s, double x) {
            // The coefficients are b0, b1, b2, a1, a2 with a0 taken as 1, so the two feedback
            // terms are subtracted.
            const double y = c[0] * x + c[1] * x1[s] + c[2] * x2[s] - c[3] * y1[s] - c[4] * y2[s];
            x2[s] = x1[s];
            x1[s] = x;
            y2[s] = y1[s];
            y1[s] = y;
            return y;
        };
        for (size_t i = 0; i < left.size(); ++i)
        {
            double l = left[i], r = right[i];
            switch (band.placement)
            {
                case Placement::left: l = step (0, l); break;
                case Placement::right: r = step (1, r); break;
                case Placement::mid:
                {
                    // Only the mid part is filtered, with state 0. For l = 1, r = 0 and a gain of
                    // 2, m is 1 and s is 0.5, giving l = 1.5 and r = 0.5: a mid band reaches both
                    // outputs.
                    const double m = step (0, (l + r) / 2), s = (l - r) / 2;
                    l = m + s;
                    r = m - s;
                    break;
                }
                case Placement::side:
                {
                    const double m = (l + r) / 2, s = step (0, (l - r) / 2);
                    l = m + s;
                    r = m - s;
                    break;
                }
                default:
                    l = step (0, l);
                    r = step (1, r);
            }
            left[i] = (float) l;
            right[i] = (float) r;
        }
    }
}
} // namespace

TEST (LancetNaturalPhase, IdentityDelaysByHalfTheKernelPerRate)
{
    struct Case
    {
        double rate;
        int length;
    };
    // Some rates sit right at a step: 50000 Hz still gets 128 taps, 50001 Hz gets 256. Longer
    // kernels at higher rates keep the time span similar.
    for (const auto& c : { Case { 44100.0, 128 }, Case { 50000.0, 128 }, Case { 50001.0, 256 }, Case { 96000.0, 256 },
                           Case { 100001.0, 512 }, Case { 192000.0, 512 } })
    {
        // A stage that has only been prepared must already be the same pure delay as one designed
        // for no bands.
        for (bool designed : { false, true })
        {
            auto stage = std::make_unique<NaturalPhaseStage>();
            ASSERT_TRUE (stage->prepare (c.rate, 2));
            EXPECT_EQ (stage->kernelLength(), c.length);
            if (designed)
                stage->buildKernel (TestBands {}, true);
            // Twice the kernel length holds the whole response: with 128 taps the pulses arrive at
            // 64 and 69 of 256 samples.
            std::vector<float> left ((size_t) c.length * 2), right (left.size());
            left[0] = 1.0f;
            right[5] = 0.25f;
            run (*stage, left, right);
            const auto delay = (size_t) (c.length / 2);
            for (size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_NEAR (left[i], i == delay ? 1.0f : 0.0f, 1.0e-6f) << c.rate << " designed " << designed << " at " << i;
                ASSERT_NEAR (right[i], i == delay + 5 ? 0.25f : 0.0f, 1.0e-6f) << c.rate << " designed " << designed << " at " << i;
            }
        }
    }
}

TEST (LancetNaturalPhase, CorrectionBringsTheChainToTheAnalogResponseNearNyquist)
{
    const double rate = 48000.0;
    struct Case
    {
        int where;
        bool leftInput; // measured on the left output for a left impulse, else for a centred pair
    };
    for (const auto& c : { Case { Placement::stereo, true }, Case { Placement::left, true }, Case { Placement::mid, false } })
    {
        const TestBands bands ({ TestBand { c.where, 14000.0, 12.0, 1.5 } });
        auto stage = std::make_unique<NaturalPhaseStage>();
        ASSERT_TRUE (stage->prepare (rate, 2));
        stage->buildKernel (bands, true);

        std::vector<float> left (4096), right (4096);
        left[0] = 1.0f;
        // A centred pair has no side part, so the left output shows the mid band alone; a lone
        // left impulse would mix in the unfiltered side.
        right[0] = c.leftInput ? 0.0f : 1.0f;
        runChain (bands, rate, left, right);
        // Copied now, because run() overwrites `left` with the corrected signal.
        const auto chainOnly = left;
        run (*stage, left, right);

        const auto& band = bands.bands[0];
        for (double hz : { 16000.0, 18000.0, 20000.0 })
        {
            const double analog = db (std::abs (band.analogAt (hz)));
            const double corrected = db (magnitudeAt (left, 0, hz, rate));
            const double digital = db (magnitudeAt (chainOnly, 0, hz, rate));
            EXPECT_NEAR (corrected, analog, 0.5) << c.where << " " << hz;
            // Shows that the correction does real work: if the corrected response is 0.1 dB off,
            // the chain alone must be more than 0.3 dB off.
            EXPECT_GT (std::abs (digital - analog), 3.0 * std::abs (corrected - analog)) << c.where << " " << hz;
        }
        EXPECT_EQ (stage->hasCrossTerms (stage->activeSlotIndex()), c.where == Placement::mid);
    }
}

TEST (LancetNaturalPhase, LeftBandLeavesTheRightChannelAPureDelay)
{
    const TestBands bands ({ TestBand { Placement::left, 15000.0, -9.0, 2.0 } });
    NaturalPhaseStage stage;
    ASSERT_TRUE (stage.prepare (48000.0, 2));
    stage.buildKernel (bands, true);
    std::vector<float> left (512), right (512);
    right[0] = 1.0f;
    run (stage, left, right);
    for (size_t i = 0; i < right.size(); ++i)
    {
        // At 48000 Hz the kernel has 128 taps, so the delay is 64 samples.
        ASSERT_NEAR (right[i], i == 64 ? 1.0f : 0.0f, 1.0e-6f) << i;
        ASSERT_NEAR (left[i], 0.0f, 1.0e-9f) << i;
    }
}

TEST (LancetNaturalPhase, NewKernelCrossfadesOverTwentyMilliseconds)
{
    NaturalPhaseStage stage;
    ASSERT_TRUE (stage.prepare (48000.0, 1));
    stage.buildKernel (TestBands {}, true);
    // A band whose analog response is half while its digital chain passes everything: the
    // correction is then a plain -6 dB.
    struct AnalogOnly final : TestBands
    {
        using TestBands::TestBands;
        std::complex<double> digitalResponse (int, double, double) const noexcept override { return 1.0; }
    };
    const AnalogOnly half ({ TestBand { Placement::stereo, 1000.0, -6.0206, 1.0, true } });
    std::vector<float> left (2000, 1.0f), unused (2000);
    // Fills the stage's history with ones, so the later change comes from the fade and not from
    // the kernel's start-up.
    run (stage, left, unused);
    stage.buildKernel (half, false);
    EXPECT_TRUE (stage.isCrossfading());
    std::vector<float> a (2000, 1.0f);
    run (stage, a, unused);
    EXPECT_FALSE (stage.isCrossfading());
    // 20 ms at 48000 Hz is 960 samples. The fade moves from the first sample on, so i = 479 gives
    // 0.75 and i = 959 reaches 0.5.
    for (int i : { 0, 479, 959 })
        EXPECT_NEAR (a[(size_t) i], 1.0f - 0.5f * (float) (i + 1) / 960.0f, 1.0e-4f) << i;
    EXPECT_NEAR (a[1500], 0.5f, 1.0e-4f);
}
