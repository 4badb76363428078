// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Azurelev/AzurelevTraits.h"
#include "Core/Azurelev/AzurelevParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace vantor::azurelev
{
namespace
{
/** Linear between the points of a curve given at ascending x. */
template <size_t n>
double interpolate (const std::array<std::pair<double, double>, n>& points, double x)
{
    for (size_t i = 1; i < n; ++i)
        if (x <= points[i].first)
        {
            const auto [x0, y0] = points[i - 1];
            const auto [x1, y1] = points[i];
            return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
        }
    return points[n - 1].second;
}
} // namespace

void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = azurelev::Param;
    constexpr std::array<std::pair<double, double>, 5> thresholdDb { { { 0.0, -3.0 }, { 0.29, -24.0 }, { 0.5, -32.0 },
                                                                        { 0.75, -42.0 }, { 1.0, -50.0 } } };
    m.fraction ("ratio", P::ratio);
    m.fraction ("attack", P::attack);
    m.fraction ("release", P::release);
    m.set (P::threshold, interpolate (thresholdDb, std::clamp (m.read ("threshold"), 0.0, 1.0)));
    m.set (P::outputVolume, m.read ("output_db") - 3.0);
    m.fraction ("parallel", P::parallel);
    m.map ("lowcut", P::sidechainLowCut);
    m.map ("select", P::timing);
}
} // namespace vantor::azurelev
