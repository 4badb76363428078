#include "Core/Clawcomp/ClawcompParameters.h"

namespace vantor::distress
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "input", "Input", "position", 0.0, 10.5, 5.0, 0, paramScale::linear, {} },
    { "attack", "Attack", "position", 0.0, 10.5, 5.0, 0, paramScale::linear, {} },
    { "release", "Release", "position", 0.0, 10.5, 5.0, 0, paramScale::linear, {} },
    { "output", "Output", "position", 0.0, 10.5, 6.5, 0, paramScale::linear, {} },
    { "ratio", "Ratio", "enum", 0.0, 7.0, 4.0, 8, paramScale::linear, { "1:1", "2:1", "3:1", "4:1", "6:1", "10:1", "20:1", "NUKE" } },
    { "distortion", "Audio", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "Clean", "Dist 2", "Dist 3" } },
    { "audio-hp", "Audio HP", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "detector-hp", "Detector HP", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "detector-hf", "Detector HF", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "link", "Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Off", "Stereo" } },
    { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "headroom", "Headroom", "enum", 0.0, 6.0, 3.0, 7, paramScale::linear, { "4 dB", "8 dB", "12 dB", "16 dB", "20 dB", "24 dB", "28 dB" } },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::distress
