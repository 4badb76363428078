#include "Core/Lofter/LofterParameters.h"

namespace vantor::air
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "mid-air", "Mid Air", "%", 0.0, 100.0, 0.0, 0, 0, {} },
            { "high-air", "High Air", "%", 0.0, 100.0, 0.0, 0, 0, {} },
            { "link", "Link", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "trim", "Trim", "dB", -12.0, 0.0, 0.0, 0, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::air
