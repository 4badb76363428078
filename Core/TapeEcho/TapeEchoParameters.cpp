#include "Core/TapeEcho/TapeEchoParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::tapeecho
{
const ParamSpecList& threeHeadParameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "head-select", "Head Select", "enum", 0.0, 11.0, 3.0, 12, 0,
              { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "REVERB" } },
            { "delay", "Echo Rate", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "feedback", "Feedback", "%", 0.0, 100.0, 35.0, 0, 0, {} },
            { "echo-level", "Echo Level", "%", 0.0, 100.0, 40.0, 0, 0, {} },
            { "reverb-level", "Reverb Level", "%", 0.0, 100.0, 15.0, 0, 0, {} },
            { "input", "Input", "dB", -20.0, 20.0, 0.0, 0, 0, {} },
            { "echo-pan", "Echo Pan", "%", -100.0, 100.0, 0.0, 0, 0, {} },
            { "reverb-pan", "Reverb Pan", "%", -100.0, 100.0, 0.0, 0, 0, {} },
            { "bass", "Bass", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "treble", "Treble", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "tape-age", "Tape Age", "enum", 0.0, 2.0, 1.0, 3, 0, { "NEW", "USED", "OLD" } },
            { "input-send", "Input Send", "enum", 0.0, 1.0, 0.0, 2, 0, { "ON", "MUTE" } },
            { "wet-solo", "Wet Solo", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "output", "Output", "dB", -20.0, 20.0, 0.0, 0, 0, {} },
            { "spring-predelay", "Spring Predelay", "ms", 0.0, 250.0, 0.0, 0, 0, {} },
            { "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions, 0, tempoDivisionChoices() },
            { "spring-predelay-sync", "Spring Predelay Sync", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "spring-division", "Spring Beat", "enum", 0.0, 17.0, 4.0, numTempoDivisions, 0, tempoDivisionChoices() },
            { "mix", "Mix", "%", 0.0, 100.0, 100.0, 0, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}

const ParamSpecList& multiHeadParameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "mode", "Mode", "enum", 0.0, 11.0, 3.0, 12, 0,
              { "1: H1", "2: H2", "3: H3", "4: H2+3", "5: H1 +REV", "6: H2 +REV", "7: H3 +REV", "8: H1+2 +REV",
                "9: H2+3 +REV", "10: H1+3 +REV", "11: H1+2+3 +REV", "12: REVERB" } },
            { "repeat-rate", "Repeat Rate", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "intensity", "Intensity", "%", 0.0, 100.0, 35.0, 0, 0, {} },
            { "echo-volume", "Echo Volume", "%", 0.0, 100.0, 40.0, 0, 0, {} },
            { "reverb-volume", "Reverb Volume", "%", 0.0, 100.0, 15.0, 0, 0, {} },
            { "bass", "Bass", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "treble", "Treble", "dB", -12.0, 12.0, 0.0, 0, 0, {} },
            { "input-volume", "Input Volume", "dB", -20.0, 20.0, 0.0, 0, 0, {} },
            { "tape-movement", "Tape Movement", "%", 0.0, 100.0, 10.0, 0, 0, {} },
            { "spring-tone", "Spring Tone", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "output", "Output", "dB", -20.0, 20.0, 0.0, 0, 0, {} },
            { "spring-predelay", "Spring Predelay", "ms", 0.0, 250.0, 0.0, 0, 0, {} },
            { "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions, 0, tempoDivisionChoices() },
            { "spring-predelay-sync", "Spring Predelay Sync", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "spring-division", "Spring Beat", "enum", 0.0, 17.0, 4.0, numTempoDivisions, 0, tempoDivisionChoices() },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::tapeecho
