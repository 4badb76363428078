// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Snapcomp/SnapcompTraits.h"
#include "Core/Snapcomp/SnapcompParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::fet
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = fet::Param;
    m.set (P::input, std::clamp (m.read ("input_db") + m.read ("threshold_db"), -48.0, 0.0));
    m.map ("tuv_output_db", P::output);
    m.fraction ("mix", P::mix);
    const auto ratio = m.read ("ratio");
    m.set (P::ratio, m.read ("all_in") != 0.0 ? 4 : ratio <= 4.0 ? 0 : ratio <= 8.0 ? 1 : ratio <= 12.0 ? 2 : 3);
    m.set (P::attack, std::clamp (7.0 - (m.read ("attack_ms") - 0.02) * 6.0 / 0.78, 1.0, 7.0));
    m.set (P::release, std::clamp (7.0 - (m.read ("release_ms") - 50.0) * 6.0 / 1050.0, 1.0, 7.0));
}

bool takesForeignCompressor (const ForeignModuleMapper& settings)
{
    // The compressor key carries its algorithm as a value of its own: every algorithm but the leveller's (2).
    return foreignInteger (settings.read ("@fx_" + settings.key() + "_algorithm")) != 2;
}
} // namespace vantor::fet
