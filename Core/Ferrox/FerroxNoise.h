#pragma once

// The recorder's own noise: tape hiss (white, tilted by a shelf, plus pink) that enters at the reproduce
// head, and mains hum (fundamental and third harmonic) added after the electronics.

#include "Core/Ferrox/FerroxShelf.h"
#include "Core/Ferrox/FerroxStereo.h"
#include "Core/Ferrox/FerroxTables.h"
#include "Shared/Xorshift32.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vantor::tape
{
inline constexpr std::array<uint32_t, 2> noiseSeeds { 0x1234567u, 0x89abcdeu };

/** White noise in -1..1 per channel, and the same noise tilted pink by three +10 dB low shelves a decade
    apart; the pink filters always run so switching the hiss on starts from a settled state. Both channels
    run side by side. */
struct HissSource
{
    std::array<uint32_t, 2> seeds {};
    std::array<OnePoleShelfOf<Stereo>, 3> pink;
    OnePoleShelfOf<Stereo> whiteTilt;
    double whiteAmplitude = 0.0;
    double pinkAmplitude = 0.0;

    void prepare (double workingRate) noexcept
    {
        const std::array<double, 3> corners { 20.0, 200.0, 2000.0 };
        for (size_t i = 0; i < 3; ++i)
            pink[i].design (corners[i], 10.0, workingRate, true);
    }

    /** Levels for the tape, standard and Cal choice, moved by the Hiss control; a higher operating level puts
        the signal further above the tape's noise, so the hiss falls by as much as Cal rises above +6 dB. */
    void setLevel (int tape, int standard, int cal, double hissDb, double workingRate) noexcept
    {
        const double adjust = hissDb - (calibrationLevels[(size_t) cal] - 6.0);
        // The levels hold per octave of the working rate's band: scale for a rate other than 96 kHz.
        const double rateScale = std::sqrt (workingRate / 96000.0) * std::sqrt (3.0); // sqrt 3: unit-RMS uniform noise
        const auto& row = hissTable[(size_t) standard];
        const auto& offset = hissTapeOffsets[(size_t) tape];
        whiteAmplitude = std::pow (10.0, (offset.whiteDb + row.whiteDb + 18.3 + adjust) / 20.0) * rateScale;
        pinkAmplitude = std::pow (10.0, (offset.pinkDb + row.pinkDb + 10.4 + adjust) / 20.0) * rateScale;
        whiteTilt.design (row.whiteShelfHz, row.whiteShelfDb, workingRate, false);
    }

    /** The next noise sample of both channels, times amount (0: the pink filters advance, nothing is heard). */
    Stereo next (double amount) noexcept
    {
        const Stereo n = Stereo { (double) (int32_t) dsp::xorshift32 (seeds[0]), (double) (int32_t) dsp::xorshift32 (seeds[1]) }
                       * (1.0 / 2147483648.0);
        Stereo tinted = n;
        for (auto& shelf : pink)
            tinted = shelf.process (tinted);
        if (! (amount > 0.0))
            return Stereo {};
        return (whiteTilt.process (n) * whiteAmplitude + tinted * pinkAmplitude) * amount;
    }

    void restart() noexcept { seeds = noiseSeeds; }

    void clearFilters() noexcept
    {
        for (auto& shelf : pink)
            shelf.reset();
        whiteTilt.reset();
    }
};

/** Mains hum: a fundamental at -81 dB and its third harmonic at -101 dB full scale. */
struct HumSource
{
    double phase = 0.0;
    double increment = 0.0;

    void setFrequency (bool sixtyHz, double workingRate) noexcept
    {
        increment = 2.0 * std::numbers::pi * (sixtyHz ? 60.0 : 50.0) / workingRate;
    }

    double next (double amount) noexcept
    {
        constexpr double twoPi = 2.0 * std::numbers::pi;
        phase += increment;
        if (phase > twoPi)
            phase -= twoPi;
        if (! (amount > 0.0))
            return 0.0;
        const double s = std::sin (phase);
        const double third = s * (3.0 - 4.0 * s * s); // sin 3p from sin p: one sine call per sample
        return (third * 8.91250938133746e-6 + s * 8.912509381337459e-5) * amount;
    }
};
} // namespace vantor::tape
