/*
 * Declares the compressor's host parameters in one macro table and the Settings record they are
 * turned into. Each row gives a parameter's index name, its conversion law, its target member and
 * its host description, so the Param index and the table-made members of Settings come from the
 * same rows and cannot drift apart. Host values arrive as normalised floats in row order;
 * settingsFromParameters() makes a Settings of them, and settingsInLayoutRange() tells whether the
 * result lies inside the rows' ranges. Adding or moving a row shifts the positions behind it.
 */
#pragma once

#include "framework/ParamTable.h"

#include <algorithm>
#include <span>

namespace vantor::shuntcomp
{
/** A filter frequency: the plain value, held inside the row's range against float rounding of the log
    scale, while a normalised value outside 0..1 stays outside to be refused. */
struct ClampedPlain : law::Plain
{
    // Reads one row for the table: takes the position, its plain value and the row's limits, and
    // clamps only when the position itself is valid.
    template <typename Index>
    static Field read (const ParamValues<Index>& p, Index i) noexcept
    {
        // The test is on the position and not on the plain value, because an overshoot in the
        // plain value alone can't be told from a position that was out of range to begin with.
        const float v = p.normalised (i);
        const float plain = p.plain (i);
        const auto& spec = p.spec (i);
        // With the in-hp row, a position of 1.0 that comes out as 1000.0001 Hz is held at 1000 and
        // passes a later range check. A position of 1.2 keeps its plain value unclamped, and so
        // does NaN, which fails both comparisons.
        return v >= 0.0f && v <= 1.0f ? std::clamp (plain, (float) spec.min, (float) spec.max) : plain;
    }
};

// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_SHUNTCOMP_PARAMETERS(field, bound, row)                                                                         \
    bound (thresholdL, law::Plain, left.thresholdPercent, "threshold-l", "Threshold L", "%", 0.0, 100.0, 30.0, 0,              \
            paramScale::linear, {})                                                                                            \
    bound (attackL, law::Plain, left.attackPercent, "attack-l", "Attack L", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {})  \
    bound (releaseL, law::Plain, left.releasePercent, "release-l", "Release L", "%", 0.0, 100.0, 50.0, 0, paramScale::linear,  \
            {})                                                                                                                \
    bound (kneeL, law::Plain, left.kneePercent, "knee-l", "Harder/Softer L", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {}) \
    bound (outputL, law::Plain, left.outputDb, "output-l", "Output Gain L", "dB", 0.0, 15.0, 0.0, 0, paramScale::linear, {})   \
    bound (thresholdR, law::Plain, right.thresholdPercent, "threshold-r", "Threshold R", "%", 0.0, 100.0, 30.0, 0,             \
            paramScale::linear, {})                                                                                            \
    bound (attackR, law::Plain, right.attackPercent, "attack-r", "Attack R", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {}) \
    bound (releaseR, law::Plain, right.releasePercent, "release-r", "Release R", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, \
            {})                                                                                                                \
    bound (kneeR, law::Plain, right.kneePercent, "knee-r", "Harder/Softer R", "%", 0.0, 100.0, 50.0, 0, paramScale::linear,    \
            {})                                                                                                                \
    bound (outputR, law::Plain, right.outputDb, "output-r", "Output Gain R", "dB", 0.0, 15.0, 0.0, 0, paramScale::linear, {})  \
    field (detectorLink, law::Step, detectorLink, "detector-link", "Detector Link", "enum", 0.0, 2.0, 1.0, 3,                  \
            paramScale::linear, { "Separate", "Link", "Link HPF" }) /* 0 separate, 1 link, 2 link through a high-pass */       \
    field (monoLink, law::Switch, monoLink, "mono-link", "Mono Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,            \
            { "Off", "On" })                                                                                                   \
    /* The compressor's own switch is spelt in capitals, unlike the other switches. */                                         \
    field (in, law::Switch, compressorIn, "in", "In", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "OFF", "ON" })           \
    field (inputTrim, law::Plain, inputTrimDb, "input-trim", "Input", "dB", -24.0, 12.0, 0.0, 0, paramScale::linear, {})       \
    field (outputTrim, law::Plain, outputTrimDb, "output-trim", "Output", "dB", -24.0, 12.0, 0.0, 0, paramScale::linear, {})   \
    field (inFilter, law::Switch, inFilter, "in-filter", "In Filter", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,            \
            { "Off", "On" })                                                                                                   \
    field (inHp, ClampedPlain, inHighPassHz, "in-hp", "In HPF", "Hz", 5.0, 1000.0, 5.0, 0, paramScale::logarithmic, {})        \
    field (inLp, ClampedPlain, inLowPassHz, "in-lp", "In LPF", "Hz", 1000.0, 20000.0, 20000.0, 0, paramScale::logarithmic, {}) \
    field (outFilter, law::Switch, outFilter, "out-filter", "Out Filter", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,        \
            { "Off", "On" })                                                                                                   \
    field (outHp, ClampedPlain, outHighPassHz, "out-hp", "Out HPF", "Hz", 5.0, 1000.0, 5.0, 0, paramScale::logarithmic, {})    \
    field (outLp, ClampedPlain, outLowPassHz, "out-lp", "Out LPF", "Hz", 1000.0, 20000.0, 20000.0, 0, paramScale::logarithmic, \
            {})                                                                                                                \
    field (oversampling, law::Step, oversampling, "oversampling", "Oversampling", "enum", 0.0, 3.0, 1.0, 4,                    \
            paramScale::linear, { "1x", "2x", "4x", "8x" }) /* requested index, factor 2^index */                              \
    field (mix, law::Fraction, mix, "mix", "Dry/Wet", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {}) /* wet fraction */

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_SHUNTCOMP_PARAMETERS);

/** The host-visible parameters of the "shuntcomp" module, in index order. */
const ParamSpecList& parameterLayout();

/** One side's compressor controls. */
struct SideControls
{
    // These defaults repeat those of the L and R rows by hand, since bound rows don't declare
    // members. A default changed in the table must be changed here too, and both sides share the
    // one value.
    float thresholdPercent = 30.0f;
    float attackPercent = 50.0f;
    float releasePercent = 50.0f;
    float kneePercent = 50.0f; // 0 harder .. 100 softer
    // The rows allow 0 to 15 dB, so this gain can only raise the level; cuts are left to the
    // output trim.
    float outputDb = 0.0f;

    // Compares member by member and exactly. The defaulted comparison of Settings relies on it for
    // left and right.
    bool operator== (const SideControls&) const = default;
};

// One complete set of plain values, in the units of the table, except where a row's law converts
// them, as with mix, which is held as a fraction.
struct Settings
{
    // Declares the members of the field rows. The bound rows name paths such as
    // left.attackPercent, which can't be declared as members, so the two structs they point into
    // are written out below.
    VANTOR_PARAM_FIELDS (VANTOR_SHUNTCOMP_PARAMETERS)
    SideControls left;
    SideControls right;
    // Has no row in the table, so it is not part of the parameter layout; settingsFromParameters()
    // takes it as an argument of its own.
    bool bypass = false;

    // Covers bypass and both sides as well as the table's members. A NaN in any float makes a
    // record unequal even to itself.
    bool operator== (const Settings&) const = default;
};

// Expects the normalised values in Param order, one for each row. On a linear row the position
// scales straight into the range: 0.3 on threshold-l gives 30 %.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::shuntcomp
