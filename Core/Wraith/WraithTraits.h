#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Wraith/WraithParameters.h"
#include "Core/Wraith/WraithResource.h"

#include <array>
#include <string_view>

namespace vantor
{
inline constexpr ModuleTraits wraithTraits {
    .info = { "wraith", "Wraith", true, "original-wraith-convolution", "Core/Wraith: four-path forward/reversed IR convolution", 1 },
    .layout = &irverb::parameterSpecs,
    .resourceReloadOp = "reload-ir",
    .resourceFields = { &irverb::resourceFieldsFromState, &irverb::writeResourceFields },
};
} // namespace vantor
