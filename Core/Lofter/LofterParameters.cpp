#include "Core/Lofter/LofterParameters.h"

namespace vantor::air
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "mid-air", "Mid Air", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "high-air", "High Air", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "link", "Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "trim", "Trim", "dB", -12.0, 0.0, 0.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::air
