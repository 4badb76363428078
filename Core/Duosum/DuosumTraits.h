#pragma once

#include "framework/ModuleTraits.h"
#include "Core/Duosum/DuosumMeters.h"
#include "Core/Duosum/DuosumParameters.h"

#include <array>
#include <string_view>

namespace vantor
{
/** The two-bus module's own adapter (not a core engine). */
std::unique_ptr<ModuleEngine> createDuosumAdapter (const ModuleTraits& traits, const juce::XmlElement* payload);

inline constexpr ModuleTraits duosumTraits {
    .info = { "duosum", "Duosum", true, "current-core-integrated", "Core/Duosum: two-bus mix module", 1 },
    .kind = ModuleKind::utility,
    .layout = &duosum::parameterSpecs,
    .factory = &createDuosumAdapter,
    .meterFields = duosum::meterFields,
    .displays = { ModuleDisplay::reduction, ModuleDisplay::scope },
    .skipsSilence = true, // no noise and no free-running modulation: silent in, silent out
};
} // namespace vantor
