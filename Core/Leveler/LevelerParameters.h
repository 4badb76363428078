#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::opto
{
/** The record both layouts feed: the valve layout holds every field, the solid-state layout all but
    calibration and headroom, which stay 0 for it. */
struct Settings
{
    float peakReduction = 35.0f; // position 0..100
    float gain = 21.1f;          // position 0..100; prepare starts from the voicing's unity position
    bool limit = false;
    float hf = 0.0f; // fraction
    bool linked = true;
    float mix = 1.0f; // fraction
    float inputTrimDb = 0.0f;
    float outputTrimDb = 0.0f;
    float calibrationDb = 0.0f; // valve layout only
    float headroomDb = 0.0f;    // valve layout only
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

// The layouts' parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_GLOWLEV_PARAMETERS(field, bound, row)                                                                          \
    /* The gain default is the valve voicing's unity-gain knob position. */                                                   \
    bound (peakReduction, law::Plain, peakReduction, "peak-reduction", "Peak Reduction", "position", 0.0, 100.0, 35.0, 0,     \
            paramScale::linear, {})                                                                                           \
    bound (gain, law::Plain, gain, "gain", "Gain", "position", 0.0, 100.0, 21.1, 0, paramScale::linear, {})                   \
    bound (mode, law::Switch, limit, "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "COMPRESS", "LIMIT" })   \
    bound (hfEmphasis, law::Fraction, hf, "hf-emphasis", "HF Emphasis", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {})      \
    bound (stereoBehavior, law::FirstChoice, linked, "stereo-behavior", "Stereo Behavior", "enum", 0.0, 1.0, 0.0, 2,          \
            paramScale::linear, { "Linked", "Dual mono" })                                                                    \
    bound (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {})                          \
    bound (inputTrim, law::Plain, inputTrimDb, "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {}) \
    bound (outputTrim, law::Plain, outputTrimDb, "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, \
            {})                                                                                                               \
    bound (calibration, law::Plain, calibrationDb, "calibration", "Calibration", "dB", -12.0, 12.0, 0.0, 0,                   \
            paramScale::linear, {})                                                                                           \
    bound (headroom, law::Plain, headroomDb, "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})

#define VANTOR_STEADYLEV_PARAMETERS(field, bound, row)                                                                        \
    /* The gain default is the solid-state voicing's unity-gain knob position. */                                             \
    bound (peakReduction, law::Plain, peakReduction, "peak-reduction", "Peak Reduction", "position", 0.0, 100.0, 35.0, 0,     \
            paramScale::linear, {})                                                                                           \
    bound (gain, law::Plain, gain, "gain", "Gain", "position", 0.0, 100.0, 46.5, 0, paramScale::linear, {})                   \
    bound (mode, law::Switch, limit, "mode", "Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "COMPRESS", "LIMIT" })   \
    bound (hfContour, law::Fraction, hf, "hf-contour", "HF Contour", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {})         \
    bound (stereoBehavior, law::FirstChoice, linked, "stereo-behavior", "Stereo Behavior", "enum", 0.0, 1.0, 0.0, 2,          \
            paramScale::linear, { "Linked", "Dual mono" })                                                                    \
    bound (inputTrim, law::Plain, inputTrimDb, "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {}) \
    bound (outputTrim, law::Plain, outputTrimDb, "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, \
            {})                                                                                                               \
    bound (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {})

/** Positions in valveParameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (ValveParam, VANTOR_GLOWLEV_PARAMETERS);

/** The host-visible parameters of the "glowlev" module (valve output amplifier), in index order. */
const ParamSpecList& valveParameterLayout();

/** Positions in solidStateParameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (SolidStateParam, VANTOR_STEADYLEV_PARAMETERS);

/** The host-visible parameters of the "steadylev" module (solid-state output amplifier), in index order.
    It lacks the valve layout's calibration and headroom, and its mix comes last. */
const ParamSpecList& solidStateParameterLayout();

Settings valveSettingsFromParameters (std::span<const float> normalised, bool bypassed);
Settings solidStateSettingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every field inside the valve layout's ranges (the solid-state layout shares them). */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::opto
