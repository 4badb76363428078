#include "Core/Clawcomp/ClawcompParameters.h"

namespace vantor::distress
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "input", "Input", "position", 0.0, 10.5, 5.0, 0, 0, {} },
            { "attack", "Attack", "position", 0.0, 10.5, 5.0, 0, 0, {} },
            { "release", "Release", "position", 0.0, 10.5, 5.0, 0, 0, {} },
            { "output", "Output", "position", 0.0, 10.5, 6.5, 0, 0, {} },
            { "ratio", "Ratio", "enum", 0.0, 7.0, 4.0, 8, 0, { "1:1", "2:1", "3:1", "4:1", "6:1", "10:1", "20:1", "NUKE" } },
            { "distortion", "Audio", "enum", 0.0, 2.0, 0.0, 3, 0, { "Clean", "Dist 2", "Dist 3" } },
            { "audio-hp", "Audio HP", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "detector-hp", "Detector HP", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "detector-hf", "Detector HF", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "link", "Link", "enum", 0.0, 1.0, 0.0, 2, 0, { "Off", "Stereo" } },
            { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, 0, {} },
            { "headroom", "Headroom", "enum", 0.0, 6.0, 3.0, 7, 0, { "4 dB", "8 dB", "12 dB", "16 dB", "20 dB", "24 dB", "28 dB" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::distress
