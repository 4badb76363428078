#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Lofter/LofterParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
/** The lofter module's adapter with its engine built in place. */
std::unique_ptr<ModuleEngine> createAirAdapter (const ModuleTraits& traits, const juce::XmlElement* payload);

namespace air
{
/** Takes the foreign rack's "tair" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "tair" } } };
} // namespace air

inline constexpr ModuleTraits lofterTraits {
    .info = { "lofter", "Lofter", true, "reference-fitted-dynamic-air", "Core/Lofter: two parallel high-passed, compressed bands", 1 },
    .kind = ModuleKind::equaliser,
    .layout = &air::parameterLayout,
    .factory = &createAirAdapter,
    .coreEngine = true,
    .displays = { ModuleDisplay::response, ModuleDisplay::scope },
    .skipsSilence = true,
    .heldBypassSettleSeconds = 0.25, // fixed filters and envelopes: a quarter second follows the input again
    .foreignPreset = { air::foreignKeys, &air::mapForeignParameters },
};
} // namespace vantor
