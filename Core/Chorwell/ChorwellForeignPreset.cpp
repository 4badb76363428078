// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Chorwell/ChorwellTraits.h"
#include "Core/Chorwell/ChorwellParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::harmony
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    // The harmoniser spreads its voices by their pans and sets their pitch by scale degree, so the
    // foreign width and semitone pitches have nowhere to go.
    using P = harmony::Param;
    constexpr std::array<ForeignVoiceTargets<P>, 4> stack { {
        { P::voice1Enable, P::voice1Timing, P::voice1Pan, P::voice1Formant, P::voice1Gain },
        { P::voice2Enable, P::voice2Timing, P::voice2Pan, P::voice2Formant, P::voice2Gain },
        { P::voice3Enable, P::voice3Timing, P::voice3Pan, P::voice3Formant, P::voice3Gain },
        { P::voice4Enable, P::voice4Timing, P::voice4Pan, P::voice4Formant, P::voice4Gain },
    } };
    m.map ("mix", P::mix);
    m.map ("key", P::key);
    m.map ("scale", P::scale);
    m.map ("level", P::level);
    mapForeignVoices (m, stack, "level");
}
} // namespace vantor::harmony
