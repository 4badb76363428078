/*
 * Defines the voice ensemble's parameters in one X-macro table and derives the parameter index,
 * the host-visible layout and the settings struct from it. A host value enters as a normalised
 * float, is located by its row's position, and is turned by that row's range and law into the
 * plain value held in Settings, which the engine factory receives through settingsFromParameters.
 * Rows marked field supply the shared members of Settings, while rows marked bound point into its
 * hand-written voices array. Row order therefore fixes the parameter positions, and inserting a
 * row shifts those after it.
 */
#pragma once

#include "framework/ParamTable.h"

#include <array>
#include <span>

namespace vantor::voices
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_THRONGEL_PARAMETERS(field, bound, row)                                                                       \
    field (voiceCount, law::StepFrom<1>, voiceCount, "voice-count", "Voice Count", "enum", 0.0, 3.0, 3.0, 4,                \
            paramScale::linear, { "1", "2", "3", "4" })                                                                     \
    field (spread, law::Fraction, spread, "spread", "Spread", "%", 0.0, 100.0, 75.0, 0, paramScale::linear, {})             \
    field (detune, law::Plain, detuneCents, "detune", "Detune", "ct", 0.0, 50.0, 8.0, 0, paramScale::linear, {})            \
    field (timing, law::Plain, timingMs, "timing", "Timing", "ms", 0.0, 60.0, 20.0, 0, paramScale::linear, {})              \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {})                         \
            /* amount of ensemble added to the dry signal */                                                                \
    field (humanization, law::Fraction, humanization, "humanization", "Humanization", "%", 0.0, 100.0, 15.0, 0,             \
            paramScale::linear, {})                                                                                         \
    bound (voice1Enable, law::Switch, voices[0].enabled, "voice.1.enable", "Voice 1 Enable", "enum", 0.0, 1.0, 1.0, 2,      \
            paramScale::linear, offOn)                                                                                      \
    bound (voice1Pitch, law::Plain, voices[0].pitchSt, "voice.1.pitch", "Voice 1 Pitch", "st", -12.0, 12.0, 0.0, 0,         \
            paramScale::linear, {})                                                                                         \
    bound (voice1Formant, law::Plain, voices[0].formantSt, "voice.1.formant", "Voice 1 Formant", "st", -12.0, 12.0, 0.0, 0, \
            paramScale::linear, {})                                                                                         \
    bound (voice1Timing, law::Plain, voices[0].timingMs, "voice.1.timing", "Voice 1 Timing", "ms", 0.0, 60.0, 0.0, 0,       \
            paramScale::linear, {})                                                                                         \
    bound (voice1Level, law::Plain, voices[0].levelDb, "voice.1.level", "Voice 1 Level", "dB", -24.0, 6.0, 0.0, 0,          \
            paramScale::linear, {})                                                                                         \
    bound (voice1Pan, law::Fraction, voices[0].pan, "voice.1.pan", "Voice 1 Pan", "%", -100.0, 100.0, 0.0, 0,               \
            paramScale::linear, {})                                                                                         \
    bound (voice2Enable, law::Switch, voices[1].enabled, "voice.2.enable", "Voice 2 Enable", "enum", 0.0, 1.0, 1.0, 2,      \
            paramScale::linear, offOn)                                                                                      \
    bound (voice2Pitch, law::Plain, voices[1].pitchSt, "voice.2.pitch", "Voice 2 Pitch", "st", -12.0, 12.0, 0.0, 0,         \
            paramScale::linear, {})                                                                                         \
    bound (voice2Formant, law::Plain, voices[1].formantSt, "voice.2.formant", "Voice 2 Formant", "st", -12.0, 12.0, 0.0, 0, \
            paramScale::linear, {})                                                                                         \
    bound (voice2Timing, law::Plain, voices[1].timingMs, "voice.2.timing", "Voice 2 Timing", "ms", 0.0, 60.0, 0.0, 0,       \
            paramScale::linear, {})                                                                                         \
    bound (voice2Level, law::Plain, voices[1].levelDb, "voice.2.level", "Voice 2 Level", "dB", -24.0, 6.0, 0.0, 0,          \
            paramScale::linear, {})                                                                                         \
    bound (voice2Pan, law::Fraction, voices[1].pan, "voice.2.pan", "Voice 2 Pan", "%", -100.0, 100.0, 0.0, 0,               \
            paramScale::linear, {})                                                                                         \
    bound (voice3Enable, law::Switch, voices[2].enabled, "voice.3.enable", "Voice 3 Enable", "enum", 0.0, 1.0, 1.0, 2,      \
            paramScale::linear, offOn)                                                                                      \
    bound (voice3Pitch, law::Plain, voices[2].pitchSt, "voice.3.pitch", "Voice 3 Pitch", "st", -12.0, 12.0, 0.0, 0,         \
            paramScale::linear, {})                                                                                         \
    bound (voice3Formant, law::Plain, voices[2].formantSt, "voice.3.formant", "Voice 3 Formant", "st", -12.0, 12.0, 0.0, 0, \
            paramScale::linear, {})                                                                                         \
    bound (voice3Timing, law::Plain, voices[2].timingMs, "voice.3.timing", "Voice 3 Timing", "ms", 0.0, 60.0, 0.0, 0,       \
            paramScale::linear, {})                                                                                         \
    bound (voice3Level, law::Plain, voices[2].levelDb, "voice.3.level", "Voice 3 Level", "dB", -24.0, 6.0, 0.0, 0,          \
            paramScale::linear, {})                                                                                         \
    bound (voice3Pan, law::Fraction, voices[2].pan, "voice.3.pan", "Voice 3 Pan", "%", -100.0, 100.0, 0.0, 0,               \
            paramScale::linear, {})                                                                                         \
    bound (voice4Enable, law::Switch, voices[3].enabled, "voice.4.enable", "Voice 4 Enable", "enum", 0.0, 1.0, 1.0, 2,      \
            paramScale::linear, offOn)                                                                                      \
    bound (voice4Pitch, law::Plain, voices[3].pitchSt, "voice.4.pitch", "Voice 4 Pitch", "st", -12.0, 12.0, 0.0, 0,         \
            paramScale::linear, {})                                                                                         \
    bound (voice4Formant, law::Plain, voices[3].formantSt, "voice.4.formant", "Voice 4 Formant", "st", -12.0, 12.0, 0.0, 0, \
            paramScale::linear, {})                                                                                         \
    bound (voice4Timing, law::Plain, voices[3].timingMs, "voice.4.timing", "Voice 4 Timing", "ms", 0.0, 60.0, 0.0, 0,       \
            paramScale::linear, {})                                                                                         \
    bound (voice4Level, law::Plain, voices[3].levelDb, "voice.4.level", "Voice 4 Level", "dB", -24.0, 6.0, 0.0, 0,          \
            paramScale::linear, {})                                                                                         \
    bound (voice4Pan, law::Fraction, voices[3].pan, "voice.4.pan", "Voice 4 Pan", "%", -100.0, 100.0, 0.0, 0,               \
            paramScale::linear, {})

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_THRONGEL_PARAMETERS);

/** The host-visible parameters of the "throngel" module, in index order. */
const ParamSpecList& parameterLayout();

// One voice's own share of the settings, reached by the bound rows of the table through voices[0]
// to voices[3]. Those rows name the members directly, so renaming or removing one here means
// editing the matching row of all four voices. The values are in the units the engine settings
// use, which for pan differs from the host's: the row runs from -100 to 100 %, and law::Fraction
// brings it to -1..1, so 50 % is held as 0.5.
struct VoiceSettings
{
    // These initialisers repeat by hand the defaults in the voice rows: 1.0 for the switch, 0.0
    // for the rest. Change both together, or a default-constructed Settings will disagree with a
    // module whose parameters stand at their defaults. A default voice is on, unshifted,
    // undelayed, centred and at 0 dB, which is unity gain.
    bool enabled = true;
    float pitchSt = 0.0f;
    float formantSt = 0.0f;
    float timingMs = 0.0f;
    float levelDb = 0.0f;
    float pan = 0.0f; // -1..1

    // Settings compares its voices array element by element, so its own defaulted comparison
    // depends on this one and would be deleted without it. Floats are compared exactly, with no
    // tolerance, and a NaN in a member makes a voice unequal even to itself.
    bool operator== (const VoiceSettings&) const = default;
};

// The plain-unit counterpart of the whole parameter table plus the bypass flag. Shared values and
// per-voice values stay separate here: timingMs, for instance, exists once for the ensemble, with
// a default of 20 ms in the table, and once in each voice, with a default of 0 ms.
struct Settings
{
    // The members voiceCount, spread, detuneCents, timingMs, mix and humanization come from the
    // field rows, so they appear nowhere by name in this struct. The bound rows name array
    // elements, which cannot be declared as members, hence the explicit array below. Its size must
    // cover the highest index in the table, 3, and matches the top choice of the voice count,
    // where plain 3 is labelled "4".
    VANTOR_PARAM_FIELDS (VANTOR_THRONGEL_PARAMETERS)
    std::array<VoiceSettings, 4> voices {};
    // Bypass has no row in the table, so it is not among the normalised values and the range check
    // over table fields does not cover it.
    bool bypass = false;

    // Covers the generated members, the four voices and bypass, so a change to bypass alone
    // already makes two settings differ.
    bool operator== (const Settings&) const = default;
};

// Expects the values in the order of Param, with bypass handed in separately. All rows use the
// linear scale, so 0.75 on a voice's pitch, ranging over -12..12, stands for 6 st, and 0.75 on its
// pan stands for 50 %, held as 0.5.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::voices
