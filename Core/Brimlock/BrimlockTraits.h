/*
 * Gathers the limiter's parameter layout, engine factory, meter fields and foreign preset mapping
 * into one compile-time record. Layout, factory and mapping are held as function pointers, so the
 * record needs only their declarations.
 */
#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Brimlock/BrimlockMeters.h"
#include "Core/Brimlock/BrimlockParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace limiter
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace limiter

namespace limiter
{
/** Takes the foreign rack's "limiter", "tlim" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
// The mapper branches on these keys: "limiter" reads the settings that start with @lim_, "tlim"
// the plain names such as "threshold".
inline constexpr std::array<ForeignKey, 2> foreignKeys { { { "limiter" }, { "tlim" } } };
} // namespace limiter

inline constexpr ModuleTraits brimlockTraits {
    .info = { "brimlock", "Brimlock", true, "original-true-peak-limiter", "Core/Brimlock: mastering limiter with true-peak detection and fixed latency", 1 },
    .kind = ModuleKind::dynamics,
    .layout = &limiter::parameterLayout,
    .factory = &limiter::createEngine,
    .coreEngine = true,
    .meterFields = limiter::meterFields,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true,
    .loudnessMeter = true,
    .foreignPreset = { limiter::foreignKeys, &limiter::mapForeignParameters },
};
} // namespace vantor
