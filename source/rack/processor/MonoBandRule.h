#pragma once

#include <span>

namespace vantor
{
/** Bands 1..24 of a Lancet EQ value vector that are on with a placement other than Stereo are
    switched off (only where `previous` had the same band on at the same placement, when given).
    Returns how many. */
int disableOffStereoBands (std::span<float> values, std::span<const float> previous, bool hasPrevious);
} // namespace vantor
