#include "Shared/RampedBiquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::dsp
{
namespace
{
constexpr double pi = std::numbers::pi;

double square (double x) noexcept { return x * x; }

/** The digital poles and |A(e^jw)|^2 of the denominator 1 + a1 z^-1 + a2 z^-2 they give.
    |A|^2 is evaluated pole by pole as sums of non-negative terms: the expanded polynomial in cos w
    cancels catastrophically when the poles sit close to z = 1 (low natural frequencies, high rates),
    which would wreck the DC and low-frequency matches. */
struct DigitalPoles
{
    bool complex = false;
    double radius = 0.0, angle = 0.0, oneMinusRadius = 0.0; // complex pair R exp (+-j angle)
    double r1 = 0.0, r2 = 0.0, oneMinusR1 = 0.0, oneMinusR2 = 0.0; // real poles
    double a1 = 0.0, a2 = 0.0;

    static double sinSquaredHalf (double x) noexcept { return square (std::sin (x / 2.0)); }

    double squaredMagnitude (double w) const noexcept
    {
        if (complex)
        {
            const double base = square (oneMinusRadius);
            return (base + 4.0 * radius * sinSquaredHalf (angle - w)) * (base + 4.0 * radius * sinSquaredHalf (angle + w));
        }
        const double s = sinSquaredHalf (w);
        return (square (oneMinusR1) + 4.0 * r1 * s) * (square (oneMinusR2) + 4.0 * r2 * s);
    }
};

/** Each analog pole s maps to exp (2 pi s h). */
DigitalPoles matchPoles (const AnalogPrototype& p, double h) noexcept
{
    DigitalPoles poles;
    const double d = p.denS1 * p.denS1 - 4.0 * p.den0;
    if (d < 0.0)
    {
        poles.complex = true;
        poles.radius = std::exp (-pi * p.denS1 * h);
        poles.oneMinusRadius = -std::expm1 (-pi * p.denS1 * h);
        poles.angle = pi * std::sqrt (-d) * h;
        poles.a2 = poles.radius * poles.radius;
        poles.a1 = -2.0 * poles.radius * std::cos (poles.angle);
    }
    else
    {
        const double root = std::sqrt (d);
        const double p1 = (-p.denS1 - root) / 2.0;
        const double p2 = (-p.denS1 + root) / 2.0;
        poles.r1 = std::exp (2.0 * pi * p1 * h);
        poles.r2 = std::exp (2.0 * pi * p2 * h);
        poles.oneMinusR1 = -std::expm1 (2.0 * pi * p1 * h);
        poles.oneMinusR2 = -std::expm1 (2.0 * pi * p2 * h);
        poles.a2 = std::exp (2.0 * pi * (p1 + p2) * h);
        poles.a1 = -(poles.r1 + poles.r2);
    }
    return poles;
}
} // namespace

double AnalogPrototype::squaredMagnitude (double f) const noexcept
{
    const double numReal = num0 - numS2 * f * f;
    const double numImag = numS1 * f;
    const double denReal = den0 - f * f;
    const double denImag = denS1 * f;
    return (numImag * numImag + numReal * numReal) / (denImag * denImag + denReal * denReal);
}

bool RampedBiquad::designMatched (const AnalogPrototype& p, double fs, int n) noexcept
{
    if (! std::isfinite (fs) || fs <= 0.0)
        return false;

    const double h = 1.0 / fs;
    const auto poles = matchPoles (p, h);

    // A negative den0 has no natural frequency; it matches at the lower limit.
    const double natural = p.den0 > 0.0 ? std::sqrt (p.den0) : 0.0;
    const double fm = natural > 0.4 * fs ? 0.4 * fs : (natural < 10.0 ? 10.0 : natural);
    const double wm = 2.0 * pi * fm * h;
    const double oneMinusPhi = 2.0 * DigitalPoles::sinSquaredHalf (wm); // 1 - cos wm without cancellation

    // The numerator's squared magnitude B = M |A|^2 at DC, Nyquist and the match frequency.
    double bdc = 0.0;
    if (p.den0 == 0.0)
    {
        // A pole at DC maps to z = 1, so |A|^2 vanishes at DC while M(0) is unbounded (or 0/0). Their
        // product is taken as its limit: near DC |A|^2 ~ w^2 (1 - r)^2 with r the other pole and
        // M ~ num0^2 / (denS1 f)^2. A numerator sharing the DC root (num0 = 0) gives 0, so the digital
        // numerator cancels the DC pole and the first-order shape survives.
        const double x = 2.0 * pi * h;
        const double other = p.denS1 != 0.0 ? -std::expm1 (-p.denS1 * x) / p.denS1 : x; // (1 - r) / denS1
        bdc = square (p.num0 * x * other);
    }
    else
    {
        bdc = square (p.num0 / p.den0) * poles.squaredMagnitude (0.0);
    }
    const double bny = p.squaredMagnitude (fs / 2.0) * poles.squaredMagnitude (pi);
    const double bm = p.squaredMagnitude (fm) * poles.squaredMagnitude (wm);

    const double h1 = (bny + bdc) / 2.0;
    const double i1 = (bdc - bny) / 2.0;
    const double p0 = (std::sqrt (std::max (bdc * bny, 0.0)) + h1) / 2.0; // h1^2 - i1^2 = bdc bny
    const double pSum = std::sqrt (std::max (p0, 0.0));

    // (h1 - bm + i1 phi) / (1 - phi^2) with phi = cos wm, regrouped so that nothing cancels as phi
    // approaches 1. Should 1 - phi^2 vanish (the match point on DC at an absurd rate) the match says
    // nothing about b0 - b2: take the symmetric numerator, which is what the design tends to as the
    // rate grows.
    const double spread = oneMinusPhi * (2.0 - oneMinusPhi);
    const double matchTerm = spread > 0.0 ? ((bdc - bm) + (bny - bdc) * oneMinusPhi / 2.0) / spread : p0;
    const double rDiff = std::sqrt (std::max (p0 - matchTerm, 0.0));

    const double newB0 = (pSum + rDiff) / 2.0;
    const double newB2 = (pSum - rDiff) / 2.0;
    const double newB1 = pSum > 0.0 ? i1 / (2.0 * pSum) : 0.0;
    const double newA1 = poles.a1;
    const double newA2 = poles.a2;

    return moveTo (newB0, newB1, newB2, newA1, newA2, n);
}

bool RampedBiquad::designBilinear (const AnalogPrototype& p, double fs, int n, double warpHz) noexcept
{
    if (! std::isfinite (fs) || fs <= 0.0)
        return false;
    const double natural = p.den0 > 0.0 ? std::sqrt (p.den0) : 0.0;
    const double f0 = std::clamp (warpHz > 0.0 ? warpHz : natural, 1.0, 0.45 * fs);
    const double k = f0 / std::tan (pi * f0 / fs);
    const double k2 = k * k;
    const double d = k2 + p.denS1 * k + p.den0;
    return moveTo ((p.numS2 * k2 + p.numS1 * k + p.num0) / d, 2.0 * (p.num0 - p.numS2 * k2) / d,
                   (p.numS2 * k2 - p.numS1 * k + p.num0) / d, 2.0 * (p.den0 - k2) / d, (k2 - p.denS1 * k + p.den0) / d, n);
}

bool RampedBiquad::moveTo (double newB0, double newB1, double newB2, double newA1, double newA2, int n) noexcept
{
    if (! (std::isfinite (newB0) && std::isfinite (newB1) && std::isfinite (newB2) && std::isfinite (newA1)
           && std::isfinite (newA2)))
        return false;

    if (n > 0)
    {
        const double steps[] = { (newB0 - b0) / n, (newB1 - b1) / n, (newB2 - b2) / n, (newA1 - a1) / n,
                                 (newA2 - a2) / n };
        for (double step : steps)
            if (! std::isfinite (step))
                return false;
        stepB0 = steps[0];
        stepB1 = steps[1];
        stepB2 = steps[2];
        stepA1 = steps[3];
        stepA2 = steps[4];
        rampCount = n;
    }
    else
    {
        b0 = newB0;
        b1 = newB1;
        b2 = newB2;
        a1 = newA1;
        a2 = newA2;
        stepB0 = stepB1 = stepB2 = stepA1 = stepA2 = 0.0;
        rampCount = 0;
    }
    return true;
}
} // namespace vantor::dsp
