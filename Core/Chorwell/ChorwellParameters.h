/*
 * Describes the harmony module's parameters once, as a macro table, and derives from it the
 * position enumeration, the host's parameter list and part of the settings structure. Values
 * arrive from the host as a normalised array in index order; settingsFromParameters turns them
 * into a Settings value in plain units, which the engine adapter is given as its conversion. Rows
 * marked field or bound name the settings member they fill, while those marked row name none.
 * Because a position follows from a row's place in the table, inserting or moving a row shifts the
 * index of those after it.
 */
#pragma once

#include "framework/ParamTable.h"

#include <array>
#include <span>

namespace vantor::harmony
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_CHORWELL_PARAMETERS(field, bound, row)                                                                         \
    field (key, law::Step, key, "key", "Key", "enum", 0.0, 11.0, 0.0, 12, paramScale::linear,                                 \
            { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }) /* 0..11, C first */                         \
    field (scale, law::Step, scale, "scale", "Scale", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear,                           \
            { "Major", "Minor", "Chromatic" }) /* 0 Major, 1 Minor, 2 Chromatic */                                            \
    /* Voice 1's interval; voices 2 to 4 carry theirs in their own groups. */                                                 \
    bound (interval, law::Step, voices[0].interval, "interval", "Interval", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear,     \
            intervals)                                                                                                        \
    field (voice, law::StepFrom<1>, voiceCount, "voice", "Voices", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear,              \
            { "1", "2", "3", "4" })                                                                                           \
    field (level, law::Plain, levelDb, "level", "Level", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {})                    \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {})                           \
            /* amount of harmony added to the dry signal */                                                                   \
    row (keyLink, "key-link", "Key Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, offOn)                                \
    bound (voice1Gain, law::Plain, voices[0].gainDb, "voice.1.gain", "Voice 1 Gain", "dB", -24.0, 6.0, 0.0, 0,                \
            paramScale::linear, {})                                                                                           \
    bound (voice1Pan, law::Fraction, voices[0].pan, "voice.1.pan", "Voice 1 Pan", "%", -100.0, 100.0, -50.0, 0,               \
            paramScale::linear, {})                                                                                           \
    bound (voice1Timing, law::Plain, voices[0].timingMs, "voice.1.timing", "Voice 1 Timing", "ms", 0.0, 120.0, 20.0, 0,       \
            paramScale::linear, {})                                                                                           \
    bound (voice1Formant, law::Plain, voices[0].formantSt, "voice.1.formant", "Voice 1 Formant", "st", -12.0, 12.0, 0.0, 0,   \
            paramScale::linear, {})                                                                                           \
    bound (voice1Enable, law::Switch, voices[0].enabled, "voice.1.enable", "Voice 1 Enable", "enum", 0.0, 1.0, 1.0, 2,        \
            paramScale::linear, offOn)                                                                                        \
    bound (voice1Mute, law::Switch, voices[0].muted, "voice.1.mute", "Voice 1 Mute", "enum", 0.0, 1.0, 0.0, 2,                \
            paramScale::linear, offOn)                                                                                        \
    bound (voice2Interval, law::Step, voices[1].interval, "voice.2.interval", "Voice 2 Interval", "enum", 0.0, 3.0, 2.0, 4,   \
            paramScale::linear, intervals)                                                                                    \
    bound (voice2Gain, law::Plain, voices[1].gainDb, "voice.2.gain", "Voice 2 Gain", "dB", -24.0, 6.0, 0.0, 0,                \
            paramScale::linear, {})                                                                                           \
    bound (voice2Pan, law::Fraction, voices[1].pan, "voice.2.pan", "Voice 2 Pan", "%", -100.0, 100.0, 50.0, 0,                \
            paramScale::linear, {})                                                                                           \
    bound (voice2Timing, law::Plain, voices[1].timingMs, "voice.2.timing", "Voice 2 Timing", "ms", 0.0, 120.0, 30.0, 0,       \
            paramScale::linear, {})                                                                                           \
    bound (voice2Formant, law::Plain, voices[1].formantSt, "voice.2.formant", "Voice 2 Formant", "st", -12.0, 12.0, 0.0, 0,   \
            paramScale::linear, {})                                                                                           \
    bound (voice2Enable, law::Switch, voices[1].enabled, "voice.2.enable", "Voice 2 Enable", "enum", 0.0, 1.0, 1.0, 2,        \
            paramScale::linear, offOn)                                                                                        \
    bound (voice2Mute, law::Switch, voices[1].muted, "voice.2.mute", "Voice 2 Mute", "enum", 0.0, 1.0, 0.0, 2,                \
            paramScale::linear, offOn)                                                                                        \
    bound (voice3Interval, law::Step, voices[2].interval, "voice.3.interval", "Voice 3 Interval", "enum", 0.0, 3.0, 3.0, 4,   \
            paramScale::linear, intervals)                                                                                    \
    bound (voice3Gain, law::Plain, voices[2].gainDb, "voice.3.gain", "Voice 3 Gain", "dB", -24.0, 6.0, -6.0, 0,               \
            paramScale::linear, {})                                                                                           \
    bound (voice3Pan, law::Fraction, voices[2].pan, "voice.3.pan", "Voice 3 Pan", "%", -100.0, 100.0, -80.0, 0,               \
            paramScale::linear, {})                                                                                           \
    bound (voice3Timing, law::Plain, voices[2].timingMs, "voice.3.timing", "Voice 3 Timing", "ms", 0.0, 120.0, 10.0, 0,       \
            paramScale::linear, {})                                                                                           \
    bound (voice3Formant, law::Plain, voices[2].formantSt, "voice.3.formant", "Voice 3 Formant", "st", -12.0, 12.0, 0.0, 0,   \
            paramScale::linear, {})                                                                                           \
    bound (voice3Enable, law::Switch, voices[2].enabled, "voice.3.enable", "Voice 3 Enable", "enum", 0.0, 1.0, 1.0, 2,        \
            paramScale::linear, offOn)                                                                                        \
    bound (voice3Mute, law::Switch, voices[2].muted, "voice.3.mute", "Voice 3 Mute", "enum", 0.0, 1.0, 0.0, 2,                \
            paramScale::linear, offOn)                                                                                        \
    bound (voice4Interval, law::Step, voices[3].interval, "voice.4.interval", "Voice 4 Interval", "enum", 0.0, 3.0, 0.0, 4,   \
            paramScale::linear, intervals)                                                                                    \
    bound (voice4Gain, law::Plain, voices[3].gainDb, "voice.4.gain", "Voice 4 Gain", "dB", -24.0, 6.0, -6.0, 0,               \
            paramScale::linear, {})                                                                                           \
    bound (voice4Pan, law::Fraction, voices[3].pan, "voice.4.pan", "Voice 4 Pan", "%", -100.0, 100.0, 80.0, 0,                \
            paramScale::linear, {})                                                                                           \
    bound (voice4Timing, law::Plain, voices[3].timingMs, "voice.4.timing", "Voice 4 Timing", "ms", 0.0, 120.0, 40.0, 0,       \
            paramScale::linear, {})                                                                                           \
    bound (voice4Formant, law::Plain, voices[3].formantSt, "voice.4.formant", "Voice 4 Formant", "st", -12.0, 12.0, 0.0, 0,   \
            paramScale::linear, {})                                                                                           \
    bound (voice4Enable, law::Switch, voices[3].enabled, "voice.4.enable", "Voice 4 Enable", "enum", 0.0, 1.0, 1.0, 2,        \
            paramScale::linear, offOn)                                                                                        \
    bound (voice4Mute, law::Switch, voices[3].muted, "voice.4.mute", "Voice 4 Mute", "enum", 0.0, 1.0, 0.0, 2,                \
            paramScale::linear, offOn)                                                                                        \
    bound (voice1Direction, law::Switch, voices[0].below, "voice.1.direction", "Voice 1 Direction", "enum", 0.0, 1.0, 0.0, 2, \
            paramScale::linear, direction)                                                                                    \
    bound (voice2Direction, law::Switch, voices[1].below, "voice.2.direction", "Voice 2 Direction", "enum", 0.0, 1.0, 0.0, 2, \
            paramScale::linear, direction)                                                                                    \
    bound (voice3Direction, law::Switch, voices[2].below, "voice.3.direction", "Voice 3 Direction", "enum", 0.0, 1.0, 0.0, 2, \
            paramScale::linear, direction)                                                                                    \
    bound (voice4Direction, law::Switch, voices[3].below, "voice.4.direction", "Voice 4 Direction", "enum", 0.0, 1.0, 0.0, 2, \
            paramScale::linear, direction)                                                                                    \
    field (keySet, law::Switch, keySet, "key-set", "Key Set", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "NO", "YES" })  \
    /* A 12-bit note mask shared by linked instances, one position per mask value. */                                         \
    row (linkedNotes, "linked-notes", "Linked Scale Notes", "", 0.0, 4095.0, 0.0, 4096, paramScale::linear, {})

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_CHORWELL_PARAMETERS);

/** The host-visible parameters of the "chorwell" module, in index order. */
const ParamSpecList& parameterLayout();

// One harmony voice in the units its rows convert to, used four times in Settings. It is an
// aggregate filled by position in the voices initialiser, so the member order is part of its
// contract: swapping two neighbouring floats such as gainDb and pan would still compile and
// silently exchange their defaults. The bound rows reach these members by name, as in
// voices[2].gainDb, so a renamed member has to be renamed in the table for all four voices.
struct VoiceSettings
{
    // Holds the choice index, not a number of semitones or scale degrees. The rows run from 0.0 to
    // 3.0 in 4 steps, so a value is never negative here; whether the voice lies under the input is
    // kept apart in below. An octave down is therefore interval 3 with below true.
    int interval = 1; // 0 unison, 1 third, 2 fifth, 3 octave
    float gainDb = 0.0f;
    float pan = 0.0f; // -1..1
    float timingMs = 20.0f;
    float formantSt = 0.0f;
    bool enabled = true;
    bool muted = false;
    bool below = false;

    // Compares member by member, so a member added later takes part without further work. The
    // floats are compared exactly, with no tolerance: a pan of 0.5 and one of 0.5001 count as
    // different, and a NaN makes a voice unequal even to itself.
    bool operator== (const VoiceSettings&) const = default;
};

// The complete state derived from the parameters, held by value so that a copy is independent of
// the array it came from. It has three sources: scalar members generated from the table, the
// voices array that the bound rows point into, and linkedNotes and bypass, which no law in the
// table fills.
struct Settings
{
    // Declares the members named by the field rows: key, scale, voiceCount, levelDb, mix and
    // keySet. The bound rows name elements such as voices[0].pan, which cannot be declared as
    // members, so voices is written out by hand below. Two laws change the number on the way:
    // StepFrom<1> counts from one, so the default choice index 1, labelled "2", means two voices,
    // and Fraction scales percent, so a mix of 35 % becomes 0.35.
    VANTOR_PARAM_FIELDS (VANTOR_CHORWELL_PARAMETERS)
    int linkedNotes = 0; // 12-bit mask relative to the key from linked instances; 0: the scale decides
    // These defaults repeat those of the bound rows and must be changed together with them, or a
    // default-constructed Settings would differ from one converted from the default parameters.
    // Each line follows the order interval, gainDb, pan, timingMs, formantSt, enabled, muted,
    // below. Voice 3, for example, has interval 3 (octave), -6 dB, a pan of -80 % stored as -0.8
    // and 10 ms. The array index is one less than the voice number in the parameter ids.
    std::array<VoiceSettings, 4> voices { { { 1, 0.0f, -0.5f, 20.0f, 0.0f, true, false, false },
                                            { 2, 0.0f, 0.5f, 30.0f, 0.0f, true, false, false },
                                            { 3, -6.0f, -0.8f, 10.0f, 0.0f, true, false, false },
                                            { 0, -6.0f, 0.8f, 40.0f, 0.0f, true, false, false } } };
    // Has no row in the table, so it cannot come from the normalised values;
    // settingsFromParameters receives the bypass state as an argument of its own.
    bool bypass = false;

    // Covers the generated members, linkedNotes, bypass and the four voices, which are compared
    // through their own operator. A change to a single voice or to bypass alone thus makes two
    // settings unequal.
    bool operator== (const Settings&) const = default;
};

// Expects the values in the order of Param, each as a 0..1 position within its row's range. On the
// linear level row, which spans -24 to 6 dB, 0 dB sits at 24 / 30 = 0.8; on the key row, 7 / 11
// selects index 7, "G". The span owns nothing, so the caller's array must outlive the call. The
// signature is also a contract with createEngine, which passes this function's address to the
// adapter.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::harmony
