// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Emberly/EmberlyTraits.h"
#include "Core/Emberly/EmberlyParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::heat
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = heat::Param;
    m.map ("style", P::style);
    m.fraction ("lowcut", P::lowCut);
    m.fraction ("highcut", P::highCut);
    m.fraction ("drive", P::drive);
    m.fraction ("tone", P::tone);
    m.fraction ("mix", P::mix);
    m.map ("output_db", P::output);
    m.map ("auto", P::levelCompensation);
}
} // namespace vantor::heat
