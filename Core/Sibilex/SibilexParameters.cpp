#include "Core/Sibilex/SibilexParameters.h"

namespace vantor::deesser
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            // A detector attack or release of 0 ms means automatic (derived from the smoothing).
            { "sensitivity", "Sensitivity", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "smoothing", "Smoothing", "ms", 0.0, 50.0, 25.0, 0, 0, {} },
            { "tonal", "Tonal", "dB", -96.0, 12.0, 0.0, 0, 0, {} },
            { "sibilance", "Sibilance", "dB", -96.0, 12.0, 0.0, 0, 0, {} },
            { "tonal-solo", "Tonal Solo", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "sibilance-solo", "Sibilance Solo", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, 0, {} },
            { "output", "Output", "dB", -24.0, 24.0, 0.0, 0, 0, {} },
            { "band-mode", "Band Mode", "enum", 0.0, 1.0, 0.0, 2, 0, { "WIDE", "SPLIT" } },
            { "frequency", "Frequency", "Hz", 2000.0, 16000.0, 6000.0, 0, 1, {} },
            { "detector-low", "Detector Low", "Hz", 500.0, 6500.0, 5600.0, 0, 1, {} },
            { "detector-high", "Detector High", "Hz", 7000.0, 20000.0, 20000.0, 0, 1, {} },
            { "detector-attack", "Detector Attack", "ms", 0.0, 50.0, 0.0, 0, 0, {} },
            { "detector-release", "Detector Release", "ms", 0.0, 500.0, 0.0, 0, 0, {} },
            { "detector-audition", "Detector Audition", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::deesser
