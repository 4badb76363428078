#include "Core/Console/ConsoleParameters.h"

namespace vantor::sumbus
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "console", "Console", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "GRAPHITE", "IVORY", "AMBER" } },
    { "drive", "Drive", "dB", 0.0, 12.0, 3.0, 0, paramScale::linear, {} },
    { "trim", "Trim", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "noise", "Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "group", "Group", "enum", 0.0, 4.0, 1.0, 5, paramScale::linear, { "None", "A", "B", "C", "D" } },
    { "group-drive", "Group Drive", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "group-trim", "Group Trim", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "group-noise", "Group Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "group-enable", "Group Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::sumbus

namespace vantor::stripchan
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "console", "Console", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "GRAPHITE", "IVORY", "AMBER" } },
    { "channel", "Channel", "enum", 0.0, 7.0, 0.0, 8, paramScale::linear, { "1", "2", "3", "4", "5", "6", "7", "8" } },
    { "drive", "Drive", "dB", 0.0, 12.0, 3.0, 0, paramScale::linear, {} },
    { "output", "Output", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "mic", "Mic", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "noise", "Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "pairing", "Pairing", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "MATCHED", "VARIED" } },
    { "group", "Group", "enum", 0.0, 4.0, 0.0, 5, paramScale::linear, { "None", "A", "B", "C", "D" } },
    { "group-drive", "Group Drive", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "group-output", "Group Output", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "group-noise", "Group Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "group-enable", "Group Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" } },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::stripchan
