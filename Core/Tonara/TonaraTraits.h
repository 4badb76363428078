#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Tonara/TonaraParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace tune
{
/** Rewrites a vector stored under an older parameter schema to the current one, in place. */
juce::Result migrateFromOlderSchema (int storedSchema, std::vector<float>& values, const juce::XmlElement* storedModule);
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
inline constexpr std::array<std::string_view, 1> latencyParameters { "mode" };
} // namespace tune

namespace tune
{
/** Takes the foreign rack's "pitch" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "pitch" } } };
} // namespace tune

inline constexpr ModuleTraits tonaraTraits {
    .info = { "tonara", "Tonara", true, "reference-fitted-pitch-correction", "Core/Tonara: pitch tracking, scale note choice, retune law, pitch-synchronous resynthesis", 2 },
    .kind = ModuleKind::pitch,
    .layout = &tune::parameterLayout,
    .factory = &tune::createEngine,
    .coreEngine = true,
    .latencyParameters = tune::latencyParameters,
    .migrate = &tune::migrateFromOlderSchema,
    .displays = { ModuleDisplay::pitch, ModuleDisplay::scope },
    .link = { .enable = "key-link", .exchanged = { "key", "scale", "custom-notes" } },
    .skipsSilence = true, // its glides, clocks and verdict queue advanced through the skipped silence
    .runsWhileBypassed = true,
    .automationSkipsLatencyChanges = true,
    .foreignPreset = { tune::foreignKeys, &tune::mapForeignParameters },
};
} // namespace vantor
