#include "Core/Glimmer/GlimmerParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::glimmer
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "start", "Start", "ms", 0.0, 1000.0, 0.0, 0, paramScale::linear, {} },
    { "end", "End", "ms", 50.0, 10000.0, 2500.0, 0, paramScale::logarithmic, {} },
    { "size", "Size", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 25.0, 0, paramScale::linear, {} },
    { "width", "Width", "%", 0.0, 200.0, 100.0, 0, paramScale::linear, {} },
    { "freeze", "Freeze", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "reverse", "Reverse", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "sparkle", "Sparkle", "%", 0.0, 100.0, 20.0, 0, paramScale::linear, {} },
    { "modulation", "Modulation", "%", 0.0, 100.0, 20.0, 0, paramScale::linear, {} },
    { "shimmer-frequency", "Shimmer Frequency", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "shimmer-multiplier", "Shimmer Multiplier", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "2x", "4x", "6x" } },
    { "damping-low", "Damping Low", "Hz", 20.0, 2000.0, 80.0, 0, paramScale::logarithmic, {} },
    { "damping-high", "Damping High", "Hz", 1000.0, 20000.0, 12000.0, 0, paramScale::logarithmic, {} },
    { "sides-filter", "Sides Filter", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "tone", "Tone", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "gate-threshold", "Gate Threshold", "dB", -80.0, 0.0, -80.0, 0, paramScale::linear, {} },
    { "gate-release", "Gate Release", "ms", 1.0, 1000.0, 200.0, 0, paramScale::logarithmic, {} },
    { "ducker", "Ducker", "%", 0.0, 100.0, 20.0, 0, paramScale::linear, {} },
    { "ducker-mode", "Ducker Mode", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "FAST", "GENTLE" } },
    { "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "start-division", "Start Beat", "enum", 0.0, 17.0, 4.0, numTempoDivisions, paramScale::linear, {}, tempoDivisionNames },
    { "end-division", "End Beat", "enum", 0.0, 17.0, 15.0, numTempoDivisions, paramScale::linear, {}, tempoDivisionNames },
    { "sync-target", "Sync Target", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "Start + End", "Start", "End" } },
    { "resolution", "Resolution", "enum", 0.0, 3.0, 2.0, 4, paramScale::linear, { "Eco", "Basic", "High", "Pristine" } },
    { "shimmer", "Shimmer", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "smoothing", "Smoothing", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "transients", "Transients", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "wet-lock", "Wet Lock", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::glimmer
