#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Emberly/EmberlyParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace heat
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace heat

namespace heat
{
/** Takes the foreign rack's "heat" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "heat" } } };
} // namespace heat

inline constexpr ModuleTraits emberlyTraits {
    .info = { "emberly", "Emberly", true, "original-four-model-saturation", "Core/Emberly: saturation with two static and two stateful models", 1 },
    .kind = ModuleKind::saturation,
    .layout = &heat::parameterLayout,
    .factory = &heat::createEngine,
    .coreEngine = true,
    .skipsSilence = true,
    .heldBypassSettleSeconds = 0.25, // fixed filters and envelopes: a quarter second follows the input again
    .foreignPreset = { heat::foreignKeys, &heat::mapForeignParameters },
};
} // namespace vantor
