#include "Shared/RampedBiquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::dsp
{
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

    constexpr double pi = std::numbers::pi;
    const double h = 1.0 / fs;

    // Poles: each analog pole s maps to exp (2 pi s h).
    double newA1 = 0.0;
    double newA2 = 0.0;
    const double d = p.denS1 * p.denS1 - 4.0 * p.den0;
    if (d < 0.0)
    {
        const double r = std::exp (-pi * p.denS1 * h);
        newA2 = r * r;
        newA1 = -2.0 * r * std::cos (pi * std::sqrt (-d) * h);
    }
    else
    {
        const double root = std::sqrt (d);
        const double p1 = (-p.denS1 - root) / 2.0;
        const double p2 = (-p.denS1 + root) / 2.0;
        newA2 = std::exp (2.0 * pi * (p1 + p2) * h);
        newA1 = -(std::exp (2.0 * pi * p1 * h) + std::exp (2.0 * pi * p2 * h));
    }

    // A negative den0 has no natural frequency; it matches at the lower limit.
    const double natural = p.den0 > 0.0 ? std::sqrt (p.den0) : 0.0;
    const double fm = natural > 0.4 * fs ? 0.4 * fs : (natural < 10.0 ? 10.0 : natural);
    const double phi = std::cos (2.0 * pi * fm * h);

    // |A|^2 = E + F cos w + G cos^2 w.
    const double e = newA1 * newA1 + 1.0 + newA2 * newA2 - 2.0 * newA2;
    const double f = 2.0 * newA1 * (newA2 + 1.0);
    const double g = 4.0 * newA2;

    double bdc = 0.0;
    if (p.den0 == 0.0)
    {
        // A pole at DC: it maps to z = 1, so |A|^2 vanishes at DC while M(0) is unbounded (or 0/0).
        // Their product, the numerator's squared DC magnitude, is taken as its limit: near DC
        // |A|^2 ~ w^2 (1 - r)^2 with r the other pole, and M ~ num0^2 / (denS1 f)^2. A numerator that
        // shares the DC root (num0 = 0) gives 0, so the digital numerator cancels the DC pole.
        const double x = 2.0 * pi * h;
        const double other = p.denS1 != 0.0 ? -std::expm1 (-p.denS1 * x) / p.denS1 : x; // (1 - r) / denS1
        const double root = p.num0 * x * other;
        bdc = root * root;
    }
    else
    {
        const double dcGain = p.num0 / p.den0;
        bdc = dcGain * dcGain * (e + f + g);
    }
    const double bny = p.squaredMagnitude (fs / 2.0) * (e - f + g);
    const double bm = p.squaredMagnitude (fm) * (e + f * phi + g * phi * phi);

    const double h1 = (bny + bdc) / 2.0;
    const double i1 = (bdc - bny) / 2.0;
    const double p0 = (std::sqrt (std::max (h1 * h1 - i1 * i1, 0.0)) + h1) / 2.0;
    const double pSum = std::sqrt (std::max (p0, 0.0));

    // At the match point |B|^2 depends on b0 - b2 through (1 - phi^2) only. Should phi round to +-1
    // (a match point that collapses onto DC at an extreme rate) the match says nothing about it: take
    // the symmetric numerator, which is what the design tends to as the rate grows.
    const double spread = 1.0 - phi * phi;
    const double nTerm = spread > 0.0 ? p0 - (h1 - bm + i1 * phi) / spread : 0.0;
    const double rDiff = std::sqrt (std::max (nTerm, 0.0));

    const double newB0 = (pSum + rDiff) / 2.0;
    const double newB2 = (pSum - rDiff) / 2.0;
    const double newB1 = pSum > 0.0 ? i1 / (2.0 * pSum) : 0.0;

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
