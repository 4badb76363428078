#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Throngel/ThrongelParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace voices
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace voices

namespace voices
{
/** Takes the foreign rack's "voices" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "voices" } } };
} // namespace voices

inline constexpr ModuleTraits throngelTraits {
    .info = { "throngel", "Throngel", true, "original-psola-ensemble", "Core/Throngel: layered voice ensemble on the shared PSOLA voices", 1 },
    .kind = ModuleKind::modulation,
    .layout = &voices::parameterLayout,
    .factory = &voices::createEngine,
    .coreEngine = true,
    .displays = { ModuleDisplay::voices, ModuleDisplay::scope },
    .skipsSilence = true, // its drifts, voice clocks and tracker advanced through the skipped silence
    .foreignPreset = { voices::foreignKeys, &voices::mapForeignParameters },
};
} // namespace vantor
