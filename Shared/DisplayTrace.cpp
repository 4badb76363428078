#include "Shared/DisplayTrace.h"

#include "framework/Rounding.h"

#include <algorithm>
#include <climits>

namespace vantor::dsp
{
DisplayTrace::DisplayTrace() noexcept
{
    for (auto& slot : slots)
        slot.store (0.0f, std::memory_order_relaxed);
}

void DisplayTrace::reset (double sampleRate, double windowSeconds, bool newPeakMode) noexcept
{
    peakMode = newPeakMode;

    // Clamped in double so a non-finite window never reaches an integer conversion.
    const double wantedPages = std::ceil (windowSeconds * 120.0 / numPoints);
    pages = wantedPages >= (double) maxPages ? maxPages : (wantedPages >= 1.0 ? (int) wantedPages : 1);

    const long rounded = roundHalfAway (sampleRate * windowSeconds / (pages * numPoints));
    // Not finite or not an int counts as 0; at least one sample per point either way.
    samplesPerPoint = rounded < 1 || rounded > INT_MAX ? 1 : (int) rounded;

    writeIndex.exchange (0);
    sampleCounter = 0;
    accumulator = 0.0f;
    for (auto& slot : slots)
        slot.exchange (0.0f);
}

std::array<float, DisplayTrace::numPoints> DisplayTrace::read() const noexcept
{
    std::array<float, numPoints> points {};
    unsigned position = (unsigned) writeIndex.load (std::memory_order_acquire) - (unsigned) (pages * numPoints);
    for (auto& point : points)
    {
        float value = 0.0f;
        for (int s = 0; s < pages; ++s, ++position)
        {
            const float slot = slots[slotOf (position)].load (std::memory_order_relaxed);
            value = peakMode ? std::max (value, slot) : slot;
        }
        point = value;
    }
    return points;
}
} // namespace vantor::dsp
