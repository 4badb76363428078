/*
 * Builds the dB curve a fit aims at, and lists the band slots it may fill. A match takes the
 * difference, smooths it, removes its average level, then scales and limits it; a sketch clamps
 * and sorts its points before interpolating. Nothing is kept between calls.
 */
#include "Core/Lancet/LancetTargets.h"

#include "Core/Lancet/LancetParameters.h"

#include <algorithm>
#include <cmath>

namespace vantor::eq
{
namespace
{
    constexpr double sketchLimitDb = 30.0;
    constexpr double levelBandLowHz = 100.0;
    constexpr double levelBandHighHz = 10000.0;
} // namespace

std::vector<int> freeBands (std::span<const float> values)
{
    std::vector<int> free;
    for (size_t band = 0; band < bandCount; ++band)
    {
        const auto index = position (band, FilterField::enabled);
        // A slot past the end of a short vector is not reported as free, while a NaN value is,
        // because the test is a negated comparison.
        if (index < values.size() && ! (values[index] > 0.5f))
            free.push_back ((int) band);
    }
    return free;
}

std::vector<double> smoothOctaves (std::span<const double> grid, std::span<const double> curve, double octaves)
{
    std::vector<double> out (curve.begin(), curve.end());
    if (! (octaves > 0.0) || grid.size() != curve.size())
        return out;
    const double halfWidth = octaves / 2.0;
    for (size_t i = 0; i < grid.size(); ++i)
    {
        double sum = 0.0;
        int count = 0;
        // The window is symmetric in log frequency: 1/3 octave around 1000 Hz takes in about 891
        // to 1122 Hz. Near the grid's ends it holds fewer points.
        for (size_t j = 0; j < grid.size(); ++j)
            if (std::abs (std::log2 (grid[j] / grid[i])) <= halfWidth)
            {
                sum += curve[j];
                ++count;
            }
        out[i] = count > 0 ? sum / count : curve[i];
    }
    return out;
}

std::vector<double> matchTarget (std::span<const double> grid, std::span<const double> programmeDb,
                                 std::span<const double> referenceDb, const TargetShape& shape)
{
    const size_t n = std::min ({ grid.size(), programmeDb.size(), referenceDb.size() });
    std::vector<double> difference (n);
    for (size_t i = 0; i < n; ++i)
        difference[i] = referenceDb[i] - programmeDb[i];
    const auto smoothed = smoothOctaves (grid.first (n), difference, shape.smoothingOctaves);

    double levelSum = 0.0;
    int levelCount = 0;
    for (size_t i = 0; i < n; ++i)
        if (grid[i] >= levelBandLowHz && grid[i] <= levelBandHighHz)
        {
            levelSum += smoothed[i];
            ++levelCount;
        }
    const double level = levelCount > 0 ? levelSum / levelCount : 0.0;

    std::vector<double> target (n);
    // With 8 dB smoothed, a level of 2 dB and an amount of 50 percent, the target is 3 dB.
    for (size_t i = 0; i < n; ++i)
        target[i] = std::clamp ((smoothed[i] - level) * shape.amountPercent / 100.0, -shape.limitDb, shape.limitDb);
    return target;
}

std::vector<double> sketchTarget (std::span<const double> grid, std::vector<SketchPoint> points)
{
    std::vector<double> target (grid.size(), 0.0);
    if (points.empty())
        return target;
    for (auto& p : points)
        p.db = std::clamp (p.db, -sketchLimitDb, sketchLimitDb);
    std::stable_sort (points.begin(), points.end(), [] (const SketchPoint& a, const SketchPoint& b) { return a.hz < b.hz; });

    for (size_t i = 0; i < grid.size(); ++i)
    {
        const double f = grid[i];
        if (f <= points.front().hz)
            target[i] = points.front().db;
        else if (f >= points.back().hz)
            target[i] = points.back().db;
        else
        {
            // Here f lies strictly between the end points, so upper is neither begin nor end and
            // a.hz <= f < b.hz, which keeps the divisor below above zero.
            const auto upper = std::upper_bound (points.begin(), points.end(), f,
                                                 [] (double hz, const SketchPoint& p) { return hz < p.hz; });
            const auto& b = *upper;
            const auto& a = *(upper - 1);
            // From 100 Hz at 0 dB to 10 kHz at 12 dB, 1 kHz gets t = 0.5 and so 6 dB.
            const double t = std::log (f / a.hz) / std::log (b.hz / a.hz);
            target[i] = a.db + (b.db - a.db) * t;
        }
    }
    return target;
}
} // namespace vantor::eq
