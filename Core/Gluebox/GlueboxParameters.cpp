/*
 * Builds the compressor's parameter list from a constant table, once, and ties the table's row
 * order to the Param enumerators at compile time.
 */
#include "Core/Gluebox/GlueboxParameters.h"

namespace vantor::buscomp
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "threshold", "Threshold", "dB", -20.0, 20.0, 20.0, 0, paramScale::linear, {} },
    { "makeup", "Makeup", "dB", -5.0, 15.0, 0.0, 0, paramScale::linear, {} },
    { "attack", "Attack", "enum", 0.0, 6.0, 4.0, 7, paramScale::linear, { "0.1 ms", "0.3 ms", "1 ms", "3 ms", "10 ms", "20 ms", "30 ms" } },
    { "release", "Release", "enum", 0.0, 6.0, 6.0, 7, paramScale::linear, { "0.1 s", "0.3 s", "0.4 s", "0.6 s", "0.8 s", "1.2 s", "AUTO" } },
    { "ratio", "Ratio", "enum", 0.0, 6.0, 1.0, 7, paramScale::linear, { "1.5:1", "2:1", "3:1", "4:1", "10:1", "20:1", "X" } },
    { "sidechain-hp", "Sidechain HPF", "Hz (20 = out)", 20.0, 185.0, 20.0, 0, paramScale::linear, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "in", "In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
};
// Param values serve as positions in the list, so a row moved or removed here without the same
// change in the header stops the build.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // Built on the first call and shared by later ones; the language makes this initialisation
    // safe against concurrent first calls.
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::buscomp
