// Band designs of the equaliser: every shape in the high-order "Studio" model and the plain "Rack EQ" model.
#include "Core/Lancet/LancetBandDesign.h"

#include <algorithm>
#include <cmath>

namespace vantor::eq
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double sqrt2 = 1.41421356237309504880;
// Ceiling of about 28.28 on the Q of the sections built in addButterworthCut and
// addBandPassOrNotch, whose poles would otherwise move ever closer to the stability limit as Q
// rises.
constexpr double maxSectionQ = 20.0 * sqrt2;

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

/** Butterworth angle of pair i in an order-n prototype. */
double butterworthSine (int i, int n) noexcept { return std::sin ((2.0 * i + 1.0) * pi / (2.0 * n)); }

// ---- Studio model -------------------------------------------------------------------------------

void addBell (BandFilter& f, int order, double gainDb, double q, double hz, double rate, bool quick) noexcept
{
    const double a = dbToGain (gainDb);
    // Zeros go at radius l and poles at radius 1 / l, order of each, so the prototype's gain at
    // its centre is l^(2 * order) = a. For 12 dB at order 2, a is 3.98 and l is 1.41, and (1.41 /
    // 0.708)^2 gives 3.98 back.
    const double l = std::pow (a, 1.0 / (2.0 * order));
    PoleZeroSet set;
    if (order % 2 == 1)
    {
        set.addZero ({ -l, 0.0 }, false);
        set.addPole ({ -1.0 / l, 0.0 }, false);
    }
    for (int i = 0; i < order / 2; ++i)
    {
        // Butterworth angles put the unit root in the left half plane. Each complex root stands
        // for a conjugate pair, so order 5 makes one real root and two pairs.
        const double theta = (2.0 * i + 1.0) * pi / (2.0 * order);
        const Complex unit { -std::sin (theta), std::cos (theta) };
        set.addZero (l * unit, true);
        set.addPole (unit / l, true);
    }
    sectionsFromRoots (f, set, q, false, a, hz, rate, true, quick);
}

// Appends a shelf of whole order as one optional first-order section and order / 2 second-order
// ones. The coefficients of Section::analog run in ascending powers of s, numerator first, with s
// = j at hz. Sections are added after those already in f, which lets addShelf cascade two shelves
// in one filter.
void addIntegerShelf (BandFilter& f, bool low, int order, double gainDb, double q, double scale, double hz, double rate) noexcept
{
    const int first = f.sectionCount;
    const double a = dbToGain (gainDb);
    const double l = std::pow (a, 1.0 / (2.0 * order));
    const double m2 = l * l;
    if (order % 2 == 1)
    {
        // This section's plateau is l^2 and each second-order one's is l^4, so together they reach
        // l^(2 * order) = a. At order 3 and 12 dB that is 4 dB here and 8 dB from the pair. The
        // other end of the spectrum stays at 1.
        auto s = low ? Section::analog (m2, l, 0.0, 1.0, l, 0.0, hz) : Section::analog (l, m2, 0.0, l, 1.0, 0.0, hz);
        if (auto* added = f.append (s))
            added->matchFirstOrder (rate, true);
    }
    const double l2 = l * l, l3 = l2 * l, l4 = l2 * l2;
    for (int i = 0; i < order / 2; ++i)
    {
        // q acts on the first pair alone, softened by the exponent: q = 4 multiplies its
        // Butterworth Q by about 1.92. An order-1 shelf has no pair and so ignores q.
        const double qi = (i == 0 ? std::pow (q, 0.469) : 1.0) / (2.0 * butterworthSine (i, order));
        auto s = low ? Section::analog (l4, l3 / qi, l2, 1.0, l / qi, l2, hz)
                     : Section::analog (l2, l3 / qi, l4, l2, l / qi, 1.0, hz);
        if (auto* added = f.append (s))
            added->matchSecondOrder (rate);
    }
    // The scale goes on the numerator of the first section this call added, which shifts the whole
    // cascade's level once. Analog and digital coefficients must both take it, or the two
    // responses would disagree. The count check covers a section that could not be appended.
    if (scale != 1.0 && f.sectionCount > first)
    {
        auto& s = f.sections[(size_t) first];
        s.analogB0 *= scale;
        s.analogB1 *= scale;
        s.analogB2 *= scale;
        s.b0 *= scale;
        s.b1 *= scale;
        s.b2 *= scale;
    }
}

// Realises a fractional order as two cascaded shelves of neighbouring whole orders that share the
// gain in dB, so the plateau still totals gainDb. slopeUnits counts steps of 6 dB/oct.
void addShelf (BandFilter& f, bool low, double slopeUnits, double gainDb, double q, double scale, double hz, double rate) noexcept
{
    // The small offset keeps a value such as 2.9999999999 from rounding down to 2; the clamp below
    // then turns the tiny negative remainder into 0.
    const int order = std::clamp ((int) std::floor (slopeUnits + 1.0e-9), 1, 16);
    const double r = std::clamp (slopeUnits - order, 0.0, 1.0);
    if (r >= 1.0e-6 && order < 16)
    {
        // For 15 dB/oct, slopeUnits is 2.5, so r is 0.5 and w is 0.5^1.25 = 0.42: order 2 takes 58
        // % of the gain and order 3 the other 42 %. The second call passes a scale of 1 because
        // the first has already applied it.
        const double w = std::pow (r, slopeBlendExponent (order));
        addIntegerShelf (f, low, order, (1.0 - w) * gainDb, q, scale, hz, rate);
        addIntegerShelf (f, low, order + 1, w * gainDb, q, 1.0, hz, rate);
    }
    else
    {
        addIntegerShelf (f, low, order, gainDb, q, scale, hz, rate);
    }
}

// Turns the six upper-half-plane roots of the elliptic prototype into six second-order sections,
// twelve poles in all. The prototype's cutoff is at 1, so hz places it.
void addBrickwall (BandFilter& f, bool lowCut, double hz, double rate) noexcept
{
    f.bilinearOnly = true;
    const auto& proto = brickwallPrototype();
    for (size_t i = 0; i < 6; ++i)
    {
        // The squared magnitudes are the constant terms of the pole and zero quadratics. The zeros
        // lie on the imaginary axis, hence no middle numerator term. The high cut is scaled to
        // gain 1 at DC; the low cut holds the same coefficients in reverse order, which swaps s
        // for 1 / s and puts gain 1 at the top.
        const double p2 = std::norm (proto.poles[i]);
        const double z2 = std::norm (proto.zeros[i]);
        const double re = proto.poles[i].real();
        auto s = lowCut ? Section::analog (p2 / z2, 0.0, p2, 1.0, -2.0 * re, p2, hz)
                        : Section::analog (p2, 0.0, p2 / z2, p2, -2.0 * re, 1.0, hz);
        if (auto* added = f.append (s))
            added->bilinear (rate);
    }
}

void addButterworthCut (BandFilter& f, bool lowCut, double slope, double q, double hz, double rate) noexcept
{
    // The order is rounded up and r says how far it overshoots. 20 dB/oct gives 3.33, so n = 4 and
    // r = 0.67; the lower Q factor u (0.84 here) and the leak v (also 0.84) then soften the
    // order-4 slope.
    const int n = std::clamp ((int) std::ceil (slope / 6.0 - 1.0e-9), 1, 16);
    const double r = std::clamp (n - slope / 6.0, 0.0, 1.0);
    const double u = 1.0 - 0.33 * r * std::sqrt (2.0 / std::max (n, 2));
    // At order 2 the smallest leak shrinks as q grows: q = 1 gives 0.0887, and from about q = 2.5
    // it rests at 0.0354.
    const double start = n == 2 ? std::clamp (0.0887 / q, 0.0354, 1.0) : 1.0 / 12.0;
    const double v = slopeLeak (r, start);

    // Sections are written as high cuts. Exchanging the lowest and highest powers of s replaces s
    // by 1 / s, which makes a low cut with the same corner. This has to happen before append and
    // the digital design that follows it.
    auto reflectFirst = [] (Section s) { std::swap (s.analogB0, s.analogB1); std::swap (s.analogA0, s.analogA1); return s; };
    auto reflectSecond = [] (Section s) { std::swap (s.analogB0, s.analogB2); std::swap (s.analogA0, s.analogA2); return s; };

    if (n % 2 == 1)
    {
        // v adds a zero that takes back up to 6 dB/oct far beyond the corner. Just one section
        // carries it: this one for odd orders from 3, the first pair for even orders.
        auto s = Section::analog (1.0, n >= 3 ? v : 0.0, 0.0, 1.0, 1.0, 0.0, hz);
        if (auto* added = f.append (lowCut ? reflectFirst (s) : s))
            added->matchFirstOrder (rate, ! lowCut);
    }
    for (int i = 0; i < n / 2; ++i)
    {
        // The band's q shapes the first pair, the one with the highest Butterworth Q; the others
        // keep their Butterworth values times u. The cap applies after all factors.
        const double qi = std::min ((i == 0 ? q : 1.0) * u / (2.0 * butterworthSine (i, n)), maxSectionQ);
        const double b = (i == 0 && n % 2 == 0) ? v : 0.0;
        auto s = Section::analog (1.0, b, 0.0, 1.0, 1.0 / qi, 1.0, hz);
        auto* added = f.append (lowCut ? reflectSecond (s) : s);
        if (added == nullptr)
            continue;
        if (lowCut)
            added->fitSecondOrder (rate, false);
        else
            added->matchSecondOrder (rate);
    }
}

// Builds a low-pass prototype with its corner at 1 and hands the roots to sectionsFromRoots with
// the band's centre and Q. A band has two skirts, so each gets half of the slope.
void addBandPassOrNotch (BandFilter& f, bool notch, double slope, double q, double hz, double rate, bool quick) noexcept
{
    PoleZeroSet set;
    if (! notch && slope < 12.0)
    {
        // A staircase of real roots whose mean skirt slope is about l x 6 dB/oct.
        const double l = std::clamp (slope / 12.0, 0.5, 1.0);
        // At 6 dB/oct, l is 0.5 and m about 0.97, so the poles sit near 0.97, 3.07, 9.7 and so on,
        // half a decade apart, each followed by a zero 1.78 times higher. The first zero is moved
        // up another 5 %.
        const double m = std::pow (l, 0.55) * (1.42 - (l - 0.5) * 0.88);
        for (int i = 0; i < 8; ++i)
        {
            const double pole = m * std::pow (10.0, i / 2.0);
            set.addPole ({ -pole, 0.0 }, false);
            set.addZero ({ -pole * std::pow (10.0, l / 2.0) * (i == 0 ? 1.05 : 1.0), 0.0 }, false);
        }
    }
    else
    {
        // Notches below 12 dB/oct are treated as 12. A slope of 40 gives x = 20 per skirt, hence n
        // = 4, r = 0.67 and u = 0.84.
        const double x = std::max (12.0, slope) / 2.0;
        const int n = std::clamp ((int) std::ceil (x / 6.0 - 1.0e-9), 1, 16);
        const double r = std::clamp (n - x / 6.0, 0.0, 1.0);
        const double u = 1.0 - 0.33 * r * std::sqrt (2.0 / std::max (n, 2));
        if (n % 2 == 1)
            set.addPole ({ -1.0, 0.0 }, false);
        for (int i = 0; i < n / 2; ++i)
        {
            const double qi = std::min (u / (2.0 * butterworthSine (i, n)), maxSectionQ);
            const double inv = 1.0 / (qi * qi);
            // The pair solves s^2 + s / qi + 1 = 0, which has two real roots once qi is 0.5 or
            // less. With n = 4 and u = 0.84 the second pair has qi = 0.457 and yields -0.65 and
            // -1.54, whose product is 1. Without this branch the square root below would take a
            // negative number.
            if (inv >= 4.0)
            {
                const double root = std::sqrt (inv - 4.0);
                set.addPole ({ (-1.0 / qi + root) / 2.0, 0.0 }, false);
                set.addPole ({ (-1.0 / qi - root) / 2.0, 0.0 }, false);
            }
            else
            {
                set.addPole ({ -1.0 / (2.0 * qi), std::sqrt (4.0 - inv) / 2.0 }, true);
            }
        }
        // For a band-pass of order 4 or more the leak starts at 0, so a whole order gets no extra
        // zero, and the test on o also prevents a division by 0.
        const double start = notch ? 1.0 / 12.0 : (n == 2 ? 10.0 / 163.0 : (n == 3 ? 5.0 / 96.0 : 0.0));
        const double o = slopeLeak (r, start);
        if (n > 1 && o > 0.0)
            set.addZero ({ -1.0 / o, 0.0 }, false);
    }
    const double qPrime = q / sqrt2;
    // quick is not passed on for notches: they take the same path during a dynamic redesign as in
    // a full design.
    if (notch)
        sectionsFromRoots (f, set, qPrime, true, 1.0, hz, rate, false, false);
    else
        sectionsFromRoots (f, set, qPrime, false, 1.0, hz, rate, true, quick);
}

// Cascades sections whose magnitude is 1 and whose phase turns around hz. Fractional slopes snap
// to the nearest order instead of blending: 20 dB/oct becomes order 3, 21 becomes order 4.
void addAllPass (BandFilter& f, double slope, double q, double hz, double rate) noexcept
{
    const int n = std::clamp ((int) std::round (slope / 6.0), 1, 16);
    if (n % 2 == 1)
        if (auto* added = f.append (Section::analog (-1.0, 1.0, 0.0, 1.0, 1.0, 0.0, hz)))
            added->bilinear (rate);
    // Bilinear prewarping puts the phase centre exactly at hz. The caller holds hz at or below
    // 0.49 * rate, short of the tangent's pole.
    const double k = std::tan (pi * hz / rate);
    for (int i = 0; i < n / 2; ++i)
    {
        const double qi = (i == 0 ? q : 1.0) / (2.0 * butterworthSine (i, n));
        auto* s = f.append (Section::analog (1.0, -1.0 / qi, 1.0, 1.0, 1.0 / qi, 1.0, hz));
        if (s == nullptr || designAnalysisOnly())
            continue;
        const double d = 1.0 + k / qi + k * k;
        // The numerator is the denominator in reverse order, which is what makes the magnitude 1
        // at all frequencies. The chained assignments give both sides the identical rounded value,
        // so the mirror holds exactly.
        s->b0 = s->a2 = (1.0 - k / qi + k * k) / d;
        s->b1 = s->a1 = 2.0 * (k * k - 1.0) / d;
        s->b2 = 1.0;
    }
}

// Approximates a straight tilt with 18 first-order pole-zero stages spaced 0.75 octave apart from
// 5 Hz to about 34 kHz, merged two by two into nine sections.
void addFlatTilt (BandFilter& f, double gainDb, double centreHz, double rate) noexcept
{
    const double t = std::clamp (gainDb / 30.0, -1.0, 1.0);
    // Zero and pole of a stage lie a factor d apart, so the mean slope is about 6 * t dB/oct: a
    // gain of 15 gives t = 0.5 and 3 dB/oct. At full tilt d equals the stage spacing, and each
    // pole meets the next stage's zero.
    const double d = std::pow (2.0, 0.75 * std::fabs (t));
    const double nyquist = rate / 2.0;
    struct Stage
    {
        double zero, pole, b0, b1, a1;
    };
    auto stage = [&] (int i) {
        const double corner = 5.0 * std::pow (2.0, 0.75 * i);
        Stage s {};
        s.zero = t > 0.0 ? corner : corner * d;
        s.pole = t > 0.0 ? corner * d : corner;
        const double e = std::exp (-2.0 * pi * s.pole / rate);
        // m is the analog stage's gain at Nyquist. The coefficients below satisfy b0 + b1 = 1 - e
        // and b0 - b1 = m * (1 + e), so the digital stage has gain 1 at DC and m at Nyquist,
        // matching the analog curve at both ends.
        const double m = std::sqrt ((1.0 + std::pow (nyquist / s.zero, 2.0)) / (1.0 + std::pow (nyquist / s.pole, 2.0)));
        const double l = 1.0 - e;
        s.a1 = -e;
        s.b0 = (m * (1.0 + e) + l) / 2.0;
        s.b1 = (l - m * (1.0 + e)) / 2.0;
        return s;
    };
    for (int i = 0; i < 9; ++i)
    {
        const Stage p = stage (2 * i), r = stage (2 * i + 1);
        // The corners are already in Hz, hence a section frequency of 1.
        auto* s = f.append (Section::analog (1.0, 1.0 / p.zero + 1.0 / r.zero, 1.0 / (p.zero * r.zero),
                                             1.0, 1.0 / p.pole + 1.0 / r.pole, 1.0 / (p.pole * r.pole), 1.0));
        if (s == nullptr || designAnalysisOnly())
            continue;
        // Product of the two first-order digital stages, multiplied out as polynomials.
        s->b0 = p.b0 * r.b0;
        s->b1 = p.b0 * r.b1 + p.b1 * r.b0;
        s->b2 = p.b1 * r.b1;
        s->a1 = p.a1 + r.a1;
        s->a2 = p.a1 * r.a1;
    }
    // Both forms pass 0 dB at the band frequency.
    f.analogGain = 1.0 / std::abs (analogResponseAt (f, centreHz));
    // The digital response is measured and corrected on its own, since it differs slightly from
    // the analog one. Its probe frequency is held below Nyquist, while the analog gain above uses
    // the true centre.
    if (! designAnalysisOnly() && f.sectionCount > 0)
    {
        const double g = std::abs (digitalResponseAt (f, std::min (centreHz, 0.49 * rate), rate));
        auto& s = f.sections[0];
        s.b0 /= g;
        s.b1 /= g;
        s.b2 /= g;
    }
}

// ---- Rack EQ model ------------------------------------------------------------------------------

void addBilinear (BandFilter& f, const Section& s, double rate) noexcept
{
    if (auto* added = f.append (s))
        added->bilinear (rate);
}

void addRackShelf (BandFilter& f, bool low, double gainDb, double hz, double qs, double rate) noexcept
{
    const double a = std::pow (10.0, gainDb / 40.0);
    const double ra = std::sqrt (a);
    addBilinear (f, low ? Section::analog (a * a, a * ra / qs, a, 1.0, ra / qs, a, hz)
                        : Section::analog (1.0, ra / qs, a, 1.0, 1.0 / (ra * qs), 1.0 / a, hz), rate);
}

// Designs each shape from standard low-order sections by the bilinear transform. Slope matters for
// the cuts alone, and no fractional orders are blended.
void addRackDesign (BandFilter& f, const Band& band, double g, double slope, double hz, double q, double rate) noexcept
{
    const double a = std::pow (10.0, g / 40.0);
    switch (band.shape)
    {
        case Shape::bell:
            // At hz the s^2 and constant terms cancel, leaving a / q over 1 / (a * q) = a * a, the
            // full gain. A cut of the same size swaps numerator and denominator, so it mirrors the
            // boost exactly.
            addBilinear (f, Section::analog (1.0, a / q, 1.0, 1.0, 1.0 / (a * q), 1.0, hz), rate);
            break;
        case Shape::lowShelf:
        case Shape::highShelf:
            addRackShelf (f, band.shape == Shape::lowShelf, g, hz, std::clamp (q, 0.3, 2.0) / sqrt2, rate);
            break;
        case Shape::lowCut:
        case Shape::highCut:
        {
            const bool low = band.shape == Shape::lowCut;
            // 20 dB/oct rounds to order 3, which runs at 18.
            const int n = std::clamp ((int) std::round (slope / 6.0), 1, 16);
            if (n % 2 == 1)
                addBilinear (f, low ? Section::analog (0.0, 1.0, 0.0, 1.0, 1.0, 0.0, hz) : Section::analog (1.0, 0.0, 0.0, 1.0, 1.0, 0.0, hz), rate);
            for (int i = 0; i < n / 2; ++i)
            {
                const double a1 = 2.0 * butterworthSine (i, n) / (i == 0 ? q : 1.0);
                addBilinear (f, low ? Section::analog (0.0, 0.0, 1.0, 1.0, a1, 1.0, hz) : Section::analog (1.0, 0.0, 0.0, 1.0, a1, 1.0, hz), rate);
            }
            break;
        }
        case Shape::notch:
            addBilinear (f, Section::analog (1.0, 0.0, 1.0, 1.0, 1.0 / q, 1.0, hz), rate);
            break;
        case Shape::bandPass:
            // Equal middle terms above and below give a peak gain of 1 at hz, whatever q is.
            addBilinear (f, Section::analog (0.0, 1.0 / (0.71 * q), 0.0, 1.0, 1.0 / (0.71 * q), 1.0, hz), rate);
            break;
        case Shape::tiltShelf:
            // Opposite shelves at one frequency: -g at the bottom, +g at the top, and about 0 dB
            // where they cross.
            addRackShelf (f, true, -g, hz, 1.0 / sqrt2, rate);
            addRackShelf (f, false, g, std::min (hz, 0.49 * rate), 1.0 / sqrt2, rate);
            break;
        case Shape::allPass:
            addBilinear (f, Section::analog (1.0, -1.0 / q, 1.0, 1.0, 1.0 / q, 1.0, hz), rate);
            break;
        case Shape::flatTilt:
        {
            // Two gentle shelves a factor of 6 apart imitate a tilt: at 1 kHz they sit near 408 Hz
            // and 2449 Hz. The upper corner can pass Nyquist, as 20 kHz does at a 48 kHz rate, so
            // it is limited again.
            const double root6 = std::sqrt (6.0);
            addRackShelf (f, true, -0.84 * g, hz / root6, 0.5, rate);
            addRackShelf (f, false, 0.84 * g, std::min (hz * root6, 0.49 * rate), 0.5, rate);
            break;
        }
        default:
            break;
    }
}

// ---- Elliptic prototype -------------------------------------------------------------------------

constexpr int landenSteps = 7;

// Complete elliptic integral K(k) through the arithmetic-geometric mean, as pi / (2 * AGM(1,
// sqrt(1 - k^2))). Convergence is quadratic, so 36 rounds are ample; k = 0 gives pi / 2.
double completeElliptic (double k) noexcept
{
    double a = 1.0, b = std::sqrt (1.0 - k * k);
    for (int i = 0; i < 36; ++i)
    {
        const double next = (a + b) / 2.0;
        b = std::sqrt (a * b);
        a = next;
    }
    return pi / (2.0 * a);
}

// Returns the successively smaller moduli of the descending Landen transformation. They shrink
// quadratically: 0.9 goes to 0.39, 0.042, then 0.0004. After seven steps the elliptic functions
// are practically trigonometric.
std::array<double, landenSteps> landen (double k) noexcept
{
    std::array<double, landenSteps> v {};
    for (auto& x : v)
    {
        const double kp = std::sqrt (1.0 - k * k);
        k = std::pow (k / (1.0 + kp), 2.0);
        x = k;
    }
    return v;
}

/** Jacobi cd(u K, k) by descending Landen steps. */
Complex cde (Complex u, double k) noexcept
{
    const auto v = landen (k);
    // With the last modulus near 0, cd is a plain cosine. The loop then climbs back to k, so it
    // has to run from the smallest modulus to the largest.
    Complex w = std::cos (u * pi / 2.0);
    for (int i = landenSteps - 1; i >= 0; --i)
        w = (1.0 + v[(size_t) i]) * w / (1.0 + v[(size_t) i] * w * w);
    return w;
}

/** Inverse of sn(u K, k) by ascending Landen steps. */
Complex asne (Complex w, double k) noexcept
{
    const auto v = landen (k);
    for (int i = 0; i < landenSteps; ++i)
    {
        // Each step needs the modulus before its own, which is k itself at the start. The order is
        // the reverse of cde's, ending where sn is a plain sine and arccosine can finish the
        // inversion.
        const double previous = i == 0 ? k : v[(size_t) i - 1];
        w = w / (1.0 + std::sqrt (1.0 - w * w * previous * previous)) * 2.0 / (1.0 + v[(size_t) i]);
    }
    return 1.0 - 2.0 / pi * std::acos (w);
}
} // namespace

// Exponent that turns the fractional part of an order into the higher order's share of the gain.
// All values exceed 1, so the higher order gets less than a linear share. Beyond 4 it grows
// linearly: order 6 gives 2.354.
double slopeBlendExponent (int order) noexcept
{
    order = std::max (order, 1);
    switch (order)
    {
        case 1: return 1.43;
        case 2: return 1.25;
        case 3: return 1.74;
        case 4: return 1.94;
        default: return 1.94 + 0.207 * (order - 4);
    }
}

// Interpolates linearly between five points, from start at r = 0 to 1 at r = 1. For r = 0.6 the
// segment is 2 and the result 0.64 + 0.3 * 0.4 = 0.76.
double slopeLeak (double r, double start) noexcept
{
    static constexpr double xs[] = { 0.0, 0.25, 0.5, 0.75, 1.0 };
    const double ys[] = { start, 0.46, 0.64, 0.94, 1.0 };
    if (r > 1.0)
        return 1.0;
    if (r <= 0.0)
        return start;
    // r = 1 would index segment 4 and read past the end of ys, hence the limit of 3.
    const int i = std::min ((int) (r / 0.25), 3);
    return ys[i] + (ys[i + 1] - ys[i]) * (r - xs[i]) / 0.25;
}

// Order-12 elliptic low-pass with its passband edge at 1, computed on the first call and shared
// afterwards. Initialisation of the static is thread-safe, but that first call bears the whole
// cost.
const EllipticPrototype& brickwallPrototype() noexcept
{
    static const EllipticPrototype prototype = [] {
        constexpr int order = 12;
        // Ripple factors for 0.025 dB in the passband and 90 dB in the stopband, by sqrt(10^(dB /
        // 10) - 1).
        const double ep = std::sqrt (std::pow (10.0, 0.0025) - 1.0);
        const double es = std::sqrt (std::pow (10.0, 9.0) - 1.0);
        const double k1 = ep / es;
        const double k1p = std::sqrt (1.0 - k1 * k1);
        // Selectivity from the degree equation through the nome.
        const double nome = std::exp (-pi * completeElliptic (k1p) / (order * completeElliptic (k1)));
        double num = 0.0, den = 0.0;
        for (int m = 0; m < 8; ++m)
            num += std::pow (nome, m * (m + 1.0));
        for (int m = 1; m < 8; ++m)
            den += std::pow (nome, (double) m * m);
        // Recovers the modulus from the nome as a squared ratio of theta series. The powers fall
        // off so fast that eight terms suffice.
        const double k = 4.0 * std::sqrt (nome) * std::pow (num / (1.0 + 2.0 * den), 2.0);

        const double v0 = (Complex (0.0, -1.0) * asne (Complex (0.0, 1.0 / ep), k1)).real() / order;
        EllipticPrototype p;
        // One root of each conjugate pair is stored; addBrickwall rebuilds the other through its
        // real quadratics. v0 shifts the poles off the imaginary axis, while the zeros stay on it.
        for (int i = 1; i <= order / 2; ++i)
        {
            const double u = (2.0 * i - 1.0) / order;
            const Complex zeta = cde ({ u, 0.0 }, k);
            p.zeros[(size_t) i - 1] = Complex (0.0, 1.0) / (k * zeta);
            p.poles[(size_t) i - 1] = Complex (0.0, 1.0) * cde (Complex (u, -v0), k);
        }
        return p;
    }();
    return prototype;
}

// Clears f, limits the parameters, then picks the Rack EQ or the Studio builder, which append
// their sections to f. A disabled band, an unknown shape or a gain-scaled shape at 0 dB leaves
// zero sections, so the signal passes unchanged.
void designBandInto (BandFilter& f, const Band& band, double sampleRate, double extraGainDb, bool dynamicRedesign) noexcept
{
    // Only the sections below the count are ever read: the rest are left as they are.
    f.sectionCount = 0;
    f.analogGain = 1.0;
    f.bilinearOnly = false;
    if (! band.enabled || band.shape < 0 || band.shape > Shape::flatTilt)
        return;
    // The limit applies to the sum, so a band at 24 dB with 12 dB of extra gain is designed at 30.
    const double g = std::clamp (band.gainDb + extraGainDb, -30.0, 30.0);
    const double slope = std::clamp (band.slopeDbPerOct, 6.0, 96.0);
    const double hz = std::min (0.49 * sampleRate, band.frequencyHz);
    const double q = band.q;
    if (isGainScaledShape (band.shape) && g == 0.0)
        return;

    // A brickwall band takes the switch below even with rackCurve set.
    if (band.rackCurve && ! band.brickwall)
    {
        addRackDesign (f, band, g, slope, hz, q, sampleRate);
        return;
    }

    switch (band.shape)
    {
        case Shape::bell:
        {
            // One bell order per 12 dB/oct, and at least order 1. A slope of 30 gives h = 2.5, so
            // a 12 dB bell becomes about 7 dB at order 2 plus 5 dB at order 3, which add up at the
            // centre.
            const double h = std::max (1.0, slope / 12.0);
            const int n = std::clamp ((int) std::floor (h + 1.0e-9), 1, 8);
            const double r = std::clamp (h - n, 0.0, 1.0);
            const double qPrime = q / sqrt2;
            if (r >= 1.0e-6 && n < 8)
            {
                const double w = std::pow (r, slopeBlendExponent (n));
                addBell (f, n, (1.0 - w) * g, qPrime, hz, sampleRate, dynamicRedesign);
                addBell (f, n + 1, w * g, qPrime, hz, sampleRate, dynamicRedesign);
            }
            else
            {
                addBell (f, n, g, qPrime, hz, sampleRate, dynamicRedesign);
            }
            break;
        }
        case Shape::lowShelf:
        case Shape::highShelf:
            addShelf (f, band.shape == Shape::lowShelf, slope / 6.0, g, q, 1.0, hz, sampleRate);
            break;
        case Shape::tiltShelf:
            // A high shelf of twice the gain, lowered by g: for g = 6 the lows end at -6 dB and
            // the highs at +6.
            addShelf (f, false, slope / 6.0, 2.0 * g, q, dbToGain (-g), hz, sampleRate);
            break;
        case Shape::lowCut:
        case Shape::highCut:
            if (band.brickwall)
                addBrickwall (f, band.shape == Shape::lowCut, hz, sampleRate);
            else
                addButterworthCut (f, band.shape == Shape::lowCut, slope, q, hz, sampleRate);
            break;
        case Shape::notch:
        case Shape::bandPass:
            addBandPassOrNotch (f, band.shape == Shape::notch, slope, q, hz, sampleRate, dynamicRedesign);
            break;
        case Shape::allPass:
            addAllPass (f, slope, q, hz, sampleRate);
            break;
        case Shape::flatTilt:
            // Takes the band's own frequency, not the limited hz, because here it merely marks
            // where the tilt crosses 0 dB; addFlatTilt limits it for the digital side.
            addFlatTilt (f, g, band.frequencyHz, sampleRate);
            break;
        default:
            break;
    }
}

BandFilter designBand (const Band& band, double sampleRate, double extraGainDb, bool dynamicRedesign) noexcept
{
    BandFilter f;
    designBandInto (f, band, sampleRate, extraGainDb, dynamicRedesign);
    return f;
}

// Derives a filter that isolates the range a band works on, by editing a copy of the band and
// running it through designBand. Settings left unedited, such as rackCurve, still steer the
// design.
BandFilter designListenFilter (const Band& band, double sampleRate) noexcept
{
    Band copy = band;
    switch (band.shape)
    {
        case Shape::lowShelf:
            copy.shape = Shape::highCut;
            // The corner moves above the shelf frequency so that its transition is heard too: 200
            // Hz becomes 380. The high shelf does the reverse, 5000 Hz becoming 2650.
            copy.frequencyHz = std::min (30000.0, 1.9 * band.frequencyHz);
            copy.q = 1.0;
            copy.slopeDbPerOct = 48.0;
            break;
        case Shape::highShelf:
            copy.shape = Shape::lowCut;
            copy.frequencyHz = std::max (10.0, 0.53 * band.frequencyHz);
            copy.q = 1.0;
            copy.slopeDbPerOct = 48.0;
            break;
        // A cut is auditioned through the opposite cut at the same frequency, slope and q, which
        // lets through what the band removes.
        case Shape::lowCut:
            copy.shape = Shape::highCut;
            break;
        case Shape::highCut:
            copy.shape = Shape::lowCut;
            break;
        case Shape::bell:
        case Shape::notch:
        {
            copy.shape = Shape::bandPass;
            // Two band-passes in series: a narrow one with gentle skirts shapes the centre, and a
            // wider one with 96 dB/oct skirts trims what it lets through far away.
            copy.q = band.q * 2.97;
            copy.slopeDbPerOct = 12.0;
            BandFilter f = designBand (copy, sampleRate, 0.0, false);
            Band second = band;
            second.shape = Shape::bandPass;
            second.q = band.q * (band.shape == Shape::bell ? 0.4 : 0.9);
            second.slopeDbPerOct = 96.0;
            const BandFilter tail = designBand (second, sampleRate, 0.0, false);
            for (int i = 0; i < tail.sectionCount; ++i)
                f.append (tail.sections[(size_t) i]);
            // A boosted bell is also heard at its boosted level, 3.98 times for 12 dB. Cuts are
            // left at full level, since lowering them would make the range harder to hear.
            if (band.shape == Shape::bell && band.gainDb > 0.0 && f.sectionCount > 0)
            {
                const double g = dbToGain (band.gainDb);
                auto& s = f.sections[0];
                s.b0 *= g;
                s.b1 *= g;
                s.b2 *= g;
            }
            return f;
        }
        // The remaining shapes keep their own settings, so they are heard through the band's own
        // filter.
        default:
            break;
    }
    return designBand (copy, sampleRate, 0.0, false);
}
} // namespace vantor::eq
