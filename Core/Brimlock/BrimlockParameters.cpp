#include "Core/Brimlock/BrimlockParameters.h"

namespace vantor::limiter
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "threshold", "Threshold", "dB", -30.0, 0.0, -6.0, 0, 0, {} },
            { "out-ceiling", "Out Ceiling", "dBFS", -12.0, 0.0, -1.0, 0, 0, {} },
            { "release", "Release", "ms", 1.0, 1000.0, 100.0, 0, 1, {} },
            { "auto-release", "Auto Release", "enum", 0.0, 1.0, 1.0, 2, 0, { "OFF", "ON" } },
            { "true-peak", "True Peak", "enum", 0.0, 1.0, 1.0, 2, 0, { "OFF", "ON" } },
            { "lookahead", "Lookahead", "ms", 0.5, 5.0, 1.0, 0, 0, {} },
            { "stereo-link", "Stereo Link", "%", 0.0, 100.0, 100.0, 0, 0, {} },
            { "gain-link", "Gain Link", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::limiter
