/*
 * Declares the compressor's parameters once, as a macro list that is expanded into the Param
 * positions, the Settings fields and the table rows behind parameterLayout(). Host values enter
 * through settingsFromParameters() and leave as a Settings value for the engine. The order of the
 * list is the order of the positions, so moving an entry renumbers the parameters after it. An
 * entry's law decides how its value is read, which for the headroom is HeadroomDb.
 */
#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::distress
{
/** "headroom": its positions 4 dB apart from 4 dB. */
struct HeadroomDb
{
    using Field = float;
    // Turns the step number into decibels, so Settings carries the level itself: step 3 gives 4 +
    // 4 * 3 = 16 dB.
    template <typename Index>
    static Field read (const ParamValues<Index>& p, Index i) noexcept { return 4.0f + 4.0f * (float) p.step (i); }
    // Must use the same formula as read(), so that the row's default position 3 starts the field
    // at 16 dB.
    static constexpr Field initial (double position) noexcept { return 4.0f + 4.0f * (float) position; }
    // The row's own limits are positions 0..6 while the field is in dB, so the bounds are derived
    // from the step count: 7 steps allow 4..28 dB. Values between two steps, such as 5 dB, pass
    // too.
    static bool inRange (const ParamSpec& spec, Field f) noexcept
    {
        return std::isfinite (f) && f >= 4.0f && f <= 4.0f + 4.0f * (float) (spec.steps - 1);
    }
};

// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_CLAWCOMP_PARAMETERS(field, bound, row)                                                                         \
    field (input, law::Plain, inputPosition, "input", "Input", "position", 0.0, 10.5, 5.0, 0, paramScale::linear, {})         \
    field (attack, law::Plain, attackPosition, "attack", "Attack", "position", 0.0, 10.5, 5.0, 0, paramScale::linear, {})     \
    field (release, law::Plain, releasePosition, "release", "Release", "position", 0.0, 10.5, 5.0, 0, paramScale::linear, {}) \
    field (output, law::Plain, outputPosition, "output", "Output", "position", 0.0, 10.5, 6.5, 0, paramScale::linear, {})     \
    field (ratio, law::Step, ratio, "ratio", "Ratio", "enum", 0.0, 7.0, 4.0, 8, paramScale::linear,                           \
            { "1:1", "2:1", "3:1", "4:1", "6:1", "10:1", "20:1", "NUKE" }) /* 0..7, 0 = "1:1", 7 = "NUKE" */                  \
    field (distortion, law::Step, distortion, "distortion", "Audio", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear,            \
            { "Clean", "Dist 2", "Dist 3" }) /* 0 "Clean", 1 "Dist 2", 2 "Dist 3" */                                          \
    field (audioHp, law::Switch, audioHighPass, "audio-hp", "Audio HP", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,         \
            { "OFF", "ON" })                                                                                                  \
    field (detectorHp, law::Switch, detectorHighPass, "detector-hp", "Detector HP", "enum", 0.0, 1.0, 0.0, 2,                 \
            paramScale::linear, { "OFF", "ON" })                                                                              \
    field (detectorHf, law::Switch, detectorHighShelf, "detector-hf", "Detector HF", "enum", 0.0, 1.0, 0.0, 2,                \
            paramScale::linear, { "OFF", "ON" })                                                                              \
    field (link, law::Switch, link, "link", "Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Off", "Stereo" })        \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {})                          \
    field (headroom, HeadroomDb, headroomDb, "headroom", "Headroom", "enum", 0.0, 6.0, 3.0, 7, paramScale::linear,            \
            { "4 dB", "8 dB", "12 dB", "16 dB", "20 dB", "24 dB", "28 dB" }) /* 4..28 */

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_CLAWCOMP_PARAMETERS);

/** The host-visible parameters of the "clawcomp" module, in index order. */
const ParamSpecList& parameterLayout();

// One field per list entry plus the bypass flag, which has no row in the table.
struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_CLAWCOMP_PARAMETERS)
    bool bypass = false;

    // Compares field by field, so a NaN in a float field makes a Settings unequal even to itself.
    bool operator== (const Settings&) const = default;
};

// The values are expected in Param order; bypass comes in separately because it is not a table
// parameter.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::distress
