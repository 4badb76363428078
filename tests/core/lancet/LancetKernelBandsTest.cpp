/*
 * Sends a unit impulse through the natural-phase and linear-phase stages in blocks of 64 and
 * compares the spectrum of the output, in dB, with the analog response of the designed bands. For
 * natural phase the band's digital sections filter the impulse first, because the stage corrects
 * them; the linear-phase kernel carries the whole response alone. A last test needs no audio and
 * holds the quick magnitude against the complex response. A stage must be prepared and its kernel
 * built before the impulse goes in.
 */
#include "Core/Lancet/LancetBandDesign.h"
#include "Core/Lancet/LancetKernelBands.h"
#include "Core/Lancet/LancetLinearPhase.h"
#include "Core/Lancet/LancetNaturalPhase.h"
#include "PhaseTestBands.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace lancettest;
using namespace vantor::eq;

namespace
{
/** The digital sections of a band on one channel (direct form I). */
void runSections (const BandFilter& filter, std::vector<float>& x)
{
    // Sections run in series, each over the whole buffer with state that starts at zero. A signal
    // must therefore come in one call, as split calls would lose the filter memory.
    for (int s = 0; s < filter.sectionCount; ++s)
    {
        const auto& c = filter.sections[(size_t) s];
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : x)
        {
            const double y = c.b0 * v + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = y;
            v = (float) y;
        }
    }
}

Config oneBand (int shape, double hz, double gainDb, double q)
{
    Config config;
    // The tests read slot 3 back to design their reference, so the index must match there.
    auto& band = config.bands[3];
    band.enabled = true;
    band.shape = shape;
    band.frequencyHz = hz;
    band.gainDb = gainDb;
    band.q = q;
    return config;
}
} // namespace

TEST (LancetKernelBands, NaturalCorrectionOfTheDesignedChainApproachesTheAnalogBandNearNyquist)
{
    const double rate = 48000.0;
    struct Case
    {
        int shape;
        double hz, gainDb, q;
    };
    for (const auto& c : { Case { Shape::bell, 15000.0, 9.0, 2.0 }, Case { Shape::highShelf, 12000.0, -8.0, 1.0 } })
    {
        const auto config = oneBand (c.shape, c.hz, c.gainDb, c.q);
        DesignedBands bands;
        bands.designChain (config, rate);
        auto stage = std::make_unique<NaturalPhaseStage>();
        ASSERT_TRUE (stage->prepare (rate, 2));
        stage->buildKernel (bands, true);

        std::vector<float> left (4096), right (4096);
        left[0] = 1.0f;
        const auto filter = designBand (config.bands[3], rate, 0.0, false);
        runSections (filter, left);
        for (size_t done = 0; done < left.size(); done += 64)
        {
            float* channels[2] = { left.data() + done, right.data() + done };
            stage->process (channels, 64);
        }
        // Only magnitudes are compared, so the delay of the stage needs no correction. Nyquist is
        // 24 kHz at this rate.
        for (double hz : { 14000.0, 17000.0, 20000.0, 22000.0 })
            EXPECT_NEAR (db (magnitudeAt (left, 0, hz, rate)), db (std::abs (analogResponseAt (filter, hz))), 0.6) << c.shape << " " << hz;
    }
}

TEST (LancetKernelBands, LinearKernelOfTheDesignedBandsFollowsTheirAnalogMagnitude)
{
    const double rate = 48000.0;
    auto config = oneBand (Shape::bell, 800.0, -7.0, 1.4);
    config.bands[9] = config.bands[3];
    config.bands[9].shape = Shape::lowCut;
    config.bands[9].frequencyHz = 60.0;
    config.bands[9].gainDb = 0.0;
    std::array<bool, kBandCount> include {};
    include.fill (true);
    DesignedBands bands;
    bands.designAnalog (config, include, rate);
    ASSERT_EQ (bands.bandCount(), 2) << "only enabled bands with sections";

    auto stage = std::make_unique<LinearPhaseStage>();
    ASSERT_TRUE (stage->prepare (rate, 2, 16384, 1024));
    stage->startRebuild (bands);
    stage->completeRebuildNow();
    std::vector<float> left (16384 + 3 * 1024), right (left.size());
    left[0] = 1.0f;
    for (size_t done = 0; done < left.size(); done += 64)
    {
        float* channels[2] = { left.data() + done, right.data() + done };
        stage->process (channels, 64);
    }
    // The kernel starts 1024 samples into the output, the last value given to prepare, and has
    // 16384 taps. It ends at 17408 of the 19456 samples rendered.
    const std::vector<float> taps (left.begin() + 1024, left.begin() + 1024 + 16384);
    for (double hz : { 60.0, 200.0, 800.0, 3000.0, 12000.0 })
    {
        // Bands in series multiply, so the expected dB value is the sum of both bands.
        const double expected = db (std::abs (analogResponseAt (designBand (config.bands[3], rate, 0.0, false), hz)
                                              * analogResponseAt (designBand (config.bands[9], rate, 0.0, false), hz)));
        EXPECT_NEAR (db (magnitudeAt (taps, 0, hz, rate)), expected, 0.1) << hz;
    }
}

TEST (LancetKernelBands, QuickMagnitudeEqualsTheAnalogResponseMagnitude)
{
    const double rate = 96000.0;
    Config config;
    const int shapes[] { Shape::bell, Shape::lowShelf, Shape::highShelf, Shape::lowCut, Shape::highCut, Shape::notch,
                         Shape::bandPass, Shape::tiltShelf, Shape::allPass, Shape::flatTilt };
    // Centres run from 50 Hz to 25.6 kHz, q from 0.4 to 3.1 and slopes from 6 to 87 dB per octave,
    // with boosts at even and cuts at odd indices.
    for (int b = 0; b < 10; ++b)
    {
        auto& band = config.bands[(size_t) b];
        band.enabled = true;
        band.shape = shapes[b];
        band.frequencyHz = 50.0 * std::pow (2.0, b);
        band.gainDb = b % 2 == 0 ? 7.5 : -11.0;
        band.q = 0.4 + 0.3 * b;
        band.slopeDbPerOct = 6.0 + 9.0 * b;
    }
    DesignedBands bands;
    bands.designChain (config, rate);
    for (int b = 0; b < 10; ++b)
        for (double hz : { 0.0, 20.0, 333.0, 1000.0, 7000.0, 20000.0, 47000.0 })
        {
            const double exact = std::abs (bands.analogResponse (b, hz));
            // The tolerance is relative above a magnitude of 1 and absolute below it, so a
            // response close to zero isn't held to a vanishing margin.
            EXPECT_NEAR (bands.analogMagnitude (b, hz), exact, 1.0e-9 * std::max (1.0, exact)) << b << " " << hz;
        }
}
