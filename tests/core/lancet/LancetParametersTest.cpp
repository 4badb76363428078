/*
 * Pins down the parameter table: its size, its order, and the ids, texts and defaults of selected
 * rows. buildBandParamSpecs() turns raw rows into the specs of one band, buildParameterSpecs()
 * gives the complete list, and position() translates a field, with its band where there is one,
 * into an index in that list. Indices and ids are checked against each other, so a row that is
 * moved or inserted shows up as a mismatch.
 */
#include "Core/Lancet/LancetParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
struct Expected
{
    size_t index;
    const char* id;
    const char* name;
    const char* label;
    const char* unit;
    // Band rows give the default of a choice as its number, such as 0 for the shape, while shared
    // rows give its name, such as Off.
    const char* defaultText;
    // 0 means a continuous range; otherwise it is the number of choices.
    int steps;
    // 0 is linear, 1 is logarithmic.
    int scale;
};
} // namespace

TEST (LancetParameters, BandBuilderPrefixesIdAndNameAndKeepsNumericDefaultText)
{
    // The three rows cover a logarithmic range, a stepped choice and a linear range that starts
    // below zero.
    static const vantor::RawParamSpec rows[] = {
        { "frequency", "Frequency", "Hz", 10.0, 30000.0, 1000.0, 0, 1, {} },
        { "shape", "Shape", "enum", 0.0, 2.0, 2.0, 3, 0, { "A", "B", "C" } },
        { "range", "Range", "dB", -30.0, 30.0, -6.0, 0, 0, {} },
    };
    const auto specs = vantor::eq::buildBandParamSpecs (3, rows);
    ASSERT_EQ (specs.size(), 3u);

    EXPECT_EQ (specs[0].id, "band.3.frequency");
    EXPECT_EQ (specs[0].name, "Band 3 Frequency");
    EXPECT_EQ (specs[0].label, "Frequency");
    EXPECT_EQ (specs[0].defaultText, "1000");
    EXPECT_EQ (specs[0].scale, 1);
    // On the logarithmic scale the default lies at log (1000 / 10) / log (30000 / 10) = 4.605 /
    // 8.006 = 0.575.
    EXPECT_NEAR (specs[0].defaultNormalised, std::log (100.0) / std::log (3000.0), 1.0e-6);

    // A choice row still shows its default as a number, not as the choice name.
    EXPECT_EQ (specs[1].id, "band.3.shape");
    EXPECT_EQ (specs[1].defaultText, "2");
    EXPECT_EQ (specs[1].choices.size(), 3);
    // Index 2 is the last of three choices, so it lies at the top of the range.
    EXPECT_FLOAT_EQ (specs[1].defaultNormalised, 1.0f);

    EXPECT_EQ (specs[2].name, "Band 3 Range");
    EXPECT_EQ (specs[2].defaultText, "-6");
    // On the linear scale this is (-6 + 30) / 60 = 0.4.
    EXPECT_FLOAT_EQ (specs[2].defaultNormalised, 0.4f);
}

TEST (LancetParameters, DistinctiveRowsSitAtTheirIndices)
{
    const auto& specs = vantor::eq::buildParameterSpecs();
    // Stops the test on a wrong size, because the indices below are used without a range check.
    ASSERT_EQ (specs.size(), 542u);

    // Rows lie in blocks, band after band: seven filter fields per band fill 0 to 167, three
    // dynamic fields 168 to 239, four spectral fields 242 to 337, seven detector fields 340 to
    // 507, and the bypass rows 517 to 540. Shared rows fill the gaps. An index is the field's
    // place for band 1 plus the fields per band times (band - 1), so the density of band 3 is 243
    // + 4 * 2 = 251.
    static const Expected cases[] = {
        { 0, "band.1.enabled", "Band 1 Enabled", "Enabled", "boolean", "0", 2, 0 },
        { 1, "band.1.shape", "Band 1 Shape", "Shape", "enum", "0", 9, 0 },
        { 7 * 23 + 6, "band.24.slope", "Band 24 Slope", "Slope", "dB/oct", "12", 0, 0 },
        { 168, "band.1.dynamic", "Band 1 Dynamic", "Dynamic", "boolean", "0", 2, 0 },
        { 170 + 3 * 23, "band.24.range", "Band 24 Range", "Range", "dB", "-6", 0, 0 },
        { 240, "dynamics.attack", "Dynamics Attack", "Dynamics Attack", "ms", "3.8", 0, 1 },
        { 241, "dynamics.release", "Dynamics Release", "Dynamics Release", "ms", "270", 0, 1 },
        { 243 + 4 * 2, "band.3.density", "Band 3 Spectral Density", "Spectral Density", "%", "50", 0, 0 },
        { 338, "phase.mode", "Phase Mode", "Phase Mode", "enum", "Zero Latency", 3, 0 },
        { 339, "phase.resolution", "Resolution", "Resolution", "enum", "Medium", 5, 0 },
        { 343, "band.1.sidechain", "Band 1 Side Chain", "Side Chain", "enum", "0", 2, 0 },
        { 346 + 7 * 23, "band.24.sidechainHigh", "Band 24 Side Chain High", "Side Chain High", "Hz", "20000", 0, 1 },
        { 508, "audition", "Side Chain Audition", "Side Chain Audition", "enum", "Off", 25, 0 },
        { 509, "character", "Character", "Character", "enum", "Clean", 3, 0 },
        { 510, "gainScale", "Gain Scale", "Gain Scale", "%", "100", 0, 0 },
        { 513, "output.panMode", "Output Pan Mode", "Output Pan Mode", "enum", "Left/Right", 2, 0 },
        { 516, "solo", "Solo", "Solo", "enum", "Off", 25, 0 },
        { 517, "band.1.bypass", "Band 1 bypass", "Band 1 bypass", "boolean", "0", 2, 0 },
        { 540, "band.24.bypass", "Band 24 bypass", "Band 24 bypass", "boolean", "0", 2, 0 },
        { 541, "curve.model", "Curve model", "Curve model", "enum", "Studio", 2, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto& spec = specs[c.index];
        EXPECT_EQ (spec.id, c.id);
        EXPECT_EQ (spec.name, c.name);
        EXPECT_EQ (spec.label, c.label);
        EXPECT_EQ (spec.unit, c.unit);
        EXPECT_EQ (spec.defaultText, c.defaultText);
        EXPECT_EQ (spec.steps, c.steps);
        EXPECT_EQ (spec.scale, c.scale);
    }

    // Medium is index 1 of five choices, and 1 / 4 = 0.25.
    EXPECT_FLOAT_EQ (specs[339].defaultNormalised, 0.25f);
    // Off takes index 0, so the choice index equals the band number counted from 1, and 24 bands
    // make 25 choices.
    EXPECT_EQ (specs[508].choices[3], "Band 3");
    EXPECT_EQ (specs[516].choices.size(), 25);
}

TEST (LancetParameters, IdsAreUniqueAndDefaultsAreValid)
{
    const auto& specs = vantor::eq::buildParameterSpecs();
    std::set<juce::String> ids;
    for (const auto& spec : specs)
    {
        SCOPED_TRACE (spec.id);
        // insert() reports false for an id already in the set, and the trace then names the
        // repeated id.
        EXPECT_TRUE (ids.insert (spec.id).second);
        EXPECT_TRUE (spec.isValidNormalised (spec.defaultNormalised));
    }
}

TEST (LancetParameters, PositionHelpersNameTheRowsTheySay)
{
    using namespace vantor::eq;
    const auto& specs = buildParameterSpecs();
    // The constant must agree with the table before an index from position() is used on it.
    ASSERT_EQ (specs.size(), parameterCount);

    for (size_t band = 0; band < bandCount; ++band)
    {
        // position() counts bands from 0, while ids count from 1.
        const auto prefix = "band." + juce::String ((int) band + 1) + ".";
        SCOPED_TRACE (prefix);
        EXPECT_EQ (specs[position (band, FilterField::enabled)].id, prefix + "enabled");
        EXPECT_EQ (specs[position (band, FilterField::shape)].id, prefix + "shape");
        EXPECT_EQ (specs[position (band, FilterField::gain)].id, prefix + "gain");
        EXPECT_EQ (specs[position (band, FilterField::q)].id, prefix + "q");
        EXPECT_EQ (specs[position (band, FilterField::slope)].id, prefix + "slope");
        // The type of the field selects the block: for band 0, `enabled` lies at 0 and `dynamic`
        // at 168.
        EXPECT_EQ (specs[position (band, DynamicField::dynamic)].id, prefix + "dynamic");
        EXPECT_EQ (specs[position (band, DynamicField::range)].id, prefix + "range");
        EXPECT_EQ (specs[position (band, SpectralField::spectral)].id, prefix + "spectral");
        EXPECT_EQ (specs[position (band, SpectralField::flatTilt)].id, prefix + "flatTilt");
        EXPECT_EQ (specs[position (band, DetectorField::attack)].id, prefix + "attack");
        EXPECT_EQ (specs[position (band, DetectorField::sidechainHigh)].id, prefix + "sidechainHigh");
        EXPECT_EQ (specs[position (band, BypassField::bypass)].id, prefix + "bypass");
    }

    // Settings that exist once for the whole equaliser take no band argument.
    EXPECT_EQ (specs[position (DynamicsTime::dynamicsAttack)].id, "dynamics.attack");
    EXPECT_EQ (specs[position (DynamicsTime::dynamicsRelease)].id, "dynamics.release");
    EXPECT_EQ (specs[position (PhaseSetting::phaseMode)].id, "phase.mode");
    EXPECT_EQ (specs[position (PhaseSetting::phaseResolution)].id, "phase.resolution");
    EXPECT_EQ (specs[position (AuditionSetting::audition)].id, "audition");
    EXPECT_EQ (specs[position (OutputSetting::character)].id, "character");
    EXPECT_EQ (specs[position (OutputSetting::solo)].id, "solo");
    EXPECT_EQ (specs[position (CurveSetting::curveModel)].id, "curve.model");
}
