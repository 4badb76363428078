/*
 * Declares the equaliser's controls in one macro table that is expanded into both the Param index
 * and the fields of Settings. Host values arrive as a normalised span in Param order, and
 * settingsFromParameters turns them into the Settings that the engine works from. The order of the
 * entries therefore fixes which value belongs to which control, and the table behind
 * parameterLayout() has to keep the same order.
 */
#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::valveq
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_VALVEQ_PARAMETERS(field, bound, row)                                                                           \
    field (lowBoost, law::Plain, lowBoost, "low-boost", "Low Boost", "position", 0.0, 10.0, 0.0, 0, paramScale::linear, {})   \
    field (lowAtten, law::Plain, lowAtten, "low-atten", "Low Atten", "position", 0.0, 10.0, 0.0, 0, paramScale::linear, {})   \
    field (lowFrequency, law::Step, lowFrequency, "low-frequency", "Low Frequency", "enum", 0.0, 3.0, 1.0, 4,                 \
            paramScale::linear, { "20 CPS", "30 CPS", "60 CPS", "100 CPS" }) /* "30 CPS" */                                   \
    field (highBoost, law::Plain, highBoost, "high-boost", "High Boost", "position", 0.0, 10.0, 0.0, 0, paramScale::linear,   \
            {})                                                                                                               \
    field (bandwidth, law::Plain, bandwidth, "bandwidth", "Bandwidth", "position", 0.0, 10.0, 5.0, 0, paramScale::linear, {}) \
    field (highFrequency, law::Step, highFrequency, "high-frequency", "High Frequency", "enum", 0.0, 6.0, 3.0, 7,             \
            paramScale::linear, { "3 KCS", "4 KCS", "5 KCS", "8 KCS", "10 KCS", "12 KCS", "16 KCS" }) /* "8 KCS" */           \
    field (highAtten, law::Plain, highAtten, "high-atten", "High Atten", "position", 0.0, 10.0, 0.0, 0, paramScale::linear,   \
            {})                                                                                                               \
    field (attenFrequency, law::Step, attenFrequency, "atten-frequency", "Atten Frequency", "enum", 0.0, 2.0, 1.0, 3,         \
            paramScale::linear, { "5 KCS", "10 KCS", "20 KCS" }) /* "10 KCS" */                                               \
    field (eqIn, law::Switch, eqIn, "eq-in", "EQ In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" })          \
    field (inputTrim, law::Plain, inputTrimDb, "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {}) \
    field (outputTrim, law::Plain, outputTrimDb, "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, \
            {})                                                                                                               \
    field (headroom, law::Plain, headroomDb, "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_VALVEQ_PARAMETERS);

/** The host-visible parameters of the "valveq" module, in index order. */
const ParamSpecList& parameterLayout();

// A snapshot of the controls as plain members, so that code using it needs neither indices nor
// normalised values.
struct Settings
{
    // Expands to a member per table entry, so a new entry brings its own. The member is named by
    // the third argument, which may differ from the enumerator: outputTrim is the parameter,
    // outputTrimDb the member.
    VANTOR_PARAM_FIELDS (VANTOR_VALVEQ_PARAMETERS)
    bool bypass = false;

    // Being defaulted, it covers bypass and picks up new table entries by itself. Floating-point
    // members compare exactly, so even the smallest move counts as a change.
    bool operator== (const Settings&) const = default;
};

// Expects the host's 0..1 numbers, not the plain units of the table: on the linear Low Boost row,
// 0 to 10, a 0.5 stands for 5. Bypass has no row, so it comes as a separate argument.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::valveq
