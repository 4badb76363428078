/*
 * Declares the module's parameters in one macro list and expands it into both the Param index and
 * the Settings fields, so the two cannot drift apart. Host values arrive as a span in Param order,
 * settingsFromParameters turns them into a Settings, and settingsInLayoutRange checks such a
 * struct against the same rows. Inserting or moving a row shifts the index of those after it. The
 * choices of the preset row name a list this header does not declare, so an expansion that uses
 * them needs presetNames in scope.
 */
#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::underhall
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_NETHER_PARAMETERS(field, bound, row)                                                                            \
    field (umbrax, law::Hundredths, umbraxAmount, "umbrax", "Umbrax", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {})        \
            /* fraction */                                                                                                     \
    field (mix, law::Hundredths, mix, "mix", "Mix", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {}) /* fraction */           \
    field (preset, law::Step, preset, "preset", "Preset", "enum", 0.0, 35.0, 0.0, 36, paramScale::linear, presetNames)         \
    field (timing, law::Switch, tempoTiming, "timing", "Timing", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,                 \
            { "PRESET", "TEMPO" })                                                                                             \
    field (demonMode, law::Switch, fiendModel, "demon-mode", "Voice model", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,      \
            { "Nether", "Fiend" })                                                                                             \
    field (lowerPitch, law::Plain, lowerPitchSt, "lower-pitch", "Lower pitch", "st", -12.0, 12.0, -12.0, 0,                    \
            paramScale::linear, {})                                                                                            \
    field (upperPitch, law::Plain, upperPitchSt, "upper-pitch", "Upper pitch", "st", -12.0, 12.0, 12.0, 0, paramScale::linear, \
            {})                                                                                                                \
    field (lowerLevel, law::Hundredths, lowerLevel, "lower-level", "Lower level", "%", 0.0, 100.0, 35.0, 0,                    \
            paramScale::linear, {}) /* fraction */                                                                             \
    field (upperLevel, law::Hundredths, upperLevel, "upper-level", "Upper level", "%", 0.0, 100.0, 50.0, 0,                    \
            paramScale::linear, {}) /* fraction */                                                                             \
    field (voiceWidth, law::Hundredths, voiceWidth, "voice-width", "Voice width", "%", 0.0, 200.0, 100.0, 0,                   \
            paramScale::linear, {}) /* fraction, 0..2 */                                                                       \
    field (preserveFormants, law::Switch, preserveFormants, "preserve-formants", "Formants", "enum", 0.0, 1.0, 0.0, 2,         \
            paramScale::linear, { "Shift", "Preserve" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_NETHER_PARAMETERS);

/** The host-visible parameters of the "nether" module, in index order. */
const ParamSpecList& parameterLayout();

// The parameter values in the form the engine takes them, plus the bypass state, which has no row
// in the table and so no Param index.
struct Settings
{
    // Members take the third name of a row, not the enumerator: demonMode fills fiendModel and
    // timing fills tempoTiming. Percentages are held as fractions, so a mix of 35 % is 0.35 and
    // voiceWidth reaches 2 at 200 %.
    VANTOR_PARAM_FIELDS (VANTOR_NETHER_PARAMETERS)
    bool bypass = false;

    // Compares bypass along with the table fields, so toggling it alone makes two settings
    // unequal.
    bool operator== (const Settings&) const = default;
};

// Element i belongs to the Param with index i. On the linear lowerPitch row, 0.5 gives -12 + 0.5 *
// 24 = 0 st.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::underhall
