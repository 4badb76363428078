/*
 * Holds the de-esser's parameter table and serves it as the list of specifications that
 * parameterLayout() returns. The rows are constants checked against the Param index at compile
 * time, and the list is built from them on first use.
 */
#include "Core/Sibilex/SibilexParameters.h"

namespace vantor::deesser
{
namespace
{
// The order is the parameter index, so a row must stand where Param has its name. Ranges and
// defaults also appear in the header's macro and have to be changed in both places.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    // A detector attack or release of 0 ms means automatic (derived from the smoothing).
    { "sensitivity", "Sensitivity", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "smoothing", "Smoothing", "ms", 0.0, 50.0, 25.0, 0, paramScale::linear, {} },
    { "tonal", "Tonal", "dB", -96.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "sibilance", "Sibilance", "dB", -96.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "tonal-solo", "Tonal Solo", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "sibilance-solo", "Sibilance Solo", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "output", "Output", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "band-mode", "Band Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "WIDE", "SPLIT" } },
    { "frequency", "Frequency", "Hz", 2000.0, 16000.0, 6000.0, 0, paramScale::logarithmic, {} },
    { "detector-low", "Detector Low", "Hz", 500.0, 6500.0, 5600.0, 0, paramScale::logarithmic, {} },
    { "detector-high", "Detector High", "Hz", 7000.0, 20000.0, 20000.0, 0, paramScale::logarithmic, {} },
    { "detector-attack", "Detector Attack", "ms", 0.0, 50.0, 0.0, 0, paramScale::linear, {} },
    { "detector-release", "Detector Release", "ms", 0.0, 500.0, 0.0, 0, paramScale::linear, {} },
    { "detector-audition", "Detector Audition", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
};
// Stops the build when rows and index disagree.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // Built once, on the first call, and then shared, so the returned reference stays valid
    // between calls.
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::deesser
