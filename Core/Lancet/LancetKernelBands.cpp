/*
 * Designs a configuration's bands into a held list of filters and answers response queries from
 * it. One of the two design calls has to fill the list first, and each call replaces what the
 * other left. Queries take a position in that list, not checked against the count.
 */
#include "Core/Lancet/LancetKernelBands.h"

#include "Core/Lancet/LancetBandDesign.h"

#include <cmath>

namespace vantor::eq
{
void DesignedBands::designChain (const Config& config, double sampleRate) noexcept
{
    count = 0;
    for (const auto& band : config.bands)
    {
        // Disabled bands are stored too, so here a list position equals the band's index in the
        // configuration.
        filters[(size_t) count] = designBand (band, sampleRate, 0.0, false);
        placements[(size_t) count] = band.placement;
        ++count;
    }
}

void DesignedBands::designAnalog (const Config& config, const std::array<bool, kBandCount>& include, double sampleRate) noexcept
{
    const AnalysisOnlyScope analysisOnly;
    count = 0;
    for (size_t b = 0; b < config.bands.size(); ++b)
    {
        const auto& band = config.bands[b];
        if (! band.enabled || ! include[b])
            continue;
        auto filter = designBand (band, sampleRate, 0.0, false);
        if (filter.sectionCount <= 0)
            continue;
        // Skipped bands leave no gap: if only bands 2 and 5 pass, they sit at positions 0 and 1.
        filters[(size_t) count] = filter;
        placements[(size_t) count] = band.placement;
        ++count;
    }
}

std::complex<double> DesignedBands::analogResponse (int band, double hz) const noexcept
{
    return analogResponseAt (filters[(size_t) band], hz);
}

double DesignedBands::analogMagnitude (int band, double hz) const noexcept
{
    const auto& filter = filters[(size_t) band];
    double numerator = 1.0, denominator = 1.0;
    for (int i = 0; i < filter.sectionCount; ++i)
    {
        const auto& s = filter.sections[(size_t) i];
        const double x = hz / s.sectionHz, x2 = x * x;
        // With s = jx the square term turns negative, so b0 and b2 form the real part and b1 the
        // imaginary part.
        const double nr = s.analogB0 - s.analogB2 * x2, ni = s.analogB1 * x;
        const double dr = s.analogA0 - s.analogA2 * x2, di = s.analogA1 * x;
        numerator *= nr * nr + ni * ni;
        denominator *= dr * dr + di * di;
    }
    // One root serves all sections; with none, the result is the absolute gain.
    return std::abs (filter.analogGain) * std::sqrt (numerator / denominator);
}

std::complex<double> DesignedBands::digitalResponse (int band, double hz, double sampleRate) const noexcept
{
    return digitalResponseAt (filters[(size_t) band], hz, sampleRate);
}

int DesignedBands::totalSections() const noexcept
{
    int total = 0;
    for (int b = 0; b < count; ++b)
        total += filters[(size_t) b].sectionCount;
    return total;
}
} // namespace vantor::eq
