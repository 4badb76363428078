#include "Core/Azurelev/AzurelevParameters.h"

namespace vantor::azurelev
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "threshold", "Threshold", "dBFS", -62.0, -2.0, -18.0, 0, 0, {} },
            { "ratio", "Ratio", ":1", 2.0, 10.0, 3.0, 0, 1, {} },
            { "output-volume", "Output Volume", "dB", -20.0, 30.0, 0.0, 0, 0, {} },
            { "attack", "Attack", "ms", 0.5, 300.0, 10.0, 0, 1, {} },
            { "release", "Release", "s", 0.05, 10.0, 0.3, 0, 1, {} },
            { "timing", "Timing", "enum", 0.0, 2.0, 1.0, 3, 0, { "FIXED", "MANUAL", "FIX-MAN" } },
            { "linking", "Linking", "enum", 0.0, 1.0, 1.0, 2, 0, { "Off", "Linked" } },
            { "parallel", "Parallel", "%", 0.0, 100.0, 100.0, 0, 0, {} },
            { "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, 0, {} },
            { "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, 0, {} },
            { "sidechain-low-cut", "Sidechain Low Cut", "enum", 0.0, 2.0, 0.0, 3, 0, { "OFF", "80 Hz", "220 Hz" } },
            { "voicing", "Sound Model", "enum", 0.0, 1.0, 0.0, 2, 0, { "Hardware", "Modern" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::azurelev
