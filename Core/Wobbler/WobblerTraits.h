#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Wobbler/WobblerParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits wobblerTraits {
    .info = { "wobbler", "Wobbler", true, "manufacturer-facts-plus-inferred-chorus", "Core/Wobbler: chorus/vibrato with stereo dry/wet routing", 1 },
    .layout = &wobbler::parameterLayout,
    .coreEngine = true,
};
} // namespace vantor
