#pragma once

#include <array>
#include <string>

namespace vantor::twobus
{
/** The engine's control block: every control normalised 0..1, in this order. */
enum Control : int
{
    masterBypass,
    inGain,
    tapeEnable,
    blend,
    texture,
    mode,
    widthEnable,
    width,
    threeDEnable,
    threeD,
    delay,
    outGain,
    driveGain,
    abBlend, // carried, not used by the processing
    oversamplingRatio,
    controlCount
};

struct ControlSpec
{
    const char* name;
    double min, max;
    float defaultNormalised;
    int steps; // 0: continuous
};

inline constexpr std::array<ControlSpec, controlCount> controlSpecs { {
    { "Master Bypass", 0.0, 1.0, 0.0f, 2 },
    { "In Gain", -24.0, 24.0, 0.5f, 0 },
    { "Tape Ena", 0.0, 1.0, 1.0f, 2 },
    { "Blend", 0.0, 100.0, 0.3f, 0 },
    { "Texture", 0.0, 10.0, 0.3f, 11 },
    { "Mode", 0.0, 2.0, 1.0f, 3 },
    { "Width Ena", 0.0, 1.0, 0.0f, 2 },
    { "Width", 0.0, 600.0, (float) (1.0 / 6.0), 0 },
    { "3d Ena", 0.0, 1.0, 0.0f, 2 },
    { "3d", 0.0, 160.0, 0.0f, 0 },
    { "Delay", 0.0, 30.0, 0.0f, 0 },
    { "Out Gain", -24.0, 24.0, 0.5f, 0 },
    { "Drive Gain", -12.0, 12.0, 0.5f, 0 },
    { "AB Blend", 0.0, 1.0, 0.0f, 0 },
    { "OS Ratio", 0.0, 4.0, 0.0f, 5 },
} };

using ControlBlock = std::array<float, controlCount>;

/** The value the engine works with: not finite -> the control's default, else clamped to 0..1 and, for
    stepped controls, snapped to the nearest step. Out-of-range values never reach a table index. */
float quantise (int control, float normalised) noexcept;

/** The control block with the defaults of every control. */
ControlBlock defaultControls() noexcept;

/** The text shown for a control at a normalised value (quantised first). Switches keep a trailing blank. */
std::string valueText (int control, float normalised);
} // namespace vantor::twobus
