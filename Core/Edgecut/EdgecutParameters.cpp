#include "Core/Edgecut/EdgecutParameters.h"

namespace vantor::edgecut
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "drive", "Drive", "dB", 0.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "ceiling", "Ceiling", "dBFS at nonlinear stage", -24.0, 0.0, -1.0, 0, paramScale::linear, {} },
    { "shape", "Shape", "ratio", 0.0, 1.0, 0.5, 0, paramScale::linear, {} },
    { "output", "Output", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterSpecs()
{
    static const ParamSpecList specs = [] {
        auto list = buildParamSpecs (rows);
        // This module shows its names as labels, not upper-cased.
        for (auto& spec : list)
            spec.label = spec.name;
        return list;
    }();
    return specs;
}
} // namespace vantor::edgecut
