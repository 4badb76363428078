#include "Core/Leveler/LevelerParameters.h"

namespace vantor::opto
{
const ParamSpecList& valveParameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            // The gain default is the valve voicing's unity-gain knob position.
            { "peak-reduction", "Peak Reduction", "position", 0.0, 100.0, 35.0, 0, 0, {} },
            { "gain", "Gain", "position", 0.0, 100.0, 21.1, 0, 0, {} },
            { "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, 0, { "COMPRESS", "LIMIT" } },
            { "hf-emphasis", "HF Emphasis", "%", 0.0, 100.0, 0.0, 0, 0, {} },
            { "stereo-behavior", "Stereo Behavior", "enum", 0.0, 1.0, 0.0, 2, 0, { "Linked", "Dual mono" } },
            { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, 0, {} },
            { "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, 0, {} },
            { "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, 0, {} },
            { "calibration", "Calibration", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}

const ParamSpecList& solidStateParameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            // The gain default is the solid-state voicing's unity-gain knob position.
            { "peak-reduction", "Peak Reduction", "position", 0.0, 100.0, 35.0, 0, 0, {} },
            { "gain", "Gain", "position", 0.0, 100.0, 46.5, 0, 0, {} },
            { "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, 0, { "COMPRESS", "LIMIT" } },
            { "hf-contour", "HF Contour", "%", 0.0, 100.0, 0.0, 0, 0, {} },
            { "stereo-behavior", "Stereo Behavior", "enum", 0.0, 1.0, 0.0, 2, 0, { "Linked", "Dual mono" } },
            { "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, 0, {} },
            { "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, 0, {} },
            { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::opto
