#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::buscomp
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_GLUEBOX_PARAMETERS(field, bound, row)                                                                         \
    field (threshold, law::Plain, thresholdDb, "threshold", "Threshold", "dB", -20.0, 20.0, 20.0, 0, paramScale::linear, {}) \
    field (makeup, law::Plain, makeupDb, "makeup", "Makeup", "dB", -5.0, 15.0, 0.0, 0, paramScale::linear, {})               \
    field (attack, law::Step, attack, "attack", "Attack", "enum", 0.0, 6.0, 4.0, 7, paramScale::linear,                      \
            { "0.1 ms", "0.3 ms", "1 ms", "3 ms", "10 ms", "20 ms", "30 ms" }) /* 0..6 */                                    \
    field (release, law::Step, release, "release", "Release", "enum", 0.0, 6.0, 6.0, 7, paramScale::linear,                  \
            { "0.1 s", "0.3 s", "0.4 s", "0.6 s", "0.8 s", "1.2 s", "AUTO" }) /* 0..6, 6 = AUTO */                           \
    field (ratio, law::Step, ratio, "ratio", "Ratio", "enum", 0.0, 6.0, 1.0, 7, paramScale::linear,                          \
            { "1.5:1", "2:1", "3:1", "4:1", "10:1", "20:1", "X" }) /* 0..6, 6 = "X" */                                       \
    field (sidechainHp, law::Plain, sidechainHpHz, "sidechain-hp", "Sidechain HPF", "Hz (20 = out)", 20.0, 185.0, 20.0, 0,   \
            paramScale::linear, {})                                                                                          \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {}) /* fraction */          \
    field (in, law::Switch, in, "in", "In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_GLUEBOX_PARAMETERS);

/** The host-visible parameters of the "gluebox" module, in index order. */
const ParamSpecList& parameterLayout();

struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_GLUEBOX_PARAMETERS)
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::buscomp
