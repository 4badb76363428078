#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Chorwell/ChorwellParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace harmony
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
inline constexpr std::array<std::string_view, 1> notAutomatable { "linked-notes" };
} // namespace harmony

namespace harmony
{
/** Takes the foreign rack's "harmony" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "harmony" } } };
} // namespace harmony

inline constexpr ModuleTraits chorwellTraits {
    .info = { "chorwell", "Chorwell", true, "original-psola-harmonizer", "Core/Chorwell: key-aware harmoniser on the shared pitch tracker and PSOLA voices", 1 },
    .kind = ModuleKind::pitch,
    .layout = &harmony::parameterLayout,
    .factory = &harmony::createEngine,
    .coreEngine = true,
    .displays = { ModuleDisplay::voices, ModuleDisplay::pitch, ModuleDisplay::scope },
    .link = { .enable = "key-link", .exchanged = { "key", "scale", "linked-notes" }, .keyTranslation = "key-set" },
    .skipsSilence = true, // its voice clocks and tracker advanced through the skipped silence
    .runsWhileBypassed = true,
    .notAutomatable = harmony::notAutomatable,
    .foreignPreset = { harmony::foreignKeys, &harmony::mapForeignParameters },
};
} // namespace vantor
