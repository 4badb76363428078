// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Glimmer/GlimmerTraits.h"
#include "Core/Glimmer/GlimmerParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::glimmer
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = glimmer::Param;
    m.fraction ("predelay", P::start);
    m.fraction ("decay", P::end);
    m.fraction ("size", P::size);
    m.fraction ("mix", P::mix);
    m.fraction ("mod_depth", P::modulation);
    m.map ("lo_cut", P::dampingLow);
    m.map ("hi_cut", P::dampingHigh);
}
} // namespace vantor::glimmer
