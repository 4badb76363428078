#pragma once

#include "Core/Lancet/LancetConfig.h"
#include "Core/Lancet/LancetSections.h"

namespace vantor::eq
{
/** Blend exponent of fractional slopes between orders n and n + 1. */
double slopeBlendExponent (int order) noexcept;

/** Where a fractional cut puts its numerator zero: piecewise linear in r from `start` to 1. */
double slopeLeak (double r, double start) noexcept;

/** The roots of the brickwall prototype: a 12th-order elliptic low-pass (0.025 dB ripple, 90 dB stop
    band, pass-band edge at 1 rad/s), six zero pairs on the imaginary axis and six pole pairs. */
struct EllipticPrototype
{
    std::array<Complex, 6> zeros {};
    std::array<Complex, 6> poles {};
};
const EllipticPrototype& brickwallPrototype() noexcept;

/** One band's filter. extraGainDb adds to the band's gain (a dynamic gain); dynamicRedesign selects the
    quicker least-squares conversion for redesigns on the audio thread. */
BandFilter designBand (const Band& band, double sampleRate, double extraGainDb, bool dynamicRedesign) noexcept;
/** The same design written over `filter` (for redesigns on the audio thread, without a copy). */
void designBandInto (BandFilter& filter, const Band& band, double sampleRate, double extraGainDb, bool dynamicRedesign) noexcept;

/** The filter through which a listened (soloed) band is heard. */
BandFilter designListenFilter (const Band& band, double sampleRate) noexcept;
} // namespace vantor::eq
