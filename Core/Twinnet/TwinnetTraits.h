#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Twinnet/TwinnetParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace doubler
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace doubler

namespace doubler
{
/** Takes the foreign rack's "width" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "width" } } };
} // namespace doubler

inline constexpr ModuleTraits twinnetTraits {
    .info = { "twinnet", "Twinnet", true, "original-two-voice-doubler", "Core/Twinnet: two-voice double tracker", 1 },
    .kind = ModuleKind::modulation,
    .layout = &doubler::parameterLayout,
    .factory = &doubler::createEngine,
    .coreEngine = true,
    .displays = { ModuleDisplay::voices, ModuleDisplay::scope },
    .skipsSilence = true, // its drifts and shifters advanced through the skipped silence
    .foreignPreset = { doubler::foreignKeys, &doubler::mapForeignParameters },
};
} // namespace vantor
