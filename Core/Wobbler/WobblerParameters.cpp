/*
 * Supplies the chorus and vibrato controls in plain units as one shared list, built on first use.
 * It mirrors the header's macro row by row, so edits belong in both.
 */
#include "Core/Wobbler/WobblerParameters.h"

namespace vantor::wobbler
{
namespace
{
// Percent rows run from 0 to 100 here, while Settings holds fractions: the Mix default of 50
// becomes 0.5 there.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "CHORUS", "VIBRATO" } },
    { "chorus-intensity", "Chorus Intensity", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {} },
    { "vibrato-rate", "Vibrato Rate", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {} },
    { "vibrato-depth", "Vibrato Depth", "%", 0.0, 100.0, 30.0, 0, paramScale::linear, {} },
    { "stereo-routing", "Stereo Routing", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "DRY/WET", "MIX" } },
    { "mix", "Mix", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "input-level", "Input Level", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "LOW", "HIGH" } },
    { "dry-wet-blend", "Dry/Wet Blend", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::wobbler
