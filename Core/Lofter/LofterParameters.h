#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::air
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_LOFTER_PARAMETERS(field, bound, row)                                                                  \
    field (midAir, law::Fraction, midAir, "mid-air", "Mid Air", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {})     \
            /* fraction 0..1 */                                                                                      \
    field (highAir, law::Fraction, highAir, "high-air", "High Air", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {}) \
            /* fraction 0..1 */                                                                                      \
    field (link, law::Switch, link, "link", "Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })   \
            /* both channels' band detectors hear the louder channel */                                              \
    field (trim, law::Plain, trimDb, "trim", "Trim", "dB", -12.0, 0.0, 0.0, 0, paramScale::linear, {})

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_LOFTER_PARAMETERS);

/** The host-visible parameters of the "lofter" module, in index order. */
const ParamSpecList& parameterLayout();

struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_LOFTER_PARAMETERS)
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::air
