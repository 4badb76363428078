// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Wobbler/WobblerTraits.h"
#include "Core/Wobbler/WobblerParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::wobbler
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = wobbler::Param;
    m.map ("mode", P::mode);
    m.fraction ("intensity", P::chorusIntensity);
    m.fraction ("vib_rate", P::vibratoRate);
    m.fraction ("vib_depth", P::vibratoDepth);
    m.fraction ("mix", P::mix);
    m.map ("input_high", P::inputLevel);
}
} // namespace vantor::wobbler
