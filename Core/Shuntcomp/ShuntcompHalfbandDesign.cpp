#include "Core/Shuntcomp/ShuntcompHalfbandDesign.h"

#include <cmath>
#include <numbers>

namespace vantor::shuntcomp
{
namespace
{
/** Solves the symmetric positive definite system a x = b in place (Cholesky); a is n x n, row-major. */
std::vector<double> solveSymmetric (std::vector<double> a, std::vector<double> b, int n)
{
    for (int j = 0; j < n; ++j)
    {
        double d = a[(size_t) (j * n + j)];
        for (int k = 0; k < j; ++k)
            d -= a[(size_t) (j * n + k)] * a[(size_t) (j * n + k)];
        d = std::sqrt (d);
        a[(size_t) (j * n + j)] = d;
        for (int i = j + 1; i < n; ++i)
        {
            double s = a[(size_t) (i * n + j)];
            for (int k = 0; k < j; ++k)
                s -= a[(size_t) (i * n + k)] * a[(size_t) (j * n + k)];
            a[(size_t) (i * n + j)] = s / d;
        }
    }
    for (int i = 0; i < n; ++i)
    {
        double s = b[(size_t) i];
        for (int k = 0; k < i; ++k)
            s -= a[(size_t) (i * n + k)] * b[(size_t) k];
        b[(size_t) i] = s / a[(size_t) (i * n + i)];
    }
    for (int i = n - 1; i >= 0; --i)
    {
        double s = b[(size_t) i];
        for (int k = i + 1; k < n; ++k)
            s -= a[(size_t) (k * n + i)] * b[(size_t) k];
        b[(size_t) i] = s / a[(size_t) (i * n + i)];
    }
    return b;
}
} // namespace

double halfbandResponse (const double* taps, int sideTaps, double f)
{
    double sum = 0.0, weighted = 0.0;
    for (int j = 0; j < sideTaps; ++j)
    {
        sum += taps[j];
        weighted += taps[j] * std::cos (2.0 * std::numbers::pi * f * (sideTaps - 1 - 2 * j));
    }
    return 0.5 + weighted * 0.5 / sum;
}

std::vector<double> designHalfband (const HalfbandTarget& target)
{
    // Half the side taps are unknown: a[k] sits 2k + 1 samples from the centre, a[0] next to it and a[m - 1]
    // outermost. Both ends are given, and the sum fixes one more, taken as a[m - 2]; the rest are free.
    const int m = target.sideTaps / 2;
    const int free = m - 3;
    const double halfSum = 0.5 * target.designSum;
    const double given = target.centreNeighbour + target.firstTap;

    // The normalised response is 1 in the pass band when sum a[k] cos ((2k + 1) w) = halfSum there. With
    // a[m - 2] = halfSum - given - (the free ones), each grid row reads: sum over free k of
    // (c_k - c_{m-2}) a[k] = halfSum - given c_{m-2} - c_0 v_0 - c_{m-1} v_{m-1} ... collected below.
    const int gridSize = 40 * m;
    std::vector<double> rows ((size_t) (gridSize * free)), rhs ((size_t) gridSize);
    for (int g = 0; g < gridSize; ++g)
    {
        const double w = 2.0 * std::numbers::pi * target.passEdge * g / (gridSize - 1);
        auto c = [w] (int k) { return std::cos ((2 * k + 1) * w); };
        const double cEliminated = c (m - 2);
        for (int k = 1; k <= free; ++k)
            rows[(size_t) (g * free + k - 1)] = c (k) - cEliminated;
        rhs[(size_t) g] = halfSum - target.centreNeighbour * c (0) - target.firstTap * c (m - 1)
                          - (halfSum - given) * cEliminated;
    }

    std::vector<double> weight ((size_t) gridSize, 1.0 / gridSize), x ((size_t) free, 0.0);
    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        std::vector<double> normal ((size_t) (free * free), 0.0), projected ((size_t) free, 0.0);
        for (int g = 0; g < gridSize; ++g)
        {
            const double* row = &rows[(size_t) (g * free)];
            for (int i = 0; i < free; ++i)
            {
                projected[(size_t) i] += weight[(size_t) g] * row[i] * rhs[(size_t) g];
                for (int j = 0; j < free; ++j)
                    normal[(size_t) (i * free + j)] += weight[(size_t) g] * row[i] * row[j];
            }
        }
        x = solveSymmetric (normal, projected, free);

        // Lawson's update: weight grows where the error is large, so the solution tends to equal ripple.
        double total = 0.0;
        for (int g = 0; g < gridSize; ++g)
        {
            double e = -rhs[(size_t) g];
            for (int i = 0; i < free; ++i)
                e += rows[(size_t) (g * free + i)] * x[(size_t) i];
            weight[(size_t) g] *= std::abs (e) + 1e-30;
            total += weight[(size_t) g];
        }
        for (auto& w : weight)
            w /= total;
    }

    std::vector<double> a ((size_t) m);
    a[0] = target.centreNeighbour;
    a[(size_t) m - 1] = target.firstTap;
    double freeSum = 0.0;
    for (int k = 1; k <= free; ++k)
    {
        a[(size_t) k] = x[(size_t) k - 1];
        freeSum += x[(size_t) k - 1];
    }
    a[(size_t) m - 2] = halfSum - given - freeSum;

    // Side taps in stage order: outermost first, mirrored about the centre.
    std::vector<double> taps ((size_t) target.sideTaps);
    for (int k = 0; k < m; ++k)
        taps[(size_t) (m - 1 - k)] = taps[(size_t) (m + k)] = a[(size_t) k];
    return taps;
}
} // namespace vantor::shuntcomp
