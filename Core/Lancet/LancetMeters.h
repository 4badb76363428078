#pragma once

#include "framework/MeterFields.h"

#include <array>

namespace vantor::eq
{
/** The equaliser's display shows the output of each channel: the rack's own per-channel peaks. */
inline constexpr std::array<MeterFieldSpec, 2> meterFields { {
    { .key = "peakL", .source = MeterSource::rackPeakLeft },
    { .key = "peakR", .source = MeterSource::rackPeakRight },
} };
} // namespace vantor::eq
