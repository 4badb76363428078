/*
 * Defines the compressor's parameters as one compile-time table and turns it into the spec list
 * that callers read. The table is checked against the Param enumeration during the build, and the
 * list is made from it once, on first request. Range, default or choice changes therefore belong
 * in the table alone.
 */
#include "Core/Shuntcomp/ShuntcompParameters.h"

namespace vantor::shuntcomp
{
namespace
{
// Row order matters, because rows are matched to Param by position. For a choice row, steps equals
// the number of choices and max is one less, so the default is a choice's index: 1.0 for
// oversampling selects 2x. Continuous rows have 0 steps. Logarithmic rows need a minimum above
// zero, here 5 or 1000 Hz.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "threshold-l", "Threshold L", "%", 0.0, 100.0, 30.0, 0, paramScale::linear, {} },
    { "attack-l", "Attack L", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "release-l", "Release L", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "knee-l", "Harder/Softer L", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "output-l", "Output Gain L", "dB", 0.0, 15.0, 0.0, 0, paramScale::linear, {} },
    { "threshold-r", "Threshold R", "%", 0.0, 100.0, 30.0, 0, paramScale::linear, {} },
    { "attack-r", "Attack R", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "release-r", "Release R", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "knee-r", "Harder/Softer R", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "output-r", "Output Gain R", "dB", 0.0, 15.0, 0.0, 0, paramScale::linear, {} },
    { "detector-link", "Detector Link", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "Separate", "Link", "Link HPF" } },
    { "mono-link", "Mono Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Off", "On" } },
    // The compressor's own switch is spelt in capitals, unlike the other switches.
    { "in", "In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "input-trim", "Input", "dB", -24.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "output-trim", "Output", "dB", -24.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "in-filter", "In Filter", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Off", "On" } },
    { "in-hp", "In HPF", "Hz", 5.0, 1000.0, 5.0, 0, paramScale::logarithmic, {} },
    { "in-lp", "In LPF", "Hz", 1000.0, 20000.0, 20000.0, 0, paramScale::logarithmic, {} },
    { "out-filter", "Out Filter", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Off", "On" } },
    { "out-hp", "Out HPF", "Hz", 5.0, 1000.0, 5.0, 0, paramScale::logarithmic, {} },
    { "out-lp", "Out LPF", "Hz", 1000.0, 20000.0, 20000.0, 0, paramScale::logarithmic, {} },
    { "oversampling", "Oversampling", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear, { "1x", "2x", "4x", "8x" } },
    { "mix", "Dry/Wet", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
};
// Stops the build if the table and Param disagree; rows must stay constexpr for this.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // Built on the first call, with concurrent first callers waiting for it to finish. Later calls
    // return the same object, so the reference stays valid until static objects are destroyed at
    // exit.
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::shuntcomp
