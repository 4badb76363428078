/*
 * Declares the doubler's parameters as one macro list, from which both the Param positions and the
 * Settings fields are generated. Host values come in as normalised numbers in Param order, become
 * a Settings, and reach the engine through updateCoefficients, which turns them into ramp targets,
 * pitch slopes and filter cutoffs. A new parameter needs an entry in the list and a row at the
 * same position of the table in TwinnetParameters.cpp. The engine's ring length is worked out from
 * the 60 ms maxima of delay and timing, so raising either calls for a longer ring.
 */
#pragma once

#include "framework/ParamTable.h"

#include <span>

namespace vantor::doubler
{
// The module's parameters, each declared once (framework/ParamTable.h): enumerator, law, settings field,
// then id, name, unit, min, max, default (plain), steps, scale, choices.
#define VANTOR_TWINNET_PARAMETERS(field, bound, row)                                                                           \
    field (amount, law::Fraction, amount, "amount", "Amount", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {})                \
            /* fraction: scales the voice delays, the shifter window and the drift */                                          \
    field (detune, law::Plain, detuneCents, "detune", "Detune", "ct", 0.0, 50.0, 8.0, 0, paramScale::linear, {})               \
    field (delay, law::Plain, delayMs, "delay", "Delay", "ms", 0.0, 60.0, 20.0, 0, paramScale::linear, {})                     \
    field (width, law::Fraction, width, "width", "Width", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {}) /* fraction */    \
    field (mix, law::Fraction, mix, "mix", "Mix", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {}) /* fraction */             \
    field (modRate, law::Plain, modRateHz, "mod-rate", "Mod Rate", "Hz", 0.05, 5.0, 0.5, 0, paramScale::logarithmic, {})       \
    field (modDepth, law::Fraction, modDepth, "mod-depth", "Mod Depth", "%", 0.0, 100.0, 10.0, 0, paramScale::linear, {})      \
            /* fraction */                                                                                                     \
    field (lowCut, law::Plain, lowCutHz, "low-cut", "Low Cut", "Hz", 20.0, 1000.0, 80.0, 0, paramScale::logarithmic, {})       \
            /* 20 is off */                                                                                                    \
    field (highCut, law::Plain, highCutHz, "high-cut", "High Cut", "Hz", 2000.0, 20000.0, 12000.0, 0, paramScale::logarithmic, \
            {}) /* 20000 is off */                                                                                             \
    field (voice1Timing, law::Plain, voice1TimingMs, "voice.1.timing", "Voice 1 Timing", "ms", 0.0, 60.0, 0.0, 0,              \
            paramScale::linear, {})                                                                                            \
    field (voice1Detune, law::Plain, voice1DetuneCents, "voice.1.detune", "Voice 1 Detune", "ct", -50.0, 50.0, 0.0, 0,         \
            paramScale::linear, {})                                                                                            \
    field (voice1Gain, law::Plain, voice1GainDb, "voice.1.gain", "Voice 1 Gain", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, \
            {})                                                                                                                \
    field (voice1Pan, law::Fraction, voice1Pan, "voice.1.pan", "Voice 1 Pan", "%", -100.0, 100.0, -100.0, 0,                   \
            paramScale::linear, {})                                                                                            \
    field (voice2Timing, law::Plain, voice2TimingMs, "voice.2.timing", "Voice 2 Timing", "ms", 0.0, 60.0, 10.0, 0,             \
            paramScale::linear, {})                                                                                            \
    field (voice2Detune, law::Plain, voice2DetuneCents, "voice.2.detune", "Voice 2 Detune", "ct", -50.0, 50.0, 0.0, 0,         \
            paramScale::linear, {})                                                                                            \
    field (voice2Gain, law::Plain, voice2GainDb, "voice.2.gain", "Voice 2 Gain", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, \
            {})                                                                                                                \
    field (voice2Pan, law::Fraction, voice2Pan, "voice.2.pan", "Voice 2 Pan", "%", -100.0, 100.0, 100.0, 0,                    \
            paramScale::linear, {})

/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
VANTOR_PARAM_INDEX (Param, VANTOR_TWINNET_PARAMETERS);

/** The host-visible parameters of the "twinnet" module, in index order. */
const ParamSpecList& parameterLayout();

// One snapshot of the controls in the units the engine computes with: percentages as fractions,
// the rest in ms, ct, dB or Hz. A pan of -100 % is -1 here, which at full width gives a voice in
// stereo a left gain of 1 and a right gain of 0.
struct Settings
{
    // The third argument of a list entry names its member, so the detune parameter is read as
    // detuneCents. bypass stays outside the list, having no position among the parameters.
    VANTOR_PARAM_FIELDS (VANTOR_TWINNET_PARAMETERS)
    bool bypass = false;

    // Compares bypass and the listed fields exactly, without tolerance; a NaN in a field makes a
    // Settings unequal even to itself.
    bool operator== (const Settings&) const = default;
};

// normalised holds 0..1 positions in Param order. On the linear 0..50 ct detune row 0.16 stands
// for 8 ct; on a pan row 0.25 stands for -50 %, a field value of -0.5.
Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Every table field inside its row's range. */
bool settingsInLayoutRange (const Settings& s) noexcept;
} // namespace vantor::doubler
