/*
 * Turns a compile-time table of eight parameter rows into the module's parameter list, which
 * parameterLayout() builds on its first call and hands out by reference from then on.
 */
#include "Core/Brimlock/BrimlockParameters.h"

namespace vantor::limiter
{
namespace
{
// Order matters: each row's position is its Param value, so a row added or moved here needs the
// same change in the header's table.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "threshold", "Threshold", "dB", -30.0, 0.0, -6.0, 0, paramScale::linear, {} },
    { "out-ceiling", "Out Ceiling", "dBFS", -12.0, 0.0, -1.0, 0, paramScale::linear, {} },
    { "release", "Release", "ms", 1.0, 1000.0, 100.0, 0, paramScale::logarithmic, {} },
    { "auto-release", "Auto Release", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "true-peak", "True Peak", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "lookahead", "Lookahead", "ms", 0.5, 5.0, 1.0, 0, paramScale::linear, {} },
    { "stereo-link", "Stereo Link", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "gain-link", "Gain Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::limiter
