#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::deesser
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_SIBILEX_PARAMETERS(field, bound, row)                                                                         \
    /* A detector attack or release of 0 ms means automatic (derived from the smoothing). */                                 \
    field (sensitivity, law::Plain, sensitivity, "sensitivity", "Sensitivity", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, \
            {}) /* percent */                                                                                                \
    field (smoothing, law::Plain, smoothingMs, "smoothing", "Smoothing", "ms", 0.0, 50.0, 25.0, 0, paramScale::linear, {})   \
            /* the look-ahead is half of it */                                                                               \
    field (tonal, law::Plain, tonalDb, "tonal", "Tonal", "dB", -96.0, 12.0, 0.0, 0, paramScale::linear, {})                  \
            /* -96 or below: silent */                                                                                       \
    field (sibilance, law::Plain, sibilanceDb, "sibilance", "Sibilance", "dB", -96.0, 12.0, 0.0, 0, paramScale::linear, {})  \
            /* -96 or below: silent */                                                                                       \
    field (tonalSolo, law::Switch, tonalSolo, "tonal-solo", "Tonal Solo", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,      \
            { "OFF", "ON" })                                                                                                 \
    field (sibilanceSolo, law::Switch, sibilanceSolo, "sibilance-solo", "Sibilance Solo", "enum", 0.0, 1.0, 0.0, 2,          \
            paramScale::linear, { "OFF", "ON" })                                                                             \
    field (mix, law::Plain, mixPercent, "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {})                     \
    field (output, law::Plain, outputDb, "output", "Output", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {})              \
    field (bandMode, law::Switch, split, "band-mode", "Band Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,             \
            { "WIDE", "SPLIT" }) /* "SPLIT": only the part above frequencyHz is treated as sibilant */                       \
    field (frequency, law::Plain, frequencyHz, "frequency", "Frequency", "Hz", 2000.0, 16000.0, 6000.0, 0,                   \
            paramScale::logarithmic, {})                                                                                     \
    field (detectorLow, law::Plain, detectorLowHz, "detector-low", "Detector Low", "Hz", 500.0, 6500.0, 5600.0, 0,           \
            paramScale::logarithmic, {})                                                                                     \
    field (detectorHigh, law::Plain, detectorHighHz, "detector-high", "Detector High", "Hz", 7000.0, 20000.0, 20000.0, 0,    \
            paramScale::logarithmic, {})                                                                                     \
    field (detectorAttack, law::Plain, detectorAttackMs, "detector-attack", "Detector Attack", "ms", 0.0, 50.0, 0.0, 0,      \
            paramScale::linear, {}) /* 0: automatic, from the smoothing */                                                   \
    field (detectorRelease, law::Plain, detectorReleaseMs, "detector-release", "Detector Release", "ms", 0.0, 500.0, 0.0, 0, \
            paramScale::linear, {}) /* 0: automatic, from the smoothing */                                                   \
    field (detectorAudition, law::Switch, audition, "detector-audition", "Detector Audition", "enum", 0.0, 1.0, 0.0, 2,      \
            paramScale::linear, { "OFF", "ON" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_SIBILEX_PARAMETERS);

/** The host-visible parameters of the "sibilex" module, in index order. */
const ParamSpecList& parameterLayout();

struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_SIBILEX_PARAMETERS)

    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::deesser
