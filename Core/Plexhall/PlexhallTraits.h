#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Plexhall/PlexhallParameters.h"
#include "Core/Plexhall/PlexhallEngine.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace plexhall
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace plexhall

namespace plexhall
{
/** Takes the foreign rack's "hallnine" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "hallnine" } } };
} // namespace plexhall

inline constexpr ModuleTraits plexhallTraits {
    .info = { "plexhall", "Plexhall", true, "reference-fitted-fdn-reverb", "Core/Plexhall: algorithmic reverb with nine programs", 1 },
    .kind = ModuleKind::reverb,
    .layout = &plexhall::parameterLayout,
    .factory = &plexhall::createEngine,
    .coreEngine = true,
    .tempoTimings = &plexhall::tempoTimings,
    .displays = { ModuleDisplay::decay, ModuleDisplay::scope },
    .skipsSilence = true, // its decay settles to 0 below -140 dB; the line modulation advanced through the skip
    .foreignPreset = { plexhall::foreignKeys, &plexhall::mapForeignParameters },
};
} // namespace vantor
