#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Glimmer/GlimmerParameters.h"
#include "Core/Glimmer/GlimmerEngine.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace glimmer
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace glimmer

namespace glimmer
{
/** Takes the foreign rack's "glimmer" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "glimmer" } } };
} // namespace glimmer

inline constexpr ModuleTraits glimmerTraits {
    .info = { "glimmer", "Glimmer", true, "reference-fitted-shimmer-reverb", "Core/Glimmer: shimmer reverb on the shared feedback delay network", 1 },
    .kind = ModuleKind::reverb,
    .layout = &glimmer::parameterLayout,
    .factory = &glimmer::createEngine,
    .coreEngine = true,
    .keyInput = true,
    .tempoTimings = &glimmer::tempoTimings,
    .displays = { ModuleDisplay::decay, ModuleDisplay::scope },
    .skipsSilence = true, // its decay settles to 0 below -140 dB; modulation and grains advanced through the skip
    .lockedMix = { "mix", "wet-lock" },
    .foreignPreset = { glimmer::foreignKeys, &glimmer::mapForeignParameters },
};
} // namespace vantor
