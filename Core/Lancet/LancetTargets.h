#pragma once

// The curves the equaliser's fitter aims at: the difference between a reference spectrum and the
// programme's, or a curve drawn as points. Every curve is a vector of dB values on a frequency grid.
// Message thread; everything here allocates.

#include <span>
#include <vector>

namespace vantor::eq
{
/** The bands whose "enabled" value is at most 0.5 (ascending indices): the slots a fit may fill. */
std::vector<int> freeBands (std::span<const float> values);

/** Each point becomes the mean of the curve over +-octaves/2 around it (octaves <= 0: the curve as it is). */
std::vector<double> smoothOctaves (std::span<const double> grid, std::span<const double> curve, double octaves);

/** How a match target is shaped from reference minus programme. */
struct TargetShape
{
    double smoothingOctaves = 1.0 / 3.0;
    double amountPercent = 100.0;
    double limitDb = 24.0;
};

/** reference - programme, smoothed, with its 100 Hz..10 kHz mean removed (a level difference is no EQ),
    scaled by the amount and limited to +-limit. */
std::vector<double> matchTarget (std::span<const double> grid, std::span<const double> programmeDb,
                                 std::span<const double> referenceDb, const TargetShape& shape);

struct SketchPoint
{
    double hz = 0.0;
    double db = 0.0;
};

/** The drawn curve: gains clamped to +-30 dB, held flat outside the points, linear in ln f between
    neighbours. The points need not be sorted; at least one is expected (none gives a flat curve). */
std::vector<double> sketchTarget (std::span<const double> grid, std::vector<SketchPoint> points);
} // namespace vantor::eq
