#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Sibilex/SibilexMeters.h"
#include "Core/Sibilex/SibilexParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace deesser
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
/** Rewrites a vector stored under an older parameter schema to the current one, in place. */
juce::Result migrateFromOlderSchema (int storedSchema, std::vector<float>& values, const juce::XmlElement* storedModule);
inline constexpr std::array<std::string_view, 1> latencyParameters { "smoothing" };
} // namespace deesser

namespace deesser
{
/** Takes the foreign rack's "tdeess" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "tdeess" } } };
} // namespace deesser

inline constexpr ModuleTraits sibilexTraits {
    .info = { "sibilex", "Sibilex", true, "reference-fitted-sibilance-splitter", "Core/Sibilex: tonal/sibilance splitter", 2 },
    .kind = ModuleKind::dynamics,
    .layout = &deesser::parameterLayout,
    .factory = &deesser::createEngine,
    .coreEngine = true,
    .keyInput = true,
    .latencyParameters = deesser::latencyParameters,
    .migrate = &deesser::migrateFromOlderSchema,
    .meterFields = deesser::meterFields,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
    .foreignPreset = { deesser::foreignKeys, &deesser::mapForeignParameters },
};
} // namespace vantor
