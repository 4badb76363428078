#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Wraith/WraithParameters.h"
#include "Core/Wraith/WraithResource.h"
#include "Core/Wraith/WraithState.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace irverb
{
std::vector<TempoTiming> parameterNotices (std::span<const float> values, double bpm);
} // namespace irverb

/** The IR reverb's own adapter (not a core engine), built from the module's payload. */
std::unique_ptr<ModuleEngine> createWraithAdapter (const ModuleTraits& traits, const juce::XmlElement* payload);

namespace irverb
{
/** Takes the foreign rack's "wraith" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
/** The IR transform settings onto the module's IR element. */
void mapForeignModuleElement (const ForeignModuleMapper& m, juce::XmlElement& module);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "wraith" } } };
} // namespace irverb

inline constexpr ModuleTraits wraithTraits {
    .info = { "wraith", "Wraith", true, "original-wraith-convolution", "Core/Wraith: four-path forward/reversed IR convolution", 1 },
    .kind = ModuleKind::reverb,
    .layout = &irverb::parameterSpecs,
    .factory = &createWraithAdapter,
    .tempoTimings = &irverb::parameterNotices,
    .displays = { ModuleDisplay::impulse, ModuleDisplay::scope, ModuleDisplay::irLibrary },
    .skipsSilence = true,
    .resourceReloadOp = "reload-ir",
    .resourceFields = { &irverb::resourceFieldsFromState, &irverb::writeResourceFields },
    .defaultPayload = &irverb::defaultModuleState,
    .foreignPreset = { irverb::foreignKeys, &irverb::mapForeignParameters, &irverb::mapForeignModuleElement },
};
} // namespace vantor
