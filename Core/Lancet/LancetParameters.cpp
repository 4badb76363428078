#include "Core/Lancet/LancetParameters.h"

namespace vantor::eq
{
namespace
{
constexpr int bandCount = 24;

// Global rows carry their display name as label, unlike the upper-cased labels of the core modules.
ParamSpecList buildGlobalParamSpecs (std::span<const RawParamSpec> rows)
{
    auto specs = buildParamSpecs (rows);
    for (auto& spec : specs)
        spec.label = spec.name;
    return specs;
}

juce::StringArray bandChoicesWithOff()
{
    juce::StringArray choices { "Off" };
    for (int n = 1; n <= bandCount; ++n)
        choices.add ("Band " + juce::String (n));
    return choices;
}

void append (ParamSpecList& list, ParamSpecList&& more)
{
    for (auto& spec : more)
        list.push_back (std::move (spec));
}

// Adds a per-band group band by band: all of band 1's fields, then band 2's, and so on.
void appendBandGroup (ParamSpecList& list, std::span<const RawParamSpec> group)
{
    for (int n = 1; n <= bandCount; ++n)
        append (list, buildBandParamSpecs (n, group));
}
} // namespace

ParamSpecList buildBandParamSpecs (int bandNumber, std::span<const RawParamSpec> rows)
{
    auto specs = buildParamSpecs (rows);
    const auto number = juce::String (bandNumber);
    for (size_t i = 0; i < specs.size(); ++i)
    {
        auto& spec = specs[i];
        const juce::String display (rows[i].name);
        spec.id = "band." + number + "." + rows[i].id;
        spec.name = "Band " + number + " " + display;
        spec.label = display;
        spec.defaultText = juce::String (rows[i].defaultValue);
    }
    return specs;
}

const ParamSpecList& buildParameterSpecs()
{
    static const ParamSpecList specs = [] {
        // id (field word), display name, unit, min, max, default (plain), steps, scale (1 = log), choices
        const RawParamSpec groupA[] = {
            { "enabled", "Enabled", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "shape", "Shape", "enum", 0.0, 8.0, 0.0, 9, 0,
              { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Band Pass", "Tilt Shelf", "All Pass" } },
            { "placement", "Placement", "enum", 0.0, 4.0, 0.0, 5, 0, { "Stereo", "Left", "Right", "Mid", "Side" } },
            { "frequency", "Frequency", "Hz", 10.0, 30000.0, 1000.0, 0, 1, {} },
            { "gain", "Gain", "dB", -30.0, 30.0, 0.0, 0, 0, {} },
            { "q", "Q", "ratio", 0.05, 40.0, 1.0, 0, 1, {} },
            { "slope", "Slope", "dB/oct", 6.0, 96.0, 12.0, 0, 0, {} },
        };
        const RawParamSpec groupB[] = {
            { "dynamic", "Dynamic", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "threshold", "Threshold", "dB", -60.0, 0.0, -24.0, 0, 0, {} },
            { "range", "Range", "dB", -30.0, 30.0, -6.0, 0, 0, {} },
        };
        const RawParamSpec dynamicsTimes[] = {
            { "dynamics.attack", "Dynamics Attack", "ms", 0.5, 500.0, 3.8, 0, 1, {} },
            { "dynamics.release", "Dynamics Release", "ms", 5.0, 5000.0, 270.0, 0, 1, {} },
        };
        const RawParamSpec groupC[] = {
            { "spectral", "Spectral", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "density", "Spectral Density", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "brickwall", "Brickwall", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "flatTilt", "Flat Tilt", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
        };
        const RawParamSpec phase[] = {
            { "phase.mode", "Phase Mode", "enum", 0.0, 2.0, 0.0, 3, 0, { "Zero Latency", "Natural Phase", "Linear Phase" } },
            { "phase.resolution", "Resolution", "enum", 0.0, 4.0, 1.0, 5, 0, { "Low", "Medium", "High", "Very High", "Maximum" } },
        };
        const RawParamSpec groupD[] = {
            { "attack", "Attack", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "release", "Release", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "autoThreshold", "Auto Threshold", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "sidechain", "Side Chain", "enum", 0.0, 1.0, 0.0, 2, 0, { "Internal", "External" } },
            { "sidechainFilter", "Side Chain Filter", "enum", 0.0, 1.0, 0.0, 2, 0, { "Band", "Free" } },
            { "sidechainLow", "Side Chain Low", "Hz", 10.0, 20000.0, 10.0, 0, 1, {} },
            { "sidechainHigh", "Side Chain High", "Hz", 10.0, 20000.0, 20000.0, 0, 1, {} },
        };
        const auto bandChoices = bandChoicesWithOff();
        const RawParamSpec audition[] = {
            { "audition", "Side Chain Audition", "enum", 0.0, 24.0, 0.0, 25, 0, bandChoices },
        };
        const RawParamSpec outputSection[] = {
            { "character", "Character", "enum", 0.0, 2.0, 0.0, 3, 0, { "Clean", "Subtle", "Warm" } },
            { "gainScale", "Gain Scale", "%", 0.0, 200.0, 100.0, 0, 0, {} },
            { "output.level", "Output Level", "dB", -36.0, 36.0, 0.0, 0, 0, {} },
            { "output.pan", "Output Pan", "%", -100.0, 100.0, 0.0, 0, 0, {} },
            { "output.panMode", "Output Pan Mode", "enum", 0.0, 1.0, 0.0, 2, 0, { "Left/Right", "Mid/Side" } },
            { "output.invert", "Output Invert", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "autoGain", "Auto Gain", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
            { "solo", "Solo", "enum", 0.0, 24.0, 0.0, 25, 0, bandChoices },
        };
        const RawParamSpec bypass[] = {
            { "bypass", "bypass", "boolean", 0.0, 1.0, 0.0, 2, 0, {} },
        };
        const RawParamSpec curveModel[] = {
            { "curve.model", "Curve model", "enum", 0.0, 1.0, 0.0, 2, 0, { "Studio", "Rack EQ" } },
        };

        ParamSpecList list;
        list.reserve (542);
        appendBandGroup (list, groupA);
        appendBandGroup (list, groupB);
        append (list, buildGlobalParamSpecs (dynamicsTimes));
        appendBandGroup (list, groupC);
        append (list, buildGlobalParamSpecs (phase));
        appendBandGroup (list, groupD);
        append (list, buildGlobalParamSpecs (audition));
        append (list, buildGlobalParamSpecs (outputSection));
        for (int n = 1; n <= bandCount; ++n)
        {
            // The bypass rows spell out "Band N bypass" as both name and label.
            auto row = buildBandParamSpecs (n, bypass);
            row.front().label = row.front().name;
            append (list, std::move (row));
        }
        append (list, buildGlobalParamSpecs (curveModel));
        return list;
    }();
    return specs;
}
} // namespace vantor::eq
