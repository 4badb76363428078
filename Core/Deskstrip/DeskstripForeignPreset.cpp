// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Deskstrip/DeskstripTraits.h"
#include "Core/Deskstrip/DeskstripParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::deskstrip
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = deskstrip::Param;
    m.fraction ("line", P::input);
    m.map ("fader", P::output);
    m.fraction ("hpf", P::highPass);
    m.setFraction (P::lowPass, 1.0 - m.read ("lpf"));
    m.map ("eq_in", P::eqIn);
    m.fraction ("comp_thresh", P::compThreshold);
    m.fraction ("gate_thresh", P::gateThreshold);
    m.fraction ("comp_ratio", P::compRatio);
    m.fraction ("comp_release", P::compRelease);
    m.fraction ("gate_range", P::gateRange);
    m.map ("comp_in", P::compEnable);
    m.map ("gate_in", P::gateEnable);
    m.map ("comp_fast", P::fastAttack);

    // The outer bands are shelves that can turn into bells and have no q; the inner ones have a q and
    // are always bells.
    m.map ("lf_gain", P::lfGain, 15.0);
    m.fraction ("lf_freq", P::lfFrequency);
    m.map ("lf_bell", P::lfBell);
    m.map ("lmf_gain", P::lmfGain, 15.0);
    m.fraction ("lmf_freq", P::lmfFrequency);
    m.fraction ("lmf_q", P::lmfQ);
    m.map ("hmf_gain", P::hmfGain, 15.0);
    m.fraction ("hmf_freq", P::hmfFrequency);
    m.fraction ("hmf_q", P::hmfQ);
    m.map ("hf_gain", P::hfGain, 15.0);
    m.fraction ("hf_freq", P::hfFrequency);
    m.map ("hf_bell", P::hfBell);
}
} // namespace vantor::deskstrip
