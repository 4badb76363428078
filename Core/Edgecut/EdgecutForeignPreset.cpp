// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Edgecut/EdgecutTraits.h"
#include "Core/Edgecut/EdgecutParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::edgecut
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = edgecut::Param;
    m.map ("drive", P::drive);
    m.map ("ceiling", P::ceiling);
    m.fraction ("softness", P::shape);
}
} // namespace vantor::edgecut
