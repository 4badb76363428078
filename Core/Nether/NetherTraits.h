#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Nether/NetherParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace underhall
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace underhall

namespace underhall
{
/** Takes the foreign rack's "demon" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "demon" } } };
} // namespace underhall

inline constexpr ModuleTraits netherTraits {
    .info = { "nether", "Nether", true, "reference-fitted-preset-effect", "Core/Nether: grain pitch shifter, echo, reverb network and howl with 36 presets", 1 },
    .kind = ModuleKind::pitch,
    .layout = &underhall::parameterLayout,
    .factory = &underhall::createEngine,
    .coreEngine = true,
    .skipsSilence = true, // its decay settles to 0 below -140 dB; modulation, grains, howl noise and counters advanced through the skip
    .foreignPreset = { underhall::foreignKeys, &underhall::mapForeignParameters },
};
} // namespace vantor
