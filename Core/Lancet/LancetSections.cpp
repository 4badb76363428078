// Filter sections of the equaliser: analog prototypes, their digital conversions and responses, and the
// half-band pair of the character stage.
#include "Core/Lancet/LancetSections.h"
#include "Shared/AvxClone.h"
#include "Shared/PerThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace vantor::eq
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double stabilityLimit = 0.9999999999999;

double flushed (double y) noexcept { return std::fabs (y) < 1.0e-300 ? 0.0 : y; }

Complex safeDivide (Complex n, Complex d) noexcept
{
    const double m = d.real() * d.real() + d.imag() * d.imag();
    if (! std::isfinite (m) || m == 0.0)
        return { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN() };
    return { (n.real() * d.real() + n.imag() * d.imag()) / m, (n.imag() * d.real() - n.real() * d.imag()) / m };
}

bool finite (std::initializer_list<double> values) noexcept
{
    for (const double v : values)
        if (! std::isfinite (v))
            return false;
    return true;
}

bool stable (double a1, double a2) noexcept
{
    return finite ({ a1, a2 }) && std::fabs (a2) < stabilityLimit && 1.0 + a2 > std::fabs (a1);
}

double warpedHz (const Section& s, double sampleRate) noexcept { return std::min (s.sectionHz, 0.49 * sampleRate); }

/** The analog section at a digital frequency w (radians per sample) with the section frequency at w0. */
Complex analogAtRadians (const Section& s, double w, double w0) noexcept
{
    const double x = w / w0;
    return safeDivide ({ s.analogB0 - s.analogB2 * x * x, s.analogB1 * x }, { s.analogA0 - s.analogA2 * x * x, s.analogA1 * x });
}

/** |H|^2 of the analog section at a digital frequency w, without a complex division. */
double analogSquaredAtRadians (const Section& s, double w, double w0) noexcept
{
    const double x = w / w0;
    const double nr = s.analogB0 - s.analogB2 * x * x, ni = s.analogB1 * x;
    const double dr = s.analogA0 - s.analogA2 * x * x, di = s.analogA1 * x;
    return (nr * nr + ni * ni) / (dr * dr + di * di);
}


/** Two doubles side by side: two of a point's products, two entries of a row (the width SSE2 holds, so
    the baseline build runs these as well as the AVX one). */
using Two = double __attribute__ ((vector_size (16)));
/** Four doubles: four points' values of one quantity (AVX holds them in one register; the baseline build
    runs them as two pairs, the same operations lane by lane). */
using Four = double __attribute__ ((vector_size (32)));

/** The least-squares fit's points, held by quantity so that per-point work runs four points to a vector:
    phi0 = cos^2 (w / 2), phi1 = 1 - phi0, cross = 4 phi0 phi1, the target |H|^2 and the weight. Entries
    past `count` up to the next multiple of four hold harmless values (w0, weight 0). */
struct FitPoints
{
    static constexpr int capacity = 48;
    /** Each point's six products of (phi0, phi1, cross), phi0 phi0, phi0 phi1, phi0 cross, phi1 phi1,
        phi1 cross, cross cross, held twice over so that every four the sums take lie side by side. */
    struct Products
    {
        double lanes[12];
    };
    alignas (32) double w[capacity], phi0[capacity], phi1[capacity], cross[capacity], target[capacity], weight[capacity];
    Products products[capacity];
    int count = 0;

    void add (double at, double phi, double pointWeight) noexcept
    {
        const int i = count++;
        w[i] = at;
        phi0[i] = phi;
        phi1[i] = 1.0 - phi;
        cross[i] = 4.0 * phi * phi1[i];
        const double six[6] { phi * phi, phi * phi1[i], phi * cross[i], phi1[i] * phi1[i], phi1[i] * cross[i], cross[i] * cross[i] };
        std::memcpy (products[i].lanes, six, sizeof (six));
        std::memcpy (products[i].lanes + 6, six, sizeof (six));
        weight[i] = pointWeight;
    }

    static void four (Four& v, const double* quantity, int i) noexcept { std::memcpy (&v, quantity + i, sizeof (v)); }
};

/** Squared magnitude of a biquad polynomial (c0 + c1 z^-1 + c2 z^-2) from its three sums. */
struct SquaredTerms
{
    double dc, nyquist, cross; // (c0 + c1 + c2)^2, (c0 - c1 + c2)^2, -4 c0 c2
    double at (double phi0, double phi1) const noexcept { return dc * phi0 + nyquist * phi1 + cross * 4.0 * phi0 * phi1; }
    template <typename Lanes>
    void at (Lanes& v, const Lanes& phi0, const Lanes& phi1, const Lanes& crossTerm) const noexcept
    {
        v = dc * phi0 + nyquist * phi1 + cross * crossTerm;
    }
};

/** The fit's log-spaced grid from 10 Hz to half the rate (capped just below Nyquist), with cos^2 (w / 2)
    and the rest of each point's fixed values, at weight 1. A fit adds its own points past the grid's in
    the same arrays, and sets every point's target. */
struct LogGrid
{
    double rate = 0.0;
    int size = 0;
    FitPoints points;
};

LogGrid& logGrid (double sampleRate, int size) noexcept
{
    // One per grid size and thread (audio and analysis threads design side by side); a new rate recomputes.
    auto& grids = perThread<std::array<LogGrid, 2>, struct LogGridsOfThisThread>();
    auto& g = grids[size == 24 ? 0 : 1];
    if (g.rate != sampleRate || g.size != size)
    {
        const double cap = 0.9995 * pi;
        const double ratio = std::pow ((sampleRate / 2.0) / 10.0, 1.0 / (size - 1));
        double w = 2.0 * pi * 10.0 / sampleRate;
        g.points.count = 0;
        for (int k = 0; k < size; ++k, w *= ratio)
        {
            const double wk = std::min (cap, w);
            g.points.add (wk, std::cos (wk / 2.0) * std::cos (wk / 2.0), 1.0);
        }
        g.rate = sampleRate;
        g.size = size;
    }
    return g;
}

/** The normal equations' sums over the points: the six products weighted by w, w t and w t^2, with
    w = weight / (t |A|^2)^2 for the current poles. Each sum takes its points in order; the vector lanes
    only run the eighteen sums side by side, four and two at a time (built for AVX too and chosen at load
    time, same operations). */
VANTOR_WITH_AVX_CLONE void weightedProductSums (const FitPoints& p, const SquaredTerms& current, double* s0, double* s1, double* s2) noexcept
{
    // Each point's weights first, four points at a time (the padding to a multiple of four holds harmless
    // values); then the sums, point by point.
    alignas (32) double w[FitPoints::capacity], wt[FitPoints::capacity], wtt[FitPoints::capacity];
    for (int i = 0; i < p.count; i += 4)
    {
        Four target, phi0, phi1, crossTerm, weight;
        FitPoints::four (target, p.target, i);
        FitPoints::four (phi0, p.phi0, i);
        FitPoints::four (phi1, p.phi1, i);
        FitPoints::four (crossTerm, p.cross, i);
        FitPoints::four (weight, p.weight, i);
        Four poles;
        current.at (poles, phi0, phi1, crossTerm);
        const Four scale = target * poles;
        const Four byOne = weight / (scale * scale);
        const Four byTarget = byOne * target, bySquare = byTarget * target;
        std::memcpy (w + i, &byOne, sizeof (byOne));
        std::memcpy (wt + i, &byTarget, sizeof (byTarget));
        std::memcpy (wtt + i, &bySquare, sizeof (bySquare));
    }
    // The eighteen sums (the six products by w, by w t, by w t^2) in four lanes at a time, the last two in
    // two: sumsA = s0[0..3], sumsB = s0[4..5] and s1[0..1], sumsC = s1[2..5], sumsD = s2[0..3], sumsE = s2[4..5].
    Four sumsA {}, sumsB {}, sumsC {}, sumsD {};
    Two sumsE {};
    using Mask = long long __attribute__ ((vector_size (32)));
    const Mask upperHalf { 0, 0, -1, -1 }; // sumsB's weights: w, w, w t, w t
    for (int i = 0; i < p.count; ++i)
    {
        const double* lanes = p.products[i].lanes;
        Four first, middle, last;
        Two tail;
        std::memcpy (&first, lanes, sizeof (first));
        std::memcpy (&middle, lanes + 4, sizeof (middle));
        std::memcpy (&last, lanes + 8, sizeof (last));
        std::memcpy (&tail, lanes + 4, sizeof (tail));
        // Each weight broadcast once; the pair lanes are the low half of the four.
        const Four by0 { w[i], w[i], w[i], w[i] }, by1 { wt[i], wt[i], wt[i], wt[i] }, by2 { wtt[i], wtt[i], wtt[i], wtt[i] };
        sumsA += by0 * first;
        sumsB += (upperHalf ? by1 : by0) * middle;
        sumsC += by1 * last;
        sumsD += by2 * first;
        sumsE += __builtin_shufflevector (by2, by2, 0, 1) * tail;
    }
    for (int k = 0; k < 4; ++k)
    {
        s0[k] = sumsA[k];
        s1[k + 2] = sumsC[k];
        s2[k] = sumsD[k];
    }
    for (int k = 0; k < 2; ++k)
    {
        s0[k + 4] = sumsB[k];
        s1[k] = sumsB[k + 2];
        s2[k + 4] = sumsE[k];
    }
}

/** The analog section's |H|^2 at every point (at least 1e-24), four points at a time (the padding too);
    the same operations as analogSquaredAtRadians. */
VANTOR_WITH_AVX_CLONE void fitTargets (const Section& s, double w0, FitPoints& p) noexcept
{
    for (int i = 0; i < p.count; i += 4)
    {
        Four w;
        FitPoints::four (w, p.w, i);
        const Four x = w / w0;
        const Four nr = s.analogB0 - s.analogB2 * x * x, ni = s.analogB1 * x;
        const Four dr = s.analogA0 - s.analogA2 * x * x, di = s.analogA1 * x;
        const Four t = (nr * nr + ni * ni) / (dr * dr + di * di);
        const Four floor = Four {} + 1.0e-24;
        const Four kept = floor < t ? t : floor; // std::max (1e-24, t)
        std::memcpy (p.target + i, &kept, sizeof (kept));
    }
}

/** The largest ratio (either way) of target to each of two biquads' |H|^2 over the points, four points
    at a time, both biquads in one pass; the largest of the same values as point by point (a lane never
    holds a NaN, so the lanes' order is free). */
VANTOR_WITH_AVX_CLONE void worstRatios (const FitPoints& p, const SquaredTerms (&num)[2], const SquaredTerms (&den)[2], double (&worstOf)[2]) noexcept
{
    auto largest = [] (Four& to, const Four& a, const Four& b) { to = a < b ? b : a; }; // std::max lane by lane
    const Four lane { 0.0, 1.0, 2.0, 3.0 };
    const Four tiny = Four {} + 1.0e-30, tinier = Four {} + 1.0e-300;
    Four worst[2] {};
    for (int i = 0; i < p.count; i += 4)
    {
        Four phi0, phi1, crossTerm, target;
        FitPoints::four (phi0, p.phi0, i);
        FitPoints::four (phi1, p.phi1, i);
        FitPoints::four (crossTerm, p.cross, i);
        FitPoints::four (target, p.target, i);
        largest (target, tiny, target);
        for (int k = 0; k < 2; ++k)
        {
            Four numerator, denominator;
            num[k].at (numerator, phi0, phi1, crossTerm);
            den[k].at (denominator, phi0, phi1, crossTerm);
            largest (numerator, tiny, numerator);
            largest (denominator, tinier, denominator);
            const Four r = target / (numerator / denominator);
            Four error;
            largest (error, r, 1.0 / r);
            const Four inside = lane + (double) i < (double) p.count ? error : Four {};
            largest (worst[k], worst[k], inside);
        }
    }
    for (int k = 0; k < 2; ++k)
        worstOf[k] = std::max (std::max (worst[k][0], worst[k][1]), std::max (worst[k][2], worst[k][3]));
}

SquaredTerms termsOf (double c0, double c1, double c2) noexcept
{
    return { (c0 + c1 + c2) * (c0 + c1 + c2), (c0 - c1 + c2) * (c0 - c1 + c2), -4.0 * c0 * c2 };
}

/** A polynomial (c0, c1, c2) with the given squared-magnitude terms (negative radicands read as 0). */
std::array<double, 3> polynomialFromTerms (double dc, double nyquist, double cross) noexcept
{
    const double rootDc = std::sqrt (std::max (0.0, dc));
    const double rootNy = std::sqrt (std::max (0.0, nyquist));
    const double w = (rootDc + rootNy) / 2.0;
    const double c0 = (w + std::sqrt (std::max (0.0, w * w + cross))) / 2.0;
    return { c0, (rootDc - rootNy) / 2.0, -cross / (4.0 * c0) };
}

struct Biquad
{
    double b0, b1, b2, a1, a2;
};

Biquad coefficientsOf (const Section& s) noexcept { return { s.b0, s.b1, s.b2, s.a1, s.a2 }; }

void store (Section& s, const Biquad& c) noexcept
{
    s.b0 = c.b0;
    s.b1 = c.b1;
    s.b2 = c.b2;
    s.a1 = c.a1;
    s.a2 = c.a2;
}

/** A row of the fit's 5 x 6 system in three pairs. */
struct SystemRow
{
    Two first, second, third;
    double at (int c) const noexcept { return c < 2 ? first[c] : (c < 4 ? second[c - 2] : third[c - 4]); }
};

/** One column of the elimination. Only the pairs that hold entries right of the pivot column are
    worked: the entries left of it are zeros by then or no longer read, and every entry the solution
    depends on sees the same operations as one at a time. */
template <int col>
[[gnu::always_inline]] inline bool eliminateColumn (std::array<SystemRow, 5>& m) noexcept
{
    auto at = [] (const SystemRow& row) {
        if constexpr (col < 2)
            return row.first[col];
        else if constexpr (col < 4)
            return row.second[col - 2];
        else
            return row.third[col - 4];
    };
    int pivot = col;
    for (int r = col + 1; r < 5; ++r)
        if (std::fabs (at (m[(size_t) r])) > std::fabs (at (m[(size_t) pivot])))
            pivot = r;
    const double p = at (m[(size_t) pivot]);
    if (p == 0.0 || ! std::isfinite (p))
        return false;
    std::swap (m[(size_t) pivot], m[(size_t) col]);
    auto& row = m[(size_t) col];
    if constexpr (col < 1)
        row.first /= p;
    if constexpr (col < 3)
        row.second /= p;
    row.third /= p;
    for (int r = 0; r < 5; ++r)
    {
        if (r == col)
            continue;
        const double f = at (m[(size_t) r]);
        if (f == 0.0)
            continue;
        if constexpr (col < 1)
            m[(size_t) r].first -= f * row.first;
        if constexpr (col < 3)
            m[(size_t) r].second -= f * row.second;
        m[(size_t) r].third -= f * row.third;
    }
    return true;
}

/** Gauss-Jordan elimination with partial pivoting; the solution is left in column 5. Whole rows move at
    once, column by column. */
VANTOR_WITH_AVX_CLONE bool solveLinear (std::array<SystemRow, 5>& m) noexcept
{
    return eliminateColumn<0> (m) && eliminateColumn<1> (m) && eliminateColumn<2> (m) && eliminateColumn<3> (m)
           && eliminateColumn<4> (m);
}
} // namespace

bool& designAnalysisOnly() noexcept
{
    return perThread<bool, struct AnalysisOnlyOnThisThread>();
}

Section Section::analog (double B0, double B1, double B2, double A0, double A1, double A2, double hz) noexcept
{
    Section s;
    s.analogB0 = B0;
    s.analogB1 = B1;
    s.analogB2 = B2;
    s.analogA0 = A0;
    s.analogA1 = A1;
    s.analogA2 = A2;
    s.sectionHz = hz;
    return s;
}

Complex Section::analogAt (double hz) const noexcept
{
    const double x = hz / sectionHz;
    return safeDivide ({ analogB0 - analogB2 * x * x, analogB1 * x }, { analogA0 - analogA2 * x * x, analogA1 * x });
}

Complex Section::digitalAt (double hz, double sampleRate) const noexcept
{
    const double w = 2.0 * pi * hz / sampleRate;
    const Complex z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return safeDivide (b0 + b1 * z1 + b2 * z2, 1.0 + a1 * z1 + a2 * z2);
}

void Section::bilinear (double sampleRate) noexcept
{
    if (designAnalysisOnly())
        return;
    const double k = std::tan (pi * warpedHz (*this, sampleRate) / sampleRate);
    if (isFirstOrder())
    {
        const double d = k * analogA0 + analogA1;
        b0 = (k * analogB0 + analogB1) / d;
        b1 = (k * analogB0 - analogB1) / d;
        b2 = 0.0;
        a1 = (k * analogA0 - analogA1) / d;
        a2 = 0.0;
        return;
    }
    const double k2 = k * k;
    const double d = analogA2 + k * analogA1 + k2 * analogA0;
    b0 = (analogB2 + k * analogB1 + k2 * analogB0) / d;
    b1 = 2.0 * (k2 * analogB0 - analogB2) / d;
    b2 = (analogB2 - k * analogB1 + k2 * analogB0) / d;
    a1 = 2.0 * (k2 * analogA0 - analogA2) / d;
    a2 = (analogA2 - k * analogA1 + k2 * analogA0) / d;
}

bool matchedPoles (const Section& s, double w0, double& a1, double& a2) noexcept
{
    if (! (s.analogA2 > 0.0))
        return false;
    const double disc = s.analogA1 * s.analogA1 - 4.0 * s.analogA0 * s.analogA2;
    if (disc < 0.0)
    {
        const double h = std::exp (-s.analogA1 / (2.0 * s.analogA2) * w0);
        a2 = h * h;
        a1 = -2.0 * h * std::cos (std::min (std::sqrt (-disc) / (2.0 * s.analogA2) * w0, 0.95 * pi));
    }
    else
    {
        const double p1 = (-s.analogA1 + std::sqrt (disc)) / (2.0 * s.analogA2);
        const double p2 = (-s.analogA1 - std::sqrt (disc)) / (2.0 * s.analogA2);
        a1 = -(std::exp (p1 * w0) + std::exp (p2 * w0));
        a2 = std::exp ((p1 + p2) * w0);
    }
    return stable (a1, a2);
}

void Section::matchSecondOrder (double sampleRate) noexcept
{
    bilinear (sampleRate);
    if (designAnalysisOnly())
        return;
    const double w0 = 2.0 * pi * warpedHz (*this, sampleRate) / sampleRate;
    double pa1 = 0.0, pa2 = 0.0;
    if (! matchedPoles (*this, w0, pa1, pa2))
        return;

    const double hDc = std::abs (analogAtRadians (*this, 0.0, w0));
    const double hNy = std::abs (analogAtRadians (*this, pi, w0));
    Biquad c { 0.0, 0.0, 0.0, pa1, pa2 };
    const double wz = analogB0 > 0.0 && analogB2 > 0.0 ? std::sqrt (analogB0 / analogB2) * w0 : 0.0;
    if (analogB1 == 0.0 && analogB0 > 0.0 && analogB2 > 0.0 && wz < 0.98 * pi)
    {
        // Zeros on the unit circle at the analog zero; the gain is the geometric mean of DC and Nyquist.
        const double cw = std::cos (wz);
        const double g = std::sqrt (hDc * std::fabs (1.0 + pa1 + pa2) / (2.0 - 2.0 * cw) * hNy
                                    * std::fabs (1.0 - pa1 + pa2) / (2.0 + 2.0 * cw));
        c.b0 = g;
        c.b1 = -2.0 * cw * g;
        c.b2 = g;
    }
    else
    {
        const double wm = std::min (0.9 * pi, w0);
        const double phi0 = std::cos (wm / 2.0) * std::cos (wm / 2.0);
        const double phi1 = std::sin (wm / 2.0) * std::sin (wm / 2.0);
        const double phi2 = 4.0 * phi0 * phi1;
        const auto poles = termsOf (1.0, pa1, pa2);
        const double hm = std::abs (analogAtRadians (*this, wm, w0));
        const double bDc = poles.dc * hDc * hDc;
        const double bNy = poles.nyquist * hNy * hNy;
        const double bCross = ((poles.dc * phi0 + poles.nyquist * phi1 + poles.cross * phi2) * hm * hm - bDc * phi0 - bNy * phi1) / phi2;
        const auto b = polynomialFromTerms (bDc, bNy, bCross);
        c.b0 = b[0];
        c.b1 = b[1];
        c.b2 = b[2];
    }
    if (finite ({ c.b0, c.b1, c.b2, c.a1, c.a2 }))
        store (*this, c);
}

namespace
{
// A quick design keeps the bilinear result when the section's frequencies lie far below Nyquist and its
// bilinear gain at Nyquist is within 0.005 of the analog one.
[[gnu::always_inline]] inline bool bilinearIsClose (const Section& s, double sampleRate, double f, double w0) noexcept
{
    if (! (s.analogA2 > 0.0 && s.analogB2 > 0.0
           && sampleRate / 24.0 > std::sqrt (std::max (s.analogB0 / s.analogB2, s.analogA0 / s.analogA2)) * f))
        return false;
    const double hNy = analogSquaredAtRadians (s, pi, w0);
    const double ratio = s.analogA2 / s.analogB2;
    return std::fabs (hNy * ratio * ratio - 1.0) <= 0.005;
}

// The fit's points: the rate's log grid, then the section's own frequencies (w0 held hard, the poles'
// and zeros' frequencies), padded to a multiple of four, each with the analog target.
[[gnu::always_inline]] inline FitPoints& gatherFitPoints (const Section& s, double sampleRate, double w0, bool quick) noexcept
{
    // The log grid depends only on the rate: it is worked out once per rate and grid size, and the
    // section's own points go past it in the grid's arrays (its points are not copied).
    auto& grid = logGrid (sampleRate, quick ? 24 : 40);
    auto& points = grid.points;
    points.count = grid.size;
    const double lowest = 2.0 * pi * 10.0 / sampleRate;
    const double cap = 0.9995 * pi;
    auto addAt = [&] (double w, double phi0, double weight) { points.add (w, phi0, weight); };
    // A bell's pole and zero frequencies are its own: cos^2 (w0 / 2) serves all three.
    const double phiAtW0 = std::cos (w0 / 2.0) * std::cos (w0 / 2.0);
    auto addExtra = [&] (double w, double weight) {
        if (w >= lowest && w <= cap)
            addAt (w, w == w0 ? phiAtW0 : std::cos (w / 2.0) * std::cos (w / 2.0), weight);
    };
    addExtra (w0, 1.0e6);
    if (s.analogA2 > 0.0 && s.analogA0 > 0.0)
    {
        const double wp = std::sqrt (s.analogA0 / s.analogA2) * w0;
        addExtra (wp * std::pow (2.0, -0.125), 1.0);
        addExtra (wp, 1.0);
        addExtra (wp * std::pow (2.0, 0.125), 1.0);
    }
    if (s.analogB2 > 0.0 && s.analogB0 > 0.0)
        addExtra (std::sqrt (s.analogB0 / s.analogB2) * w0, 1.0);
    for (int i = points.count; i % 4 != 0; ++i)
    {
        points.w[i] = w0;
        points.phi0[i] = points.phi1[i] = points.cross[i] = 0.5;
        points.weight[i] = 0.0;
    }
    VANTOR_AVX_CHOSEN (fitTargets (s, w0, points));
    return points;
}
} // namespace

void Section::fitSecondOrder (double sampleRate, bool quick) noexcept
{
    bilinear (sampleRate);
    if (designAnalysisOnly())
        return;
    const double f = warpedHz (*this, sampleRate);
    const double w0 = 2.0 * pi * f / sampleRate;
    if (quick && bilinearIsClose (*this, sampleRate, f, w0))
        return;

    const FitPoints& points = gatherFitPoints (*this, sampleRate, w0, quick);

    // From the matched poles (the bilinear ones where matching fails), a few steps of the fit.
    const Biquad bilinearResult = coefficientsOf (*this);
    Biquad fit = bilinearResult;
    if (! matchedPoles (*this, w0, fit.a1, fit.a2))
    {
        fit.a1 = bilinearResult.a1;
        fit.a2 = bilinearResult.a2;
    }
    const int iterations = quick ? 2 : 3;
    for (int iteration = 0; iteration < iterations; ++iteration)
    {
        const double poleDc = (1.0 + fit.a1 + fit.a2) * (1.0 + fit.a1 + fit.a2);
        const auto current = termsOf (1.0, fit.a1, fit.a2);
        // The rows are (phi0, phi1, cross, -t phi1, -t cross) with the right side t poleDc phi0, so the
        // normal equations need only weighted sums of the six products of (phi0, phi1, cross), by 1, t and t^2.
        double s0[6], s1[6], s2[6];
        VANTOR_AVX_CHOSEN (weightedProductSums (points, current, s0, s1, s2));
        enum { p00, p01, p02, p11, p12, p22 };
        std::array<SystemRow, 5> normal {{
            { { s0[p00], s0[p01] }, { s0[p02], -s1[p01] }, { -s1[p02], poleDc * s1[p00] } },
            { { s0[p01], s0[p11] }, { s0[p12], -s1[p11] }, { -s1[p12], poleDc * s1[p01] } },
            { { s0[p02], s0[p12] }, { s0[p22], -s1[p12] }, { -s1[p22], poleDc * s1[p02] } },
            { { -s1[p01], -s1[p11] }, { -s1[p12], s2[p11] }, { s2[p12], -poleDc * s2[p01] } },
            { { -s1[p02], -s1[p12] }, { -s1[p22], s2[p12] }, { s2[p22], -poleDc * s2[p02] } },
        }};
        if (! VANTOR_AVX_CHOSEN (solveLinear (normal)))
            return;
        const double bDc = normal[0].third[1], bNy = normal[1].third[1], bCross = normal[2].third[1];
        const double aNy = normal[3].third[1], aCross = normal[4].third[1];
        if (! (aNy >= 0.0))
            return;
        const auto b = polynomialFromTerms (bDc, bNy, bCross);
        const double m = std::sqrt (poleDc), o = std::sqrt (aNy);
        const double qd = (o + m) / 2.0;
        const double u = (std::sqrt (std::max (0.0, qd * qd + aCross)) + qd) / 2.0;
        const Biquad next { b[0] / u, b[1] / u, b[2] / u, ((m - o) / 2.0) / u, (-aCross / (4.0 * u)) / u };
        if (! finite ({ next.b0, next.b1, next.b2, next.a1, next.a2 }) || ! stable (next.a1, next.a2))
            return;
        fit = next;
    }
    // The fit is kept only when its worst error over the points is below the bilinear one's.
    const SquaredTerms numerators[2] { termsOf (fit.b0, fit.b1, fit.b2), termsOf (bilinearResult.b0, bilinearResult.b1, bilinearResult.b2) };
    const SquaredTerms denominators[2] { termsOf (1.0, fit.a1, fit.a2), termsOf (1.0, bilinearResult.a1, bilinearResult.a2) };
    double worst[2];
    VANTOR_AVX_CHOSEN (worstRatios (points, numerators, denominators, worst));
    if (worst[0] < worst[1])
        store (*this, fit);
}

void Section::matchFirstOrder (double sampleRate, bool force) noexcept
{
    bilinear (sampleRate);
    if (designAnalysisOnly())
        return;
    const double w0 = 2.0 * pi * warpedHz (*this, sampleRate) / sampleRate;
    const double e = std::exp (-(analogA0 / analogA1) * w0);
    const double hDc = std::abs (analogAtRadians (*this, 0.0, w0));
    const double hNy = std::abs (analogAtRadians (*this, pi, w0));
    const double ma1 = -e;
    const Biquad matched { (hDc * (1.0 + ma1) + hNy * (1.0 - ma1)) / 2.0, (hDc * (1.0 + ma1) - hNy * (1.0 - ma1)) / 2.0, 0.0, ma1, 0.0 };
    if (! finite ({ matched.b0, matched.b1, matched.a1 }))
        return;
    if (! force)
    {
        auto deviation = [&] (const Biquad& c) {
            double worst = 0.0;
            for (int k = 0; k < 32; ++k)
            {
                const double w = std::min (0.9995 * pi, pi * std::pow (10.0 / (sampleRate / 2.0), 1.0 - k / 31.0));
                const Complex z1 = std::polar (1.0, -w);
                const double digital = std::abs ((c.b0 + c.b1 * z1) / (1.0 + c.a1 * z1));
                const double reference = std::abs (analogAtRadians (*this, w, w0));
                worst = std::max (worst, std::fabs (20.0 * std::log10 (digital / reference)));
            }
            return std::isfinite (worst) ? worst : std::numeric_limits<double>::infinity();
        };
        if (! (deviation (matched) < deviation (coefficientsOf (*this))))
            return;
    }
    store (*this, matched);
}

Section* BandFilter::append (const Section& section) noexcept
{
    if (sectionCount >= maxSections)
        return nullptr;
    sections[(size_t) sectionCount] = section;
    return &sections[(size_t) sectionCount++];
}

void PoleZeroSet::addZero (Complex root, bool pair) noexcept
{
    if (zeroCount >= maxSections)
        return;
    zeros[(size_t) zeroCount] = root;
    zeroIsPair[(size_t) zeroCount++] = pair;
}

void PoleZeroSet::addPole (Complex root, bool pair) noexcept
{
    if (poleCount >= maxSections)
        return;
    poles[(size_t) poleCount] = root;
    poleIsPair[(size_t) poleCount++] = pair;
}

namespace
{
struct Factor
{
    double c0, c1, c2; // c2 s^2 + c1 s + c0
};

/** Band-pass or band-stop factors of a root list; at most 16. */
int mapRoots (std::span<const Complex> roots, std::span<const bool> pairs, int count, double q, bool bandStop,
              std::array<Factor, maxSections>& out) noexcept
{
    int made = 0;
    for (int i = 0; i < count && made < maxSections - 1; ++i)
    {
        const Complex r = roots[(size_t) i];
        if (! pairs[(size_t) i])
        {
            const double c1 = bandStop ? -1.0 / (r.real() * q) : -r.real() / q;
            out[(size_t) made++] = { 1.0, c1, 1.0 };
            continue;
        }
        const Complex w = bandStop ? 1.0 / (r * q) : r / q;
        const Complex sq = std::sqrt (w * w - 4.0);
        for (const Complex root : { (w + sq) / 2.0, (w - sq) / 2.0 })
            out[(size_t) made++] = { std::norm (root), -2.0 * root.real(), 1.0 };
    }
    return made;
}
} // namespace

void sectionsFromRoots (BandFilter& filter, const PoleZeroSet& set, double q, bool bandStop, double referenceGain,
                        double sectionHz, double sampleRate, bool leastSquares, bool quick) noexcept
{
    std::array<Factor, maxSections> zeroFactors, poleFactors; // filled up to their counts before any read
    int zeroCount = mapRoots (set.zeros, set.zeroIsPair, set.zeroCount, q, bandStop, zeroFactors);
    const int poleCount = mapRoots (set.poles, set.poleIsPair, set.poleCount, q, bandStop, poleFactors);
    while (zeroCount < poleCount)
        zeroFactors[(size_t) zeroCount++] = bandStop ? Factor { 1.0, 0.0, 1.0 } : Factor { 0.0, 1.0, 0.0 };

    auto byCoefficients = [] (const Factor& a, const Factor& b) { return a.c0 < b.c0 || (a.c0 == b.c0 && a.c1 < b.c1); };
    std::sort (poleFactors.begin(), poleFactors.begin() + poleCount, byCoefficients);
    if (! bandStop)
        std::sort (zeroFactors.begin(), zeroFactors.begin() + poleCount, byCoefficients);

    const int first = filter.sectionCount;
    for (int i = 0; i < poleCount; ++i)
    {
        const auto& z = zeroFactors[(size_t) i];
        const auto& p = poleFactors[(size_t) i];
        filter.append (Section::analog (z.c0, z.c1, z.c2, p.c0, p.c1, p.c2, sectionHz));
    }
    if (filter.sectionCount == first)
        return;

    Complex product { 1.0, 0.0 };
    const double x = bandStop ? 0.0 : sectionHz; // s = j at the centre, s = 0 at DC
    for (int i = first; i < filter.sectionCount; ++i)
        product *= filter.sections[(size_t) i].analogAt (x);
    const double m = std::abs (product);
    if (m > 0.0 && std::isfinite (m))
    {
        auto& s = filter.sections[(size_t) first];
        const double scale = referenceGain / m;
        s.analogB0 *= scale;
        s.analogB1 *= scale;
        s.analogB2 *= scale;
    }
    for (int i = first; i < filter.sectionCount; ++i)
    {
        auto& s = filter.sections[(size_t) i];
        if (filter.bilinearOnly)
            s.bilinear (sampleRate);
        else if (leastSquares)
            s.fitSecondOrder (sampleRate, quick);
        else
            s.matchSecondOrder (sampleRate);
    }
}

Complex analogResponseAt (const BandFilter& filter, double hz) noexcept
{
    Complex h { filter.analogGain, 0.0 };
    for (int i = 0; i < filter.sectionCount; ++i)
        h *= filter.sections[(size_t) i].analogAt (hz);
    return h;
}

std::vector<double> analogResponseDb (const BandFilter& filter, std::span<const double> frequencies)
{
    std::vector<double> db;
    db.reserve (frequencies.size());
    for (const double f : frequencies)
    {
        const double m = std::abs (analogResponseAt (filter, f));
        db.push_back (20.0 * std::log10 (std::isfinite (m) ? std::max (1.0e-9, m) : 1.0e-9));
    }
    return db;
}

Complex digitalResponseAt (const BandFilter& filter, double hz, double sampleRate) noexcept
{
    Complex h { 1.0, 0.0 };
    for (int i = 0; i < filter.sectionCount; ++i)
        h *= filter.sections[(size_t) i].digitalAt (hz, sampleRate);
    return h;
}

const std::array<double, 6>& halfbandCoefficients() noexcept
{
    // Elliptic half-band of order 13 with a transition band of 0.04 of the rate.
    static const std::array<double, 6> coefficients = [] {
        std::array<double, 6> c {};
        const double k = std::pow (std::tan (0.23 * pi), 2.0);
        const double cc = std::pow (1.0 - k * k, 0.25);
        const double e0 = (1.0 - cc) / (2.0 * (1.0 + cc));
        const double q = e0 * (1.0 + 2.0 * std::pow (e0, 4.0) + 15.0 * std::pow (e0, 8.0) + 150.0 * std::pow (e0, 12.0));
        for (int m = 1; m <= 6; ++m)
        {
            double num = 0.0, den = 0.0;
            for (int l = 0; l <= 29; ++l)
                num += ((l % 2) ? -1.0 : 1.0) * std::pow (q, l * (l + 1.0)) * std::sin ((2.0 * l + 1.0) * m * pi / 13.0);
            for (int l = 1; l <= 29; ++l)
                den += ((l % 2) ? -1.0 : 1.0) * std::pow (q, (double) l * l) * std::cos (2.0 * l * m * pi / 13.0);
            const double w = std::pow (std::pow (q, 0.25) * num / (den + 0.5), 2.0);
            const double a = std::sqrt ((1.0 - w / k) * (1.0 - w * k)) / (1.0 + w);
            c[(size_t) m - 1] = (1.0 - a) / (1.0 + a);
        }
        return c;
    }();
    return coefficients;
}

double AllpassBranch::process (double x, int branch) noexcept
{
    const auto& c = halfbandCoefficients();
    for (size_t i = 0; i < 3; ++i)
    {
        const double y = flushed (c[2 * i + (size_t) branch] * (x - previousOut[i]) + previousIn[i]);
        previousIn[i] = x;
        previousOut[i] = y;
        x = y;
    }
    return x;
}

double HalfbandDecimator::process (double evenSample, double oddSample) noexcept
{
    const double a = first.process (evenSample, 0);
    const double b = second.process (heldOdd, 1);
    heldOdd = oddSample;
    return 0.5 * (a + b);
}
} // namespace vantor::eq
