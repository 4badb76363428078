// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Throngel/ThrongelTraits.h"
#include "Core/Throngel/ThrongelParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::voices
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = voices::Param;
    constexpr std::array<ForeignVoiceTargets<P>, 4> stack { {
        { P::voice1Enable, P::voice1Timing, P::voice1Pan, P::voice1Formant, P::voice1Level },
        { P::voice2Enable, P::voice2Timing, P::voice2Pan, P::voice2Formant, P::voice2Level },
        { P::voice3Enable, P::voice3Timing, P::voice3Pan, P::voice3Formant, P::voice3Level },
        { P::voice4Enable, P::voice4Timing, P::voice4Pan, P::voice4Formant, P::voice4Level },
    } };
    constexpr std::array<P, 4> pitches { P::voice1Pitch, P::voice2Pitch, P::voice3Pitch, P::voice4Pitch };
    m.map ("mix", P::mix);
    m.map ("width", P::spread);
    mapForeignVoices (m, stack, "gain");
    for (size_t i = 0; i < pitches.size(); ++i)
        m.map ("v" + juce::String ((int) i + 1) + "_pitch", pitches[i]);
}
} // namespace vantor::voices
