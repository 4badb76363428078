#pragma once

#include "Core/Lancet/LancetPhaseKernels.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace lancettest
{
/** A second-order bell (or a flat gain) with its analog prototype and its bilinear digital form:
    enough band to drive the phase stages without the equaliser's own designs. */
struct TestBand
{
    int placement = vantor::eq::Placement::stereo;
    double centreHz = 1000.0, gainDb = 6.0, q = 1.0;
    bool flat = false; // a constant gain instead of a bell

    std::complex<double> analogAt (double hz) const
    {
        const double a = std::pow (10.0, gainDb / 40.0);
        if (flat)
            return a * a;
        const std::complex<double> s (0.0, hz / centreHz);
        return (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
    }

    /** b0, b1, b2, a1, a2 of the bilinear bell prewarped at the centre. */
    std::vector<double> biquad (double rate) const
    {
        const double a = std::pow (10.0, gainDb / 40.0);
        if (flat)
            return { a * a, 0.0, 0.0, 0.0, 0.0 };
        const double k = std::tan (std::numbers::pi * centreHz / rate);
        const double d = 1.0 + k / (a * q) + k * k;
        return { (1.0 + k * a / q + k * k) / d, 2.0 * (k * k - 1.0) / d, (1.0 - k * a / q + k * k) / d,
                 2.0 * (k * k - 1.0) / d, (1.0 - k / (a * q) + k * k) / d };
    }

    std::complex<double> digitalAt (double hz, double rate) const
    {
        const auto c = biquad (rate);
        const auto z1 = std::polar (1.0, -2.0 * std::numbers::pi * hz / rate);
        return (c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 + c[3] * z1 + c[4] * z1 * z1);
    }
};

class TestBands : public vantor::eq::KernelBandSource
{
public:
    explicit TestBands (std::vector<TestBand> list = {}) : bands (std::move (list)) {}
    int bandCount() const noexcept override { return (int) bands.size(); }
    int placementOf (int band) const noexcept override { return bands[(size_t) band].placement; }
    int sectionCount (int) const noexcept override { return 1; }
    std::complex<double> analogResponse (int band, double hz) const noexcept override { return bands[(size_t) band].analogAt (hz); }
    std::complex<double> digitalResponse (int band, double hz, double rate) const noexcept override
    {
        return bands[(size_t) band].digitalAt (hz, rate);
    }

    std::vector<TestBand> bands;
};

/** Magnitude of a real response at hz by direct evaluation of its taps from `start`. */
inline double magnitudeAt (const std::vector<float>& taps, size_t start, double hz, double rate)
{
    std::complex<double> sum;
    for (size_t i = start; i < taps.size(); ++i)
        sum += (double) taps[i] * std::polar (1.0, -2.0 * std::numbers::pi * hz * (double) (i - start) / rate);
    return std::abs (sum);
}

inline double db (double magnitude) { return 20.0 * std::log10 (magnitude); }
} // namespace lancettest
