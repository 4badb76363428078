// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Clawcomp/ClawcompTraits.h"
#include "Core/Clawcomp/ClawcompParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::distress
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = distress::Param;
    m.map ("input", P::input);
    m.map ("output", P::output);
    m.map ("attack", P::attack);
    m.map ("release", P::release);
    m.map ("ratio", P::ratio);
    m.fraction ("mix", P::mix);
}
} // namespace vantor::distress
