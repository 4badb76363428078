#pragma once

#include "Shared/FastExpLog.h"

#include <cmath>

namespace vantor::dsp
{
/** tanh of a float at a fraction of the library's cost: for |x| <= 1, where saturation stages spend
    nearly all their time, x P(x^2) with a degree-9 polynomial in double (relative error below 4e-11,
    so the rounded float is the library's result or one unit away); beyond, the library function. */
inline float tanhFloat (float x) noexcept
{
    if (! (std::abs (x) <= 1.0f)) [[unlikely]]
        return std::tanh (x);
    const double v = x;
    const double t = v * v;
    double p = -4.05907009954342081e-05;
    p = p * t + 3.03107046359102318e-04;
    p = p * t - 1.17916288728707160e-03;
    p = p * t + 3.41685223545249014e-03;
    p = p * t - 8.79147796853652595e-03;
    p = p * t + 2.18511498332845180e-02;
    p = p * t - 5.39655182423445581e-02;
    p = p * t + 1.33333123694019257e-01;
    p = p * t - 3.33333327045137628e-01;
    p = p * t + 9.99999999968622655e-01;
    return (float) (v * p);
}

/** tanh of a double over the whole line with absolute error near 1e-16: (1 - t) / (1 + t) with
    t = exp (-2 |x|) by expAccurate, the sign put back. For stages that need tanh's value rather than its
    relative precision near 0 (a drive whose output is heard at its own level, a small term scaled down). */
inline double tanhWide (double x) noexcept
{
    const double t = expAccurate (-2.0 * std::abs (x));
    return std::copysign ((1.0 - t) / (1.0 + t), x);
}
} // namespace vantor::dsp
