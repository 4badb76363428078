#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Azurelev/AzurelevParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace azurelev
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace azurelev

inline constexpr ModuleTraits azurelevTraits {
    .info = { "azurelev", "Azurelev", true, "manual-plus-reference-optical-three-timing", "Core/Azurelev: optical compressor with three timing systems", 1 },
    .kind = ModuleKind::dynamics,
    .layout = &azurelev::parameterLayout,
    .factory = &azurelev::createEngine,
    .coreEngine = true,
    .keyInput = true,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
};
} // namespace vantor
