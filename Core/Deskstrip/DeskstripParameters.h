/*
 * Defines the strip's parameters as one macro table and expands it twice, into the Param index and
 * into the fields of Settings, so both follow the same order. A block's normalised values arrive
 * in that order, settingsFromParameters turns them into a Settings in plain units, and the filter
 * design in DeskstripEqualiser.h reads that struct. Inserting or moving an entry therefore changes
 * which value each later index means, and the rows in DeskstripParameters.cpp have to move with
 * it. The enumerator and the field of an entry may differ, as with compRelease and
 * compReleaseSeconds, where the field name adds the unit.
 */
#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::deskstrip
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_DESKSTRIP_PARAMETERS(field, bound, row)                                                                         \
    field (input, law::Plain, inputDb, "input", "Input", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {})                    \
    field (revision, law::Step, revision, "revision", "Revision", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,                \
            { "BROWN", "BLACK" }) /* 0 BROWN, 1 BLACK */                                                                       \
    field (filterIn, law::Switch, filterIn, "filter-in", "Filter In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear,            \
            { "OFF", "ON" })                                                                                                   \
    field (highPass, law::Plain, highPassHz, "high-pass", "High Pass", "Hz", 16.0, 350.0, 16.0, 0, paramScale::logarithmic,    \
            {})                                                                                                                \
    field (lowPass, law::Plain, lowPassHz, "low-pass", "Low Pass", "Hz", 3000.0, 22000.0, 22000.0, 0, paramScale::logarithmic, \
            {})                                                                                                                \
    field (eqIn, law::Switch, eqIn, "eq-in", "EQ In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" })           \
    field (hfGain, law::Plain, hfGainDb, "hf-gain", "HF Gain", "dB", -15.0, 15.0, 0.0, 0, paramScale::linear, {})              \
    field (hfFrequency, law::Plain, hfFrequencyHz, "hf-frequency", "HF Frequency", "Hz", 1500.0, 16000.0, 8000.0, 0,           \
            paramScale::logarithmic, {})                                                                                       \
    field (hfBell, law::Switch, hfBell, "hf-bell", "HF Bell", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })   \
    field (hmfGain, law::Plain, hmfGainDb, "hmf-gain", "HMF Gain", "dB", -15.0, 15.0, 0.0, 0, paramScale::linear, {})          \
    field (hmfFrequency, law::Plain, hmfFrequencyHz, "hmf-frequency", "HMF Frequency", "Hz", 600.0, 7000.0, 3000.0, 0,         \
            paramScale::logarithmic, {})                                                                                       \
    field (hmfQ, law::Plain, hmfQ, "hmf-q", "HMF Q", "", 0.5, 3.0, 1.5, 0, paramScale::logarithmic, {})                        \
    field (lmfGain, law::Plain, lmfGainDb, "lmf-gain", "LMF Gain", "dB", -15.0, 15.0, 0.0, 0, paramScale::linear, {})          \
    field (lmfFrequency, law::Plain, lmfFrequencyHz, "lmf-frequency", "LMF Frequency", "Hz", 200.0, 2500.0, 1000.0, 0,         \
            paramScale::logarithmic, {})                                                                                       \
    field (lmfQ, law::Plain, lmfQ, "lmf-q", "LMF Q", "", 0.5, 3.0, 1.5, 0, paramScale::logarithmic, {})                        \
    field (lfGain, law::Plain, lfGainDb, "lf-gain", "LF Gain", "dB", -15.0, 15.0, 0.0, 0, paramScale::linear, {})              \
    field (lfFrequency, law::Plain, lfFrequencyHz, "lf-frequency", "LF Frequency", "Hz", 30.0, 450.0, 200.0, 0,                \
            paramScale::logarithmic, {})                                                                                       \
    field (lfBell, law::Switch, lfBell, "lf-bell", "LF Bell", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })   \
    field (compEnable, law::Switch, compEnable, "comp-enable", "Comp Enable", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,    \
            { "OFF", "ON" })                                                                                                   \
    field (compThreshold, law::Plain, compThresholdDb, "comp-threshold", "Comp Threshold", "dB", -20.0, 10.0, 0.0, 0,          \
            paramScale::linear, {})                                                                                            \
    field (compRatio, law::Plain, compRatio, "comp-ratio", "Comp Ratio", "", 1.0, 40.0, 4.0, 0, paramScale::logarithmic, {})   \
    field (compRelease, law::Plain, compReleaseSeconds, "comp-release", "Comp Release", "s", 0.1, 4.0, 0.4, 0,                 \
            paramScale::logarithmic, {})                                                                                       \
    field (fastAttack, law::Switch, fastAttack, "fast-attack", "Fast Attack", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,    \
            { "OFF", "ON" })                                                                                                   \
    field (gateEnable, law::Switch, gateEnable, "gate-enable", "Gate Enable", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,    \
            { "OFF", "ON" })                                                                                                   \
    field (gateThreshold, law::Plain, gateThresholdDb, "gate-threshold", "Gate Threshold", "dB", -30.0, 10.0, -30.0, 0,        \
            paramScale::linear, {})                                                                                            \
    field (gateRange, law::Plain, gateRangeDb, "gate-range", "Gate Range", "dB", 0.0, 40.0, 40.0, 0, paramScale::linear, {})   \
    field (gateRelease, law::Plain, gateReleaseSeconds, "gate-release", "Gate Release", "s", 0.1, 4.0, 0.4, 0,                 \
            paramScale::logarithmic, {})                                                                                       \
    field (gateMode, law::Step, gateMode, "gate-mode", "Gate Mode", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear,              \
            { "EXPAND", "GATE 1", "GATE 2" }) /* 0 EXPAND, 1 GATE 1, 2 GATE 2 */                                               \
    field (routing, law::Step, routing, "routing", "Routing", "enum", 0.0, 3.0, 0.0, 4, paramScale::linear,                    \
            { "DYN > FILTERS > EQ", "FILTERS > DYN > EQ", "EQ > DYN > FILTERS", "FILTERS > EQ > DYN" })                        \
            /* 0 DYN > FILTERS > EQ, 1 FILTERS > DYN > EQ, 2 EQ > DYN > FILTERS, 3 FILTERS > EQ > DYN */                       \
    field (sidechainFilters, law::Switch, sidechainFilters, "sidechain-filters", "Sidechain Filters", "enum", 0.0, 1.0, 0.0,   \
            2, paramScale::linear, { "OFF", "ON" })                                                                            \
    field (output, law::Plain, outputDb, "output", "Output", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {})

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_DESKSTRIP_PARAMETERS);

/** The host-visible parameters of the "deskstrip" module, in index order. */
const ParamSpecList& parameterLayout();

// One complete state of the strip in the units of the table: dB, Hz, seconds, or the number of a
// choice. DeskstripEqualiser.h only forward-declares this type and takes it by const reference, so
// it has to stay a struct of this name in this namespace. The bypass flag stands outside the table
// because it is not a host-visible parameter: it has no Param index and no row, and reaches the
// strip through a separate argument.
struct Settings
{
    // Each table entry becomes a member here, so a new parameter needs no edit in this struct.
    // Notes inside the table must be block comments: its lines are joined before comments are
    // removed, so a // note would swallow every entry after it. Braces do not shield commas from
    // the preprocessor either; { "OFF", "ON" } reaches the field macro as two arguments, which is
    // why that macro has to accept a variable number of them.
    VANTOR_PARAM_FIELDS (VANTOR_DESKSTRIP_PARAMETERS)

    bool bypass = false;

    // Compares member by member, bypass included, and picks up new table entries by itself. The
    // comparison is exact, with no tolerance: the smallest change of a dial makes two settings
    // differ, and a floating-point member holding NaN makes a Settings unequal even to its own
    // copy.
    bool operator== (const Settings&) const = default;
};

// Expects the values in Param order, as 0..1 positions on each row's scale and not in plain units.
// On the linear input row, -20 to 20 dB, 0.5 stands for -20 + 40 x 0.5 = 0 dB; on gate mode, 0 to
// 2, it stands for 1, "GATE 1". createEngine passes this function's address to the core adapter,
// so a change of its signature has to suit that adapter as well.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::deskstrip
