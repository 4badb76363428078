#pragma once

#include "framework/ModuleTraits.h"
#include "Core/TapeEcho/TapeEchoMeters.h"
#include "Core/TapeEcho/TapeEchoParameters.h"
#include "Core/TapeEcho/TapeEchoSettings.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace tapeecho
{
std::unique_ptr<ModuleEngine> createMultiHeadEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
std::unique_ptr<ModuleEngine> createThreeHeadEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace tapeecho

inline constexpr ModuleTraits bandechoTraits {
    .info = { "bandecho", "Bandecho", true, "manual-tape-echo", "Core/TapeEcho: multi-head tape echo with spring reverb", 1 },
    .kind = ModuleKind::delay,
    .layout = &tapeecho::multiHeadParameterLayout,
    .factory = &tapeecho::createMultiHeadEngine,
    .coreEngine = true,
    .tempoTimings = &tapeecho::multiHeadTempoTimings,
    .displays = { ModuleDisplay::heads, ModuleDisplay::scope },
};

inline constexpr ModuleTraits headrowTraits {
    .info = { "headrow", "Headrow", true, "manual-tape-echo", "Core/TapeEcho: three-head tape echo with spring reverb", 1 },
    .kind = ModuleKind::delay,
    .layout = &tapeecho::threeHeadParameterLayout,
    .factory = &tapeecho::createThreeHeadEngine,
    .coreEngine = true,
    .tempoTimings = &tapeecho::threeHeadTempoTimings,
    .meterFields = tapeecho::threeHeadMeterFields,
    .displays = { ModuleDisplay::heads, ModuleDisplay::scope },
};
} // namespace vantor
