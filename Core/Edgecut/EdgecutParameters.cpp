#include "Core/Edgecut/EdgecutParameters.h"

namespace vantor::edgecut
{
const ParamSpecList& parameterSpecs()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "drive", "Drive", "dB", 0.0, 24.0, 0.0, 0, 0, {} },
            { "ceiling", "Ceiling", "dBFS at nonlinear stage", -24.0, 0.0, -1.0, 0, 0, {} },
            { "shape", "Shape", "ratio", 0.0, 1.0, 0.5, 0, 0, {} },
            { "output", "Output", "dB", -24.0, 24.0, 0.0, 0, 0, {} },
        };
        auto list = buildParamSpecs (rows);
        // This module shows its names as labels, not upper-cased.
        for (auto& spec : list)
            spec.label = spec.name;
        return list;
    }();
    return specs;
}
} // namespace vantor::edgecut
