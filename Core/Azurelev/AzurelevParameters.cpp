/*
 * Holds the module's twelve parameters as constant rows and hands them out as the list the host
 * sees. The rows repeat those in VANTOR_AZURELEV_PARAMETERS, so a changed range, default or choice
 * has to be changed in both places.
 */
#include "Core/Azurelev/AzurelevParameters.h"

namespace vantor::azurelev
{
namespace
{
// A stepped row counts its choices, not the gaps between them: timing runs from 0 to 2 with 3
// steps. A continuous row has 0.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "threshold", "Threshold", "dBFS", -62.0, -2.0, -18.0, 0, paramScale::linear, {} },
    { "ratio", "Ratio", ":1", 2.0, 10.0, 3.0, 0, paramScale::logarithmic, {} },
    { "output-volume", "Output Volume", "dB", -20.0, 30.0, 0.0, 0, paramScale::linear, {} },
    { "attack", "Attack", "ms", 0.5, 300.0, 10.0, 0, paramScale::logarithmic, {} },
    { "release", "Release", "s", 0.05, 10.0, 0.3, 0, paramScale::logarithmic, {} },
    { "timing", "Timing", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "FIXED", "MANUAL", "FIX-MAN" } },
    { "linking", "Linking", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "Off", "Linked" } },
    { "parallel", "Parallel", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "sidechain-low-cut", "Sidechain Low Cut", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "OFF", "80 Hz", "220 Hz" } },
    { "voicing", "Sound Model", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Hardware", "Modern" } },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // Built on the first call and shared by later ones, so the returned reference stays valid.
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::azurelev
