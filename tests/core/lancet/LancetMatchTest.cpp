/*
 * Checks the fitting of equaliser bands to a target curve in decibels, and the packing of fitted
 * bands into parameters. Targets lie on matchGrid() and come either from known bands through
 * responseOf() or from steps, spikes and ripples written by hand. fitBands() returns bands with
 * error figures, which are held against the known bands, the limits or a response computed again.
 * optimiseBands() is tested apart from a poor starting band, and fitToParameters() with a result
 * filled in by hand.
 */
#include "Core/Lancet/LancetAnalyser.h"
#include "Core/Lancet/LancetMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vantor::eq;

namespace
{
constexpr double rate = 48000.0;

std::vector<double> responseOf (const std::vector<Band>& bands)
{
    return summedResponseDb (matchGrid(), bands, rate);
}

// Walks the length of `a`, so `b` must have at least as many points; both come from the same grid
// here.
double worstDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

// Works out the error from the bands themselves, in squared decibels summed over the grid, so the
// optimiser tests need no figure from the optimiser.
double squaredError (const std::vector<double>& target, const std::vector<Band>& bands)
{
    const auto model = responseOf (bands);
    double e = 0.0;
    for (size_t i = 0; i < target.size(); ++i)
        e += (target[i] - model[i]) * (target[i] - model[i]);
    return e;
}

/** A curve with ripples of several widths and both signs: no small set of bands matches it exactly. */
std::vector<double> roughTarget()
{
    const auto grid = matchGrid();
    std::vector<double> target (grid.size());
    for (size_t i = 0; i < grid.size(); ++i)
    {
        // Octaves above 20 Hz space the ripples evenly on a logarithmic axis. Their periods are 2
        // pi / 1.7 = 3.7, 1.2 and 0.57 octaves, and together they stay within 10.5 dB.
        const double octave = std::log2 (grid[i] / 20.0);
        target[i] = 6.0 * std::sin (1.7 * octave) + 3.0 * std::sin (5.3 * octave + 1.0) + 1.5 * std::cos (11.0 * octave);
    }
    return target;
}
} // namespace

TEST (LancetMatch, RecoversAKnownBell)
{
    static const struct { double hz, gain, q; } cases[] = {
        { 1000.0, 6.0, 2.0 }, { 250.0, -9.0, 0.7 }, { 6000.0, 4.0, 5.0 },
    };
    for (const auto& c : cases)
    {
        const auto target = responseOf ({ fittedBand (Shape::bell, c.hz, c.gain, c.q) });
        const auto result = fitBands (matchGrid(), target, {}, rate);
        ASSERT_GE (result.bands.size(), 1u) << c.hz;
        // The fit may place further bands, so only the front one is held to the known bell.
        const auto& first = result.bands.front();
        EXPECT_EQ (first.shape, Shape::bell) << c.hz;
        // Frequency and Q are compared as ratios in octaves, so one tolerance suits all cases:
        // 0.05 allows a factor of 1.035, about 966 to 1035 Hz around 1000 Hz.
        EXPECT_NEAR (std::log2 (first.frequencyHz / c.hz), 0.0, 0.05) << c.hz;
        EXPECT_NEAR (first.gainDb, c.gain, 0.3) << c.hz;
        EXPECT_NEAR (std::log2 (first.q / c.q), 0.0, 0.15) << c.hz;
        EXPECT_LT (result.worstErrorDb, 0.5) << c.hz;
        // An RMS value can equal the largest error but not exceed it; the tiny margin lets
        // equality and rounding pass.
        EXPECT_LT (result.rmsErrorDb, result.worstErrorDb + 1.0e-12) << c.hz;
        EXPECT_NEAR (worstDifference (responseOf (result.bands), target), result.worstErrorDb, 1.0e-9);
    }
}

TEST (LancetMatch, ShapeFollowsWhereTheDeviationLies)
{
    // A rise confined to the top of the grid becomes a High Shelf at the lower edge of the region, one in
    // the bottom quarter a Low Shelf at its upper edge, anything else a Bell.
    const auto grid = matchGrid();
    const auto n = grid.size();
    static const struct { double fromHz, toHz; int shape; } cases[] = {
        { 8000.0, 30000.0, Shape::highShelf }, { 0.0, 60.0, Shape::lowShelf }, { 800.0, 1300.0, Shape::bell },
    };
    for (const auto& c : cases)
    {
        std::vector<double> target (n);
        for (size_t i = 0; i < n; ++i)
            target[i] = grid[i] >= c.fromHz && grid[i] <= c.toHz ? 8.0 : 0.0;
        FitOptions options;
        // With a single band the result shows the shape chosen for the region, and no further band
        // can blur it.
        options.maxBands = 1;
        const auto result = fitBands (grid, target, options, rate);
        ASSERT_EQ (result.bands.size(), 1u);
        const auto& band = result.bands.front();
        EXPECT_EQ (band.shape, c.shape) << c.fromHz;
        EXPECT_GT (band.gainDb, 0.0) << c.fromHz;
        EXPECT_TRUE (band.enabled);
        EXPECT_EQ (band.placement, Placement::stereo);
        EXPECT_FALSE (band.rackCurve);
        EXPECT_FALSE (band.dynamic);
        EXPECT_EQ (band.slopeDbPerOct, 12.0);
    }
}

TEST (LancetMatch, FittedBandsStayInsideTheirBounds)
{
    // Targets the bounds must stop: a boost beyond the top of the grid that wants a shelf above 22 kHz with a
    // steep corner, a cut below the bottom, and a spike narrower than any Q reaches.
    const auto grid = matchGrid();
    const auto n = grid.size();
    std::vector<std::vector<double>> targets (3, std::vector<double> (n, 0.0));
    for (size_t i = 0; i < n; ++i)
    {
        targets[0][i] = i >= n - 3 ? 30.0 : 0.0;
        targets[1][i] = i < 3 ? -30.0 : 0.0;
    }
    targets[2][n / 2] = 30.0;
    for (const auto& target : targets)
    {
        const auto result = fitBands (grid, target, {}, rate);
        ASSERT_FALSE (result.bands.empty());
        for (const auto& band : result.bands)
        {
            EXPECT_GE (band.frequencyHz, 10.0);
            EXPECT_LE (band.frequencyHz, 22000.0);
            EXPECT_LE (std::abs (band.gainDb), 30.0);
            // The Q limits depend on the shape: 0.1 to 20 for a bell, but only 0.3 to 2 for a
            // shelf.
            if (band.shape == Shape::bell)
            {
                EXPECT_GE (band.q, 0.1);
                EXPECT_LE (band.q, 20.0);
            }
            else
            {
                EXPECT_GE (band.q, 0.3);
                EXPECT_LE (band.q, 2.0);
            }
        }
    }
}

TEST (LancetMatch, BandCountIsLimited)
{
    const auto target = roughTarget();
    // `most` is an upper limit, not the expected count. Requests of 0 and -5 are treated as 1, and
    // 99 is held to 24.
    static const struct { int maxBands; size_t most; } cases[] = { { 3, 3 }, { 1, 1 }, { 0, 1 }, { -5, 1 }, { 99, 24 } };
    for (const auto& c : cases)
    {
        FitOptions options;
        options.maxBands = c.maxBands;
        const auto result = fitBands (matchGrid(), target, options, rate);
        EXPECT_GE (result.bands.size(), 1u) << c.maxBands;
        EXPECT_LE (result.bands.size(), c.most) << c.maxBands;
    }
    // More bands fit the rough curve better.
    FitOptions few, many;
    few.maxBands = 2;
    many.maxBands = 12;
    EXPECT_LT (fitBands (matchGrid(), target, many, rate).rmsErrorDb, fitBands (matchGrid(), target, few, rate).rmsErrorDb);
}

TEST (LancetMatch, AFlatTargetPlacesNoBand)
{
    // An even offset of 0.3 dB is too small to earn a band, so all of it remains as the worst
    // error.
    std::vector<double> target (matchGrid().size(), 0.3);
    const auto result = fitBands (matchGrid(), target, {}, rate);
    EXPECT_TRUE (result.bands.empty());
    EXPECT_NEAR (result.worstErrorDb, 0.3, 1.0e-12);
}

TEST (LancetMatch, OptimisationNeverRaisesTheError)
{
    const auto grid = matchGrid();
    const auto target = responseOf ({ fittedBand (Shape::bell, 2000.0, 8.0, 1.5) });
    std::vector<Band> bands { fittedBand (Shape::bell, 1200.0, 3.0, 0.6) };
    const double before = squaredError (target, bands);
    // One step must already lower the error, since the start is far off: 1200 Hz against 2000 Hz
    // and 3 dB against 8 dB.
    optimiseBands (grid, target, bands, 0, rate, 1);
    const double afterOne = squaredError (target, bands);
    EXPECT_LT (afterOne, before);
    optimiseBands (grid, target, bands, -1, rate, 20);
    // Equality is allowed, because further steps may leave a settled fit as it is.
    EXPECT_LE (squaredError (target, bands), afterOne);
    EXPECT_NEAR (bands[0].gainDb, 8.0, 0.3);

    // Only the named band moves.
    std::vector<Band> two { fittedBand (Shape::bell, 300.0, 2.0, 1.0), fittedBand (Shape::bell, 1200.0, 3.0, 0.6) };
    // A copy is needed for the comparison, as optimiseBands() changes the vector in place.
    const auto untouched = two[0];
    optimiseBands (grid, target, two, 1, rate, 12);
    EXPECT_TRUE (sameBand (two[0], untouched));
}

TEST (LancetMatch, ParametersGoOnlyToTheFreeSlots)
{
    FitResult result;
    result.bands = { fittedBand (Shape::bell, 1000.0, 6.0, 2.0), fittedBand (Shape::highShelf, 8000.0, -3.0, 0.7),
                     fittedBand (Shape::lowShelf, 80.0, 2.0, 1.0) };
    // Slots count from 0 and ids from 1, so slot 4 becomes band.5 and slot 17 becomes band.18.
    const std::vector<int> free { 4, 17 }; // two free slots: the third band has nowhere to go
    const auto parameters = fitToParameters (result, free);
    auto* object = parameters.getDynamicObject();
    ASSERT_NE (object, nullptr);
    const auto& properties = object->getProperties();
    // Two bands with seven fields each. Stopping on a mismatch keeps the getName() indices below
    // in range.
    ASSERT_EQ (properties.size(), 14);

    const auto& specs = buildParameterSpecs();
    const char* fields[] = { "enabled", "shape", "placement", "frequency", "gain", "q", "slope" };
    for (size_t k = 0; k < free.size(); ++k)
        for (size_t f = 0; f < 7; ++f)
        {
            const auto id = "band." + juce::String (free[k] + 1) + "." + fields[f];
            EXPECT_EQ (properties.getName ((int) (k * 7 + f)).toString(), id); // fit order, then field order
        }
    EXPECT_EQ ((double) parameters["band.5.enabled"], 1.0);
    // A choice is stored as index / (count - 1). The shape has nine choices, so 0.25 is index 2 on
    // a scale of 0 to 8.
    EXPECT_EQ ((double) parameters["band.18.shape"], 0.25);
    EXPECT_EQ ((double) parameters["band.18.placement"], 0.0);
    // Converts a stored value back to its plain unit with the spec of the same slot and field. The
    // value passes through float, hence the tolerances below.
    const auto plain = [&] (int slot, FilterField field, const char* id) {
        return specs[position ((size_t) slot, field)].denormalise ((float) (double) parameters[id]);
    };
    EXPECT_NEAR (plain (4, FilterField::frequency, "band.5.frequency"), 1000.0, 0.01);
    EXPECT_NEAR (plain (4, FilterField::gain, "band.5.gain"), 6.0, 1.0e-4);
    EXPECT_NEAR (plain (4, FilterField::q, "band.5.q"), 2.0, 1.0e-4);
    EXPECT_NEAR (plain (17, FilterField::slope, "band.18.slope"), 12.0, 1.0e-4);
    // Slot 0 is not in the free list, so nothing may be written for it, not even a disabled band.
    EXPECT_FALSE (parameters.hasProperty ("band.1.enabled"));
}
