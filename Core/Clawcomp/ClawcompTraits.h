/*
 * Describes the compressor to the framework as one constant record that ties together its layout,
 * engine factory and foreign preset mapping. The record holds function pointers, so an engine is
 * built only when the factory is called.
 */
#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Clawcomp/ClawcompParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace distress
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace distress

namespace distress
{
/** Takes the foreign rack's "distress" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "distress" } } };
} // namespace distress

// The designated initialisers must keep the order in which ModuleTraits declares its members, or
// this does not compile.
inline constexpr ModuleTraits clawcompTraits {
    .info = { "clawcomp", "Clawcomp", true, "manual-plus-reference-eight-curve-compressor", "Core/Clawcomp: eight-curve compressor with distortion modes", 1 },
    .kind = ModuleKind::dynamics,
    .layout = &distress::parameterLayout,
    .factory = &distress::createEngine,
    .coreEngine = true,
    .keyInput = true,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
    .foreignPreset = { distress::foreignKeys, &distress::mapForeignParameters },
};
} // namespace vantor
