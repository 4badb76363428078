/*
 * Brings raw control values into the form the engine works with and writes them as text. valueText
 * runs quantise first, so the text shows the snapped value. Both take their ranges, defaults and
 * step counts from controlSpecs, and neither keeps any state.
 */
#include "Core/Duosum/DuosumControls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantor::twobus
{
float quantise (int control, float normalised) noexcept
{
    if (control < 0 || control >= controlCount)
        return 0.0f;
    const auto& spec = controlSpecs[(size_t) control];
    // Must come before the clamp, which would let NaN through.
    if (! std::isfinite (normalised))
        return spec.defaultNormalised;
    const float v = std::clamp (normalised, 0.0f, 1.0f);
    if (spec.steps < 2)
        return v;
    // Steps are spaced 1 / (steps - 1) apart, both ends included: texture has 11, so 0.34 becomes
    // round (3.4) / 10 = 0.3.
    const float last = (float) (spec.steps - 1);
    return std::round (last * v) / last;
}

ControlBlock defaultControls() noexcept
{
    ControlBlock block {};
    for (int i = 0; i < controlCount; ++i)
        block[(size_t) i] = controlSpecs[(size_t) i].defaultNormalised;
    return block;
}

std::string valueText (int control, float normalised)
{
    if (control < 0 || control >= controlCount)
        return {};
    const float v = quantise (control, normalised);
    // Reads the other way round from the switches below: bypass at 0 means the module is on.
    if (control == masterBypass)
        return v < 0.5f ? "On " : "Off ";
    if (control == tapeEnable || control == widthEnable || control == threeDEnable)
        return v < 0.5f ? "Off " : "On ";

    const auto& spec = controlSpecs[(size_t) control];
    // Width's default of 1/6 on 0 to 600 gives 100, shown as "100.0 %".
    const float plain = (float) spec.min + (float) (spec.max - spec.min) * v;
    char text[32];
    auto format = [&text] (const char* pattern, double value) {
        std::snprintf (text, sizeof (text), pattern, value);
        return std::string (text);
    };
    switch (control)
    {
        case texture:
            return std::to_string ((long) std::nearbyint (plain)); // halves to even
        case mode:
        {
            static const char* const choices[] = { "B", "Off", "A" };
            return choices[std::clamp ((int) std::round (plain), 0, 2)];
        }
        case oversamplingRatio:
        {
            static const char* const choices[] = { "None", "2x", "4x", "8x", "16x" };
            return choices[std::clamp ((int) std::round (plain), 0, 4)];
        }
        case inGain:
        case outGain:
        case driveGain:
            return format ("%.2f dB", plain);
        case delay:
            return format ("%.1f ms", plain);
        case abBlend:
            return format ("%.2f", plain);
        default:
            return format ("%.1f %%", plain);
    }
}
} // namespace vantor::twobus
