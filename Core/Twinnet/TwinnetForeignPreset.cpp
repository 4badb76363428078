// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Twinnet/TwinnetTraits.h"
#include "Core/Twinnet/TwinnetParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::doubler
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = doubler::Param;
    m.map ("detune_cents", P::detune);
    m.map ("delay_ms", P::delay);
    m.fraction ("amount", P::amount);
    m.fraction ("doubler_mix", P::mix);
    m.map ("@fx_width_mix", P::mix); // the rack's own width mix wins when it is there
}
} // namespace vantor::doubler
