#pragma once

#include "Shared/RampedBiquad.h"

#include <array>
#include <span>
#include <utility>

namespace vantor::deskstrip
{
struct Settings;

/** How one band's prototype departs from its dial: scales of frequency and gain, the Q (or Q factor),
    and, for the high bell, the extra high-frequency gain. */
struct BandFit
{
    double frequencyScale = 1.0, gainScale = 1.0, q = 1.0, tiltScale = 0.0;
};

/** One revision's fitted band tables, [frequency][gain] (mid bells [frequency][Q][gain]) on the grids below. */
struct RevisionFits
{
    std::array<BandFit, 3 * 2> highBell;
    std::array<BandFit, 4 * 4> highShelf;
    std::array<BandFit, 3 * 3 * 4> highMidBell;
    std::array<BandFit, 3 * 3 * 4> lowMidBell;
    std::array<BandFit, 3 * 3> lowBell;
    std::array<BandFit, 4 * 4> lowShelf;
};

/** "BROWN" (0) and "BLACK" (1). */
extern const std::array<RevisionFits, 2> revisionFits;

namespace grids
{
inline constexpr std::array<double, 3> highBellHz { 1500.0, 8000.0, 16000.0 };
inline constexpr std::array<double, 2> highBellGainDb { 7.5, 15.0 }; // on |G|
inline constexpr std::array<double, 4> highShelfHz { 1500.0, 3500.0, 8000.0, 16000.0 };
inline constexpr std::array<double, 3> highMidHz { 600.0, 1880.0, 7000.0 };
inline constexpr std::array<double, 3> lowMidHz { 200.0, 850.0, 2500.0 };
inline constexpr std::array<double, 3> midQ { 3.0, 1.5, 0.5 };
inline constexpr std::array<double, 3> lowBellHz { 30.0, 200.0, 450.0 };
inline constexpr std::array<double, 3> lowBellGainDb { -15.0, 7.5, 15.0 };
inline constexpr std::array<double, 4> lowShelfHz { 30.0, 75.0, 200.0, 450.0 };
inline constexpr std::array<double, 4> signedGainDb { -15.0, -7.5, 7.5, 15.0 };
} // namespace grids

/** Segment and fraction (clamped to 0..1) of x on a grid of either direction; the last segment when x lies
    beyond it. */
std::pair<int, double> locateOnGrid (double x, const double* grid, int count) noexcept;

BandFit fitHighBell (const RevisionFits& fits, double frequencyHz, double absGainDb) noexcept;
BandFit fitShelf (std::span<const BandFit> table, std::span<const double> frequencyGrid, double frequencyHz, double gainDb) noexcept;
BandFit fitMidBell (std::span<const BandFit> table, std::span<const double> frequencyGrid, double frequencyHz, double gainDb, double q) noexcept;
/** One frequency row of a mid bell at a Q (gain, then Q). */
BandFit fitMidBellRow (std::span<const BandFit> table, int frequencyRow, double gainDb, double q) noexcept;
BandFit fitLowBell (const RevisionFits& fits, double frequencyHz, double gainDb) noexcept;

/** HF, HMF, LMF, LF prototypes of the settings; a band at 0 dB is the unity prototype. */
std::array<dsp::AnalogPrototype, 4> bandPrototypes (const Settings& s) noexcept;

/** Eight biquads of one channel: the audio high- and low-pass, the four bands, the key's high- and low-pass.
    All pass the signal until designed. */
struct FilterBank
{
    enum Slot
    {
        highPass,
        lowPass,
        hf,
        hmf,
        lmf,
        lf,
        keyHighPass,
        keyLowPass,
        count
    };

    FilterBank() noexcept { makeIdentity(); }
    void makeIdentity() noexcept
    {
        for (auto& f : filters)
            f.makeIdentity();
    }
    void reset() noexcept
    {
        for (auto& f : filters)
            f.reset();
    }

    dsp::RampedBiquad& operator[] (Slot s) noexcept { return filters[(size_t) s]; }

    std::array<dsp::RampedBiquad, count> filters;
};

/** Designs every filter of both banks for the settings at the internal rate, gliding over rampSamples. */
void designFilters (std::array<FilterBank, 2>& banks, const Settings& s, double internalRate, int rampSamples) noexcept;
} // namespace vantor::deskstrip
