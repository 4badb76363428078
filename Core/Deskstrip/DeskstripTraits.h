/*
 * Describes the strip to the rack as one constant record: its identity, parameter list, engine
 * factory, meters and foreign preset mapping. The record holds function addresses, so nothing is
 * built until the rack calls them.
 */
#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Deskstrip/DeskstripMeters.h"
#include "Core/Deskstrip/DeskstripParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace deskstrip
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace deskstrip

namespace deskstrip
{
/** Takes the foreign rack's "deskstrip" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "deskstrip" } } };
} // namespace deskstrip

// Designated initialisers must keep the order in which ModuleTraits declares its members. The
// meter fields and foreign keys named here are themselves constants with static lifetime.
inline constexpr ModuleTraits deskstripTraits {
    .info = { "deskstrip", "Deskstrip", true, "reference-fitted-channel-strip", "Core/Deskstrip: input stage, filters, two EQ revisions, compressor, expander/gate", 1 },
    .kind = ModuleKind::console,
    .layout = &deskstrip::parameterLayout,
    .factory = &deskstrip::createEngine,
    .coreEngine = true,
    .keyInput = true,
    .meterFields = deskstrip::meterFields,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
    .foreignPreset = { deskstrip::foreignKeys, &deskstrip::mapForeignParameters },
};
} // namespace vantor
