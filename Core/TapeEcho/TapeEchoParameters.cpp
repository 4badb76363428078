#include "Core/TapeEcho/TapeEchoParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::tapeecho
{
namespace
{
constexpr RawParamSpec threeHeadRows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "head-select", "Head Select", "enum", 0.0, 11.0, 3.0, 12, paramScale::linear,
      { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "REVERB" } },
    { "delay", "Echo Rate", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "feedback", "Feedback", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {} },
    { "echo-level", "Echo Level", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {} },
    { "reverb-level", "Reverb Level", "%", 0.0, 100.0, 15.0, 0, paramScale::linear, {} },
    { "input", "Input", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {} },
    { "echo-pan", "Echo Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "reverb-pan", "Reverb Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "bass", "Bass", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "treble", "Treble", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "tape-age", "Tape Age", "enum", 0.0, 2.0, 1.0, 3, paramScale::linear, { "NEW", "USED", "OLD" } },
    { "input-send", "Input Send", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "ON", "MUTE" } },
    { "wet-solo", "Wet Solo", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "output", "Output", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {} },
    { "spring-predelay", "Spring Predelay", "ms", 0.0, 250.0, 0.0, 0, paramScale::linear, {} },
    { "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions, paramScale::linear, {}, tempoDivisionNames },
    { "spring-predelay-sync", "Spring Predelay Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "spring-division", "Spring Beat", "enum", 0.0, 17.0, 4.0, numTempoDivisions, paramScale::linear, {}, tempoDivisionNames },
    { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<ThreeHeadParam> (threeHeadRows));
} // namespace

const ParamSpecList& threeHeadParameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (threeHeadRows);
    return specs;
}

namespace
{
constexpr RawParamSpec multiHeadRows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "mode", "Mode", "enum", 0.0, 11.0, 3.0, 12, paramScale::linear,
      { "1: H1", "2: H2", "3: H3", "4: H2+3", "5: H1 +REV", "6: H2 +REV", "7: H3 +REV", "8: H1+2 +REV",
        "9: H2+3 +REV", "10: H1+3 +REV", "11: H1+2+3 +REV", "12: REVERB" } },
    { "repeat-rate", "Repeat Rate", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "intensity", "Intensity", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {} },
    { "echo-volume", "Echo Volume", "%", 0.0, 100.0, 40.0, 0, paramScale::linear, {} },
    { "reverb-volume", "Reverb Volume", "%", 0.0, 100.0, 15.0, 0, paramScale::linear, {} },
    { "bass", "Bass", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "treble", "Treble", "dB", -12.0, 12.0, 0.0, 0, paramScale::linear, {} },
    { "input-volume", "Input Volume", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {} },
    { "tape-movement", "Tape Movement", "%", 0.0, 100.0, 10.0, 0, paramScale::linear, {} },
    { "spring-tone", "Spring Tone", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "output", "Output", "dB", -20.0, 20.0, 0.0, 0, paramScale::linear, {} },
    { "spring-predelay", "Spring Predelay", "ms", 0.0, 250.0, 0.0, 0, paramScale::linear, {} },
    { "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions, paramScale::linear, {}, tempoDivisionNames },
    { "spring-predelay-sync", "Spring Predelay Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "spring-division", "Spring Beat", "enum", 0.0, 17.0, 4.0, numTempoDivisions, paramScale::linear, {}, tempoDivisionNames },
};
static_assert (rowsMatchIndex<MultiHeadParam> (multiHeadRows));
} // namespace

const ParamSpecList& multiHeadParameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (multiHeadRows);
    return specs;
}
} // namespace vantor::tapeecho
