#pragma once

#include "framework/MeterFields.h"

#include <array>

namespace vantor::deesser
{
/** The splitter's decision (0..1), shown while it plays. */
inline constexpr std::array<MeterFieldSpec, 1> meterFields { {
    { .key = "sibilance", .label = "sibilance", .readout = MeterReadout::percent },
} };

inline constexpr size_t sibilanceMeter = meterSlot (meterFields, "sibilance");
} // namespace vantor::deesser
