#include "Core/Tonara/TonaraParameters.h"

namespace vantor::tune
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "key", "Key", "enum", 0.0, 11.0, 0.0, 12, paramScale::linear,
      { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
    { "scale", "Scale", "enum", 0.0, 8.0, 2.0, 9, paramScale::linear,
      { "Major", "Minor", "Chromatic", "Harmonic Minor", "Melodic Minor", "Harmonic Major", "Major Pentatonic",
        "Minor Pentatonic", "Blues" } },
    { "hard-natural", "Hard/Natural", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "key-link", "Key Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "note-override", "Note Override", "enum", 0.0, 12.0, 0.0, 13, paramScale::linear,
      { "Off", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
    { "lean", "Lean", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "amount", "Amount", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "voice-tuning", "Voice Tuning", "ct", -50.0, 50.0, 0.0, 0, paramScale::linear, {} },
    { "mode", "Mode", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "STUDIO", "LIVE", "0 MS" } },
    // A 12-bit note mask, one position per mask value.
    { "custom-notes", "Scale Note Mask", "", 0.0, 4095.0, 0.0, 4096, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::tune
