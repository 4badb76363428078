#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Ferrox/FerroxParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
namespace tape
{
std::unique_ptr<ModuleEngine> createEngine (const ModuleTraits& traits, const juce::XmlElement* payload);
} // namespace tape

namespace tape
{
/** Takes the foreign rack's "tape" modules and maps their settings. */
void mapForeignParameters (ForeignModuleMapper& m);
inline constexpr std::array<ForeignKey, 1> foreignKeys { { { "tape" } } };
} // namespace tape

inline constexpr ModuleTraits ferroxTraits {
    .info = { "ferrox", "Ferrox", true, "guide-plus-reference-tape-recorder", "Core/Ferrox: multitrack tape recorder, averaged tape model", 1 },
    .kind = ModuleKind::tape,
    .layout = &tape::parameterLayout,
    .factory = &tape::createEngine,
    .coreEngine = true,
    .skipsSilence = true, // with its noise off; the hiss generators and the hum's phase advanced through the skipped silence
    .foreignPreset = { tape::foreignKeys, &tape::mapForeignParameters },
};
} // namespace vantor
