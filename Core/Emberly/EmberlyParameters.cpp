#include "Core/Emberly/EmberlyParameters.h"

namespace vantor::heat
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "style", "Style", "enum", 0.0, 3.0, 0.0, 4, 0, { "WARM", "HOT", "CONSOLE", "IRON" } },
            { "drive", "Drive", "dB", 0.0, 24.0, 4.0, 0, 0, {} },
            { "tone", "Tone", "dB", -6.0, 6.0, 0.0, 0, 0, {} },
            { "mix", "Mix", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "output", "Output", "dB", -24.0, 12.0, 0.0, 0, 0, {} },
            { "low-cut", "Low Cut", "Hz", 10.0, 500.0, 30.0, 0, 1, {} },
            { "high-cut", "High Cut", "Hz", 2000.0, 22000.0, 18000.0, 0, 1, {} },
            { "asymmetry", "Asymmetry", "%", 0.0, 100.0, 0.0, 0, 0, {} },
            { "bias", "Bias", "%", 0.0, 100.0, 0.0, 0, 0, {} },
            { "level-compensation", "Level Compensation", "enum", 0.0, 1.0, 1.0, 2, 0, { "OFF", "ON" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::heat
