#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::plexhall
{
/** Mix and modulation hold 50 % in the record between preparation and the first settings; the layout's
    defaults are 25 % and 10 %. */
using HalfUntilApplied = law::StartingAt<law::Fraction, 1, 2>;

// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_PLEXHALL_PARAMETERS(field, bound, row)                                                                          \
    field (program, law::Step, program, "program", "Program", "enum", 0.0, 8.0, 5.0, 9, paramScale::linear, { "Small Hall B",  \
            "Vocal Plate", "Large Hall B", "Chamber", "Percussion Plate", "Small Hall A", "Room A", "Constant Plate",          \
            "Chorus" })                                                                                                        \
    field (decay, law::Plain, decay, "decay", "Decay", "s", 0.6, 70.0, 2.2, 0, paramScale::logarithmic, {}) /* s */            \
    field (preDelay, law::Plain, predelay, "pre-delay", "Pre-Delay", "ms", 0.0, 300.0, 0.0, 0, paramScale::linear, {})         \
            /* ms */                                                                                                           \
    field (bass, law::Plain, bass, "bass", "Bass", "s", 0.6, 70.0, 3.0, 0, paramScale::logarithmic, {}) /* s */                \
    field (trebleDecay, law::Plain, trebleDecay, "treble-decay", "Treble Decay", "Hz", 100.0, 10900.0, 6600.0, 0,              \
            paramScale::logarithmic, {}) /* Hz, where the high band's shorter decay starts */                                  \
    field (mix, HalfUntilApplied, mix, "mix", "Mix", "%", 0.0, 100.0, 25.0, 0, paramScale::linear, {}) /* fraction */          \
    field (crossover, law::Plain, crossover, "crossover", "Crossover", "Hz", 100.0, 10900.0, 540.0, 0,                         \
            paramScale::logarithmic, {}) /* Hz */                                                                              \
    field (diffusion, law::Plain, diffusion, "diffusion", "Diffusion", "position", 1.0, 63.0, 28.0, 0, paramScale::linear, {}) \
            /* position 1..63 */                                                                                               \
    field (size, law::Plain, size, "size", "Size", "position", 0.0, 71.0, 23.0, 0, paramScale::linear, {})                     \
            /* position 0..71 */                                                                                               \
    field (modulation, HalfUntilApplied, modulation, "modulation", "Modulation", "%", 0.0, 100.0, 10.0, 0, paramScale::linear, \
            {}) /* fraction */                                                                                                 \
    row (sync, "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" })                                  \
    row (syncDivision, "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions, paramScale::linear, {},            \
          tempoDivisionNames)                                                                                                  \
    row (syncTarget, "sync-target", "Sync Target", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Predelay", "Decay" })      \
    field (wetLowCut, law::Plain, wetLowCut, "wet-low-cut", "Wet Low Cut", "Hz", 20.0, 2000.0, 20.0, 0,                        \
            paramScale::logarithmic, {}) /* Hz; 20 is off */                                                                   \
    field (wetHighCut, law::Plain, wetHighCut, "wet-high-cut", "Wet High Cut", "Hz", 1000.0, 20000.0, 20000.0, 0,              \
            paramScale::logarithmic, {}) /* Hz; 20000 is off */

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_PLEXHALL_PARAMETERS);

/** The host-visible parameters of the "plexhall" module, in index order. */
const ParamSpecList& parameterLayout();

struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_PLEXHALL_PARAMETERS)
    bool predelaySync = false;
    bool decaySync = false;
    int predelayDivision = 2;
    int decayDivision = 15;
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range, and both divisions tempo divisions. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::plexhall
