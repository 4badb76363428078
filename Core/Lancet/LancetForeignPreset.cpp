// How the foreign rack's modules land on this folder's parameters: each of their settings, in the
// foreign unit or as a 0..1 fraction, on its counterpart here.
#include "Core/Lancet/LancetTraits.h"
#include "Core/Lancet/LancetParameters.h"
#include "framework/ForeignMapping.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::eq
{
void mapForeignParameters (ForeignModuleMapper& m)
{
    using namespace eq;
    // Indexed by the foreign shape number. Entries 7 and 8 both give 7 and are told apart by
    // flatTilt below; 2 and 3 swap places.
    constexpr std::array<int, 10> shapes { 0, 1, 3, 2, 4, 5, 6, 7, 7, 8 };
    constexpr std::array<int, 11> slopes { 0, 6, 12, 18, 24, 30, 36, 42, 48, 60, 72 };

    m.set (position (CurveSetting::curveModel), 1.0);
    for (int n = 1; n <= 8; ++n)
    {
        // Foreign names count from 1, bands here from 0: "b1_" fills band 0.
        const auto band = (size_t) (n - 1);
        const juce::String in = "b" + juce::String (n) + "_";
        m.map (in + "on", position (band, FilterField::enabled), 1.0, false);
        m.map (in + "byp", position (band, BypassField::bypass), 1.0, false);

        // Clamped because it indexes the ten-entry table; a reading of 12 is taken as 9.
        const int shape = std::clamp (foreignInteger (m.read (in + "shape")), 0, 9);
        m.set (position (band, FilterField::shape), shapes[(size_t) shape]);
        m.set (position (band, SpectralField::flatTilt), shape == 8 ? 1.0 : 0.0);
        m.map (in + "freq", position (band, FilterField::frequency), 1.0, false);
        // The 0..1 fraction runs exponentially over 0.025 to 40: 0 gives 0.025, 0.5 gives 1 (0.025
        // * 40) and 1 gives 40.
        m.set (position (band, FilterField::q), 0.025 * std::pow (1600.0, std::clamp (m.read (in + "q"), 0.0, 1.0)));
        m.map (in + "gain", position (band, FilterField::gain), 1.0, false);
        m.map (in + "mode", position (band, FilterField::placement), 1.0, false);

        // No slope for a cut filter means the foreign band was not filtering at all.
        const int slope = clampedEntry (slopes, foreignInteger (m.read (in + "slope")));
        // A zero slope is not written. Foreign shapes 2 and 4 are bypassed instead, which has to
        // come after the "byp" mapping because both write the same parameter.
        if (slope != 0)
            m.set (position (band, FilterField::slope), slope);
        else if (shape == 2 || shape == 4)
            m.set (position (band, BypassField::bypass), 1.0);

        // The switch is derived from the size of the range, so -3 and 3 both turn it on while 0
        // leaves it off.
        m.set (position (band, DynamicField::dynamic), std::abs (m.read (in + "dyn")) > 0.001 ? 1.0 : 0.0);
        m.map (in + "dyn", position (band, DynamicField::range), 1.0, false);
        m.map (in + "thr", position (band, DynamicField::threshold), 1.0, true);
        m.map (in + "att", position (band, DetectorField::attack), 1.0, false);
        m.map (in + "rel", position (band, DetectorField::release), 1.0, false);
    }
    m.map ("output", position (OutputSetting::outputLevel), 1.0, false);
    m.map ("hdr_autogain", position (OutputSetting::autoGain), 1.0, false);
}
} // namespace vantor::eq
