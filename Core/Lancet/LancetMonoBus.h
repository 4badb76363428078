#pragma once

#include <span>

namespace vantor::eq
{
/** Bands 1..24 of a value vector that are on with a placement other than Stereo are switched off (only
    where `previous` had the same band on at the same placement, when given): a mono bus cannot play
    them. Returns how many. */
int disableOffStereoBands (std::span<float> values, std::span<const float> previous, bool hasPrevious);
} // namespace vantor::eq
