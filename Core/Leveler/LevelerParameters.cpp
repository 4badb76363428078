#include "Core/Leveler/LevelerParameters.h"

namespace vantor::opto
{
namespace
{
constexpr RawParamSpec valveRows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    // The gain default is the valve voicing's unity-gain knob position.
    { "peak-reduction", "Peak Reduction", "position", 0.0, 100.0, 35.0, 0, paramScale::linear, {} },
    { "gain", "Gain", "position", 0.0, 100.0, 21.1, 0, paramScale::linear, {} },
    { "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "COMPRESS", "LIMIT" } },
    { "hf-emphasis", "HF Emphasis", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "stereo-behavior", "Stereo Behavior", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Linked", "Dual mono" } },
    { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "calibration", "Calibration", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<ValveParam> (valveRows));
} // namespace

const ParamSpecList& valveParameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (valveRows);
    return specs;
}

namespace
{
constexpr RawParamSpec solidStateRows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    // The gain default is the solid-state voicing's unity-gain knob position.
    { "peak-reduction", "Peak Reduction", "position", 0.0, 100.0, 35.0, 0, paramScale::linear, {} },
    { "gain", "Gain", "position", 0.0, 100.0, 46.5, 0, paramScale::linear, {} },
    { "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "COMPRESS", "LIMIT" } },
    { "hf-contour", "HF Contour", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "stereo-behavior", "Stereo Behavior", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Linked", "Dual mono" } },
    { "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<SolidStateParam> (solidStateRows));
} // namespace

const ParamSpecList& solidStateParameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (solidStateRows);
    return specs;
}
} // namespace vantor::opto
