#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Stackpre/StackpreParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace brickwell
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace brickwell

namespace brickwell
{
/** Takes the foreign rack's "stackamp" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "stackamp" } } };
} // namespace brickwell

inline constexpr ModuleTraits stackpreTraits {
    .info = { "stackpre", "Stackpre", true, "manual-plus-reference-preamp-eq", "Core/Stackpre: stepped preamplifier, three-band inductor EQ, high-pass, output transformer", 1 },
    .kind = ModuleKind::saturation,
    .layout = &brickwell::parameterLayout,
    .factory = &brickwell::createEngine,
    .coreEngine = true,
    .skipsSilence = true,
    .heldBypassSettleSeconds = 0.25, // fixed filters and envelopes: a quarter second follows the input again
    .foreignPreset = { brickwell::foreignKeys, &brickwell::mapForeignParameters },
};
} // namespace vantor
