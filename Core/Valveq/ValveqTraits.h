#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Valveq/ValveqParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace valveq
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace valveq

namespace valveq
{
/** Takes the foreign rack's "valveq" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "valveq" } } };
} // namespace valveq

inline constexpr ModuleTraits valveqTraits {
    .info = { "valveq", "Valveq", true, "manual-plus-reference-passive-eq", "Core/Valveq: passive program equaliser with interacting sections, amplifier, output transformer", 1 },
    .kind = ModuleKind::equaliser,
    .layout = &valveq::parameterLayout,
    .factory = &valveq::createEngine,
    .coreEngine = true,
    .displays = { ModuleDisplay::response, ModuleDisplay::scope },
    .skipsSilence = true,
    .heldBypassSettleSeconds = 0.25, // fixed filters and envelopes: a quarter second follows the input again
    .foreignPreset = { valveq::foreignKeys, &valveq::mapForeignParameters },
};
} // namespace vantor
