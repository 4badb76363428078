// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Plexhall/PlexhallTraits.h"
#include "Core/Plexhall/PlexhallParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::plexhall
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = plexhall::Param;
    m.map ("program", P::program);
    m.fraction ("mid", P::decay);
    m.fraction ("bass", P::bass);
    m.fraction ("predelay", P::preDelay);
    m.fraction ("crossover", P::crossover);
    m.fraction ("diffusion", P::diffusion);
    m.fraction ("mix", P::mix);
}
} // namespace vantor::plexhall
