#include "Core/Deskstrip/DeskstripParameters.h"

namespace vantor::deskstrip
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "input", "Input", "dB", -20.0, 20.0, 0.0, 0, 0, {} },
            { "revision", "Revision", "enum", 0.0, 1.0, 0.0, 2, 0, { "BROWN", "BLACK" } },
            { "filter-in", "Filter In", "enum", 0.0, 1.0, 1.0, 2, 0, { "OFF", "ON" } },
            { "high-pass", "High Pass", "Hz", 16.0, 350.0, 16.0, 0, 1, {} },
            { "low-pass", "Low Pass", "Hz", 3000.0, 22000.0, 22000.0, 0, 1, {} },
            { "eq-in", "EQ In", "enum", 0.0, 1.0, 1.0, 2, 0, { "OFF", "ON" } },
            { "hf-gain", "HF Gain", "dB", -15.0, 15.0, 0.0, 0, 0, {} },
            { "hf-frequency", "HF Frequency", "Hz", 1500.0, 16000.0, 8000.0, 0, 1, {} },
            { "hf-bell", "HF Bell", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "hmf-gain", "HMF Gain", "dB", -15.0, 15.0, 0.0, 0, 0, {} },
            { "hmf-frequency", "HMF Frequency", "Hz", 600.0, 7000.0, 3000.0, 0, 1, {} },
            { "hmf-q", "HMF Q", "", 0.5, 3.0, 1.5, 0, 1, {} },
            { "lmf-gain", "LMF Gain", "dB", -15.0, 15.0, 0.0, 0, 0, {} },
            { "lmf-frequency", "LMF Frequency", "Hz", 200.0, 2500.0, 1000.0, 0, 1, {} },
            { "lmf-q", "LMF Q", "", 0.5, 3.0, 1.5, 0, 1, {} },
            { "lf-gain", "LF Gain", "dB", -15.0, 15.0, 0.0, 0, 0, {} },
            { "lf-frequency", "LF Frequency", "Hz", 30.0, 450.0, 200.0, 0, 1, {} },
            { "lf-bell", "LF Bell", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "comp-enable", "Comp Enable", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "comp-threshold", "Comp Threshold", "dB", -20.0, 10.0, 0.0, 0, 0, {} },
            { "comp-ratio", "Comp Ratio", "", 1.0, 40.0, 4.0, 0, 1, {} },
            { "comp-release", "Comp Release", "s", 0.1, 4.0, 0.4, 0, 1, {} },
            { "fast-attack", "Fast Attack", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "gate-enable", "Gate Enable", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "gate-threshold", "Gate Threshold", "dB", -30.0, 10.0, -30.0, 0, 0, {} },
            { "gate-range", "Gate Range", "dB", 0.0, 40.0, 40.0, 0, 0, {} },
            { "gate-release", "Gate Release", "s", 0.1, 4.0, 0.4, 0, 1, {} },
            { "gate-mode", "Gate Mode", "enum", 0.0, 2.0, 0.0, 3, 0, { "EXPAND", "GATE 1", "GATE 2" } },
            { "routing", "Routing", "enum", 0.0, 3.0, 0.0, 4, 0,
              { "DYN > FILTERS > EQ", "FILTERS > DYN > EQ", "EQ > DYN > FILTERS", "FILTERS > EQ > DYN" } },
            { "sidechain-filters", "Sidechain Filters", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "output", "Output", "dB", -20.0, 20.0, 0.0, 0, 0, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::deskstrip
