/*
 * Describes the compressor to the module framework as one compile-time constant. The parameter
 * list and the engine are reached through function pointers, so code that includes this header
 * does not pull in the engine's own.
 */
#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Gluebox/GlueboxParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace buscomp
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace buscomp

inline constexpr ModuleTraits glueboxTraits {
    .info = { "gluebox", "Gluebox", true, "guide-plus-reference-bus-compressor", "Core/Gluebox: feedback bus compressor", 1 },
    .kind = ModuleKind::dynamics,
    .layout = &buscomp::parameterLayout,
    .factory = &buscomp::createEngine,
    .coreEngine = true,
    .keyInput = true,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
};
} // namespace vantor
