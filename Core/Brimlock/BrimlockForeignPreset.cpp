// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Brimlock/BrimlockTraits.h"
#include "Core/Brimlock/BrimlockParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::limiter
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using P = limiter::Param;
    // The output section's limiter keeps its settings outside any module prefix.
    if (m.key() == "limiter")
    {
        m.map ("@lim_drive_db", P::threshold, -1.0);
        m.map ("@lim_ceiling_db", P::outCeiling);
        m.map ("@lim_auto_release", P::autoRelease);
        m.map ("@lim_release_ms", P::release);
        m.map ("@lim_true_peak", P::truePeak);
        return;
    }
    m.map ("threshold", P::threshold);
    m.map ("ceiling", P::outCeiling);
    m.map ("release", P::release, 1000.0);
    m.map ("auto", P::autoRelease);
    m.fraction ("link", P::stereoLink);
}
} // namespace vantor::limiter
