/*
 * Turns a foreign preset's floating-point number into an int, keeping the cast within range.
 */
#include "framework/ForeignMapping.h"

#include <cmath>
#include <limits>

namespace vantor
{
int foreignInteger (double value)
{
    // NaN would pass through std::clamp unchanged, and casting it to int is undefined.
    if (std::isnan (value))
        return 0;
    constexpr double lowest = (double) std::numeric_limits<int>::min();
    constexpr double highest = (double) std::numeric_limits<int>::max();
    return (int) std::clamp (value, lowest, highest);
}
} // namespace vantor
