#include "Core/Ferrox/FerroxResamplers.h"
#include "Core/Ferrox/FerroxShelf.h"
#include "Core/Ferrox/FerroxTables.h"
#include "Core/Ferrox/FerroxTapeModel.h"
#include "Core/Ferrox/FerroxToneSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace tape = vantor::tape;

namespace
{
/** Runs a working-rate signal up to four times the rate and back. */
std::vector<double> throughResamplers (const std::vector<double>& x)
{
    tape::Upsampler4x up;
    tape::Decimator4x down;
    std::vector<double> y;
    for (double v : x)
        y.push_back (down.process (up.process (v)));
    return y;
}

/** The curve in closed form at an input magnitude, independent of the table. */
double curveFormula (const tape::BiasRow& p, double x)
{
    const double d = x / (x + std::max (1.0e-4, p.p1));
    const double u = (1.0 + p.p0 * d) * x;
    return u * std::pow (1.0 + std::pow (u / p.p2, p.p3), -1.0 / p.p3);
}

/** Every curve with its four parameters, tape curves first. */
struct CurveCase
{
    const tape::TransferCurve* curve;
    tape::BiasRow parameters; // only p0..p3 are used
};

std::vector<CurveCase> everyCurve()
{
    const auto& tables = tape::curveTables();
    std::vector<CurveCase> cases;
    for (size_t i = 0; i < tables.tape.size(); ++i)
    {
        const auto& row = tape::tapeStandardTable[i];
        cases.push_back ({ &tables.tape[i], { 0, 0, 0, 0, 0, 0, row[tape::curveP0], row[tape::curveP1], row[tape::curveP2], row[tape::curveP3] } });
    }
    for (size_t i = 0; i < tables.bias.size(); ++i)
        cases.push_back ({ &tables.bias[i], tape::biasTable[i] });
    return cases;
}
} // namespace

TEST (FerroxResamplers, UpAndDownDelayByTwentyWorkingSamples)
{
    std::vector<double> impulse (64, 0.0);
    impulse[3] = 1.0;
    const auto y = throughResamplers (impulse);
    size_t peak = 0;
    for (size_t n = 0; n < y.size(); ++n)
        if (std::abs (y[n]) > std::abs (y[peak]))
            peak = n;
    EXPECT_EQ (peak, 23u);
    EXPECT_GT (y[peak], 0.9); // an impulse is not band-limited: the top of the band is lost
    // Linear phase: the response is symmetric about its centre.
    for (size_t k = 1; k < 20; ++k)
        EXPECT_NEAR (y[peak - k], y[peak + k], 1e-12) << k;

    // A tone well inside the band comes back the same, 20 samples late.
    std::vector<double> sine (2000);
    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = std::sin (2.0 * std::numbers::pi * 1000.0 * (double) n / 96000.0);
    const auto delayed = throughResamplers (sine);
    double error = 0.0;
    for (size_t n = 100; n < sine.size(); ++n)
        error = std::max (error, std::abs (delayed[n] - sine[n - 20]));
    EXPECT_LT (error, 1e-4);
}

TEST (FerroxResamplers, PassDirectCurrentAtUnity)
{
    tape::Upsampler4x up;
    tape::Decimator4x down;
    for (int n = 0; n < 100; ++n)
    {
        const auto four = up.process (1.0);
        const double out = down.process (four);
        if (n >= 40)
        {
            for (double v : four)
                EXPECT_NEAR (v, 1.0, 1e-12);
            EXPECT_NEAR (out, 1.0, 1e-12);
        }
    }
    double sum15 = 0.0, sum31 = 0.0;
    for (double t : tape::halfbandTaps15())
        sum15 += t;
    for (double t : tape::halfbandTaps31())
        sum31 += t;
    EXPECT_NEAR (2.0 * sum15, 0.5, 1e-15); // the odd taps of both sides carry half, the centre the other half
    EXPECT_NEAR (2.0 * sum31, 0.5, 1e-15);
}

TEST (FerroxCurves, EveryCurveIsOddSaturatingAndFollowsItsShape)
{
    const auto cases = everyCurve();
    ASSERT_EQ (cases.size(), 30u);
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& curve = *cases[i].curve;
        const auto& p = cases[i].parameters;
        EXPECT_EQ (curve.evaluate (0.0), 0.0) << i;
        EXPECT_NEAR (curve.evaluate (1.0e-6) / 1.0e-6, 1.0, 1e-3) << i << ": slope 1 at rest";
        EXPECT_NEAR (curve.evaluate (1.0e9), p.p2, 1e-6 * p.p2) << i << ": large inputs approach p2";
        for (double x : { 0.001, 0.03, 0.3, 0.9, 1.7, 4.0, 20.0 })
        {
            EXPECT_EQ (curve.evaluate (-x), -curve.evaluate (x)) << i << " at " << x;
            // The cubic segments follow the closed form between their knots.
            EXPECT_NEAR (curve.evaluate (x), curveFormula (p, x), 1e-5 * std::max (1.0, curveFormula (p, x))) << i << " at " << x;
        }
        // On the knots themselves the table holds the curve exactly.
        for (int k : { 1, 100, 256, 400, 511 })
        {
            const double x = k / (512.0 - k);
            EXPECT_NEAR (curve.evaluate (x), curveFormula (p, x), 1e-12 * std::max (1.0, x)) << i << " knot " << k;
        }
    }
}

TEST (FerroxToneSections, KnobsPickTheirSegmentAndSitOutAtNominal)
{
    struct Case
    {
        double knob;
        bool active;
        int segment;
        double fraction;
    };
    const Case cases[] = {
        { 1.8, false, 0, 0.0 },    { 1.8009, false, 0, 0.0 }, { 1.802, true, 2, 0.002 / 1.2 },
        { 0.0, true, 0, 0.0 },     { -1.0, true, 0, 0.0 },    { 10.0, true, 5, 1.0 },
        { 12.0, true, 5, 1.0 },    { 6.0, true, 4, 0.5 },     { 1.0, true, 1, 0.0 },
    };
    for (const auto& c : cases)
    {
        tape::ToneSection section;
        section.fit (tape::recordEqTable, c.knob, 1.8, 96000.0, false, 1.0);
        EXPECT_EQ (section.active, c.active) << c.knob;
        if (! c.active)
        {
            const tape::Stereo passed = section.process (tape::Stereo { 0.25, -0.5 });
            EXPECT_EQ (passed[0], 0.25);
            EXPECT_EQ (passed[1], -0.5);
            continue;
        }
        const auto segment = tape::segmentOf ((int) tape::recordEqTable.size(), c.knob, [] (int k) { return tape::recordEqTable[(size_t) k].position; });
        EXPECT_EQ (segment.index, c.segment) << c.knob;
        EXPECT_NEAR (section.fraction, c.fraction, 1e-12) << c.knob;
    }
}

TEST (FerroxShelves, InverseUndoesTheShelfForEveryKind)
{
    for (bool low : { true, false })
        for (double db : { -12.0, 3.0, 20.0 })
        {
            tape::OnePoleShelf forward, inverse;
            forward.design (2500.0, db, 96000.0, low);
            inverse.design (2500.0, db, 96000.0, low);
            double error = 0.0, change = 0.0;
            for (int n = 0; n < 2000; ++n)
            {
                const double x = std::sin (0.05 * n) + 0.5 * std::sin (0.9 * n);
                const double y = forward.process (x);
                change = std::max (change, std::abs (y - x));
                error = std::max (error, std::abs (inverse.processInverse (y) - x));
            }
            EXPECT_GT (change, 0.1) << low << " " << db;
            EXPECT_LT (error, 1e-12) << low << " " << db;
        }
}

TEST (FerroxCurves, EightPointsAtOnceGiveExactlyWhatEachPointGivesAlone)
{
    // Whichever way the host runs the eight points side by side, each lane must carry the bits of the
    // one-lane evaluate: the model's sound may not depend on the machine. Edges included: zero of both
    // signs, the last segment, beyond it, infinity and NaN.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> inputs { 0.0, -0.0, 1.0e-300, -1.0e-12, 511.0, 512.0, -1.0e12, inf, -inf, nan };
    std::mt19937 random (5);
    std::uniform_real_distribution<double> wide (-4.0, 4.0);
    while (inputs.size() % 16 != 0 || inputs.size() < 512)
        inputs.push_back (wide (random) * std::abs (wide (random)));
    for (const auto& c : everyCurve())
        for (size_t start = 0; start < inputs.size(); start += 16)
        {
            tape::CurvePoints x, y;
            for (size_t i = 0; i < 8; ++i)
                x[i] = tape::Stereo { inputs[start + 2 * i], inputs[start + 2 * i + 1] };
            c.curve->evaluate (x, y);
            for (size_t i = 0; i < 8; ++i)
                for (int lane = 0; lane < 2; ++lane)
                {
                    const double alone = c.curve->evaluate (x[i][lane]), together = y[i][lane];
                    EXPECT_EQ (std::memcmp (&alone, &together, sizeof (double)), 0) << x[i][lane] << ": " << alone << " vs " << together;
                }
        }
}

TEST (FerroxCurves, TapeLessReferenceFollowsTheDifferenceOfItsCurves)
{
    // Between the knots too, not only on them: a wrong slope at the knots bends the segments away (by about
    // 1e-4); the reference's own knots, off this curve's, leave a few 1e-10.
    const auto& tables = tape::curveTables();
    const auto& reference = tables.bias[tape::referenceBiasRow];
    for (size_t i = 0; i < tables.tape.size(); ++i)
    {
        const double r = tape::levelRatioOf (tape::tapeStandardTable[i]);
        for (double x : { 1.0e-5, 0.0017, 0.05, 0.31, 0.77, 1.3, 2.9, 7.0, 60.0, 1.0e4, 1.0e9 })
            for (double signedX : { x, -x })
            {
                const double expected = tables.tape[i].evaluate (signedX) - r * reference.evaluate (signedX / r);
                EXPECT_NEAR (tables.tapeLessReference[i].evaluate (signedX), expected, 1e-9 * std::max (1.0, std::abs (signedX)))
                    << i << " at " << signedX;
            }
    }
}

TEST (FerroxCurves, TwoBiasRowsAtOnceGiveExactlyWhatEachGivesAlone)
{
    // Lanes 0-1 through one row's curve and 2-3 through another's, rows apart in both directions.
    const auto& bias = tape::curveTables().bias;
    std::mt19937 random (9);
    std::uniform_real_distribution<double> wide (-3.0, 3.0);
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [first, second] : { std::pair { 0, 1 }, std::pair { 4, 5 }, std::pair { 8, 9 }, std::pair { 9, 2 } })
    {
        std::array<tape::Quad, 8> x, y;
        for (auto& point : x)
            point = tape::Quad { wide (random), wide (random), wide (random), wide (random) };
        x[0] = tape::Quad { 0.0, -inf, 1.0e6, -0.0 };
        bias[(size_t) first].evaluatePair (bias[(size_t) second], x, y);
        for (size_t i = 0; i < 8; ++i)
            for (int lane = 0; lane < 4; ++lane)
            {
                const double alone = bias[(size_t) (lane < 2 ? first : second)].evaluate (x[i][lane]), together = y[i][lane];
                EXPECT_EQ (std::memcmp (&alone, &together, sizeof (double)), 0) << first << "/" << second << " lane " << lane << " at " << x[i][lane];
            }
    }
}

TEST (FerroxModelPair, TwoDesignsSideBySideNullAgainstEachRunAlone)
{
    // The incoming design starts from the running one's states, as a crossfade starts; the pair must give
    // each set's output to the bit, also where one set passes a stage by (the NAB shelves, the notch, a
    // tone section, the bias rows) and across a hand-back and reload in the middle.
    constexpr double rate = 96000.0;
    tape::Settings nab15, ccir75, aligned, sync30;
    ccir75.speed = 0;
    ccir75.emphasis = 1;
    aligned.autoCal = false;
    aligned.biasVolts = 6.0;
    aligned.hfRecordEq = 6.0;
    aligned.reproLf = 2.0;
    aligned.reproHf = 8.0;
    sync30 = aligned;
    sync30.path = tape::sync;
    sync30.speed = 2;
    sync30.tape = 3;
    sync30.cal = 3;
    sync30.biasVolts = 14.0;
    sync30.syncHf = 1.0;
    const std::pair<tape::Settings, tape::Settings> changes[] = { { nab15, ccir75 }, { ccir75, aligned }, { aligned, nab15 }, { aligned, sync30 } };
    std::mt19937 random (3);
    std::uniform_real_distribution<double> loud (-1.5, 1.5), hiss (-1.0e-4, 1.0e-4);
    for (const auto& [from, to] : changes)
    {
        auto running = std::make_unique<tape::CoefficientSet>();
        running->design (from, rate);
        for (int i = 0; i < 4000; ++i)
            (void) running->process (tape::Stereo { loud (random), loud (random) }, tape::Stereo {});
        auto incoming = std::make_unique<tape::CoefficientSet> (*running);
        incoming->design (to, rate);
        const auto aloneIn = std::make_unique<tape::CoefficientSet> (*incoming);
        const auto aloneOut = std::make_unique<tape::CoefficientSet> (*running);
        ASSERT_TRUE (tape::ModelPair::canPair (*incoming, *running));

        auto pair = std::make_unique<tape::ModelPair>();
        pair->load (*incoming, *running);
        for (int i = 0; i < 6000; ++i)
        {
            if (i == 3000)
            {
                pair->store (*incoming, *running);
                pair->load (*incoming, *running);
            }
            const tape::Stereo x { loud (random), loud (random) }, n { hiss (random), hiss (random) };
            tape::Stereo together[2];
            pair->process (*incoming, *running, x, n, together[0], together[1]);
            const tape::Stereo alone[2] = { aloneIn->process (x, n), aloneOut->process (x, n) };
            ASSERT_EQ (std::memcmp (together, alone, sizeof (alone)), 0) << "sample " << i;
        }
        pair->store (*incoming, *running);
        // Then each alone, and swapped over, so the states of the stages a set passed by sound too.
        for (int i = 0; i < 4000; ++i)
        {
            if (i == 2000)
                for (auto [set, settings] : { std::pair { incoming.get(), from }, std::pair { aloneIn.get(), from }, std::pair { running.get(), to },
                                              std::pair { aloneOut.get(), to } })
                    set->design (settings, rate);
            const tape::Stereo x { loud (random), loud (random) };
            const tape::Stereo after[2] = { incoming->process (x, tape::Stereo {}), running->process (x, tape::Stereo {}) };
            const tape::Stereo alone[2] = { aloneIn->process (x, tape::Stereo {}), aloneOut->process (x, tape::Stereo {}) };
            ASSERT_EQ (std::memcmp (after, alone, sizeof (alone)), 0) << "sample " << i << " after the hand-back";
        }
    }
}
