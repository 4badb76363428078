#include "Core/Snapcomp/SnapcompParameters.h"

namespace vantor::fet
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "input", "Input", "knob mark", -60.0, 0.0, -36.0, 0, 0, {} },
            { "output", "Output", "knob mark", -60.0, 0.0, -24.0, 0, 0, {} },
            { "attack", "Attack", "position (0 = OFF)", 0.0, 7.0, 4.0, 0, 0, {} },
            { "release", "Release", "position", 1.0, 7.0, 5.0, 0, 0, {} },
            { "ratio", "Ratio", "enum", 0.0, 4.0, 0.0, 5, 0, { "4:1", "8:1", "12:1", "20:1", "ALL" } },
            { "model", "Model", "enum", 0.0, 1.0, 0.0, 2, 0, { "Bluey", "Blacky" } },
            { "sidechain-hpf", "Sidechain HPF", "Hz", 20.0, 500.0, 20.0, 0, 1, {} },
            { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, 0, {} },
            { "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::fet
