/*
 * Describes the compressor to the framework as one compile-time record, which ties its identity
 * and display choices to the parameter layout and the engine factory.
 */
#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Shuntcomp/ShuntcompParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace shuntcomp
{
// Ids of the parameters that affect latency. The string must equal the id in the parameter table,
// as nothing here checks it.
inline constexpr std::array<std::string_view, 1> latencyParameters { "oversampling" };
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace shuntcomp

inline constexpr ModuleTraits shuntcompTraits {
    .info = { "shuntcomp", "Shuntcomp", true, "reference-fitted-tube-compressor", "Core/Shuntcomp: stereo valve compressor with a feedback shunt element", 1 },
    .kind = ModuleKind::dynamics,
    .layout = &shuntcomp::parameterLayout,
    .factory = &shuntcomp::createEngine,
    .coreEngine = true,
    .latencyParameters = shuntcomp::latencyParameters,
    .displays = { ModuleDisplay::sides, ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
    .defaultQuality = "1x",
};
} // namespace vantor
