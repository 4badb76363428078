/*
 * Keeps the doubler's host-visible rows as a compile-time table in Param order and builds from it,
 * on first request, the parameter list handed to callers.
 */
#include "Core/Twinnet/TwinnetParameters.h"

namespace vantor::doubler
{
namespace
{
// The outer ends of the two cut ranges are their off positions: the engine turns a cut on only
// above 20 Hz or below 20000 Hz, so these limits and its tests have to change together.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "amount", "Amount", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {} },
    { "detune", "Detune", "ct", 0.0, 50.0, 8.0, 0, paramScale::linear, {} },
    { "delay", "Delay", "ms", 0.0, 60.0, 20.0, 0, paramScale::linear, {} },
    { "width", "Width", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {} },
    { "mod-rate", "Mod Rate", "Hz", 0.05, 5.0, 0.5, 0, paramScale::logarithmic, {} },
    { "mod-depth", "Mod Depth", "%", 0.0, 100.0, 10.0, 0, paramScale::linear, {} },
    { "low-cut", "Low Cut", "Hz", 20.0, 1000.0, 80.0, 0, paramScale::logarithmic, {} },
    { "high-cut", "High Cut", "Hz", 2000.0, 20000.0, 12000.0, 0, paramScale::logarithmic, {} },
    { "voice.1.timing", "Voice 1 Timing", "ms", 0.0, 60.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.detune", "Voice 1 Detune", "ct", -50.0, 50.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.gain", "Voice 1 Gain", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.pan", "Voice 1 Pan", "%", -100.0, 100.0, -100.0, 0, paramScale::linear, {} },
    { "voice.2.timing", "Voice 2 Timing", "ms", 0.0, 60.0, 10.0, 0, paramScale::linear, {} },
    { "voice.2.detune", "Voice 2 Detune", "ct", -50.0, 50.0, 0.0, 0, paramScale::linear, {} },
    { "voice.2.gain", "Voice 2 Gain", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "voice.2.pan", "Voice 2 Pan", "%", -100.0, 100.0, 100.0, 0, paramScale::linear, {} },
};
// A row moved here without the same move in the header's list stops the build, instead of putting
// later parameters at wrong positions.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // Built once, on the first call; later calls return the same object, so a reference to it
    // stays valid until the program ends.
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::doubler
