#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::tape
{
/** First-order shelf in double precision on a trapezoidal one-pole, with an exact inverse: the reproduce
    side undoes the record side's emphasis with the same design, so small signals come back unchanged. */
template <typename Sample>
struct OnePoleShelfOf
{
    double c = 0.0;
    double gainMinusOne = 0.0;
    Sample s {};
    bool lowShelf = false;
    // The coefficients in every lane, and the inverse's constant divisor, made when designed.
    Sample cLanes {}, gainMinusOneLanes {}, twoCLanes {}, inverseDivisor {}, heldScale {};

    /** Corner (kept inside 0.001 Hz .. 0.49 rate) and gain in dB; the state stays. */
    void design (double cornerHz, double gainDb, double rate, bool low) noexcept
    {
        const double f = std::clamp (cornerHz, 0.001, 0.49 * rate);
        const double t = std::tan (std::numbers::pi * f / rate);
        c = t / (1.0 + t);
        gainMinusOne = std::pow (10.0, gainDb / 20.0) - 1.0;
        lowShelf = low;
        cLanes = Sample {} + c;
        gainMinusOneLanes = Sample {} + gainMinusOne;
        twoCLanes = Sample {} + 2.0 * c;
        heldScale = Sample {} + (1.0 - c);
        inverseDivisor = Sample {} + (lowShelf ? c * gainMinusOne + 1.0 : gainMinusOne * (1.0 - c) + 1.0);
    }

    Sample process (Sample x) noexcept
    {
        processInPlace (x);
        return x;
    }

    void processInPlace (Sample& x) noexcept
    {
        const Sample v = (x - s) * cLanes;
        const Sample lp = v + s;
        s = lp + v;
        x = x + gainMinusOneLanes * (lowShelf ? lp : x - lp);
    }

    /** Lanes 0-1 with the first design's coefficients, 2-3 with the second's; both must be of one kind. The
        state stays. */
    void designLanes (const OnePoleShelfOf<double>& first, const OnePoleShelfOf<double>& second) noexcept
    {
        lowShelf = first.lowShelf;
        cLanes = Sample { first.c, first.c, second.c, second.c };
        gainMinusOneLanes = Sample { first.gainMinusOne, first.gainMinusOne, second.gainMinusOne, second.gainMinusOne };
        twoCLanes = Sample { first.twoCLanes, first.twoCLanes, second.twoCLanes, second.twoCLanes };
        heldScale = Sample { first.heldScale, first.heldScale, second.heldScale, second.heldScale };
        inverseDivisor = Sample { first.inverseDivisor, first.inverseDivisor, second.inverseDivisor, second.inverseDivisor };
    }

    /** The input that process would have turned into y, with the state stepped as process would. */
    Sample processInverse (Sample y) noexcept
    {
        processInverseInPlace (y);
        return y;
    }

    void processInverseInPlace (Sample& y) noexcept
    {
        const Sample held = s * gainMinusOneLanes * heldScale;
        const Sample x = (lowShelf ? y - held : y + held) / inverseDivisor;
        s += twoCLanes * (x - s);
        y = x;
    }

    void reset() noexcept { s = Sample {}; }
};

using OnePoleShelf = OnePoleShelfOf<double>;
} // namespace vantor::tape
