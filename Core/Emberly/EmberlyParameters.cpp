/*
 * Holds the saturation module's parameter table and hands it out as one shared ParamSpecList,
 * built from the rows on the first call.
 */
#include "Core/Emberly/EmberlyParameters.h"

namespace vantor::heat
{
namespace
{
// The header's VANTOR_EMBERLY_PARAMETERS list repeats these rows, and Param takes its order from
// there, so a changed range, default or position has to be changed in both. Mix is 0 to 100 here,
// in plain units.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "style", "Style", "enum", 0.0, 3.0, 0.0, 4, paramScale::linear, { "WARM", "HOT", "CONSOLE", "IRON" } },
    { "drive", "Drive", "dB", 0.0, 24.0, 4.0, 0, paramScale::linear, {} },
    { "tone", "Tone", "dB", -6.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "output", "Output", "dB", -24.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "low-cut", "Low Cut", "Hz", 10.0, 500.0, 30.0, 0, paramScale::logarithmic, {} },
    { "high-cut", "High Cut", "Hz", 2000.0, 22000.0, 18000.0, 0, paramScale::logarithmic, {} },
    { "asymmetry", "Asymmetry", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "bias", "Bias", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "level-compensation", "Level Compensation", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
};
// Stops the build when a row no longer sits at its Param position.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::heat
