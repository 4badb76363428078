#pragma once

#include "framework/ModuleTraits.h"
#include "Core/TapeEcho/TapeEchoParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits bandechoTraits {
    .info = { "bandecho", "Bandecho", true, "manual-tape-echo", "Core/TapeEcho: multi-head tape echo with spring reverb", 1 },
    .layout = &tapeecho::multiHeadParameterLayout,
    .coreEngine = true,
};

inline constexpr ModuleTraits headrowTraits {
    .info = { "headrow", "Headrow", true, "manual-tape-echo", "Core/TapeEcho: three-head tape echo with spring reverb", 1 },
    .layout = &tapeecho::threeHeadParameterLayout,
    .coreEngine = true,
    .meters = { MeterField::tapeRecordPeak, MeterField::tapeRecordRms },
};
} // namespace vantor
