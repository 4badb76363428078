#include "Core/Ferrox/FerroxParameters.h"

namespace vantor::tape
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "input", "Input", "dB", -12.0, 24.0, 0.0, 0, paramScale::linear, {} },
    { "output", "Output", "dB", -24.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "ips", "Speed", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "7.5 IPS", "15 IPS", "30 IPS" } },
    { "tape", "Tape", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear, { "250", "456", "900", "GP9" } },
    { "cal", "Cal", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear, { "+3 dB", "+6 dB", "+7.5 dB", "+9 dB" } },
    { "path", "Path", "enum", 0.0, 3.0, 3.0, 4, paramScale::linear, { "THRU", "INPUT", "SYNC", "REPRO" } },
    { "bias", "Bias", "V", 0.0, 15.5, 10.18, 0, paramScale::linear, {} },
    { "hf-record-eq", "HF Record EQ", "position", 0.0, 10.0, 1.8, 0, paramScale::linear, {} },
    { "auto-cal-enable", "Auto Cal", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "sync-lf", "Sync LF", "position", 0.0, 10.0, 8.8, 0, paramScale::linear, {} },
    { "sync-hf", "Sync HF", "position", 0.0, 10.0, 3.5, 0, paramScale::linear, {} },
    { "repro-lf", "Repro LF", "position", 0.0, 10.0, 8.8, 0, paramScale::linear, {} },
    { "repro-hf", "Repro HF", "position", 0.0, 10.0, 3.5, 0, paramScale::linear, {} },
    { "emphasis", "Emphasis", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "NAB", "CCIR" } },
    { "noise", "Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "hum", "Hum", "dB", -25.0, 25.0, 0.0, 0, paramScale::linear, {} },
    { "hiss", "Hiss", "dB", -25.0, 25.0, 0.0, 0, paramScale::linear, {} },
    { "hum-frequency", "Hum Frequency", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "50 Hz", "60 Hz" } },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::tape
