#include "Core/Console/ConsoleParameters.h"

namespace vantor::sumbus
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "console", "Console", "enum", 0.0, 2.0, 0.0, 3, 0, { "GRAPHITE", "IVORY", "AMBER" } },
            { "drive", "Drive", "dB", 0.0, 12.0, 3.0, 0, 0, {} },
            { "trim", "Trim", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "noise", "Noise", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "group", "Group", "enum", 0.0, 4.0, 1.0, 5, 0, { "None", "A", "B", "C", "D" } },
            { "group-drive", "Group Drive", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "group-trim", "Group Trim", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "group-noise", "Group Noise", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "group-enable", "Group Enable", "enum", 0.0, 1.0, 1.0, 2, 0, { "OFF", "ON" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::sumbus

namespace vantor::stripchan
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "console", "Console", "enum", 0.0, 2.0, 0.0, 3, 0, { "GRAPHITE", "IVORY", "AMBER" } },
            { "channel", "Channel", "enum", 0.0, 7.0, 0.0, 8, 0, { "1", "2", "3", "4", "5", "6", "7", "8" } },
            { "drive", "Drive", "dB", 0.0, 12.0, 3.0, 0, 0, {} },
            { "output", "Output", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "mic", "Mic", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "noise", "Noise", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "pairing", "Pairing", "enum", 0.0, 1.0, 0.0, 2, 0, { "MATCHED", "VARIED" } },
            { "group", "Group", "enum", 0.0, 4.0, 0.0, 5, 0, { "None", "A", "B", "C", "D" } },
            { "group-drive", "Group Drive", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "group-output", "Group Output", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "group-noise", "Group Noise", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "group-enable", "Group Enable", "enum", 0.0, 1.0, 1.0, 2, 0, { "OFF", "ON" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::stripchan
