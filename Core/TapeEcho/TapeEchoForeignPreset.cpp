// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/TapeEcho/TapeEchoTraits.h"
#include "Core/TapeEcho/TapeEchoParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::tapeecho
{
void mapForeignHeadrow (ForeignModuleMapper& m)
{
    using P = tapeecho::ThreeHeadParam;
    constexpr std::array<double, 3> headMs { 177.0, 337.0, 489.0 };
    constexpr std::array<double, 18> beats { 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4,
                                             3.0 / 8,  1.0 / 3,  1.0 / 2,  3.0 / 4, 2.0 / 3, 1.0,
                                             3.0 / 2,  4.0 / 3,  2.0,      3.0,     4.0,     8.0 };
    // The nearest head at or above the time, and how far the tape speed must drop from it (the speed
    // range spans a factor of 2.565...).
    const auto placeTime = [&m, &headMs] (double ms) {
        const size_t head = ms <= headMs[0] ? 0 : ms <= headMs[1] ? 1 : 2;
        m.set (P::headSelect, (double) head);
        m.setFraction (P::delay, std::clamp (std::log (headMs[head] / ms) / std::log (2.5652173913043477), 0.0, 1.0));
    };

    placeTime (std::max (m.read ("time"), 1.0));
    const int sync = foreignInteger (m.read ("sync"));
    const int division = foreignInteger (m.read ("division"));
    m.set (P::sync, sync == 2 ? 1.0 : 0.0);
    m.set (P::syncDivision, (double) std::clamp ((long) division - 1, 0L, 16L));
    if (const auto bpm = m.read ("bpm"); sync == 1 && bpm > 0.0)
        placeTime (60000.0 / bpm * clampedEntry (beats, division));

    m.set (P::reverbLevel, 0.0);
    m.set (P::echoLevel, 100.0);
    m.map ("feedback", P::feedback);
    m.map ("mix", P::mix);
    m.map ("output", P::output);
}

void playOnlyTheEchoOnSendBus (juce::XmlElement& module)
{
    // The send carries the dry signal already.
    if (auto* parameters = module.getChildByName ("Parameters"))
        if (auto* wetSolo = parameters->getChildByAttribute ("id", "wet-solo"))
            wetSolo->setAttribute ("value", 1);
}

void mapForeignBandecho (ForeignModuleMapper& m)
{
    // The foreign unit's mix has no counterpart: the multi-head echo mixes by its echo and reverb volumes.
    using P = tapeecho::MultiHeadParam;
    m.map ("mode", P::mode);
    m.fraction ("rate", P::repeatRate);
    m.fraction ("intensity", P::intensity);
    m.fraction ("input", P::inputVolume);
    m.fraction ("echo_vol", P::echoVolume);
    m.fraction ("reverb_vol", P::reverbVolume);
    m.map ("bass", P::bass, 12.0);
    m.map ("treble", P::treble, 12.0);
}
} // namespace vantor::tapeecho
