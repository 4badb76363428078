/*
 * Turns constexpr row tables into the flat list of equaliser parameters the host sees, 542 entries
 * long. Each table pairs with an enum in the header, and the order in which buildParameterSpecs()
 * appends the groups has to follow the block:: offsets, because position() computes a list index
 * from those offsets without looking at the list. Per-band tables are expanded once for each of
 * the 24 bands with the band number written into id and name, while global tables keep their ids
 * as they stand. The finished list is a shared constant, built on first use.
 */
#include "Core/Lancet/LancetParameters.h"

namespace vantor::eq
{
namespace
{
// The audition and solo choices: off, or one band.
constexpr std::initializer_list<const char*> bandChoicesWithOff {
    "Off",     "Band 1",  "Band 2",  "Band 3",  "Band 4",  "Band 5",  "Band 6",  "Band 7",  "Band 8",
    "Band 9",  "Band 10", "Band 11", "Band 12", "Band 13", "Band 14", "Band 15", "Band 16", "Band 17",
    "Band 18", "Band 19", "Band 20", "Band 21", "Band 22", "Band 23", "Band 24",
};
// One entry for off plus one per band, 25 in all, so a choice index equals the band number: 0 is
// off and 3 is Band 3. Changing bandCount fails here until the names follow.
static_assert (bandChoicesWithOff.size() == bandCount + 1);

// id (field word), display name, unit, min, max, default (plain), steps, scale, choices
constexpr RawParamSpec filterRows[] = {
    { "enabled", "Enabled", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "shape", "Shape", "enum", 0.0, 8.0, 0.0, 9, paramScale::linear,
      { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut", "Notch", "Band Pass", "Tilt Shelf", "All Pass" } },
    { "placement", "Placement", "enum", 0.0, 4.0, 0.0, 5, paramScale::linear, { "Stereo", "Left", "Right", "Mid", "Side" } },
    { "frequency", "Frequency", "Hz", 10.0, 30000.0, 1000.0, 0, paramScale::logarithmic, {} },
    { "gain", "Gain", "dB", -30.0, 30.0, 0.0, 0, paramScale::linear, {} },
    { "q", "Q", "ratio", 0.05, 40.0, 1.0, 0, paramScale::logarithmic, {} },
    { "slope", "Slope", "dB/oct", 6.0, 96.0, 12.0, 0, paramScale::linear, {} },
};
// position() finds a field from its enum value, so the rows have to stay in enum order. For
// example, gain is row 4, which puts band 2's gain at 0 + 1 * 7 + 4 = 11.
static_assert (rowsMatchIndex<FilterField> (filterRows));

// This block starts at 24 * 7 = 168, right after the filter fields of the last band, so the three
// rows for band 1 sit at 168 to 170.
constexpr RawParamSpec dynamicRows[] = {
    { "dynamic", "Dynamic", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "threshold", "Threshold", "dB", -60.0, 0.0, -24.0, 0, paramScale::linear, {} },
    { "range", "Range", "dB", -30.0, 30.0, -6.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<DynamicField> (dynamicRows));

// Global rows, present once for the whole equaliser, so the id is written out in full, dot
// included, and gets no band prefix.
constexpr RawParamSpec dynamicsTimeRows[] = {
    { "dynamics.attack", "Dynamics Attack", "ms", 0.5, 500.0, 3.8, 0, paramScale::logarithmic, {} },
    { "dynamics.release", "Dynamics Release", "ms", 5.0, 5000.0, 270.0, 0, paramScale::logarithmic, {} },
};
static_assert (rowsMatchIndex<DynamicsTime> (dynamicsTimeRows));

constexpr RawParamSpec spectralRows[] = {
    { "spectral", "Spectral", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "density", "Spectral Density", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "brickwall", "Brickwall", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "flatTilt", "Flat Tilt", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<SpectralField> (spectralRows));

constexpr RawParamSpec phaseRows[] = {
    { "phase.mode", "Phase Mode", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "Zero Latency", "Natural Phase", "Linear Phase" } },
    { "phase.resolution", "Resolution", "enum", 0.0, 4.0, 1.0, 5, paramScale::linear, { "Low", "Medium", "High", "Very High", "Maximum" } },
};
static_assert (rowsMatchIndex<PhaseSetting> (phaseRows));

// The two side chain frequencies default to the ends of their shared range, 10 and 20000 Hz, so
// the default span covers all of it.
constexpr RawParamSpec detectorRows[] = {
    { "attack", "Attack", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "release", "Release", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "autoThreshold", "Auto Threshold", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "sidechain", "Side Chain", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Internal", "External" } },
    { "sidechainFilter", "Side Chain Filter", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Band", "Free" } },
    { "sidechainLow", "Side Chain Low", "Hz", 10.0, 20000.0, 10.0, 0, paramScale::logarithmic, {} },
    { "sidechainHigh", "Side Chain High", "Hz", 10.0, 20000.0, 20000.0, 0, paramScale::logarithmic, {} },
};
static_assert (rowsMatchIndex<DetectorField> (detectorRows));

// The maximum of 24 and the 25 steps are typed by hand and have to move together with bandCount
// and the choice list.
constexpr RawParamSpec auditionRows[] = {
    { "audition", "Side Chain Audition", "enum", 0.0, 24.0, 0.0, 25, paramScale::linear, bandChoicesWithOff },
};
static_assert (rowsMatchIndex<AuditionSetting> (auditionRows));

constexpr RawParamSpec outputRows[] = {
    { "character", "Character", "enum", 0.0, 2.0, 0.0, 3, paramScale::linear, { "Clean", "Subtle", "Warm" } },
    { "gainScale", "Gain Scale", "%", 0.0, 200.0, 100.0, 0, paramScale::linear, {} },
    { "output.level", "Output Level", "dB", -36.0, 36.0, 0.0, 0, paramScale::linear, {} },
    { "output.pan", "Output Pan", "%", -100.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "output.panMode", "Output Pan Mode", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Left/Right", "Mid/Side" } },
    { "output.invert", "Output Invert", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "autoGain", "Auto Gain", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
    { "solo", "Solo", "enum", 0.0, 24.0, 0.0, 25, paramScale::linear, bandChoicesWithOff },
};
static_assert (rowsMatchIndex<OutputSetting> (outputRows));

// The lower-case display name is deliberate input for the band builder, which turns it into names
// such as "Band 5 bypass".
constexpr RawParamSpec bypassRows[] = {
    { "bypass", "bypass", "boolean", 0.0, 1.0, 0.0, 2, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<BypassField> (bypassRows));

constexpr RawParamSpec curveRows[] = {
    { "curve.model", "Curve model", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Studio", "Rack EQ" } },
};
static_assert (rowsMatchIndex<CurveSetting> (curveRows));

// 22 fields for each of 24 bands make 528, and the 14 global parameters bring the total to 542.
// Adding or removing a field shifts the index of everything behind it, and this literal makes such
// a change a conscious one.
static_assert (block::end == 542);

// Global rows carry their display name as label, unlike the upper-cased labels of the core modules.
ParamSpecList buildGlobalParamSpecs (std::span<const RawParamSpec> rows)
{
    auto specs = buildParamSpecs (rows);
    for (auto& spec : specs)
        spec.label = spec.name;
    return specs;
}

// Moves the entries out of the source list, so the caller must not use their contents afterwards.
void append (ParamSpecList& list, ParamSpecList&& more)
{
    for (auto& spec : more)
        list.push_back (std::move (spec));
}

// Adds a per-band group band by band: all of band 1's fields, then band 2's, and so on.
void appendBandGroup (ParamSpecList& list, std::span<const RawParamSpec> group)
{
    // Band numbers run from 1 here because they end up in ids and names, whereas position() counts
    // bands from 0.
    for (int n = 1; n <= (int) bandCount; ++n)
        append (list, buildBandParamSpecs (n, group));
}
} // namespace

ParamSpecList buildBandParamSpecs (int bandNumber, std::span<const RawParamSpec> rows)
{
    auto specs = buildParamSpecs (rows);
    const auto number = juce::String (bandNumber);
    // Entry i is paired with row i, which relies on buildParamSpecs() returning one entry per row
    // in row order. For band 3 the gain row becomes id "band.3.gain", name "Band 3 Gain" and label
    // "Gain".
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
    // A function-local static is initialised once even when several threads arrive together, and
    // the returned reference stays valid until static destruction.
    static const ParamSpecList specs = [] {
        ParamSpecList list;
        list.reserve (parameterCount);
        // The calls from here on repeat the sequence of the block:: offsets. Swapping two of them
        // would leave the total unchanged but make position() point at the wrong parameters.
        appendBandGroup (list, filterRows);
        appendBandGroup (list, dynamicRows);
        append (list, buildGlobalParamSpecs (dynamicsTimeRows));
        appendBandGroup (list, spectralRows);
        append (list, buildGlobalParamSpecs (phaseRows));
        appendBandGroup (list, detectorRows);
        append (list, buildGlobalParamSpecs (auditionRows));
        append (list, buildGlobalParamSpecs (outputRows));
        for (int n = 1; n <= (int) bandCount; ++n)
        {
            // The bypass rows spell out "Band N bypass" as both name and label.
            auto row = buildBandParamSpecs (n, bypassRows);
            // bypassRows has a single row, so front() is the whole result for this band.
            row.front().label = row.front().name;
            append (list, std::move (row));
        }
        append (list, buildGlobalParamSpecs (curveRows));
        // Checks the number of entries in debug builds and says nothing about their order.
        jassert (list.size() == parameterCount);
        return list;
    }();
    return specs;
}
} // namespace vantor::eq
