/*
 * Holds the strip's table of plain ranges, defaults and choices and hands it out as one list. The
 * rows pass through buildParamSpecs once, and parameterLayout returns the result. Row order is a
 * contract, because Param from the header gives positions in this list. The values repeat those in
 * the header's table, so a changed range, default or choice has to be edited in both places.
 */
#include "Core/Deskstrip/DeskstripParameters.h"

namespace vantor::deskstrip
{
namespace
{
// A step count of 0 marks a continuous row; a stepped row runs from 0 to steps - 1, one value per
// choice, so "GATE 2" is plain 2 of three steps. Logarithmic rows need a minimum above zero, so
// gate range, which starts at 0, could not use that scale. The EQ bands' dials end where the grids
// in DeskstripEqualiser.h end, HF at 1500 and 16000 Hz for instance; a wider dial would run past
// the fitted points, where locateOnGrid clamps its fraction.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "input", "Input", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {} },
    { "revision", "Revision", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "BROWN", "BLACK" } },
    { "filter-in", "Filter In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "high-pass", "High Pass", "Hz", 16.0, 350.0, 16.0, 0, paramScale::logarithmic, {} },
    { "low-pass", "Low Pass", "Hz", 3000.0, 22000.0, 22000.0, 0, paramScale::logarithmic, {} },
    { "eq-in", "EQ In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "hf-gain", "HF Gain", "dB", -15.0, 15.0, 0.0, 0, paramScale::linear, {} },
    { "hf-frequency", "HF Frequency", "Hz", 1500.0, 16000.0, 8000.0, 0, paramScale::logarithmic, {} },
    { "hf-bell", "HF Bell", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "hmf-gain", "HMF Gain", "dB", -15.0, 15.0, 0.0, 0, paramScale::linear, {} },
    { "hmf-frequency", "HMF Frequency", "Hz", 600.0, 7000.0, 3000.0, 0, paramScale::logarithmic, {} },
    { "hmf-q", "HMF Q", "", 0.5, 3.0, 1.5, 0, paramScale::logarithmic, {} },
    { "lmf-gain", "LMF Gain", "dB", -15.0, 15.0, 0.0, 0, paramScale::linear, {} },
    { "lmf-frequency", "LMF Frequency", "Hz", 200.0, 2500.0, 1000.0, 0, paramScale::logarithmic, {} },
    { "lmf-q", "LMF Q", "", 0.5, 3.0, 1.5, 0, paramScale::logarithmic, {} },
    { "lf-gain", "LF Gain", "dB", -15.0, 15.0, 0.0, 0, paramScale::linear, {} },
    { "lf-frequency", "LF Frequency", "Hz", 30.0, 450.0, 200.0, 0, paramScale::logarithmic, {} },
    { "lf-bell", "LF Bell", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "comp-enable", "Comp Enable", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "comp-threshold", "Comp Threshold", "dB", -20.0, 10.0, 0.0, 0, paramScale::linear, {} },
    { "comp-ratio", "Comp Ratio", "", 1.0, 40.0, 4.0, 0, paramScale::logarithmic, {} },
    { "comp-release", "Comp Release", "s", 0.1, 4.0, 0.4, 0, paramScale::logarithmic, {} },
    { "fast-attack", "Fast Attack", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "gate-enable", "Gate Enable", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "gate-threshold", "Gate Threshold", "dB", -30.0, 10.0, -30.0, 0, paramScale::linear, {} },
    { "gate-range", "Gate Range", "dB", 0.0, 40.0, 40.0, 0, paramScale::linear, {} },
    { "gate-release", "Gate Release", "s", 0.1, 4.0, 0.4, 0, paramScale::logarithmic, {} },
    { "gate-mode", "Gate Mode", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "EXPAND", "GATE 1", "GATE 2" } },
    { "routing", "Routing", "enum", 0.0, 3.0, 0.0, 4, paramScale::linear,
      { "DYN > FILTERS > EQ", "FILTERS > DYN > EQ", "EQ > DYN > FILTERS", "FILTERS > EQ > DYN" } },
    { "sidechain-filters", "Sidechain Filters", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "output", "Output", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {} },
};
// Needs the rows to be constexpr; a row moved or added here without the same change in Param stops
// the build instead of shifting values onto the wrong parameter.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference;
    // the language makes this first initialisation thread-safe.
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::deskstrip
