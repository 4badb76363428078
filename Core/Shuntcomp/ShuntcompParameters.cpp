#include "Core/Shuntcomp/ShuntcompParameters.h"

namespace vantor::shuntcomp
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "threshold-l", "Threshold L", "%", 0.0, 100.0, 30.0, 0, 0, {} },
            { "attack-l", "Attack L", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "release-l", "Release L", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "knee-l", "Harder/Softer L", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "output-l", "Output Gain L", "dB", 0.0, 15.0, 0.0, 0, 0, {} },
            { "threshold-r", "Threshold R", "%", 0.0, 100.0, 30.0, 0, 0, {} },
            { "attack-r", "Attack R", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "release-r", "Release R", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "knee-r", "Harder/Softer R", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "output-r", "Output Gain R", "dB", 0.0, 15.0, 0.0, 0, 0, {} },
            { "detector-link", "Detector Link", "enum", 0.0, 2.0, 1.0, 3, 0, { "Separate", "Link", "Link HPF" } },
            { "mono-link", "Mono Link", "enum", 0.0, 1.0, 0.0, 2, 0, { "Off", "On" } },
            // The compressor's own switch is spelt in capitals, unlike the other switches.
            { "in", "In", "enum", 0.0, 1.0, 1.0, 2, 0, { "OFF", "ON" } },
            { "input-trim", "Input", "dB", -24.0, 12.0, 0.0, 0, 0, {} },
            { "output-trim", "Output", "dB", -24.0, 12.0, 0.0, 0, 0, {} },
            { "in-filter", "In Filter", "enum", 0.0, 1.0, 0.0, 2, 0, { "Off", "On" } },
            { "in-hp", "In HPF", "Hz", 5.0, 1000.0, 5.0, 0, 1, {} },
            { "in-lp", "In LPF", "Hz", 1000.0, 20000.0, 20000.0, 0, 1, {} },
            { "out-filter", "Out Filter", "enum", 0.0, 1.0, 0.0, 2, 0, { "Off", "On" } },
            { "out-hp", "Out HPF", "Hz", 5.0, 1000.0, 5.0, 0, 1, {} },
            { "out-lp", "Out LPF", "Hz", 1000.0, 20000.0, 20000.0, 0, 1, {} },
            { "oversampling", "Oversampling", "enum", 0.0, 3.0, 1.0, 4, 0, { "1x", "2x", "4x", "8x" } },
            { "mix", "Dry/Wet", "%", 0.0, 100.0, 100.0, 0, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::shuntcomp
