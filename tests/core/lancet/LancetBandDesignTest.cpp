#include "Core/Lancet/LancetBandDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vantor::eq;

namespace
{
constexpr double rate = 48000.0;

Band bandOf (int shape, double hz, double gainDb, double q, double slope)
{
    Band b;
    b.enabled = true;
    b.shape = shape;
    b.frequencyHz = hz;
    b.gainDb = gainDb;
    b.q = q;
    b.slopeDbPerOct = slope;
    return b;
}

double digitalDb (const BandFilter& f, double hz, double sampleRate = rate)
{
    return 20.0 * std::log10 (std::abs (digitalResponseAt (f, hz, sampleRate)));
}

double analogDb (const BandFilter& f, double hz) { return 20.0 * std::log10 (std::abs (analogResponseAt (f, hz))); }

/** The level of a sine after running the filter's digital sections sample by sample (the measured signal). */
double measuredDb (const BandFilter& f, double hz, double sampleRate = rate)
{
    std::array<std::array<double, 4>, maxSections> state {};
    const int settle = (int) sampleRate, length = (int) sampleRate / 2;
    double sumIn = 0.0, sumOut = 0.0;
    for (int n = 0; n < settle + length; ++n)
    {
        const double x = std::sin (2.0 * M_PI * hz * n / sampleRate);
        double y = x;
        for (int i = 0; i < f.sectionCount; ++i)
        {
            const auto& s = f.sections[(size_t) i];
            auto& st = state[(size_t) i];
            const double out = s.b0 * y + s.b1 * st[0] + s.b2 * st[1] - s.a1 * st[2] - s.a2 * st[3];
            st[1] = st[0];
            st[0] = y;
            st[3] = st[2];
            st[2] = out;
            y = out;
        }
        if (n >= settle)
        {
            sumIn += x * x;
            sumOut += y * y;
        }
    }
    return 10.0 * std::log10 (sumOut / sumIn);
}
} // namespace

TEST (LancetBandDesign, SectionCountsPerShapeSlopeAndModel)
{
    struct Case
    {
        int shape;
        double slope;
        bool rack;
        double gainDb;
        int sections;
    };
    const Case cases[] = {
        { Shape::bell, 12.0, false, 6.0, 1 },       // one order-1 bell
        { Shape::bell, 18.0, false, 6.0, 3 },       // order 1 plus order 2
        { Shape::bell, 96.0, false, 6.0, 8 },       // one order-8 bell, no blend at 8
        { Shape::bell, 12.0, false, 0.0, 0 },       // a gain shape at 0 dB is unity
        { Shape::lowShelf, 12.0, false, 6.0, 1 },
        { Shape::lowShelf, 18.0, false, 6.0, 2 },
        { Shape::highShelf, 9.0, false, 6.0, 2 },   // orders 1 and 2
        { Shape::highShelf, 93.0, false, 6.0, 16 }, // orders 15 and 16: the largest design
        { Shape::tiltShelf, 12.0, false, 6.0, 1 },
        { Shape::tiltShelf, 12.0, false, 0.0, 0 },
        { Shape::flatTilt, 12.0, false, 6.0, 9 },
        { Shape::flatTilt, 12.0, false, 0.0, 0 },
        { Shape::highCut, 6.0, false, 0.0, 1 },
        { Shape::highCut, 12.0, false, 0.0, 1 },
        { Shape::highCut, 18.0, false, 0.0, 2 },
        { Shape::highCut, 96.0, false, 0.0, 8 },
        { Shape::lowCut, 30.0, false, 0.0, 3 },
        { Shape::notch, 12.0, false, 0.0, 1 },
        { Shape::notch, 48.0, false, 0.0, 4 },     // a fourth-order prototype: two pairs
        { Shape::bandPass, 6.0, false, 0.0, 8 },    // staircase prototype below 12 dB/oct
        { Shape::bandPass, 12.0, false, 0.0, 1 },
        { Shape::bandPass, 96.0, false, 0.0, 8 },
        { Shape::allPass, 9.0, false, 0.0, 1 },     // order 2 (halves away from zero)
        { Shape::allPass, 18.0, false, 0.0, 2 },
        { Shape::bell, 48.0, true, 6.0, 1 },
        { Shape::lowShelf, 48.0, true, 6.0, 1 },
        { Shape::highCut, 18.0, true, 0.0, 2 },
        { Shape::lowCut, 96.0, true, 0.0, 8 },
        { Shape::notch, 96.0, true, 0.0, 1 },
        { Shape::bandPass, 6.0, true, 0.0, 1 },
        { Shape::tiltShelf, 12.0, true, 6.0, 2 },
        { Shape::flatTilt, 12.0, true, 6.0, 2 },
        { Shape::allPass, 96.0, true, 0.0, 1 },
    };
    for (const auto& c : cases)
    {
        auto band = bandOf (c.shape, 1000.0, c.gainDb, 1.0, c.slope);
        band.rackCurve = c.rack;
        const auto f = designBand (band, rate, 0.0, false);
        EXPECT_EQ (f.sectionCount, c.sections) << "shape " << c.shape << " slope " << c.slope << " rack " << c.rack;
    }
    auto off = bandOf (Shape::highCut, 1000.0, 0.0, 1.0, 24.0);
    off.enabled = false;
    EXPECT_EQ (designBand (off, rate, 0.0, false).sectionCount, 0);
    // The extra (dynamic) gain counts toward the zero test.
    EXPECT_EQ (designBand (bandOf (Shape::bell, 1000.0, 3.0, 1.0, 12.0), rate, -3.0, true).sectionCount, 0);
}

TEST (LancetBandDesign, GainShapesReachTheirGainWhereTheyShould)
{
    struct Case
    {
        int shape;
        double slope;
        bool rack;
        double probeHz;
        double expectedDb;
    };
    const Case cases[] = {
        { Shape::bell, 12.0, false, 1000.0, 9.0 },
        { Shape::bell, 18.0, false, 1000.0, 9.0 },
        { Shape::bell, 96.0, false, 1000.0, 9.0 },
        { Shape::bell, 12.0, true, 1000.0, 9.0 },
        { Shape::lowShelf, 12.0, false, 20.0, 9.0 },
        { Shape::lowShelf, 30.0, false, 20.0, 9.0 },
        { Shape::highShelf, 12.0, false, 15000.0, 9.0 },
        { Shape::lowShelf, 12.0, true, 20.0, 9.0 },
        { Shape::tiltShelf, 12.0, false, 20.0, -9.0 },
        { Shape::tiltShelf, 12.0, false, 18000.0, 9.0 },
        { Shape::tiltShelf, 12.0, false, 1000.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        auto band = bandOf (c.shape, 1000.0, 9.0, 1.0, c.slope);
        band.rackCurve = c.rack;
        const auto f = designBand (band, rate, 0.0, false);
        SCOPED_TRACE (testing::Message() << "shape " << c.shape << " slope " << c.slope << " rack " << c.rack);
        EXPECT_NEAR (measuredDb (f, c.probeHz), c.expectedDb, 0.35);
        EXPECT_NEAR (analogDb (f, c.probeHz), c.expectedDb, 0.35);
    }
    // A cut's -3 dB corner at Q 1 (the Butterworth alignment); a deep notch at its centre.
    EXPECT_NEAR (measuredDb (designBand (bandOf (Shape::highCut, 1000.0, 0.0, 1.0, 24.0), rate, 0.0, false), 1000.0), -3.0, 0.6);
    EXPECT_LT (digitalDb (designBand (bandOf (Shape::notch, 1000.0, 0.0, 1.0, 12.0), rate, 0.0, false), 1000.0), -40.0);
    // A cut's slope: 48 dB/oct gives about 48 dB more attenuation per octave far into the stop band.
    const auto steep = designBand (bandOf (Shape::highCut, 500.0, 0.0, 1.0, 48.0), rate, 0.0, false);
    EXPECT_NEAR (analogDb (steep, 2000.0) - analogDb (steep, 4000.0), 48.0, 1.0);
    const auto fractional = designBand (bandOf (Shape::highCut, 500.0, 0.0, 1.0, 30.0), rate, 0.0, false);
    const double slope30 = analogDb (fractional, 4000.0) - analogDb (fractional, 8000.0);
    EXPECT_GT (slope30, 24.0);
    EXPECT_LT (slope30, 36.0);
    // All pass: flat magnitude.
    const auto allPass = designBand (bandOf (Shape::allPass, 1000.0, 0.0, 1.0, 24.0), rate, 0.0, false);
    for (const double hz : { 50.0, 1000.0, 10000.0 })
        EXPECT_NEAR (measuredDb (allPass, hz), 0.0, 0.01) << hz;
}

TEST (LancetBandDesign, BrickwallMeetsRippleStopBandAndEdge)
{
    for (const bool lowCut : { false, true })
    {
        const double edge = lowCut ? 2000.0 : 1000.0;
        auto band = bandOf (lowCut ? Shape::lowCut : Shape::highCut, edge, 0.0, 1.0, 12.0);
        band.brickwall = true;
        band.rackCurve = true; // ignored by the brickwall
        const auto f = designBand (band, rate, 0.0, false);
        ASSERT_EQ (f.sectionCount, 6);
        EXPECT_TRUE (f.bilinearOnly);
        SCOPED_TRACE (lowCut ? "low cut" : "high cut");
        double maxPass = -1.0e9, minPass = 1.0e9, maxStop = -1.0e9;
        for (int i = 0; i <= 400; ++i)
        {
            const double r = std::pow (10.0, -2.0 + 4.0 * i / 400.0); // 0.01 .. 100 times the edge
            const double hz = lowCut ? edge / r : edge * r;
            const double db = analogDb (f, hz);
            if (r <= 1.0)
            {
                maxPass = std::max (maxPass, db);
                minPass = std::min (minPass, db);
            }
            if (r >= 1.2)
                maxStop = std::max (maxStop, db);
        }
        EXPECT_NEAR (maxPass, 0.025, 0.003);
        EXPECT_GT (minPass, -0.001);
        EXPECT_LT (maxPass - minPass, 0.0255);
        EXPECT_LT (maxStop, -89.9);
        EXPECT_NEAR (analogDb (f, edge), 0.0, 0.03); // the pass-band edge: the last ripple point
        EXPECT_LT (analogDb (f, lowCut ? edge / 1.02 : edge * 1.02), -0.5);
        // The digital form, warped at the edge, keeps the edge and the pass band.
        EXPECT_NEAR (measuredDb (f, lowCut ? edge * 2.0 : edge / 2.0), 0.0, 0.05);
        EXPECT_NEAR (digitalDb (f, edge), 0.0, 0.05);
        EXPECT_LT (digitalDb (f, lowCut ? edge / 1.5 : edge * 1.5), -85.0);
    }
}

TEST (LancetBandDesign, FlatTiltPassesZeroAtItsFrequencyAndTiltsEvenly)
{
    for (const double gain : { -30.0, -12.0, 9.0, 30.0 })
    {
        for (const double hz : { 200.0, 1000.0, 30000.0 })
        {
            auto band = bandOf (Shape::flatTilt, hz, gain, 1.0, 12.0);
            const auto f = designBand (band, rate, 0.0, false);
            SCOPED_TRACE (testing::Message() << "gain " << gain << " at " << hz);
            EXPECT_NEAR (analogDb (f, hz), 0.0, 1.0e-9); // normalised at the unclamped frequency
            EXPECT_NEAR (digitalDb (f, std::min (hz, 0.49 * rate)), 0.0, 1.0e-9);
            if (hz > 1000.0)
                continue;
            const double perOctave = 6.02 * gain / 30.0;
            EXPECT_NEAR (analogDb (f, hz * 2.0) - analogDb (f, hz), perOctave, 0.2 * std::fabs (perOctave) + 0.05);
            EXPECT_NEAR (analogDb (f, hz) - analogDb (f, hz / 4.0), 2.0 * perOctave, 0.2 * std::fabs (perOctave) + 0.1);
            EXPECT_NEAR (measuredDb (f, hz * 4.0) - measuredDb (f, hz), 2.0 * perOctave, 0.25 * std::fabs (perOctave) + 0.1);
        }
    }
}

TEST (LancetBandDesign, FrequencyAboveTheLimitIsDesignedAtThatLimit)
{
    const auto high = designBand (bandOf (Shape::bell, 30000.0, 6.0, 1.0, 12.0), rate, 0.0, false);
    const auto limit = designBand (bandOf (Shape::bell, 0.49 * rate, 6.0, 1.0, 12.0), rate, 0.0, false);
    ASSERT_EQ (high.sectionCount, limit.sectionCount);
    EXPECT_EQ (high.sections[0].sectionHz, 0.49 * rate);
    EXPECT_EQ (high.sections[0].b0, limit.sections[0].b0);
}

TEST (LancetBandDesign, ListenFiltersFollowTheBandShape)
{
    struct Case
    {
        int shape;
        double gainDb;
        int sections;
        double passHz;
        double stopHz;
    };
    const Case cases[] = {
        { Shape::lowShelf, 6.0, 4, 300.0, 20000.0 },  // a 48 dB/oct high cut at 1.9 x 1 kHz
        { Shape::highShelf, 6.0, 4, 10000.0, 60.0 },  // a low cut at 0.53 x
        { Shape::bell, -6.0, 9, 1000.0, 100.0 },      // two band passes: 12 and 96 dB/oct
        { Shape::notch, 0.0, 9, 1000.0, 100.0 },
        { Shape::highCut, 0.0, 2, 4000.0, 250.0 },    // heard through a low cut at the band's corner
    };
    for (const auto& c : cases)
    {
        const auto f = designListenFilter (bandOf (c.shape, 1000.0, c.gainDb, 1.0, 24.0), rate);
        SCOPED_TRACE (c.shape);
        EXPECT_EQ (f.sectionCount, c.sections);
        EXPECT_GT (measuredDb (f, c.passHz), measuredDb (f, c.stopHz) + 20.0);
    }
    // A boosted bell is heard louder by its gain.
    const auto quiet = designListenFilter (bandOf (Shape::bell, 1000.0, -6.0, 1.0, 12.0), rate);
    const auto loud = designListenFilter (bandOf (Shape::bell, 1000.0, 6.0, 1.0, 12.0), rate);
    EXPECT_NEAR (measuredDb (loud, 1000.0) - measuredDb (quiet, 1000.0), 6.0, 1.0e-6);
}

TEST (LancetSections, ConversionsAndResponses)
{
    // Bilinear prewarps at the section frequency.
    auto s = Section::analog (1.0, 0.0, 0.0, 1.0, std::sqrt (2.0), 1.0, 5000.0);
    s.bilinear (rate);
    EXPECT_NEAR (std::abs (s.digitalAt (5000.0, rate)), std::abs (s.analogAt (5000.0)), 1.0e-12);

    // A section frequency above 0.49 x the rate converts at 0.49 x the rate.
    auto above = Section::analog (1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 30000.0);
    auto at = Section::analog (1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0.49 * rate);
    above.matchSecondOrder (rate);
    at.matchSecondOrder (rate);
    EXPECT_EQ (above.b0, at.b0);
    EXPECT_EQ (above.a1, at.a1);

    // Matched poles beyond the stability triangle keep the bilinear result.
    auto wild = Section::analog (1.0, 0.0, 0.0, 1.0, -0.5, 1.0, 1000.0); // right-half-plane poles
    auto plain = wild;
    wild.matchSecondOrder (rate);
    plain.bilinear (rate);
    EXPECT_EQ (wild.a1, plain.a1);
    EXPECT_EQ (wild.a2, plain.a2);
    EXPECT_EQ (wild.b0, plain.b0);
    double a1 = 0.0, a2 = 0.0;
    EXPECT_FALSE (matchedPoles (Section::analog (1.0, 0.0, 0.0, 1.0, -0.5, 1.0, 1000.0), 0.1, a1, a2));

    // A least-squares fit is closer to the analog magnitude near Nyquist than the bilinear form.
    auto fitted = Section::analog (1.0, 2.0, 1.0, 1.0, 0.5, 1.0, 15000.0);
    auto bilinearOnly = fitted;
    fitted.fitSecondOrder (rate, false);
    bilinearOnly.bilinear (rate);
    const double target = std::abs (fitted.analogAt (20000.0));
    EXPECT_LE (std::fabs (std::abs (fitted.digitalAt (20000.0, rate)) - target),
               std::fabs (std::abs (bilinearOnly.digitalAt (20000.0, rate)) - target));

    // The analysis-only switch keeps identity digital coefficients while the analog part is filled.
    BandFilter analysed;
    {
        AnalysisOnlyScope scope;
        analysed = designBand (bandOf (Shape::bell, 1000.0, 6.0, 1.0, 24.0), rate, 0.0, false);
        auto allPass = designBand (bandOf (Shape::allPass, 1000.0, 0.0, 1.0, 24.0), rate, 0.0, false);
        EXPECT_EQ (allPass.sections[0].b2, 0.0);
    }
    EXPECT_FALSE (designAnalysisOnly());
    ASSERT_GT (analysed.sectionCount, 0);
    for (int i = 0; i < analysed.sectionCount; ++i)
    {
        const auto& x = analysed.sections[(size_t) i];
        EXPECT_EQ (x.b0, 1.0);
        EXPECT_EQ (x.b1, 0.0);
        EXPECT_EQ (x.a2, 0.0);
    }
    EXPECT_NEAR (analogDb (analysed, 1000.0), 6.0, 1.0e-9);

    // A zero response floors at -180 dB.
    BandFilter zero;
    zero.append (Section::analog (0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1000.0)); // s^2 over ...: 0 at DC
    const std::vector<double> hz { 0.0, 1000.0 };
    const auto db = analogResponseDb (zero, hz);
    EXPECT_DOUBLE_EQ (db[0], -180.0);
    EXPECT_EQ (BandFilter().sectionCount, 0);
    EXPECT_EQ (std::abs (analogResponseAt (BandFilter(), 123.0)), 1.0);

    // Appending beyond 16 sections does nothing.
    BandFilter full;
    for (int i = 0; i < 20; ++i)
        full.append (Section());
    EXPECT_EQ (full.sectionCount, maxSections);
}

TEST (LancetSections, AFitDoesNotDependOnWhatTheThreadFittedBefore)
{
    // The fits share per-thread point arrays: other sections (fewer points of their own, another rate,
    // the quick grid) fitted in between leave a design exactly as it came the first time.
    const Band bell = bandOf (Shape::bell, 3000.0, 6.0, 1.5, 48.0);
    const BandFilter first = designBand (bell, rate, 0.0, false);
    ASSERT_EQ (first.sectionCount, 4);
    (void) designBand (bandOf (Shape::lowCut, 200.0, 0.0, 0.7, 48.0), rate, 0.0, false);
    (void) designBand (bandOf (Shape::bell, 9000.0, -4.0, 3.0, 30.0), 96000.0, 0.0, false);
    (void) designBand (bandOf (Shape::bell, 500.0, 3.0, 0.8, 24.0), rate, 0.0, true);
    (void) designBand (bandOf (Shape::bandPass, 12000.0, 0.0, 2.0, 36.0), rate, 0.0, false);
    const BandFilter again = designBand (bell, rate, 0.0, false);
    ASSERT_EQ (again.sectionCount, first.sectionCount);
    for (int i = 0; i < first.sectionCount; ++i)
    {
        const auto& a = first.sections[(size_t) i];
        const auto& b = again.sections[(size_t) i];
        EXPECT_EQ (a.b0, b.b0);
        EXPECT_EQ (a.b1, b.b1);
        EXPECT_EQ (a.b2, b.b2);
        EXPECT_EQ (a.a1, b.a1);
        EXPECT_EQ (a.a2, b.a2);
    }
    // And the design is the one the band asks for: its gain at the centre, measured on a sine.
    EXPECT_NEAR (measuredDb (again, 3000.0), 6.0, 0.05);
}

TEST (LancetSections, HalfbandPairSplitsTheBandAtAQuarterOfTheRate)
{
    // Upsample a tone through the two branches (two output samples per input), then decimate again: a
    // low tone comes back at its level; a tone folded into the upper half of the doubled rate is gone.
    auto levelThroughDecimator = [] (double cyclesPerPair) {
        HalfbandDecimator decimator;
        double sum = 0.0;
        const int settle = 2000, count = 8000;
        for (int n = 0; n < settle + count; ++n)
        {
            const double even = std::sin (2.0 * M_PI * cyclesPerPair * (2.0 * n) / 2.0);
            const double odd = std::sin (2.0 * M_PI * cyclesPerPair * (2.0 * n + 1.0) / 2.0);
            const double y = decimator.process (even, odd);
            if (n >= settle)
                sum += y * y;
        }
        return 10.0 * std::log10 (sum / count / 0.5);
    };
    EXPECT_NEAR (levelThroughDecimator (0.1), 0.0, 0.001);  // 0.05 of the doubled rate
    EXPECT_LT (levelThroughDecimator (0.56), -60.0);        // 0.28 of the doubled rate: past the transition band
    EXPECT_LT (levelThroughDecimator (0.8), -60.0);

    AllpassBranch zeroBranch, oneBranch;
    HalfbandDecimator back;
    double worst = 0.0;
    for (int n = 0; n < 4000; ++n)
    {
        const double x = std::sin (2.0 * M_PI * 0.03 * n);
        const double y = back.process (zeroBranch.process (x, 0), oneBranch.process (x, 1));
        if (n > 1000)
            worst = std::max (worst, std::fabs (y));
    }
    EXPECT_NEAR (worst, 1.0, 0.01);
    for (const double c : halfbandCoefficients())
    {
        EXPECT_GT (c, 0.0);
        EXPECT_LT (c, 1.0);
    }
}
