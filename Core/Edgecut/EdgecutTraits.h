#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Edgecut/EdgecutParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
/** The clipper's own adapter (not a core engine). */
std::unique_ptr<ModuleEngine> createEdgecutAdapter (const ModuleTraits& traits, const juce::XmlElement* payload);

namespace edgecut
{
/** Takes the foreign rack's "clip" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "clip" } } };
} // namespace edgecut

inline constexpr ModuleTraits edgecutTraits {
    .info = { "edgecut", "Edgecut", true, "original-static-clip", "Core/Edgecut: clipper with fixed internal 4x FIR oversampling", 1 },
    .kind = ModuleKind::saturation,
    .layout = &edgecut::parameterSpecs,
    .factory = &createEdgecutAdapter,
    // The oversampler's filters are FIR and the clip reads two samples back: once the input has been silent
    // for longer than they reach, everything holds exact zeros (the fractional delay's state is the
    // output itself), so the engine is at rest without settling anything.
    .displays = { ModuleDisplay::transfer, ModuleDisplay::scope },
    .skipsSilence = true,
    // The same reach bounds what a held bypass has to catch up: a quarter second is ample.
    .heldBypassSettleSeconds = 0.25,
    .foreignPreset = { edgecut::foreignKeys, &edgecut::mapForeignParameters },
};
} // namespace vantor
