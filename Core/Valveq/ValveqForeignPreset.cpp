// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Valveq/ValveqTraits.h"
#include "Core/Valveq/ValveqParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::valveq
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = valveq::Param;
    m.map ("low_freq", P::lowFrequency);
    m.map ("low_boost", P::lowBoost);
    m.map ("low_atten", P::lowAtten);
    m.map ("high_freq", P::highFrequency);
    m.map ("high_boost", P::highBoost);
    m.map ("high_atten", P::highAtten);
    m.map ("bandwidth", P::bandwidth);
    m.map ("atten_sel", P::attenFrequency);
    m.map ("output_db", P::outputTrim);
}
} // namespace vantor::valveq
