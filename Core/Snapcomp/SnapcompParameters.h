#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::fet
{
/** The input knob's record starts at mark -24 until the first settings arrive; the layout's default is -36. */
using RecordInputMark = law::StartingAt<law::Plain, -24>;

// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_SNAPCOMP_PARAMETERS(field, bound, row)                                                                          \
    field (input, RecordInputMark, inputMark, "input", "Input", "knob mark", -60.0, 0.0, -36.0, 0, paramScale::linear, {})     \
    field (output, law::Plain, outputMark, "output", "Output", "knob mark", -60.0, 0.0, -24.0, 0, paramScale::linear, {})      \
    field (attack, law::Plain, attackPosition, "attack", "Attack", "position (0 = OFF)", 0.0, 7.0, 4.0, 0, paramScale::linear, \
            {}) /* below 0.5 the detector is off */                                                                            \
    field (release, law::Plain, releasePosition, "release", "Release", "position", 1.0, 7.0, 5.0, 0, paramScale::linear, {})   \
    field (ratio, law::Step, ratio, "ratio", "Ratio", "enum", 0.0, 4.0, 0.0, 5, paramScale::linear,                            \
            { "4:1", "8:1", "12:1", "20:1", "ALL" }) /* 0..4, 4 = "ALL" */                                                     \
    field (model, law::Step, model, "model", "Model", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Bluey", "Blacky" })     \
            /* 0 "Bluey", 1 "Blacky" */                                                                                        \
    field (sidechainHpf, law::Plain, sidechainHpfHz, "sidechain-hpf", "Sidechain HPF", "Hz", 20.0, 500.0, 20.0, 0,             \
            paramScale::logarithmic, {})                                                                                       \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {}) /* fraction */            \
    field (headroom, law::Plain, headroomDb, "headroom", "Headroom", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {})

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_SNAPCOMP_PARAMETERS);

/** The host-visible parameters of the "snapcomp" module, in index order. */
const ParamSpecList& parameterLayout();

struct Settings
{
    VANTOR_PARAM_FIELDS (VANTOR_SNAPCOMP_PARAMETERS)
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::fet
