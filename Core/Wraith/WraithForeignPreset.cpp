// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Wraith/WraithTraits.h"
#include "Core/Wraith/WraithParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::irverb
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = irverb::Param;
    constexpr std::array<double, 3> reverseBalances { 0.45, 0.8, 1.0 };
    m.map ("mix", P::mix, 0.01);
    m.map ("width", P::width, 0.01);
    m.map ("predelay_ms", P::predelayMs);
    m.map ("duck", P::duck);
    m.set (P::reverseBalance, clampedEntry (reverseBalances, foreignInteger (m.read ("character"))));
    if (m.has ("tone"))
        m.set (P::toneHz, 200.0 * std::pow (100.0, m.read ("tone") * 0.01));
}

/** The rise and space of the IR transform live on the module's WraithIR, beside its IR identity,
    which stays as the module state named it. Tempo 0 lets the rise follow the host's tempo. */
void mapForeignModuleElement (const ForeignModuleMapper& m, juce::XmlElement& module)
{
    constexpr std::array<double, 9> riseBeats { 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0 };
    auto* ir = module.getChildByName ("WraithIR");
    if (ir == nullptr)
        return;
    ir->setAttribute ("riseSync", m.read ("sync_on") != 0.0 ? 1 : 0);
    ir->setAttribute ("riseBeats", clampedEntry (riseBeats, foreignInteger (m.read ("division"))));
    ir->setAttribute ("tempoBpm", 0.0);
    ir->setAttribute ("riseSeconds", std::clamp (m.read ("rise_ms") * 0.001, 0.05, 4.0));
    ir->setAttribute ("space", std::clamp (m.read ("space") * 1.75 * 0.01 + 0.25, 0.25, 2.0));
}
} // namespace vantor::irverb
