#include "Core/Glimmer/GlimmerParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::glimmer
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "start", "Start", "ms", 0.0, 1000.0, 0.0, 0, 0, {} },
            { "end", "End", "ms", 50.0, 10000.0, 2500.0, 0, 1, {} },
            { "size", "Size", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "mix", "Mix", "%", 0.0, 100.0, 25.0, 0, 0, {} },
            { "width", "Width", "%", 0.0, 200.0, 100.0, 0, 0, {} },
            { "freeze", "Freeze", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "reverse", "Reverse", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "sparkle", "Sparkle", "%", 0.0, 100.0, 20.0, 0, 0, {} },
            { "modulation", "Modulation", "%", 0.0, 100.0, 20.0, 0, 0, {} },
            { "shimmer-frequency", "Shimmer Frequency", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "shimmer-multiplier", "Shimmer Multiplier", "enum", 0.0, 2.0, 1.0, 3, 0, { "2x", "4x", "6x" } },
            { "damping-low", "Damping Low", "Hz", 20.0, 2000.0, 80.0, 0, 1, {} },
            { "damping-high", "Damping High", "Hz", 1000.0, 20000.0, 12000.0, 0, 1, {} },
            { "sides-filter", "Sides Filter", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "tone", "Tone", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "gate-threshold", "Gate Threshold", "dB", -80.0, 0.0, -80.0, 0, 0, {} },
            { "gate-release", "Gate Release", "ms", 1.0, 1000.0, 200.0, 0, 1, {} },
            { "ducker", "Ducker", "%", 0.0, 100.0, 20.0, 0, 0, {} },
            { "ducker-mode", "Ducker Mode", "enum", 0.0, 1.0, 1.0, 2, 0, { "FAST", "GENTLE" } },
            { "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "start-division", "Start Beat", "enum", 0.0, 17.0, 4.0, numTempoDivisions, 0, tempoDivisionChoices() },
            { "end-division", "End Beat", "enum", 0.0, 17.0, 15.0, numTempoDivisions, 0, tempoDivisionChoices() },
            { "sync-target", "Sync Target", "enum", 0.0, 2.0, 0.0, 3, 0, { "Start + End", "Start", "End" } },
            { "resolution", "Resolution", "enum", 0.0, 3.0, 2.0, 4, 0, { "Eco", "Basic", "High", "Pristine" } },
            { "shimmer", "Shimmer", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "smoothing", "Smoothing", "%", 0.0, 100.0, 0.0, 0, 0, {} },
            { "transients", "Transients", "%", -100.0, 100.0, 0.0, 0, 0, {} },
            { "wet-lock", "Wet Lock", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::glimmer
