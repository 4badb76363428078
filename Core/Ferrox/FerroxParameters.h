#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::tape
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_FERROX_PARAMETERS(field, bound, row)                                                                          \
    field (input, law::Plain, inputDb, "input", "Input", "dB", -12.0, 24.0, 0.0, 0, paramScale::linear, {})                  \
    field (output, law::Plain, outputDb, "output", "Output", "dB", -24.0, 12.0, 0.0, 0, paramScale::linear, {})              \
    field (ips, law::Step, speed, "ips", "Speed", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear,                              \
            { "7.5 IPS", "15 IPS", "30 IPS" }) /* 7.5, 15, 30 IPS */                                                         \
    field (tape, law::Step, tape, "tape", "Tape", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear,                              \
            { "250", "456", "900", "GP9" }) /* "250", "456", "900", "GP9" */                                                 \
    field (cal, law::Step, cal, "cal", "Cal", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear,                                  \
            { "+3 dB", "+6 dB", "+7.5 dB", "+9 dB" }) /* +3, +6, +7.5, +9 dB */                                              \
    field (path, law::Step, path, "path", "Path", "enum", 0.0, 3.0, 3.0, 4, paramScale::linear,                              \
            { "THRU", "INPUT", "SYNC", "REPRO" })                                                                            \
    field (bias, law::Plain, biasVolts, "bias", "Bias", "V", 0.0, 15.5, 10.18, 0, paramScale::linear, {})                    \
    field (hfRecordEq, law::Plain, hfRecordEq, "hf-record-eq", "HF Record EQ", "position", 0.0, 10.0, 1.8, 0,                \
            paramScale::linear, {})                                                                                          \
    field (autoCalEnable, law::Switch, autoCal, "auto-cal-enable", "Auto Cal", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, \
            { "OFF", "ON" })                                                                                                 \
    field (syncLf, law::Plain, syncLf, "sync-lf", "Sync LF", "position", 0.0, 10.0, 8.8, 0, paramScale::linear, {})          \
    field (syncHf, law::Plain, syncHf, "sync-hf", "Sync HF", "position", 0.0, 10.0, 3.5, 0, paramScale::linear, {})          \
    field (reproLf, law::Plain, reproLf, "repro-lf", "Repro LF", "position", 0.0, 10.0, 8.8, 0, paramScale::linear, {})      \
    field (reproHf, law::Plain, reproHf, "repro-hf", "Repro HF", "position", 0.0, 10.0, 3.5, 0, paramScale::linear, {})      \
    field (emphasis, law::Step, emphasis, "emphasis", "Emphasis", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,              \
            { "NAB", "CCIR" }) /* NAB, CCIR (stays an index although it has two choices) */                                  \
    field (noise, law::Switch, noise, "noise", "Noise", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })       \
    field (hum, law::Plain, humDb, "hum", "Hum", "dB", -25.0, 25.0, 0.0, 0, paramScale::linear, {})                          \
    field (hiss, law::Plain, hissDb, "hiss", "Hiss", "dB", -25.0, 25.0, 0.0, 0, paramScale::linear, {})                      \
    field (humFrequency, law::Step, humFrequency, "hum-frequency", "Hum Frequency", "enum", 0.0, 1.0, 1.0, 2,                \
            paramScale::linear, { "50 Hz", "60 Hz" }) /* 50 Hz, 60 Hz */

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_FERROX_PARAMETERS);

/** The host-visible parameters of the "ferrox" module, in index order. */
const ParamSpecList& parameterLayout();

/** The recorder's settings, in the order of the parameter layout. */
/** The recorder's settings. */
struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_FERROX_PARAMETERS)
    bool bypass = false;

    bool operator== (const Settings&) const = default;

    /** Whether the fields the tape model is designed from differ (the rest glide as controls). */
    bool sameModelAs (const Settings& other) const noexcept;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::tape
