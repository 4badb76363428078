/*
 * Computes, one frequency at a time, the 2 x 2 channel responses from which phase-stage kernels
 * are designed. Both matrix functions walk the bands in order, skip those without sections,
 * collect Stereo bands in a scalar and multiply the others in as matrices. The natural-phase
 * variant then divides the analog chain by the digital one and limits the result, while the
 * linear-phase variant works on magnitudes alone.
 */
#include "Core/Lancet/LancetPhaseKernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::eq
{
namespace
{
constexpr double maximumCorrection = 31.62; // +30 dB
constexpr double determinantFloor = 1.0e-6;

std::complex<double> tame (std::complex<double> value, bool diagonal) noexcept
{
    if (! std::isfinite (value.real()) || ! std::isfinite (value.imag()))
        return diagonal ? 1.0 : 0.0;
    const double magnitude = std::abs (value);
    // Scaling the complex value limits its magnitude and keeps its phase.
    if (magnitude > maximumCorrection)
        value *= maximumCorrection / magnitude;
    return value;
}
} // namespace

ComplexMatrix naturalCorrectionAt (const KernelBandSource& bands, double hz, double sampleRate) noexcept
{
    // A Stereo band is a scalar, which commutes with every other band's matrix: those are gathered
    // into one factor and only the other placements are multiplied in as matrices.
    ComplexMatrix analog, digital;
    std::complex<double> analogScalar = 1.0, digitalScalar = 1.0;
    for (int band = 0; band < bands.bandCount(); ++band)
    {
        if (bands.sectionCount (band) <= 0)
            continue;
        const int where = bands.placementOf (band);
        if (where == Placement::stereo)
        {
            analogScalar *= bands.analogResponse (band, hz);
            digitalScalar *= bands.digitalResponse (band, hz, sampleRate);
            continue;
        }
        // The running matrix goes in as the right-hand factor. Left and Mid matrices do not
        // commute, so band order matters here.
        analog = placementMatrix (bands.analogResponse (band, hz), where, analog);
        digital = placementMatrix (bands.digitalResponse (band, hz, sampleRate), where, digital);
    }
    analog = placementMatrix (analogScalar, Placement::stereo, analog);
    digital = placementMatrix (digitalScalar, Placement::stereo, digital);

    auto det = digital.ll * digital.rr - digital.lr * digital.rl;
    const double size = std::abs (det);
    // The negated comparison also catches NaN. A determinant of magnitude 1e-8 is scaled up to
    // 1e-6 with its phase kept, while zero or NaN has no usable phase and becomes the real floor.
    if (! (size >= determinantFloor))
        det = size > 0.0 && std::isfinite (size) ? det * (determinantFloor / size) : std::complex<double> (determinantFloor);
    const ComplexMatrix inverse { digital.rr / det, -digital.lr / det, -digital.rl / det, digital.ll / det };
    const auto t = analog * inverse;
    return { tame (t.ll, true), tame (t.lr, false), tame (t.rl, false), tame (t.rr, true) };
}

RealMatrix linearMagnitudeAt (const KernelBandSource& bands, double hz) noexcept
{
    RealMatrix running;
    double scalar = 1.0; // the Stereo bands (see naturalCorrectionAt)
    bool matrices = false;
    for (int band = 0; band < bands.bandCount(); ++band)
    {
        if (bands.sectionCount (band) <= 0)
            continue;
        const int where = bands.placementOf (band);
        if (where == Placement::stereo)
            scalar *= bands.analogMagnitude (band, hz);
        else
        {
            running = placementMatrix (bands.analogMagnitude (band, hz), where, running);
            matrices = true;
        }
    }
    // With Stereo bands alone the running matrix is still the identity, so the scalar goes
    // straight onto the diagonal.
    if (! matrices)
        return { scalar, 0.0, 0.0, scalar };
    return { running.ll * scalar, running.lr * scalar, running.rl * scalar, running.rr * scalar };
}

double blackman (int i, int length) noexcept
{
    // Dividing by length rather than length - 1 gives the periodic window: about 0 at tap 0 and 1
    // at length / 2.
    const double phase = 2.0 * std::numbers::pi * i / length;
    return 0.42 - 0.5 * std::cos (phase) + 0.08 * std::cos (2.0 * phase);
}
} // namespace vantor::eq
