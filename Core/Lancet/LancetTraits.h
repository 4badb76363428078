#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Lancet/LancetMeters.h"
#include "Core/Lancet/LancetParameters.h"
#include "Core/Lancet/LancetMonoBus.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace eq
{
/** Whether two value vectors of the equaliser keep its latency. */
bool sameLatency (std::span<const float> a, std::span<const float> b);
/** Rewrites a vector stored under an older parameter schema to the current one, in place. */
juce::Result migrateFromOlderSchema (int storedSchema, std::vector<float>& values, const juce::XmlElement* storedModule);
/** Enabled mono bands need a stereo placement. */
bool acceptsConfiguration (std::span<const float> values, int numChannels);
} // namespace eq

/** The equaliser's own adapter (not a core engine). */
std::unique_ptr<ModuleEngine> createLancetAdapter (const ModuleTraits& traits, const juce::XmlElement* payload);

namespace eq
{
/** Takes the foreign rack's "curve" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "curve" } } };
} // namespace eq

inline constexpr ModuleTraits lancetTraits {
    .info = { "lancet", "Lancet EQ", true, "partial-phase-modes-dynamic-spectral", "Core/Lancet: 24-band equaliser with zero-latency, natural-phase and linear-phase modes, band and spectral dynamics", 3 },
    .kind = ModuleKind::equaliser,
    .layout = &eq::buildParameterSpecs,
    .factory = &createLancetAdapter,
    .keyInput = true,
    .sameLatency = &eq::sameLatency,
    .migrate = &eq::migrateFromOlderSchema,
    .configuration = { &eq::acceptsConfiguration, "Lancet EQ: enabled mono bands require Stereo placement" },
    .meterFields = eq::meterFields,
    .displays = { ModuleDisplay::equaliser, ModuleDisplay::reduction },
    .runsWhileBypassed = true,
    .automationSkipsLatencyChanges = true,
    .monoBusRule = &eq::disableOffStereoBands,
    .foreignPreset = { eq::foreignKeys, &eq::mapForeignParameters },
};
} // namespace vantor
