/*
 * Declares the module's parameters as one macro list and derives two things from it: the Param
 * index and the fields of Settings. Host values arrive normalised in Param order,
 * settingsFromParameters turns them into a Settings, and the engine reads only that struct. Adding
 * a parameter means adding a field line here and a row at the same position in the table behind
 * parameterLayout().
 */
#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::brickwell
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_STACKPRE_PARAMETERS(field, bound, row)                                                                       \
    field (input, law::Step, input, "input", "Input", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "LINE", "MIC" })      \
            /* an index, not a flag */                                                                                      \
    field (inputGain, law::Step, inputGainStep, "input-gain", "Input Gain", "enum", 0.0, 18.0, 2.0, 19, paramScale::linear, \
            { "-10 dB", "-5 dB", "0 dB", "+5 dB", "+10 dB", "+15 dB", "+20 dB", "+25 dB", "+30 dB", "+35 dB", "+40 dB",     \
            "+45 dB", "+50 dB", "+55 dB", "+60 dB", "+65 dB", "+70 dB", "+75 dB", "+80 dB" })                               \
            /* 0..18, 5 dB apart from -10 dB */                                                                             \
    field (pad, law::Switch, pad, "pad", "Pad", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })              \
    field (eq, law::Switch, eq, "eq", "EQ", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" })                  \
    field (phase, law::Switch, phaseInverted, "phase", "Phase", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,               \
            { "NORMAL", "INVERTED" })                                                                                       \
    field (highGain, law::Plain, highGainDb, "high-gain", "High Gain", "dB", -16.0, 16.0, 0.0, 0, paramScale::linear, {})   \
    field (midFrequency, law::Step, midFrequency, "mid-frequency", "Mid Frequency", "enum", 0.0, 6.0, 3.0, 7,               \
            paramScale::linear, { "OFF", "0.36 kHz", "0.7 kHz", "1.6 kHz", "3.2 kHz", "4.8 kHz", "7.2 kHz" }) /* 0 = OFF */ \
    field (midGain, law::Plain, midGainDb, "mid-gain", "Mid Gain", "dB", -18.0, 18.0, 0.0, 0, paramScale::linear, {})       \
    field (lowFrequency, law::Step, lowFrequency, "low-frequency", "Low Frequency", "enum", 0.0, 4.0, 3.0, 5,               \
            paramScale::linear, { "OFF", "35 Hz", "60 Hz", "110 Hz", "220 Hz" }) /* 0 = OFF */                              \
    field (lowGain, law::Plain, lowGainDb, "low-gain", "Low Gain", "dB", -16.0, 16.0, 0.0, 0, paramScale::linear, {})       \
    field (highPass, law::Step, highPass, "high-pass", "High Pass", "enum", 0.0, 4.0, 0.0, 5, paramScale::linear,           \
            { "OFF", "50 Hz", "80 Hz", "160 Hz", "300 Hz" }) /* 0 = OFF */                                                  \
    field (output, law::Plain, outputDb, "output", "Output", "dB", -24.0, 10.0, 0.0, 0, paramScale::linear, {})             \
    field (headroom, law::Plain, headroomDb, "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})     \
    field (micZ, law::Switch, micLowImpedance, "mic-z", "Mic Impedance", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,      \
            { "HI", "LO" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_STACKPRE_PARAMETERS);

/** The host-visible parameters of the "stackpre" module, in index order. */
const ParamSpecList& parameterLayout();

// One complete set of control values in plain units, which the engine takes as a whole. Bypass
// sits outside the macro because it has no row in the table.
struct Settings
{
    // The third argument of each field line names the member, so the inputGain row is read as
    // inputGainStep. Step fields hold the position of a choice, not its value: inputGainStep 7
    // stands for -10 + 7 * 5 = +25 dB.
    VANTOR_PARAM_FIELDS (VANTOR_STACKPRE_PARAMETERS)
    bool bypass = false;

    // Compares member by member without tolerance, bypass included, so the smallest move of a gain
    // makes two settings differ. A field added to the macro joins the comparison by itself.
    bool operator== (const Settings&) const = default;
};

// Expects the values in Param order, with bypass passed separately. On the linear scale a plain
// value sits at (value - min) / (max - min), so an output of 0 dB is 24 / 34, about 0.706.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::brickwell
