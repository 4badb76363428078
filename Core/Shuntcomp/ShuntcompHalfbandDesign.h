#pragma once

#include <array>
#include <vector>

namespace vantor::shuntcomp
{
/** What one half-band set must keep: its side-tap count, its pass-band edge (a fraction of the stage's higher
    rate), the sum of its design values and the two values that identify it, the outermost tap and the tap
    next to the centre. */
struct HalfbandTarget
{
    int sideTaps;
    double passEdge;
    double designSum;
    double firstTap;
    double centreNeighbour;
};

inline constexpr std::array<HalfbandTarget, 4> halfbandTargets { {
    { 60, 0.2286, 0.499976, -1.44136447e-05, 0.317925064 },
    { 40, 0.2224, 0.499835, -0.000103024757, 0.317587574 },
    { 26, 0.2041, 0.4999999762, 9.49577034e-05, 0.316512092 },
    { 20, 0.1932, 0.499880, -0.000212830239, 0.315476385 },
} };

/** The side taps of a half-band set, symmetric, with the target's outer and centre-neighbour values and sum
    kept exactly and the rest chosen for the smallest largest pass-band error of the normalised set (which,
    by the half-band symmetry, is also its stop-band error). Lawson's reweighted least squares on a dense
    pass-band grid; deterministic. */
std::vector<double> designHalfband (const HalfbandTarget& target);

/** The frequency response of a half-band stage with these side taps (any scale), at f as a fraction of its
    higher rate: 0.5 + 2 sum taps[j] cos (2 pi f (N - 1 - 2 j)), the taps first scaled to sum to 0.5. */
double halfbandResponse (const double* taps, int sideTaps, double f);
} // namespace vantor::shuntcomp
