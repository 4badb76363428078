/*
 * Declares the module's parameters in one macro list, from which both the Param indices and the
 * fields of Settings are generated, so the two keep the same order. Host values come in through
 * settingsFromParameters and leave as Settings in plain units, which is what the engine's
 * updateCoefficients takes. A new parameter needs an entry in the macro and a matching row in the
 * table behind parameterLayout.
 */
#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::azurelev
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_AZURELEV_PARAMETERS(field, bound, row)                                                                         \
    field (threshold, law::Plain, thresholdDbfs, "threshold", "Threshold", "dBFS", -62.0, -2.0, -18.0, 0, paramScale::linear, \
            {})                                                                                                               \
    field (ratio, law::Plain, ratio, "ratio", "Ratio", ":1", 2.0, 10.0, 3.0, 0, paramScale::logarithmic, {})                  \
    field (outputVolume, law::Plain, outputVolumeDb, "output-volume", "Output Volume", "dB", -20.0, 30.0, 0.0, 0,             \
            paramScale::linear, {}) /* drives the output stage */                                                             \
    field (attack, law::Plain, attackMs, "attack", "Attack", "ms", 0.5, 300.0, 10.0, 0, paramScale::logarithmic, {})          \
    field (release, law::Plain, releaseSeconds, "release", "Release", "s", 0.05, 10.0, 0.3, 0, paramScale::logarithmic, {})   \
    field (timing, law::Step, timing, "timing", "Timing", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear,                       \
            { "FIXED", "MANUAL", "FIX-MAN" })                                                                                 \
    field (linking, law::Switch, linked, "linking", "Linking", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear,                  \
            { "Off", "Linked" })                                                                                              \
    field (parallel, law::Fraction, parallel, "parallel", "Parallel", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {})      \
            /* wet fraction */                                                                                                \
    field (inputTrim, law::Plain, inputTrimDb, "input-trim", "Input Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {}) \
    field (outputTrim, law::Plain, outputTrimDb, "output-trim", "Output Trim", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, \
            {})                                                                                                               \
    field (sidechainLowCut, law::Step, sidechainLowCut, "sidechain-low-cut", "Sidechain Low Cut", "enum", 0.0, 2.0, 0.0, 3,   \
            paramScale::linear, { "OFF", "80 Hz", "220 Hz" })                                                                 \
    field (voicing, law::Switch, modern, "voicing", "Sound Model", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,              \
            { "Hardware", "Modern" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_AZURELEV_PARAMETERS);

/** The host-visible parameters of the "azurelev" module, in index order. */
const ParamSpecList& parameterLayout();

// The engine's settings in plain units, such as dB, ms and seconds. Note the mixed time units:
// attack is in milliseconds, release in seconds.
struct Settings
{
    // One field for each macro entry, named by its third argument, so the entry voicing becomes
    // the field modern.
    VANTOR_PARAM_FIELDS (VANTOR_AZURELEV_PARAMETERS)
    bool bypass = false;

    // Compares all fields, bypass included; fields added through the macro join in by themselves.
    bool operator== (const Settings&) const = default;
};

// Undoes the host's 0..1 scaling row by row: on the linear threshold row 0.5 means -62 + 0.5 * 60
// = -32 dBFS. Bypass has no row in the table and therefore comes as its own argument.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::azurelev
