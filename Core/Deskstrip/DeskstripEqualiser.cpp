/*
 * Turns strip settings into filter designs by interpolating tables of fitted band shapes. A lookup
 * finds the grid cell for each control, blends neighbouring fits, and bandPrototypes() builds an
 * analogue transfer function from the result. designFilters() adds the high- and low-pass and
 * writes the digital designs into both channels' banks. Frequencies stay in Hz throughout the
 * prototypes, so the square root of den0 can be compared directly with a frequency in Hz.
 */
#include "Core/Deskstrip/DeskstripEqualiser.h"

#include "Core/Deskstrip/DeskstripEngine.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantor::deskstrip
{
namespace
{
// The high-pass arrays are parallel: entry i of each belongs to grid frequency i, so they must
// keep the same length and order.
constexpr std::array<double, 6> highPassGridHz { 17.5, 45.0, 82.5, 120.0, 250.0, 350.0 };
constexpr std::array<double, 6> highPassScale { 0.685221, 0.373234, 0.339973, 0.694571, 0.613756, 0.852853 };
constexpr std::array<double, 6> highPassQ { 0.756817, 0.7564, 0.756673, 0.756624, 0.753941, 0.742544 };
constexpr std::array<double, 6> highPassGainDb { -0.0526542, -0.0734922, -0.122783, -0.364857, -0.670256, -1.30215 };

constexpr std::array<double, 3> lowPassGridHz { 3000.0, 7250.0, 14000.0 };
constexpr std::array<double, 3> lowPassScale { 1.06524, 1.20559, 2.13718 };
constexpr std::array<double, 3> lowPassQ { 0.721645, 0.716615, 0.678854 };

constexpr double highPassOffBelowHz = 17.5;
constexpr double lowPassOffAboveHz = 21000.0;
// Gains smaller than this leave a band at exact unity, which isUnity() later recognises.
constexpr double flatBelowDb = 1.0e-6;

template <size_t n>
double lerpOn (const std::array<double, n>& values, std::pair<int, double> at) noexcept
{
    return values[(size_t) at.first] + (values[(size_t) at.first + 1] - values[(size_t) at.first]) * at.second;
}

/** Between two fits: q geometrically, the rest linearly. */
BandFit blend (const BandFit& a, const BandFit& b, double t) noexcept
{
    // q is blended by ratio, so halfway between 0.5 and 2 lies 1, not 1.25. Both q values must be
    // positive.
    return { a.frequencyScale + (b.frequencyScale - a.frequencyScale) * t, a.gainScale + (b.gainScale - a.gainScale) * t,
             a.q * std::pow (b.q / a.q, t), a.tiltScale + (b.tiltScale - a.tiltScale) * t };
}

// Interpolates by ratio instead of difference. The buffer limits a grid to 8 points, all of them
// positive; x is floored so its logarithm stays finite.
std::pair<int, double> locateLog (double x, std::span<const double> grid) noexcept
{
    std::array<double, 8> logs {};
    for (size_t i = 0; i < grid.size(); ++i)
        logs[i] = std::log (grid[i]);
    return locateOnGrid (std::log (std::max (x, 1.0e-9)), logs.data(), (int) grid.size());
}

/** A [frequency][gain] table: along gain within the two frequency rows, then between them. */
BandFit lookup (std::span<const BandFit> table, std::span<const double> frequencyGrid, std::span<const double> gainGrid,
                double frequencyHz, double gainDb) noexcept
{
    const auto [row, t] = locateLog (frequencyHz, frequencyGrid);
    const auto gainAt = locateOnGrid (gainDb, gainGrid.data(), (int) gainGrid.size());
    auto along = [&] (int r) {
        // Rows are stored one after another, each as long as the gain grid, so the table's size
        // has to match both grids.
        const auto* cells = table.data() + (size_t) r * gainGrid.size();
        return blend (cells[gainAt.first], cells[gainAt.first + 1], gainAt.second);
    };
    return blend (along (row), along (row + 1), t);
}

// Picks a design method by the prototype's natural frequency. Up to 1000 Hz the plain bilinear
// transform is used, where its warping is slight, about 0.14 % at 1000 Hz and 48 kHz. Above that,
// matchedAbove1k selects the matched design, otherwise bilinear with a last argument of at least
// 10000.
void designOrIdentity (dsp::RampedBiquad& f, const std::optional<dsp::AnalogPrototype>& p, double rate, int ramp, bool matchedAbove1k) noexcept
{
    if (! p.has_value())
    {
        // A missing prototype still goes through a design with the ramp, so a filter being
        // switched off moves to unity like any other change. Unity has no frequency dependence, so
        // the fixed rate does not matter.
        f.designBilinear (dsp::AnalogPrototype::unity(), 48000.0, ramp, 0.0);
        return;
    }
    const double natural = std::sqrt (p->den0);
    if (natural <= 1000.0)
        f.designBilinear (*p, rate, ramp, 0.0);
    else if (matchedAbove1k)
        f.designMatched (*p, rate, ramp);
    else
        f.designBilinear (*p, rate, ramp, std::max (10000.0, natural));
}

// Exact comparison is enough because bandPrototypes() leaves flat bands as the very values from
// unity().
bool isUnity (const dsp::AnalogPrototype& p) noexcept
{
    const auto u = dsp::AnalogPrototype::unity();
    return p.numS2 == u.numS2 && p.numS1 == u.numS1 && p.num0 == u.num0 && p.denS1 == u.denS1 && p.den0 == u.den0;
}
} // namespace

// Returns the cell's lower index and the position within it, for rising or falling grids. In
// highPassGridHz, 100 gives { 2, 0.467 }, and 500 gives { 4, 1.0 }: beyond the ends the edge value
// holds. Callers that read the next entry need a grid of at least two points.
std::pair<int, double> locateOnGrid (double x, const double* grid, int count) noexcept
{
    if (count < 2)
        return { 0, 0.0 };
    const bool ascending = grid[count - 1] > grid[0];
    // Starts at the last cell, which remains the answer when no later grid point lies beyond x.
    int k = count - 2;
    for (int i = 0; i <= count - 2; ++i)
        if (ascending ? grid[i + 1] > x : grid[i + 1] < x)
        {
            k = i;
            break;
        }
    const double span = grid[k + 1] - grid[k];
    const double fraction = span != 0.0 ? (x - grid[k]) / span : 0.0;
    // Repeated grid points and a NaN input both yield fraction 0, so no NaN reaches the blended
    // fits.
    return { k, std::clamp (std::isfinite (fraction) ? fraction : 0.0, 0.0, 1.0) };
}

// This table is indexed by gain magnitude, so boost and cut share a fit; bandPrototypes() brings
// the sign back when it converts the gain. The other fit functions take signed gain.
BandFit fitHighBell (const RevisionFits& fits, double frequencyHz, double absGainDb) noexcept
{
    return lookup (fits.highBell, grids::highBellHz, grids::highBellGainDb, frequencyHz, absGainDb);
}

BandFit fitShelf (std::span<const BandFit> table, std::span<const double> frequencyGrid, double frequencyHz, double gainDb) noexcept
{
    return lookup (table, frequencyGrid, grids::signedGainDb, frequencyHz, gainDb);
}

BandFit fitLowBell (const RevisionFits& fits, double frequencyHz, double gainDb) noexcept
{
    return lookup (fits.lowBell, grids::lowBellHz, grids::lowBellGainDb, frequencyHz, gainDb);
}

// The table is laid out as [frequency][q][gain]. This blends along gain and then along q for one
// fixed frequency row, leaving frequency to fitMidBell().
BandFit fitMidBellRow (std::span<const BandFit> table, int frequencyRow, double gainDb, double q) noexcept
{
    const auto [qRow, v] = locateLog (q, grids::midQ);
    const auto gainAt = locateOnGrid (gainDb, grids::signedGainDb.data(), (int) grids::signedGainDb.size());
    auto along = [&] (int r) {
        const auto* cells = table.data() + ((size_t) frequencyRow * grids::midQ.size() + (size_t) r) * grids::signedGainDb.size();
        return blend (cells[gainAt.first], cells[gainAt.first + 1], gainAt.second);
    };
    return blend (along (qRow), along (qRow + 1), v);
}

// Blends the two neighbouring frequency rows, so eight table cells contribute to each result.
// locateLog() stops at the last but one row, which keeps row + 1 inside the table.
BandFit fitMidBell (std::span<const BandFit> table, std::span<const double> frequencyGrid, double frequencyHz, double gainDb, double q) noexcept
{
    const auto [row, t] = locateLog (frequencyHz, frequencyGrid);
    return blend (fitMidBellRow (table, row, gainDb, q), fitMidBellRow (table, row + 1, gainDb, q), t);
}

// Returns the bands in the order hf, hmf, lmf, lf, which designFilters() repeats in its slot list.
// Each prototype gives the numerator's s squared, s and constant terms, then the denominator's s
// and constant terms.
std::array<dsp::AnalogPrototype, 4> bandPrototypes (const Settings& s) noexcept
{
    const auto& fits = revisionFits[(size_t) std::clamp (s.revision, 0, 1)];
    std::array<dsp::AnalogPrototype, 4> bands;
    bands.fill (dsp::AnalogPrototype::unity());
    // Gives the square root of the linear gain, since the prototypes put one factor in the
    // numerator and its inverse in the denominator. For 12 dB at scale 1 it is about 1.995, and
    // its square 3.98 is the full 12 dB.
    auto half = [] (double scale, double gainDb) { return std::pow (10.0, scale * gainDb / 40.0); };

    if (const double g = s.hfGainDb; std::abs (g) >= flatBelowDb)
    {
        if (s.hfBell)
        {
            const auto f = fitHighBell (fits, s.hfFrequencyHz, std::abs (g));
            const double l = f.frequencyScale * s.hfFrequencyHz, m = half (f.gainScale, g), o = half (f.tiltScale, g), q = f.q;
            // The gain is 1 at low frequencies and o * o far above the bell, so the tilt term lets
            // the top end settle away from unity.
            bands[0] = { o * o, o * l * m / q, o * l * l, o * l / (q * m), o * l * l };
        }
        else
        {
            const auto f = fitShelf (fits.highShelf, grids::highShelfHz, s.hfFrequencyHz, g);
            const double w = f.frequencyScale * s.hfFrequencyHz, h = half (f.gainScale, g), q = f.q;
            // The gain is 1 at low frequencies and h * h, the full shelf gain, at high ones.
            bands[0] = { h * h, h * std::sqrt (h) * w / q, h * w * w, std::sqrt (h) * w / q, h * w * w };
        }
    }
    auto midBell = [&] (std::span<const BandFit> table, std::span<const double> grid, double gainDb, double frequencyHz, double bandQ) {
        const auto f = fitMidBell (table, grid, frequencyHz, gainDb, bandQ);
        // The fitted q multiplies the requested Q instead of replacing it. At e the gain is g * g,
        // and it returns to 1 on both sides.
        const double e = f.frequencyScale * frequencyHz, k = bandQ * f.q, g = half (f.gainScale, gainDb);
        return dsp::AnalogPrototype { 1.0, g * e / k, e * e, e / (g * k), e * e };
    };
    if (std::abs (s.hmfGainDb) >= flatBelowDb)
        bands[1] = midBell (fits.highMidBell, grids::highMidHz, s.hmfGainDb, s.hmfFrequencyHz, s.hmfQ);
    if (std::abs (s.lmfGainDb) >= flatBelowDb)
        bands[2] = midBell (fits.lowMidBell, grids::lowMidHz, s.lmfGainDb, s.lmfFrequencyHz, s.lmfQ);

    if (const double g = s.lfGainDb; std::abs (g) >= flatBelowDb)
    {
        const auto f = s.lfBell ? fitLowBell (fits, s.lfFrequencyHz, g) : fitShelf (fits.lowShelf, grids::lowShelfHz, s.lfFrequencyHz, g);
        const double b = f.frequencyScale * s.lfFrequencyHz, c = half (f.gainScale, g), q = f.q;
        if (s.lfBell)
            bands[3] = { 1.0, c * b / q, b * b, b / (c * q), b * b };
        else
        {
            const double e = std::sqrt (c);
            // Mirror of the high shelf: c * c at low frequencies and 1 at high ones.
            bands[3] = { 1.0, e * b / q, c * b * b, b / (e * q), b * b / c };
        }
    }
    return bands;
}

// Computes the curves once and gives both channels the same designs. The ramp length is passed to
// each filter, with 0 used for a snap.
void designFilters (std::array<FilterBank, 2>& banks, const Settings& s, double rate, int ramp) noexcept
{
    const auto bands = bandPrototypes (s);

    std::optional<dsp::AnalogPrototype> highPass;
    if (s.highPassHz >= highPassOffBelowHz)
    {
        // This grid is interpolated linearly in Hz, unlike the band tables. A setting of 100 Hz
        // gives a scale of about 0.505, so w is about 50.5 Hz.
        const auto at = locateOnGrid (s.highPassHz, highPassGridHz.data(), (int) highPassGridHz.size());
        const double w = lerpOn (highPassScale, at) * s.highPassHz;
        highPass = dsp::AnalogPrototype { std::pow (10.0, lerpOn (highPassGainDb, at) / 20.0), 0.0, 0.0, w / lerpOn (highPassQ, at), w * w };
    }
    std::optional<dsp::AnalogPrototype> lowPass;
    if (s.lowPassHz <= lowPassOffAboveHz)
    {
        const auto at = locateOnGrid (s.lowPassHz, lowPassGridHz.data(), (int) lowPassGridHz.size());
        // The limit keeps the corner below half the sample rate. At a setting of 14000 the scaled
        // corner is about 29920 Hz, which a 48 kHz rate cuts to 21600.
        const double z = std::min (0.45 * rate, lerpOn (lowPassScale, at) * s.lowPassHz);
        lowPass = dsp::AnalogPrototype { 0.0, 0.0, z * z, z / lerpOn (lowPassQ, at), z * z };
    }

    for (auto& bank : banks)
    {
        const FilterBank::Slot bandSlots[] = { FilterBank::hf, FilterBank::hmf, FilterBank::lmf, FilterBank::lf };
        for (size_t b = 0; b < 4; ++b)
        {
            const auto& p = bands[b];
            auto& f = bank[bandSlots[b]];
            if (isUnity (p))
                designOrIdentity (f, std::nullopt, rate, ramp, false);
            else if (b == 0 && s.hfBell)
                f.designBilinear (p, rate, ramp, std::min (10000.0, 0.45 * rate));
            else
                designOrIdentity (f, p, rate, ramp, false);
        }
        // Audio and key filters share a curve but are separate instances, so the detector can be
        // filtered without disturbing the audio path's state.
        designOrIdentity (bank[FilterBank::highPass], highPass, rate, ramp, true);
        designOrIdentity (bank[FilterBank::keyHighPass], highPass, rate, ramp, true);
        designOrIdentity (bank[FilterBank::lowPass], lowPass, rate, ramp, true);
        designOrIdentity (bank[FilterBank::keyLowPass], lowPass, rate, ramp, true);
    }
}
} // namespace vantor::deskstrip
