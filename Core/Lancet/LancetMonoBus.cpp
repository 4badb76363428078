/*
 * Edits the value vector in place, rounding each band's placement to a quarter step and clearing
 * the on value of those that are on and off Stereo.
 */
#include "Core/Lancet/LancetMonoBus.h"

#include "framework/Rounding.h"

#include <cstddef>

namespace vantor::eq
{
namespace
{
/** Number of bands, and where a band's on switch and placement sit in the value vector. */
constexpr int bands = 24;
constexpr int valuesPerBand = 7;
} // namespace

int disableOffStereoBands (std::span<float> values, std::span<const float> previous, bool hasPrevious)
{
    int switchedOff = 0;
    for (int band = 0; band < bands; ++band)
    {
        const size_t on = (size_t) (valuesPerBand * band), placement = on + 2;
        // A vector that ends early ends the scan, so a band is judged only when its placement
        // value exists.
        if (placement >= values.size())
            break;
        const bool bandOn = values[on] > 0.5f;
        // Placement counts in quarters: 0.25 gives 1, while 0.1 gives 0.4, rounds to 0 and so
        // stays Stereo.
        const long place = roundHalfAway (4.0 * values[placement]);
        if (! bandOn || place == 0)
            continue;
        if (hasPrevious)
        {
            if (placement >= previous.size() || previous[on] <= 0.5f
                || roundHalfAway (4.0 * previous[placement]) != place)
                continue;
        }
        values[on] = 0.0f;
        ++switchedOff;
    }
    return switchedOff;
}
} // namespace vantor::eq
