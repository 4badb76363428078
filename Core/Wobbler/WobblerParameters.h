#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::wobbler
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_WOBBLER_PARAMETERS(field, bound, row)                                                                          \
    field (mode, law::Switch, vibrato, "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "CHORUS", "VIBRATO" }) \
    field (chorusIntensity, law::Fraction, chorusIntensity, "chorus-intensity", "Chorus Intensity", "%", 0.0, 100.0, 40.0, 0, \
            paramScale::linear, {}) /* fraction; sets only the chorus rate */                                                 \
    field (vibratoRate, law::Fraction, vibratoRate, "vibrato-rate", "Vibrato Rate", "%", 0.0, 100.0, 35.0, 0,                 \
            paramScale::linear, {}) /* fraction */                                                                            \
    field (vibratoDepth, law::Fraction, vibratoDepth, "vibrato-depth", "Vibrato Depth", "%", 0.0, 100.0, 30.0, 0,             \
            paramScale::linear, {}) /* fraction */                                                                            \
    field (stereoRouting, law::FirstChoice, dryWetRouting, "stereo-routing", "Stereo Routing", "enum", 0.0, 1.0, 0.0, 2,      \
            paramScale::linear, { "DRY/WET", "MIX" }) /* "DRY/WET" (the first choice); false is "MIX" */                      \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {}) /* fraction */            \
    field (inputLevel, law::Switch, inputHigh, "input-level", "Input Level", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,    \
            { "LOW", "HIGH" }) /* pads the line by 10 dB */                                                                   \
    field (dryWetBlend, law::Fraction, dryWetBlend, "dry-wet-blend", "Dry/Wet Blend", "%", 0.0, 100.0, 100.0, 0,              \
            paramScale::linear, {}) /* fraction */

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_WOBBLER_PARAMETERS);

/** The host-visible parameters of the "wobbler" module, in index order. */
const ParamSpecList& parameterLayout();

struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_WOBBLER_PARAMETERS)
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::wobbler
