// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Leveler/LevelerTraits.h"
#include "Core/Leveler/LevelerParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::opto
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = opto::ValveParam;
    // The leveller's own controls sit outside the key's prefix, under the algorithm's names.
    const auto own = "@fx_" + m.key() + "_";
    m.map (own + "compress", P::peakReduction);
    m.map (own + "opl_limit", P::mode);
    m.map (own + "opl_hifreq", P::hfEmphasis);
    m.fraction ("mix", P::mix);
    m.map ("output_db", P::outputTrim);
}

bool takesForeignCompressor (const ForeignModuleMapper& settings)
{
    // The compressor key carries its algorithm as a value of its own: the leveller's algorithm (2).
    return foreignInteger (settings.read ("@fx_" + settings.key() + "_algorithm")) == 2;
}
} // namespace vantor::opto
