#pragma once

#include "framework/MeterFields.h"

#include <array>

namespace vantor::stripchan
{
/** The channel shows how many instances share its link group. */
inline constexpr std::array<MeterFieldSpec, 1> meterFields { {
    { .key = "members", .source = MeterSource::linkGroupMembers },
} };
} // namespace vantor::stripchan
