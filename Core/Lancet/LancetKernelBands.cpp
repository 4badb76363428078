#include "Core/Lancet/LancetKernelBands.h"

#include "Core/Lancet/LancetBandDesign.h"

namespace vantor::eq
{
void DesignedBands::designChain (const Config& config, double sampleRate) noexcept
{
    count = 0;
    for (const auto& band : config.bands)
    {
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
        filters[(size_t) count] = filter;
        placements[(size_t) count] = band.placement;
        ++count;
    }
}

std::complex<double> DesignedBands::analogResponse (int band, double hz) const noexcept
{
    return analogResponseAt (filters[(size_t) band], hz);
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
