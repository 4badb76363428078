// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Lofter/LofterTraits.h"
#include "Core/Lofter/LofterParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::air
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = air::Param;
    m.fraction ("high", P::highAir);
    m.fraction ("mid", P::midAir);
    m.map ("trim", P::trim);
}
} // namespace vantor::air
