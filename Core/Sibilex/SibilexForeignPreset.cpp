// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Sibilex/SibilexTraits.h"
#include "Core/Sibilex/SibilexParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::deesser
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = deesser::Param;
    m.map ("freq", P::frequency);
    m.fraction ("threshold", P::sensitivity);
    m.map ("listen", P::detectorAudition);
    m.set (P::bandMode, m.read ("wide") == 0.0 ? 1.0 : 0.0);
}
} // namespace vantor::deesser
