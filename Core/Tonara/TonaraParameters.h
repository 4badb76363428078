#pragma once

#include "framework/ParamTable.h"

#include <cstdint>
#include <span>

namespace vantor::tune
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_TONARA_PARAMETERS(field, bound, row)                                                                            \
    field (key, law::Step, key, "key", "Key", "enum", 0.0, 11.0, 0.0, 12, paramScale::linear,                                  \
            { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" })                                               \
    field (scale, law::Step, scale, "scale", "Scale", "enum", 0.0, 8.0, 2.0, 9, paramScale::linear, { "Major", "Minor",        \
            "Chromatic", "Harmonic Minor", "Melodic Minor", "Harmonic Major", "Major Pentatonic", "Minor Pentatonic",          \
            "Blues" })                                                                                                         \
    field (hardNatural, law::Plain, hardNatural, "hard-natural", "Hard/Natural", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, \
            {})                                                                                                                \
    row (keyLink, "key-link", "Key Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })                       \
    /* -1 off, else a pitch class */                                                                                           \
    field (noteOverride, law::StepFrom<-1>, noteOverride, "note-override", "Note Override", "enum", 0.0, 12.0, 0.0, 13,        \
            paramScale::linear, { "Off", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" })                    \
    field (lean, law::Plain, lean, "lean", "Lean", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {})                         \
    field (amount, law::Fraction, amount, "amount", "Amount", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {})               \
    field (voiceTuning, law::Plain, voiceTuningCents, "voice-tuning", "Voice Tuning", "ct", -50.0, 50.0, 0.0, 0,               \
            paramScale::linear, {})                                                                                            \
    field (mode, law::Step, mode, "mode", "Mode", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "STUDIO", "LIVE", "0 MS" })  \
    /* A 12-bit note mask relative to the key, one position per mask value; 0: the scale decides. */                           \
    field (customNotes, law::Step, customNotes, "custom-notes", "Scale Note Mask", "", 0.0, 4095.0, 0.0, 4096,                 \
            paramScale::linear, {})

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_TONARA_PARAMETERS);

/** The host-visible parameters of the "tonara" module, in index order. */
const ParamSpecList& parameterLayout();

/** "mode" positions. */
enum Mode : int32_t
{
    studio = 0,
    live = 1,
    zeroLatency = 2
};

struct RackSettings
{
    VANTOR_PARAM_FIELDS (VANTOR_TONARA_PARAMETERS)
    bool bypass = false;

    bool operator== (const RackSettings&) const = default;
};

RackSettings settingsFromParameters (std::span<const float> normalised, bool bypassed);
} // namespace vantor::tune
