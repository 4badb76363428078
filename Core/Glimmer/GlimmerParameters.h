/*
 * Declares the module's parameters in one macro list, which is expanded several times: into the
 * Param enumerators, into the fields of Settings and, in the source file, into the spec rows and
 * the field list. Normalised values from the host go through settingsFromParameters, which yields
 * the plain Settings struct that the engine works from. A row's place in the list is its parameter
 * index, so inserting or moving one shifts the index of those after it. The ids are also used as
 * strings elsewhere: the module traits name "mix" and "wet-lock" for the locked mix, so renaming
 * either means changing both places.
 */
#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::glimmer
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_GLIMMER_PARAMETERS(field, bound, row)                                                                           \
    field (start, law::Plain, start, "start", "Start", "ms", 0.0, 1000.0, 0.0, 0, paramScale::linear, {})                      \
            /* ms: the pre-delay */                                                                                            \
    field (end, law::Plain, end, "end", "End", "ms", 50.0, 10000.0, 2500.0, 0, paramScale::logarithmic, {})                    \
            /* ms: where the tail is meant to have died away */                                                                \
    field (size, law::Fraction, size, "size", "Size", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {})                        \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 25.0, 0, paramScale::linear, {})                            \
    field (width, law::Fraction, width, "width", "Width", "%", 0.0, 200.0, 100.0, 0, paramScale::linear, {}) /* 0..2 */        \
    field (freeze, law::Switch, freeze, "freeze", "Freeze", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })     \
    field (reverse, law::Switch, reverse, "reverse", "Reverse", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" }) \
    field (sparkle, law::Fraction, sparkle, "sparkle", "Sparkle", "%", 0.0, 100.0, 20.0, 0, paramScale::linear, {})            \
    field (modulation, law::Fraction, modulation, "modulation", "Modulation", "%", 0.0, 100.0, 20.0, 0, paramScale::linear,    \
            {})                                                                                                                \
    field (shimmerFrequency, law::Fraction, shimmerFrequency, "shimmer-frequency", "Shimmer Frequency", "%", 0.0, 100.0, 50.0, \
            0, paramScale::linear, {})                                                                                         \
    field (shimmerMultiplier, law::Step, shimmerMultiplier, "shimmer-multiplier", "Shimmer Multiplier", "enum", 0.0, 2.0, 1.0, \
            3, paramScale::linear, { "2x", "4x", "6x" }) /* 2x, 4x, 6x */                                                      \
    field (dampingLow, law::Plain, dampingLow, "damping-low", "Damping Low", "Hz", 20.0, 2000.0, 80.0, 0,                      \
            paramScale::logarithmic, {}) /* Hz */                                                                              \
    field (dampingHigh, law::Plain, dampingHigh, "damping-high", "Damping High", "Hz", 1000.0, 20000.0, 12000.0, 0,            \
            paramScale::logarithmic, {}) /* Hz */                                                                              \
    field (sidesFilter, law::Fraction, sidesFilter, "sides-filter", "Sides Filter", "%", 0.0, 100.0, 50.0, 0,                  \
            paramScale::linear, {})                                                                                            \
    field (tone, law::Fraction, tone, "tone", "Tone", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {})                        \
    field (gateThreshold, law::Plain, gateThreshold, "gate-threshold", "Gate Threshold", "dB", -80.0, 0.0, -80.0, 0,           \
            paramScale::linear, {}) /* dB; -80 keeps the gate open */                                                          \
    field (gateRelease, law::Plain, gateRelease, "gate-release", "Gate Release", "ms", 1.0, 1000.0, 200.0, 0,                  \
            paramScale::logarithmic, {}) /* ms */                                                                              \
    field (ducker, law::Fraction, ducker, "ducker", "Ducker", "%", 0.0, 100.0, 20.0, 0, paramScale::linear, {})                \
    field (duckerMode, law::Switch, duckerGentle, "ducker-mode", "Ducker Mode", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear,  \
            { "FAST", "GENTLE" })                                                                                              \
    row (sync, "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })                                  \
    field (startDivision, law::Step, startDivision, "start-division", "Start Beat", "enum", 0.0, 17.0, 4.0, numTempoDivisions, \
            paramScale::linear, {}, tempoDivisionNames)                                                                        \
    field (endDivision, law::Step, endDivision, "end-division", "End Beat", "enum", 0.0, 17.0, 15.0, numTempoDivisions,        \
            paramScale::linear, {}, tempoDivisionNames)                                                                        \
    row (syncTarget, "sync-target", "Sync Target", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear,                               \
          { "Start + End", "Start", "End" })                                                                                   \
    field (resolution, law::Step, resolution, "resolution", "Resolution", "enum", 0.0, 3.0, 2.0, 4, paramScale::linear,        \
            { "Eco", "Basic", "High", "Pristine" })                                                                            \
    field (shimmer, law::Switch, shimmer, "shimmer", "Shimmer", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" }) \
    field (smoothing, law::Fraction, smoothing, "smoothing", "Smoothing", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {})     \
    field (transients, law::Fraction, transients, "transients", "Transients", "%", -100.0, 100.0, 0.0, 0, paramScale::linear,  \
            {}) /* -1..1 */                                                                                                    \
    field (wetLock, law::Switch, wetLock, "wet-lock", "Wet Lock", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,                \
            { "OFF", "ON" }) /* read by the rack's preset loading, not by the engine */

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_GLIMMER_PARAMETERS);

/** The host-visible parameters of the "glimmer" module, in index order. */
const ParamSpecList& parameterLayout();

// One complete set of control values in the engine's units, passed by value or const reference and
// holding no link back to the parameters. Entries declared with "field" in the list get a member
// here; the two declared with "row", sync and syncTarget, do not, because they reach the engine
// only as the combined flags below. A member's name may differ from its enumerator: duckerMode is
// stored as duckerGentle, true for "GENTLE", the second choice and the default.
struct Settings
{
    // The law of each entry decides what is stored. Plain keeps the unit of the row, so start at
    // 250 ms is 250, while Fraction divides the percentage by 100: mix at its default of 25 %
    // becomes 0.25, width at 200 % becomes 2 and transients at -100 % becomes -1. Step keeps the
    // position of the choice, so the four resolution names must stay in the order of the
    // Resolution enum in the engine's header, where "Pristine" is 3.
    VANTOR_PARAM_FIELDS (VANTOR_GLIMMER_PARAMETERS)
    bool startSync = false;
    // Both flags are derived, so neither has a row or a range of its own. With sync on and the
    // target at "End" only this one is set; at "Start + End" both are.
    bool endSync = false;
    // Comes from the separate bypassed argument, not from the parameter values.
    bool bypass = false;

    // Compares member by member, flags and bypass included, so a field added through the list
    // takes part without an edit here.
    bool operator== (const Settings&) const = default;
};

// Expects one normalised value per row, in Param order. The sync switch and its target are read
// here and folded into startSync and endSync, so code that holds only a Settings cannot recover
// them: with sync off, the chosen target is lost.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::glimmer
