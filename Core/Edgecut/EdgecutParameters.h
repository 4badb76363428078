#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::edgecut
{
/** "shape": its normalised value as it is, the row's range being 0..1 already. */
struct AsNormalised : law::Plain
{
    template <typename Index>
    static Field read (const ParamValues<Index>& p, Index i) noexcept { return p.normalised (i); }
};

// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_EDGECUT_PARAMETERS(field, bound, row)                                                             \
    field (drive, law::Plain, driveDb, "drive", "Drive", "dB", 0.0, 24.0, 0.0, 0, paramScale::linear, {})        \
    field (ceiling, law::Plain, ceilingDb, "ceiling", "Ceiling", "dBFS at nonlinear stage", -24.0, 0.0, -1.0, 0, \
            paramScale::linear, {})                                                                              \
    field (shape, AsNormalised, shape, "shape", "Shape", "ratio", 0.0, 1.0, 0.5, 0, paramScale::linear, {})      \
    field (output, law::Plain, outputDb, "output", "Output", "dB", -24.0, 24.0, 0.0, 0, paramScale::linear, {})

/** Positions in parameterSpecs(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_EDGECUT_PARAMETERS);

/** The host-visible parameters of the "edgecut" module, in index order. */
const ParamSpecList& parameterSpecs();

/** The clipper's settings. */
struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_EDGECUT_PARAMETERS)
    bool bypass = false;
};

/** The settings of a vector of the layout's length. */
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::edgecut
