// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Nether/NetherTraits.h"
#include "Core/Nether/NetherParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::underhall
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = underhall::Param;
    m.set (P::demonMode, 1.0);
    m.map ("lower_semis", P::lowerPitch);
    m.map ("upper_semis", P::upperPitch);
    m.fraction ("lower_mix", P::lowerLevel);
    m.fraction ("upper_mix", P::upperLevel);
    m.map ("@fx_demon_mix", P::mix);
    m.map ("width", P::voiceWidth, 100.0);
}
} // namespace vantor::underhall
