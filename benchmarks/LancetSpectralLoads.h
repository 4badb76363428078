#pragma once

// The spectral equaliser loads shared by the timed benchmarks and the instruction-count probe.
#include "Core/Lancet/LancetConfig.h"

#include <cmath>

namespace vantor::eq::loads
{
/** 24 dynamic bells detecting per bin, spread from 30 Hz up by 0.4 octave. */
inline Config spectralBands()
{
    Config config;
    for (int b = 0; b < kBandCount; ++b)
    {
        auto& band = config.bands[(size_t) b];
        band.enabled = true;
        band.shape = Shape::bell;
        band.frequencyHz = 30.0 * std::pow (2.0, b * 0.4);
        band.gainDb = (b % 3) - 1.0;
        band.q = 2.0;
        band.dynamic = true;
        band.spectral = true;
        band.thresholdDb = -30.0;
        band.rangeDb = -6.0;
    }
    return config;
}

/** The same bands all at one gain, so that a crossfade between two of these redesigns every band. */
inline Config spectralBandsAt (double gainDb)
{
    auto config = spectralBands();
    config.resolution = 1;
    for (auto& band : config.bands)
        band.gainDb = gainDb;
    return config;
}
} // namespace vantor::eq::loads
