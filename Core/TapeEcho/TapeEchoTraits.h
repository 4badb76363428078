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

namespace tapeecho
{
/** Takes the foreign rack's "loopband" modules and maps their settings. */
void mapForeignBandecho (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignBandechoKeys { { { "loopband" } } };
} // namespace tapeecho

inline constexpr ModuleTraits bandechoTraits {
    .info = { "bandecho", "Bandecho", true, "manual-tape-echo", "Core/TapeEcho: multi-head tape echo with spring reverb", 1 },
    .kind = ModuleKind::delay,
    .layout = &tapeecho::multiHeadParameterLayout,
    .factory = &tapeecho::createMultiHeadEngine,
    .coreEngine = true,
    .tempoTimings = &tapeecho::multiHeadTempoTimings,
    .displays = { ModuleDisplay::heads, ModuleDisplay::scope },
    .skipsSilence = true, // echoes settle to 0 below -140 dB; the tape's motion advanced through the skip
    .foreignPreset = { tapeecho::foreignBandechoKeys, &tapeecho::mapForeignBandecho },
};

namespace tapeecho
{
/** Takes the foreign rack's "spool" modules and maps their settings. */
void mapForeignHeadrow (ForeignModuleMapper& m);
/** On a send bus the three-head echo plays only its echo. */
void playOnlyTheEchoOnSendBus (juce::XmlElement& module);
inline constexpr std::array<ForeignKey, 1> foreignHeadrowKeys { { { "spool" } } };
} // namespace tapeecho

inline constexpr ModuleTraits headrowTraits {
    .info = { "headrow", "Headrow", true, "manual-tape-echo", "Core/TapeEcho: three-head tape echo with spring reverb", 1 },
    .kind = ModuleKind::delay,
    .layout = &tapeecho::threeHeadParameterLayout,
    .factory = &tapeecho::createThreeHeadEngine,
    .coreEngine = true,
    .tempoTimings = &tapeecho::threeHeadTempoTimings,
    .meterFields = tapeecho::threeHeadMeterFields,
    .displays = { ModuleDisplay::heads, ModuleDisplay::scope },
    .skipsSilence = true, // echoes settle to 0 below -140 dB; the tape's motion advanced through the skip
    .foreignPreset = { tapeecho::foreignHeadrowKeys, &tapeecho::mapForeignHeadrow, nullptr, &tapeecho::playOnlyTheEchoOnSendBus },
};
} // namespace vantor
