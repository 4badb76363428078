/*
 * Holds the module's parameter table and hands it out as the list of specs built from it. Row
 * order matters, because Param indexes the list by position. The header's field list repeats the
 * ranges, defaults and choices, so an edit belongs in both places.
 */
#include "Core/Stackpre/StackpreParameters.h"

namespace vantor::brickwell
{
namespace
{
// A row with choices counts from 0, so its maximum is steps - 1: 19 gain steps run 0..18, and
// default 2 is "0 dB". Continuous rows have 0 steps and no choices.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "input", "Input", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "LINE", "MIC" } },
    { "input-gain", "Input Gain", "enum", 0.0, 18.0, 2.0, 19, paramScale::linear,
      { "-10 dB", "-5 dB", "0 dB", "+5 dB", "+10 dB", "+15 dB", "+20 dB", "+25 dB", "+30 dB", "+35 dB",
        "+40 dB", "+45 dB", "+50 dB", "+55 dB", "+60 dB", "+65 dB", "+70 dB", "+75 dB", "+80 dB" } },
    { "pad", "Pad", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "eq", "EQ", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "phase", "Phase", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "NORMAL", "INVERTED" } },
    { "high-gain", "High Gain", "dB", -16.0, 16.0, 0.0, 0, paramScale::linear, {} },
    { "mid-frequency", "Mid Frequency", "enum", 0.0, 6.0, 3.0, 7, paramScale::linear,
      { "OFF", "0.36 kHz", "0.7 kHz", "1.6 kHz", "3.2 kHz", "4.8 kHz", "7.2 kHz" } },
    { "mid-gain", "Mid Gain", "dB", -18.0, 18.0, 0.0, 0, paramScale::linear, {} },
    { "low-frequency", "Low Frequency", "enum", 0.0, 4.0, 3.0, 5, paramScale::linear, { "OFF", "35 Hz", "60 Hz", "110 Hz", "220 Hz" } },
    { "low-gain", "Low Gain", "dB", -16.0, 16.0, 0.0, 0, paramScale::linear, {} },
    { "high-pass", "High Pass", "enum", 0.0, 4.0, 0.0, 5, paramScale::linear, { "OFF", "50 Hz", "80 Hz", "160 Hz", "300 Hz" } },
    { "output", "Output", "dB", -24.0, 10.0, 0.0, 0, paramScale::linear, {} },
    { "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "mic-z", "Mic Impedance", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "HI", "LO" } },
};
// Stops the build when a row is moved, added or dropped without the matching change in Param.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good for callers.
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::brickwell
