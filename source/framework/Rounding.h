#pragma once

#include <cmath>
#include <limits>

namespace vantor
{
/** Nearest integer with halves away from zero; a value that is not finite (or does not fit) gives 0.
    juce::roundToInt rounds halves to even, which the stored formats do not expect. */
inline long roundHalfAway (double value) noexcept
{
    if (! std::isfinite (value))
        return 0;
    const double rounded = std::round (value);
    if (rounded > (double) std::numeric_limits<long>::max() || rounded < (double) std::numeric_limits<long>::min())
        return 0;
    return (long) rounded;
}

/** The same in single precision, as the engines' mappers compute it (lroundf). */
inline long roundHalfAwayF (float value) noexcept
{
    if (! std::isfinite (value))
        return 0;
    const float rounded = std::round (value);
    if (rounded > 9.0e18f || rounded < -9.0e18f)
        return 0;
    return (long) rounded;
}
} // namespace vantor
