/*
 * Describes the console channel and the console bus to the module framework as two compile-time
 * constants. Each ties a module id to a parameter layout, an engine factory and the parameters
 * that take part in group linking. Both layouts fill the same Settings record, but under partly
 * different parameter ids.
 */
#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Console/ConsoleMeters.h"
#include "Core/Console/ConsoleParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace stripchan
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace stripchan

namespace sumbus
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace sumbus

// The link strings have to equal ids in the stripchan parameter table; a renamed id must be
// changed in both places.
inline constexpr ModuleTraits stripwellTraits {
    .info = { "stripwell", "Stripwell", true, "reference-fitted-console", "Core/Console: console channel: shaper, clip, response and noise per console and drive", 1 },
    .kind = ModuleKind::console,
    .layout = &stripchan::parameterLayout,
    .factory = &stripchan::createEngine,
    .coreEngine = true,
    .meterFields = stripchan::meterFields,
    .link = { .enable = "group-enable", .groupChoice = "group", .exchanged = { "group-drive", "group-output", "group-noise" } },
    .skipsSilence = true, // with its noise off; the noise source advanced through the skipped silence
};

// The bus's group level is "group-trim" where the channel has "group-output", so the two link
// lists are not interchangeable. meterFields is left at its default here.
inline constexpr ModuleTraits sumlineTraits {
    .info = { "sumline", "Sumline", true, "reference-fitted-console", "Core/Console: console bus: shaper, clip, response and noise per console and drive", 1 },
    .kind = ModuleKind::console,
    .layout = &sumbus::parameterLayout,
    .factory = &sumbus::createEngine,
    .coreEngine = true,
    .link = { .enable = "group-enable", .groupChoice = "group", .exchanged = { "group-drive", "group-trim", "group-noise" } },
    .skipsSilence = true, // with its noise off; the noise source advanced through the skipped silence
};
} // namespace vantor
