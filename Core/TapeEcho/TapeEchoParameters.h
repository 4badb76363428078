/*
 * Holds one table for each of the two echo modules, written as a macro that takes other macros and
 * is expanded once per use: into the index enum, into the raw rows of the layout, and into the
 * field list that TapeEchoSettings.cpp uses to fill the unit's settings. Row order is therefore
 * the parameter index and the position in the normalised value vector, and moving a row moves all
 * of them together. The two tables share one settings record under different names: delay here and
 * repeatRate there both write its repeatRate.
 */
#pragma once

#include "framework/ParamTable.h"

namespace vantor::tapeecho
{
// The layouts' parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field
// (of the echo unit's record, Shared/TapeEcho.h), then id, name, unit, min, max, default (plain), steps,
// scale, choices. TapeEchoSettings.cpp maps the rows without a field.
#define VANTOR_HEADROW_PARAMETERS(field, bound, row)                                                                           \
    bound (headSelect, law::Step, mode, "head-select", "Head Select", "enum", 0.0, 11.0, 3.0, 12, paramScale::linear,          \
            { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "REVERB" })                                             \
    bound (delay, law::Fraction, repeatRate, "delay", "Echo Rate", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {})           \
    bound (feedback, law::Fraction, intensity, "feedback", "Feedback", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {})       \
    bound (echoLevel, law::Fraction, echoLevel, "echo-level", "Echo Level", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {})  \
    bound (reverbLevel, law::Fraction, reverbLevel, "reverb-level", "Reverb Level", "%", 0.0, 100.0, 15.0, 0,                  \
            paramScale::linear, {})                                                                                            \
    bound (input, law::Plain, inputDb, "input", "Input", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {})                    \
    bound (echoPan, law::Fraction, echoPan, "echo-pan", "Echo Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {})        \
    bound (reverbPan, law::Fraction, reverbPan, "reverb-pan", "Reverb Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear,    \
            {})                                                                                                                \
    bound (bass, law::Plain, bassDb, "bass", "Bass", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})                        \
    bound (treble, law::Plain, trebleDb, "treble", "Treble", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})                \
    row (tapeAge, "tape-age", "Tape Age", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "NEW", "USED", "OLD" })              \
    /* "ON" is the first choice */                                                                                             \
    bound (inputSend, law::FirstChoice, inputSend, "input-send", "Input Send", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,   \
            { "ON", "MUTE" })                                                                                                  \
    bound (wetSolo, law::Switch, wetSolo, "wet-solo", "Wet Solo", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,                \
            { "OFF", "ON" })                                                                                                   \
    bound (output, law::Plain, outputDb, "output", "Output", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {})                \
    bound (springPredelay, law::Plain, springPredelayMs, "spring-predelay", "Spring Predelay", "ms", 0.0, 250.0, 0.0, 0,       \
            paramScale::linear, {})                                                                                            \
    bound (sync, law::Switch, sync, "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })             \
    bound (syncDivision, law::Step, syncDivision, "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions,         \
            paramScale::linear, {}, tempoDivisionNames)                                                                        \
    bound (springPredelaySync, law::Switch, springSync, "spring-predelay-sync", "Spring Predelay Sync", "enum", 0.0, 1.0, 0.0, \
            2, paramScale::linear, { "OFF", "ON" })                                                                            \
    bound (springDivision, law::Step, springDivision, "spring-division", "Spring Beat", "enum", 0.0, 17.0, 4.0,                \
            numTempoDivisions, paramScale::linear, {}, tempoDivisionNames)                                                     \
    bound (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {})

// Every row is bound, so multiHeadSettingsFromParameters only adds the settings that have no row:
// tape age, pans, input send, wet solo and mix. In return tapeMovement and springTone are controls
// here, where the three-head module derives or fixes them. A choice's plain value is its
// zero-based position, so the mode default of 3 is "4: H2+3", and 11 is "12: REVERB". The mode
// field is the same one headSelect writes, so both lists must keep the same order. Notes between
// rows need the block comment form, because a line comment would swallow the rows continued after
// it.
#define VANTOR_BANDECHO_PARAMETERS(field, bound, row)                                                                          \
    bound (mode, law::Step, mode, "mode", "Mode", "enum", 0.0, 11.0, 3.0, 12, paramScale::linear, { "1: H1", "2: H2", "3: H3", \
            "4: H2+3", "5: H1 +REV", "6: H2 +REV", "7: H3 +REV", "8: H1+2 +REV", "9: H2+3 +REV", "10: H1+3 +REV",              \
            "11: H1+2+3 +REV", "12: REVERB" })                                                                                 \
    bound (repeatRate, law::Fraction, repeatRate, "repeat-rate", "Repeat Rate", "%", 0.0, 100.0, 50.0, 0, paramScale::linear,  \
            {})                                                                                                                \
    bound (intensity, law::Fraction, intensity, "intensity", "Intensity", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {})    \
    bound (echoVolume, law::Fraction, echoLevel, "echo-volume", "Echo Volume", "%", 0.0, 100.0, 40.0, 0, paramScale::linear,   \
            {})                                                                                                                \
    bound (reverbVolume, law::Fraction, reverbLevel, "reverb-volume", "Reverb Volume", "%", 0.0, 100.0, 15.0, 0,               \
            paramScale::linear, {})                                                                                            \
    bound (bass, law::Plain, bassDb, "bass", "Bass", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})                        \
    bound (treble, law::Plain, trebleDb, "treble", "Treble", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})                \
    bound (inputVolume, law::Plain, inputDb, "input-volume", "Input Volume", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear,    \
            {})                                                                                                                \
    bound (tapeMovement, law::Fraction, tapeMovement, "tape-movement", "Tape Movement", "%", 0.0, 100.0, 10.0, 0,              \
            paramScale::linear, {})                                                                                            \
    bound (springTone, law::Fraction, springTone, "spring-tone", "Spring Tone", "%", 0.0, 100.0, 50.0, 0, paramScale::linear,  \
            {})                                                                                                                \
    bound (output, law::Plain, outputDb, "output", "Output", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {})                \
    bound (springPredelay, law::Plain, springPredelayMs, "spring-predelay", "Spring Predelay", "ms", 0.0, 250.0, 0.0, 0,       \
            paramScale::linear, {})                                                                                            \
    bound (sync, law::Switch, sync, "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })             \
    bound (syncDivision, law::Step, syncDivision, "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions,         \
            paramScale::linear, {}, tempoDivisionNames)                                                                        \
    bound (springPredelaySync, law::Switch, springSync, "spring-predelay-sync", "Spring Predelay Sync", "enum", 0.0, 1.0, 0.0, \
            2, paramScale::linear, { "OFF", "ON" })                                                                            \
    bound (springDivision, law::Step, springDivision, "spring-division", "Spring Beat", "enum", 0.0, 17.0, 4.0,                \
            numTempoDivisions, paramScale::linear, {}, tempoDivisionNames)

/** Positions in threeHeadParameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (ThreeHeadParam, VANTOR_HEADROW_PARAMETERS);

/** The host-visible parameters of the "headrow" module (three heads), in index order. */
const ParamSpecList& threeHeadParameterLayout();

/** Positions in multiHeadParameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (MultiHeadParam, VANTOR_BANDECHO_PARAMETERS);

/** The host-visible parameters of the "bandecho" module (multi-head), in index order. */
const ParamSpecList& multiHeadParameterLayout();
} // namespace vantor::tapeecho
