#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Twinnet/TwinnetParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits twinnetTraits {
    .info = { "twinnet", "Twinnet", true, "original-two-voice-doubler", "Core/Twinnet: two-voice double tracker", 1 },
    .layout = &doubler::parameterLayout,
    .coreEngine = true,
};
} // namespace vantor
