#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Emberly/EmberlyParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits emberlyTraits {
    .info = { "emberly", "Emberly", true, "original-four-model-saturation", "Core/Emberly: saturation with two static and two stateful models", 1 },
    .layout = &heat::parameterLayout,
    .coreEngine = true,
};
} // namespace vantor
