/*
 * Describes the two levellers to the module framework as compile-time constants. Each record ties
 * a parameter layout to the factory whose engine reads values in that same order, so the two
 * pointers must change together.
 */
#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Leveler/LevelerParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace opto
{
std::unique_ptr<ModuleEngine> createValveEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
std::unique_ptr<ModuleEngine> createSolidStateEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace opto

namespace opto
{
/** Takes the foreign rack's "comp", "comp2" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
/** Of the foreign compressor modules, the ones whose algorithm is this type's. */
bool takesForeignCompressor (const ForeignModuleMapper& settings);
// Both keys share one predicate, so a module under either is taken only when its algorithm value
// reads 2.
inline constexpr std::array<ForeignKey, 2> foreignKeys { { { "comp", false, &takesForeignCompressor }, { "comp2", false, &takesForeignCompressor } } };
} // namespace opto

inline constexpr ModuleTraits glowlevTraits {
    .info = { "glowlev", "Glowlev", true, "manual-plus-reference-t4-valve", "Core/Leveler: optical leveller, valve amplifier", 1 },
    .kind = ModuleKind::dynamics,
    .layout = &opto::valveParameterLayout,
    .factory = &opto::createValveEngine,
    .coreEngine = true,
    .keyInput = true,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
    .foreignPreset = { opto::foreignKeys, &opto::mapForeignParameters },
};

// There is no foreignPreset here: mapForeignParameters writes to ValveParam positions, and those
// do not fit this layout. Its mix target, for example, is index 5, which is input trim here, while
// this layout's mix is index 7.
inline constexpr ModuleTraits steadylevTraits {
    .info = { "steadylev", "Steadylev", true, "manual-plus-reference-t4-solid-state", "Core/Leveler: optical leveller, solid-state amplifier", 1 },
    .kind = ModuleKind::dynamics,
    .layout = &opto::solidStateParameterLayout,
    .factory = &opto::createSolidStateEngine,
    .coreEngine = true,
    .keyInput = true,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
};
} // namespace vantor
