#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::limiter
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_BRIMLOCK_PARAMETERS(field, bound, row)                                                                          \
    field (threshold, law::Plain, thresholdDb, "threshold", "Threshold", "dB", -30.0, 0.0, -6.0, 0, paramScale::linear, {})    \
    field (outCeiling, law::Plain, ceilingDbfs, "out-ceiling", "Out Ceiling", "dBFS", -12.0, 0.0, -1.0, 0, paramScale::linear, \
            {})                                                                                                                \
    field (release, law::Plain, releaseMs, "release", "Release", "ms", 1.0, 1000.0, 100.0, 0, paramScale::logarithmic, {})     \
    field (autoRelease, law::Switch, autoRelease, "auto-release", "Auto Release", "enum", 0.0, 1.0, 1.0, 2,                    \
            paramScale::linear, { "OFF", "ON" })                                                                               \
    field (truePeak, law::Switch, truePeak, "true-peak", "True Peak", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear,            \
            { "OFF", "ON" })                                                                                                   \
    field (lookahead, law::Plain, lookaheadMs, "lookahead", "Lookahead", "ms", 0.5, 5.0, 1.0, 0, paramScale::linear, {})       \
    field (stereoLink, law::Fraction, stereoLink, "stereo-link", "Stereo Link", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, \
            {}) /* fraction */                                                                                                 \
    field (gainLink, law::Switch, gainLink, "gain-link", "Gain Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear,            \
            { "OFF", "ON" })

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_BRIMLOCK_PARAMETERS);

/** The host-visible parameters of the "brimlock" module, in index order. */
const ParamSpecList& parameterLayout();

struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_BRIMLOCK_PARAMETERS)
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::limiter
