#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::heat
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_EMBERLY_PARAMETERS(field, bound, row)                                                                           \
    field (style, law::Step, style, "style", "Style", "enum", 0.0, 3.0, 0.0, 4, paramScale::linear,                            \
            { "WARM", "HOT", "CONSOLE", "IRON" })                                                                              \
    field (drive, law::Plain, driveDb, "drive", "Drive", "dB", 0.0, 24.0, 4.0, 0, paramScale::linear, {})                      \
    field (tone, law::Plain, toneDb, "tone", "Tone", "dB", -6.0, 6.0, 0.0, 0, paramScale::linear, {})                          \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {}) /* fraction */             \
    field (output, law::Plain, outputDb, "output", "Output", "dB", -24.0, 12.0, 0.0, 0, paramScale::linear, {})                \
    field (lowCut, law::Plain, lowCutHz, "low-cut", "Low Cut", "Hz", 10.0, 500.0, 30.0, 0, paramScale::logarithmic, {})        \
    field (highCut, law::Plain, highCutHz, "high-cut", "High Cut", "Hz", 2000.0, 22000.0, 18000.0, 0, paramScale::logarithmic, \
            {})                                                                                                                \
    field (asymmetry, law::Fraction, asymmetry, "asymmetry", "Asymmetry", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {})     \
            /* fraction */                                                                                                     \
    field (bias, law::Fraction, bias, "bias", "Bias", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {}) /* fraction */          \
    field (levelCompensation, law::Switch, levelCompensation, "level-compensation", "Level Compensation", "enum", 0.0, 1.0,    \
            1.0, 2, paramScale::linear, { "OFF", "ON" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_EMBERLY_PARAMETERS);

/** The host-visible parameters of the "emberly" module, in index order. */
const ParamSpecList& parameterLayout();

struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_EMBERLY_PARAMETERS)
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::heat
