#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Wobbler/WobblerParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace wobbler
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace wobbler

namespace wobbler
{
/** Takes the foreign rack's "wobbler" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "wobbler" } } };
} // namespace wobbler

inline constexpr ModuleTraits wobblerTraits {
    .info = { "wobbler", "Wobbler", true, "manufacturer-facts-plus-inferred-chorus", "Core/Wobbler: chorus/vibrato with stereo dry/wet routing", 1 },
    .kind = ModuleKind::modulation,
    .layout = &wobbler::parameterLayout,
    .factory = &wobbler::createEngine,
    .coreEngine = true,
    .displays = { ModuleDisplay::modulation, ModuleDisplay::scope },
    .skipsSilence = true, // its LFO advanced through the skipped silence
    .foreignPreset = { wobbler::foreignKeys, &wobbler::mapForeignParameters },
};
} // namespace vantor
