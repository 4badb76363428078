#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::console
{
/** One record for both console modules; the bus leaves channel, mic and varied at their defaults. Its field
    order is not either layout's: the tables bind each row to its field by name. */
struct Settings
{
    int console = 0; // 0 GRAPHITE, 1 IVORY, 2 AMBER
    int channel = 0; // 0..7, channel engine only
    float driveDb = 3.0f;
    float outputDb = 0.0f; // the bus's "trim"
    bool mic = false;
    bool noise = false;
    bool varied = false; // pairing VARIED
    int group = 0;       // 0 None, 1..4 A..D
    float groupDriveDb = 0.0f;
    float groupOutputDb = 0.0f; // the bus's "group-trim"
    bool groupNoise = false;
    bool groupEnable = true;
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

/** Every field inside the channel layout's ranges (the bus's rows share them). */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::console

namespace vantor::sumbus
{
// The layout's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_SUMLINE_PARAMETERS(field, bound, row)                                                                          \
    bound (console, law::Step, console, "console", "Console", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear,                   \
            { "GRAPHITE", "IVORY", "AMBER" })                                                                                 \
    bound (drive, law::Plain, driveDb, "drive", "Drive", "dB", 0.0, 12.0, 3.0, 0, paramScale::linear, {})                     \
    bound (trim, law::Plain, outputDb, "trim", "Trim", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})                     \
    bound (noise, law::Switch, noise, "noise", "Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })        \
    bound (group, law::Step, group, "group", "Group", "enum", 0.0, 4.0, 1.0, 5, paramScale::linear,                           \
            { "None", "A", "B", "C", "D" })                                                                                   \
    bound (groupDrive, law::Plain, groupDriveDb, "group-drive", "Group Drive", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, \
            {})                                                                                                               \
    bound (groupTrim, law::Plain, groupOutputDb, "group-trim", "Group Trim", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear,   \
            {})                                                                                                               \
    bound (groupNoise, law::Switch, groupNoise, "group-noise", "Group Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,   \
            { "OFF", "ON" })                                                                                                  \
    bound (groupEnable, law::Switch, groupEnable, "group-enable", "Group Enable", "enum", 0.0, 1.0, 1.0, 2,                   \
            paramScale::linear, { "OFF", "ON" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_SUMLINE_PARAMETERS);

/** The host-visible parameters of the "sumline" module, in index order. */
const ParamSpecList& parameterLayout();

using Settings = console::Settings;
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);
} // namespace vantor::sumbus

namespace vantor::stripchan
{
// The layout's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_STRIPWELL_PARAMETERS(field, bound, row)                                                                        \
    bound (console, law::Step, console, "console", "Console", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear,                   \
            { "GRAPHITE", "IVORY", "AMBER" })                                                                                 \
    bound (channel, law::Step, channel, "channel", "Channel", "enum", 0.0, 7.0, 0.0, 8, paramScale::linear,                   \
            { "1", "2", "3", "4", "5", "6", "7", "8" })                                                                       \
    bound (drive, law::Plain, driveDb, "drive", "Drive", "dB", 0.0, 12.0, 3.0, 0, paramScale::linear, {})                     \
    bound (output, law::Plain, outputDb, "output", "Output", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})               \
    bound (mic, law::Switch, mic, "mic", "Mic", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })                \
    bound (noise, law::Switch, noise, "noise", "Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })        \
    bound (pairing, law::Switch, varied, "pairing", "Pairing", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,                  \
            { "MATCHED", "VARIED" })                                                                                          \
    bound (group, law::Step, group, "group", "Group", "enum", 0.0, 4.0, 0.0, 5, paramScale::linear,                           \
            { "None", "A", "B", "C", "D" })                                                                                   \
    bound (groupDrive, law::Plain, groupDriveDb, "group-drive", "Group Drive", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, \
            {})                                                                                                               \
    bound (groupOutput, law::Plain, groupOutputDb, "group-output", "Group Output", "dB", -12.0, 12.0, 0.0, 0,                 \
            paramScale::linear, {})                                                                                           \
    bound (groupNoise, law::Switch, groupNoise, "group-noise", "Group Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,   \
            { "OFF", "ON" })                                                                                                  \
    bound (groupEnable, law::Switch, groupEnable, "group-enable", "Group Enable", "enum", 0.0, 1.0, 1.0, 2,                   \
            paramScale::linear, { "OFF", "ON" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_STRIPWELL_PARAMETERS);

/** The host-visible parameters of the "stripwell" module, in index order. */
const ParamSpecList& parameterLayout();

using Settings = console::Settings;
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);
} // namespace vantor::stripchan
