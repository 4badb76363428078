/*
 * Defines the voice ensemble's parameters as one table, checks it against the Param enum at
 * compile time and builds the shared spec list from it on first use. Six rows for the whole
 * ensemble come first, followed by six for each of the four voices.
 */
#include "Core/Throngel/ThrongelParameters.h"

namespace vantor::voices
{
namespace
{
// Shared by the four enable rows. At namespace scope its backing array lives as long as the
// program, so rows that refer to it stay valid.
constexpr std::initializer_list<const char*> offOn { "OFF", "ON" };

// A row's position is its index. Voice v starts at 6 + 6 * (v - 1), so voice 3 has its enable at
// 18 and its pitch at 19. The voice count is stored as a choice position, one below the number
// shown: the default of 3 means "4". The voices' own pitch, timing and pan default to 0 because
// the engine adds them to the offsets it derives from detune, timing and spread.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "voice-count", "Voice Count", "enum", 0.0, 3.0, 3.0, 4, paramScale::linear, { "1", "2", "3", "4" } },
    { "spread", "Spread", "%", 0.0, 100.0, 75.0, 0, paramScale::linear, {} },
    { "detune", "Detune", "ct", 0.0, 50.0, 8.0, 0, paramScale::linear, {} },
    { "timing", "Timing", "ms", 0.0, 60.0, 20.0, 0, paramScale::linear, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {} },
    { "humanization", "Humanization", "%", 0.0, 100.0, 15.0, 0, paramScale::linear, {} },

    { "voice.1.enable", "Voice 1 Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, offOn },
    { "voice.1.pitch", "Voice 1 Pitch", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.formant", "Voice 1 Formant", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.timing", "Voice 1 Timing", "ms", 0.0, 60.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.level", "Voice 1 Level", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "voice.1.pan", "Voice 1 Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },

    { "voice.2.enable", "Voice 2 Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, offOn },
    { "voice.2.pitch", "Voice 2 Pitch", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.2.formant", "Voice 2 Formant", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.2.timing", "Voice 2 Timing", "ms", 0.0, 60.0, 0.0, 0, paramScale::linear, {} },
    { "voice.2.level", "Voice 2 Level", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "voice.2.pan", "Voice 2 Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },

    { "voice.3.enable", "Voice 3 Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, offOn },
    { "voice.3.pitch", "Voice 3 Pitch", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.3.formant", "Voice 3 Formant", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.3.timing", "Voice 3 Timing", "ms", 0.0, 60.0, 0.0, 0, paramScale::linear, {} },
    { "voice.3.level", "Voice 3 Level", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "voice.3.pan", "Voice 3 Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },

    { "voice.4.enable", "Voice 4 Enable", "enum", 0.0, 1.0, 1.0, 2, paramScale::linear, offOn },
    { "voice.4.pitch", "Voice 4 Pitch", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.4.formant", "Voice 4 Formant", "st", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "voice.4.timing", "Voice 4 Timing", "ms", 0.0, 60.0, 0.0, 0, paramScale::linear, {} },
    { "voice.4.level", "Voice 4 Level", "dB", -24.0, 6.0, 0.0, 0, paramScale::linear, {} },
    { "voice.4.pan", "Voice 4 Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },
};
// Code addresses these rows through Param, so a row added, removed or moved here needs the same
// change in the enum.
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    // Initialised once, even if several threads make the first call together, and every caller
    // gets a reference to the same list.
    static const ParamSpecList specs = [] {
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::voices
