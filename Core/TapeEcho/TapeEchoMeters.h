#pragma once

#include "framework/MeterFields.h"

#include <array>

namespace vantor::tapeecho
{
/** The three-head module's record head: its peak since the last read and its RMS (a level, so the
    latest value), both shown bypassed too. */
inline constexpr std::array<MeterFieldSpec, 2> threeHeadMeterFields { {
    { .key = "tapeRecordPeak", .taking = MeterTaking::always },
    { .key = "tapeRecordRms", .taking = MeterTaking::always, .combination = MeterCombination::latest },
} };

inline constexpr size_t recordPeakMeter = meterSlot (threeHeadMeterFields, "tapeRecordPeak");
inline constexpr size_t recordRmsMeter = meterSlot (threeHeadMeterFields, "tapeRecordRms");
} // namespace vantor::tapeecho
