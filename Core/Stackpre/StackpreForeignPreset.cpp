// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Stackpre/StackpreTraits.h"
#include "Core/Stackpre/StackpreParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::brickwell
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = brickwell::Param;
    m.map ("gain", P::inputGain);
    m.map ("pad", P::pad);
    m.map ("eql", P::eq);
    m.map ("phase", P::phase);
    m.map ("hpf", P::highPass);
    m.map ("hf", P::highGain, 16.0);
    m.map ("mid_freq", P::midFrequency);
    m.map ("mid_gain", P::midGain, 18.0);
    m.map ("low_freq", P::lowFrequency);
    m.map ("low_gain", P::lowGain, 16.0);
    m.map ("fader", P::output);
    m.set (P::micZ, m.read ("micz_lo") != 0.0 ? 1.0 : 0.0);
}
} // namespace vantor::brickwell
