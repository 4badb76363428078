// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Tonara/TonaraTraits.h"
#include "Core/Tonara/TonaraParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::tune
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = tune::Param;
    m.map ("root", P::key);
    const auto scale = m.read ("scale");
    m.set (P::scale, scale == 1.0 ? 0 : scale == 2.0 ? 1 : 2);
    m.map ("amount", P::amount);
    m.set (P::hardNatural, std::clamp (m.read ("retune_ms"), 0.0, 100.0));
}
} // namespace vantor::tune
