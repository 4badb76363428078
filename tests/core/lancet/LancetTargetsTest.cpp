/*
 * Checks the free-band list, octave smoothing, match target and sketched target against values
 * worked out by closed formulas. The band test works on one flat vector of normalised values,
 * addressed by band and field. The curve tests share the frequency grid of matchGrid, on which
 * each curve holds one dB value per point. The match test reuses one shape across its steps, so a
 * setting made early stays in force for the later ones.
 */
#include "Core/Lancet/LancetAnalyser.h"
#include "Core/Lancet/LancetParameters.h"
#include "Core/Lancet/LancetTargets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vantor::eq;

namespace
{
// Distance is taken in log frequency, so 500 and 2000 Hz are equally far from 1000. A tie keeps
// the lower index, and an empty grid gives 0, which must not be used as an index.
size_t nearestIndex (const std::vector<double>& grid, double hz)
{
    size_t best = 0;
    for (size_t i = 1; i < grid.size(); ++i)
        if (std::abs (std::log (grid[i] / hz)) < std::abs (std::log (grid[best] / hz)))
            best = i;
    return best;
}

std::vector<float> defaultValues()
{
    std::vector<float> values;
    for (const auto& spec : buildParameterSpecs())
        values.push_back (spec.defaultNormalised);
    return values;
}
} // namespace

TEST (LancetTargets, FreeBandsAreThoseNotEnabled)
{
    auto values = defaultValues();
    EXPECT_EQ (freeBands (values).size(), 24u);
    for (size_t band : { 0u, 5u, 23u })
        values[position (band, FilterField::enabled)] = 1.0f;
    values[position (7, FilterField::enabled)] = 0.5f; // exactly 0.5 is still off
    const auto free = freeBands (values);
    // 24 bands less the three enabled leaves 21. With 0 and 5 gone the list runs 1, 2, 3, 4, 6, 7,
    // so entry 4 is band 6.
    ASSERT_EQ (free.size(), 21u);
    EXPECT_EQ (free.front(), 1);
    EXPECT_EQ (free[4], 6);
    EXPECT_EQ (free[5], 7);
    EXPECT_EQ (free.back(), 22);
}

TEST (LancetTargets, SmoothingAveragesOverTheOctaveWindow)
{
    const auto grid = matchGrid();
    std::vector<double> spike (grid.size(), 0.0);
    const size_t centre = 60;
    spike[centre] = 12.0;

    EXPECT_EQ (smoothOctaves (grid, spike, 0.0), spike);
    EXPECT_EQ (smoothOctaves (grid, spike, -1.0), spike);

    // One octave wide: +-6 grid steps of 1/12 octave (within floating error of the edges' log2 test).
    const auto smooth = smoothOctaves (grid, spike, 1.0);
    int touched = 0;
    for (size_t i = 0; i < grid.size(); ++i)
        if (smooth[i] != 0.0)
        {
            ++touched;
            EXPECT_LE (std::abs (std::log2 (grid[i] / grid[centre])), 0.5 + 1.0e-9);
        }
    EXPECT_GE (touched, 11);
    EXPECT_LE (touched, 13);
    // The curve's total over an interior stretch is kept: smoothing moves energy, it does not add it.
    double sum = 0.0;
    for (double v : smooth)
        sum += v;
    // With 13 points in each window the sum is 13 * 12 / 13 = 12. The margin of 1 covers windows
    // that lose an edge point to rounding.
    EXPECT_GT (sum, 11.0);
    EXPECT_LT (sum, 13.0);
}

TEST (LancetTargets, MatchRemovesTheLevelDifferenceThenScalesAndLimits)
{
    const auto grid = matchGrid();
    std::vector<double> programme (grid.size()), reference (grid.size());
    for (size_t i = 0; i < grid.size(); ++i)
    {
        programme[i] = -30.0 - 3.0 * std::log2 (grid[i] / 1000.0); // pink-ish slope
        reference[i] = programme[i] + 7.5;                          // the same, louder
    }
    // A constant 7.5 dB difference stays constant under smoothing, so the default shape serves
    // here.
    TargetShape shape;
    for (double v : matchTarget (grid, programme, reference, shape))
        EXPECT_NEAR (v, 0.0, 1.0e-9);

    // A reference with 10 dB more above 5 kHz: the target holds that shelf minus its share of the mean.
    for (size_t i = 0; i < grid.size(); ++i)
        reference[i] = programme[i] + (grid[i] > 5000.0 ? 10.0 : 0.0);
    shape.smoothingOctaves = 0.0;
    const auto plain = matchTarget (grid, programme, reference, shape);
    double mean = 0.0;
    int count = 0;
    for (size_t i = 0; i < grid.size(); ++i)
        if (grid[i] >= 100.0 && grid[i] <= 10000.0)
        {
            mean += plain[i];
            ++count;
        }
    EXPECT_NEAR (mean / count, 0.0, 1.0e-9);
    EXPECT_NEAR (plain[nearestIndex (grid, 15000.0)] - plain[nearestIndex (grid, 1000.0)], 10.0, 1.0e-9);

    // expectedTop is a factor on the unscaled top value, and a negative one means that the limit
    // itself is expected. The top is about 8.5 dB, since 5 to 10 kHz is 15 % of the averaged span,
    // so 200 % gives about 17: under 24 but cut at 3.
    static const struct { double amount, limit, expectedTop; } cases[] = {
        { 0.0, 24.0, 0.0 }, { 50.0, 24.0, 0.5 }, { 200.0, 24.0, 2.0 }, { 200.0, 3.0, -1.0 },
    };
    const double top = plain.back();
    for (const auto& c : cases)
    {
        shape.amountPercent = c.amount;
        shape.limitDb = c.limit;
        const auto scaled = matchTarget (grid, programme, reference, shape);
        const double expected = c.expectedTop < 0.0 ? c.limit : top * c.expectedTop;
        EXPECT_NEAR (scaled.back(), expected, 1.0e-9) << c.amount << " " << c.limit;
        for (double v : scaled)
            EXPECT_LE (std::abs (v), c.limit + 1.0e-12);
    }
}

TEST (LancetTargets, SketchHoldsItsEndsAndInterpolatesInLogFrequency)
{
    const auto grid = matchGrid();
    // Given out of order; the 40 dB point is clamped to 30.
    const auto target = sketchTarget (grid, { { 1000.0, 6.0 }, { 100.0, 0.0 }, { 20000.0, 40.0 } });
    ASSERT_EQ (target.size(), grid.size());
    for (size_t i = 0; i < grid.size(); ++i)
    {
        const double f = grid[i];
        // The rise is 6 dB over the first decade, then 24 dB over a factor of 20.
        double expected;
        if (f <= 100.0)
            expected = 0.0;
        else if (f <= 1000.0)
            expected = 6.0 * std::log (f / 100.0) / std::log (10.0);
        else
            expected = 6.0 + 24.0 * std::log (f / 1000.0) / std::log (20.0);
        EXPECT_NEAR (target[i], expected, 1.0e-9) << f;
    }
    EXPECT_NEAR (target.back(), 30.0, 1.0e-9);

    const auto two = sketchTarget (grid, { { 100.0, 0.0 }, { 1000.0, 6.0 } });
    // 316.2 Hz is the geometric middle of 100 and 1000, hence half of 6 dB. The tolerance lets the
    // grid point lie about 1 % off.
    EXPECT_NEAR (two[nearestIndex (grid, 316.2)], 3.0, 0.03);
    EXPECT_EQ (two.front(), 0.0);
    EXPECT_EQ (two.back(), 6.0);
}
