#pragma once

#include "framework/MeterFields.h"

#include <array>

namespace vantor::duosum
{
/** The block peaks into the tape stage (0 while it is off) and after the processing, shown while it plays. */
inline constexpr std::array<MeterFieldSpec, 2> meterFields { {
    { .key = "punchPeak", .label = "punch", .readout = MeterReadout::peakDb },
    { .key = "levelPeak", .label = "level", .readout = MeterReadout::peakDb },
} };

inline constexpr size_t punchMeter = meterSlot (meterFields, "punchPeak");
inline constexpr size_t levelMeter = meterSlot (meterFields, "levelPeak");
} // namespace vantor::duosum
