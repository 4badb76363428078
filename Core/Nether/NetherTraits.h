#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Nether/NetherParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits netherTraits {
    .info = { "nether", "Nether", true, "reference-fitted-preset-effect", "Core/Nether: grain pitch shifter, echo, reverb network and howl with 36 presets", 1 },
    .layout = &underhall::parameterLayout,
    .coreEngine = true,
};
} // namespace vantor
