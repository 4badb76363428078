#include "Core/Chorwell/ChorwellParameters.h"

namespace vantor::harmony
{
namespace
{
constexpr std::initializer_list<const char*> intervals { "Unison", "Third", "Fifth", "Octave" };
constexpr std::initializer_list<const char*> offOn { "OFF", "ON" };
constexpr std::initializer_list<const char*> direction { "ABOVE", "BELOW" };

constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "key", "Key", "enum", 0.0, 11.0, 0.0, 12, paramScale::linear,
      { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
    { "scale", "Scale", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "Major", "Minor", "Chromatic" } },
    // Voice 1's interval; voices 2 to 4 carry theirs in their own groups.
    { "interval", "Interval", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear, intervals },
    { "voice", "Voices", "enum", 0.0, 3.0, 1.0, 4, paramScale::linear, { "1", "2", "3", "4" } },
    { "level", "Level", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {} },
    { "key-link", "Key Link", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, offOn },

    { "voice.1.gain", "Voice 1 Gain", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.pan", "Voice 1 Pan", "%", -100.0, 100.0, -50.0, 0, paramScale::linear, {} },
    { "voice.1.timing", "Voice 1 Timing", "ms", 0.0, 120.0, 20.0, 0, paramScale::linear, {} },
    { "voice.1.formant", "Voice 1 Formant", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.enable", "Voice 1 Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, offOn },
    { "voice.1.mute", "Voice 1 Mute", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, offOn },

    { "voice.2.interval", "Voice 2 Interval", "enum", 0.0, 3.0, 2.0, 4, paramScale::linear, intervals },
    { "voice.2.gain", "Voice 2 Gain", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "voice.2.pan", "Voice 2 Pan", "%", -100.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "voice.2.timing", "Voice 2 Timing", "ms", 0.0, 120.0, 30.0, 0, paramScale::linear, {} },
    { "voice.2.formant", "Voice 2 Formant", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.2.enable", "Voice 2 Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, offOn },
    { "voice.2.mute", "Voice 2 Mute", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, offOn },

    { "voice.3.interval", "Voice 3 Interval", "enum", 0.0, 3.0, 3.0, 4, paramScale::linear, intervals },
    { "voice.3.gain", "Voice 3 Gain", "dB", -24.0, 6.0, -6.0, 0, paramScale::linear, {} },
    { "voice.3.pan", "Voice 3 Pan", "%", -100.0, 100.0, -80.0, 0, paramScale::linear, {} },
    { "voice.3.timing", "Voice 3 Timing", "ms", 0.0, 120.0, 10.0, 0, paramScale::linear, {} },
    { "voice.3.formant", "Voice 3 Formant", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.3.enable", "Voice 3 Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, offOn },
    { "voice.3.mute", "Voice 3 Mute", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, offOn },

    { "voice.4.interval", "Voice 4 Interval", "enum", 0.0, 3.0, 0.0, 4, paramScale::linear, intervals },
    { "voice.4.gain", "Voice 4 Gain", "dB", -24.0, 6.0, -6.0, 0, paramScale::linear, {} },
    { "voice.4.pan", "Voice 4 Pan", "%", -100.0, 100.0, 80.0, 0, paramScale::linear, {} },
    { "voice.4.timing", "Voice 4 Timing", "ms", 0.0, 120.0, 40.0, 0, paramScale::linear, {} },
    { "voice.4.formant", "Voice 4 Formant", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.4.enable", "Voice 4 Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, offOn },
    { "voice.4.mute", "Voice 4 Mute", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, offOn },

    { "voice.1.direction", "Voice 1 Direction", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, direction },
    { "voice.2.direction", "Voice 2 Direction", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, direction },
    { "voice.3.direction", "Voice 3 Direction", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, direction },
    { "voice.4.direction", "Voice 4 Direction", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, direction },
    { "key-set", "Key Set", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, { "NO", "YES" } },
    // A 12-bit note mask shared by linked instances, one position per mask value.
    { "linked-notes", "Linked Scale Notes", "", 0.0, 4095.0, 0.0, 4096, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::harmony
