/*
 * Describes the module to the framework in one compile-time record that ties together its
 * identity, parameter layout, engine factory, displays and foreign-preset mapping.
 */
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

namespace azurelev
{
/** Takes the foreign rack's "azurelev" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
// The record below refers to this array, so it needs static storage.
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "azurelev" } } };
} // namespace azurelev

// skipsSilence goes with the engine's finishBlock and atRest: decayed state is set to exactly 0,
// so rest can be recognised.
inline constexpr ModuleTraits azurelevTraits {
    .info = { "azurelev", "Azurelev", true, "manual-plus-reference-optical-three-timing", "Core/Azurelev: optical compressor with three timing systems", 1 },
    .kind = ModuleKind::dynamics,
    .layout = &azurelev::parameterLayout,
    .factory = &azurelev::createEngine,
    .coreEngine = true,
    .keyInput = true,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
    .foreignPreset = { azurelev::foreignKeys, &azurelev::mapForeignParameters },
};
} // namespace vantor
