#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Duosum/DuosumParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits duosumTraits {
    .info = { "duosum", "Duosum", true, "current-core-integrated", "Core/Duosum: two-bus mix module", 1 },
    .layout = &duosum::parameterSpecs,
    .metersWhileActive = { MeterField::punchPeak, MeterField::levelPeak },
};
} // namespace vantor
