#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Lofter/LofterParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits lofterTraits {
    .info = { "lofter", "Lofter", true, "reference-fitted-dynamic-air", "Core/Lofter: two parallel high-passed, compressed bands", 1 },
    .layout = &air::parameterLayout,
    .coreEngine = true,
};
} // namespace vantor
