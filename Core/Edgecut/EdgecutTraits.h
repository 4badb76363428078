#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Edgecut/EdgecutParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits edgecutTraits {
    .info = { "edgecut", "Edgecut", true, "original-static-clip", "Core/Edgecut: clipper with fixed internal 4x FIR oversampling", 1 },
    .layout = &edgecut::parameterSpecs,
};
} // namespace vantor
