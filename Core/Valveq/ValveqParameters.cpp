/*
 * Holds the run-time table of the equaliser's controls and hands it out as one shared list. The
 * rows repeat what the header's macro declares, so a change to a range, default or choice list
 * belongs in both places.
 */
#include "Core/Valveq/ValveqParameters.h"

namespace vantor::valveq
{
namespace
{
// On an enum row the maximum is the index of the last choice and steps is their number: High
// Frequency has 7 choices, runs from 0 to 6, and its default 3 is "8 KCS".
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "low-boost", "Low Boost", "position", 0.0, 10.0, 0.0, 0, paramScale::linear, {} },
    { "low-atten", "Low Atten", "position", 0.0, 10.0, 0.0, 0, paramScale::linear, {} },
    { "low-frequency", "Low Frequency", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear, { "20 CPS", "30 CPS", "60 CPS", "100 CPS" } },
    { "high-boost", "High Boost", "position", 0.0, 10.0, 0.0, 0, paramScale::linear, {} },
    { "bandwidth", "Bandwidth", "position", 0.0, 10.0, 5.0, 0, paramScale::linear, {} },
    { "high-frequency", "High Frequency", "enum", 0.0, 6.0, 3.0, 7, paramScale::linear,
      { "3 KCS", "4 KCS", "5 KCS", "8 KCS", "10 KCS", "12 KCS", "16 KCS" } },
    { "high-atten", "High Atten", "position", 0.0, 10.0, 0.0, 0, paramScale::linear, {} },
    { "atten-frequency", "Atten Frequency", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "5 KCS", "10 KCS", "20 KCS" } },
    { "eq-in", "EQ In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
};
// A row out of step with Param stops the build here, before a value can land on the wrong
// parameter.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::valveq
