#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Snapcomp/SnapcompParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace fet
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
/** Rewrites a vector stored under an older parameter schema to the current one, in place. */
juce::Result migrateFromOlderSchema (int storedSchema, std::vector<float>& values, const juce::XmlElement* storedModule);
} // namespace fet

namespace fet
{
/** Takes the foreign rack's "comp", "comp2" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
/** Of the foreign compressor modules, the ones whose algorithm is this type's. */
bool takesForeignCompressor (const ForeignModuleMapper& settings);
inline constexpr std::array<ForeignKey, 2> foreignKeys { { { "comp", false, &takesForeignCompressor }, { "comp2", false, &takesForeignCompressor } } };
} // namespace fet

inline constexpr ModuleTraits snapcompTraits {
    .info = { "snapcomp", "Snapcomp", true, "manual-plus-reference-fet-two-revision", "Core/Snapcomp: FET limiter with two revisions", 2 },
    .kind = ModuleKind::dynamics,
    .layout = &fet::parameterLayout,
    .factory = &fet::createEngine,
    .coreEngine = true,
    .keyInput = true,
    .migrate = &fet::migrateFromOlderSchema,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
    .foreignPreset = { fet::foreignKeys, &fet::mapForeignParameters },
};
} // namespace vantor
