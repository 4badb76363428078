#pragma once

#include "framework/MeterFields.h"

#include <array>

namespace vantor::limiter
{
/** The output's true peak, shown bypassed too (the limiter's output is what it reads). */
inline constexpr std::array<MeterFieldSpec, 1> meterFields { {
    { .key = "truePeak", .taking = MeterTaking::always, .label = "true peak", .readout = MeterReadout::peakDb },
} };

inline constexpr size_t truePeakField = meterSlot (meterFields, "truePeak");
} // namespace vantor::limiter
