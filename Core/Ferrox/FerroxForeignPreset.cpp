// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Ferrox/FerroxTraits.h"
#include "Core/Ferrox/FerroxParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::tape
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = tape::Param;
    m.map ("mode", P::path);
    m.map ("type", P::tape);
    m.map ("cal", P::cal);
    m.map ("ips", P::ips);
    m.map ("input", P::input);
    m.map ("output", P::output);
}
} // namespace vantor::tape
