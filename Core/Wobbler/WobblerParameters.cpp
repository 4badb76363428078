#include "Core/Wobbler/WobblerParameters.h"

namespace vantor::wobbler
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, 0, { "CHORUS", "VIBRATO" } },
            { "chorus-intensity", "Chorus Intensity", "%", 0.0, 100.0, 40.0, 0, 0, {} },
            { "vibrato-rate", "Vibrato Rate", "%", 0.0, 100.0, 35.0, 0, 0, {} },
            { "vibrato-depth", "Vibrato Depth", "%", 0.0, 100.0, 30.0, 0, 0, {} },
            { "stereo-routing", "Stereo Routing", "enum", 0.0, 1.0, 0.0, 2, 0, { "DRY/WET", "MIX" } },
            { "mix", "Mix", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "input-level", "Input Level", "enum", 0.0, 1.0, 0.0, 2, 0, { "LOW", "HIGH" } },
            { "dry-wet-blend", "Dry/Wet Blend", "%", 0.0, 100.0, 100.0, 0, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::wobbler
