/*
 * Builds the module's host-visible parameter list from a constant table, once, and hands out a
 * reference to that one list.
 */
#include "Core/Snapcomp/SnapcompParameters.h"

namespace vantor::fet
{
namespace
{
// The header's field list carries the same values, so an edit to a range, default or choice here
// needs its twin there.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "input", "Input", "knob mark", -60.0, 0.0, -36.0, 0, paramScale::linear, {} },
    { "output", "Output", "knob mark", -60.0, 0.0, -24.0, 0, paramScale::linear, {} },
    { "attack", "Attack", "position (0 = OFF)", 0.0, 7.0, 4.0, 0, paramScale::linear, {} },
    { "release", "Release", "position", 1.0, 7.0, 5.0, 0, paramScale::linear, {} },
    { "ratio", "Ratio", "enum", 0.0, 4.0, 0.0, 5, paramScale::linear, { "4:1", "8:1", "12:1", "20:1", "ALL" } },
    { "model", "Model", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Bluey", "Blacky" } },
    { "sidechain-hpf", "Sidechain HPF", "Hz", 20.0, 500.0, 20.0, 0, paramScale::logarithmic, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // A function static is built on the first call, even if several threads arrive together, and
    // references to it stay valid afterwards.
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::fet
