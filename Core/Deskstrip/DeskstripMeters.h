#pragma once

#include "framework/MeterFields.h"

#include <array>

namespace vantor::deskstrip
{
/** The strip's own meters: the compressor's and the gate's reductions, shown while it plays. */
inline constexpr std::array<MeterFieldSpec, 2> meterFields { {
    { .key = "compressorDb", .label = "comp", .readout = MeterReadout::reductionDb },
    { .key = "gateDb", .label = "gate", .readout = MeterReadout::reductionDb },
} };

inline constexpr size_t compressorMeter = meterSlot (meterFields, "compressorDb");
inline constexpr size_t gateMeter = meterSlot (meterFields, "gateDb");
} // namespace vantor::deskstrip
