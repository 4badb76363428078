#include "Core/Tonara/TonaraParameters.h"

namespace vantor::tune
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "key", "Key", "enum", 0.0, 11.0, 0.0, 12, 0,
              { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
            { "scale", "Scale", "enum", 0.0, 8.0, 2.0, 9, 0,
              { "Major", "Minor", "Chromatic", "Harmonic Minor", "Melodic Minor", "Harmonic Major", "Major Pentatonic",
                "Minor Pentatonic", "Blues" } },
            { "hard-natural", "Hard/Natural", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "key-link", "Key Link", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "note-override", "Note Override", "enum", 0.0, 12.0, 0.0, 13, 0,
              { "Off", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
            { "lean", "Lean", "%", -100.0, 100.0, 0.0, 0, 0, {} },
            { "amount", "Amount", "%", 0.0, 100.0, 100.0, 0, 0, {} },
            { "voice-tuning", "Voice Tuning", "ct", -50.0, 50.0, 0.0, 0, 0, {} },
            { "mode", "Mode", "enum", 0.0, 2.0, 0.0, 3, 0, { "STUDIO", "LIVE", "0 MS" } },
            // A 12-bit note mask, one position per mask value.
            { "custom-notes", "Scale Note Mask", "", 0.0, 4095.0, 0.0, 4096, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::tune
