#pragma once

#include "Core/Lancet/LancetConfig.h"
#include "Core/Lancet/LancetPhaseKernels.h"
#include "Core/Lancet/LancetSections.h"

#include <array>

namespace vantor::eq
{
/** The band designs a phase-stage kernel is built from, held by value so that a kernel built over
    many blocks keeps reading the designs it started with. */
class DesignedBands final : public KernelBandSource
{
public:
    /** Every band with its digital sections (the natural-phase correction compares both forms). */
    void designChain (const Config& config, double sampleRate) noexcept;
    /** The analog designs of the enabled bands marked in `include` that have sections, in band
        order (the linear-phase kernel). */
    void designAnalog (const Config& config, const std::array<bool, kBandCount>& include, double sampleRate) noexcept;

    int bandCount() const noexcept override { return count; }
    int placementOf (int band) const noexcept override { return placements[(size_t) band]; }
    int sectionCount (int band) const noexcept override { return filters[(size_t) band].sectionCount; }
    std::complex<double> analogResponse (int band, double hz) const noexcept override;
    /** From the squared magnitudes of the sections' polynomials: no complex division per section
        (the kernel builder evaluates every section at every bin). */
    double analogMagnitude (int band, double hz) const noexcept override;
    std::complex<double> digitalResponse (int band, double hz, double sampleRate) const noexcept override;
    int totalSections() const noexcept;

private:
    std::array<BandFilter, kBandCount> filters {};
    std::array<int, kBandCount> placements {};
    int count = 0;
};
} // namespace vantor::eq
