/*
 * Checks how a flat list of normalised parameter values becomes a Config, which configurations
 * count as valid, and how the comparison helpers tell two of them apart. The conversion tests
 * start from the default values, overwrite a few entries found through position, and look at what
 * configFromParameters returns. The validity and equality tests change a Config directly instead,
 * so they do not depend on the conversion. The last test drives ConfigCache with random edits and
 * uses a fresh whole conversion as its reference. There the cache keeps state from step to step,
 * so reset comes before the first take and the order of the takes matters.
 */
#include "Core/Lancet/LancetConfig.h"
#include "Core/Lancet/LancetTraits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace vantor::eq;

namespace
{
// Entries are pushed in the order of the specs, which is the order position indexes into. A test
// can therefore overwrite one entry of the returned vector and leave the others at their defaults.
std::vector<float> defaultValues()
{
    std::vector<float> v;
    for (const auto& spec : buildParameterSpecs())
        v.push_back (spec.defaultNormalised);
    return v;
}

// The tolerance scales with the expected value but never drops below 1e-6. An expected 1000 allows
// an error of 0.001, while an expected 0.5 or 0 still allows 0.000001, where a purely relative
// bound would shrink towards nothing.
void expectNearRelative (double actual, double expected)
{
    EXPECT_NEAR (actual, expected, 1.0e-6 * std::max (1.0, std::fabs (expected)));
}

} // namespace

TEST (LancetConfig, DefaultValuesGiveTheDefaultConfiguration)
{
    // The second argument is the bypass state, which travels beside the parameter values and is
    // not one of them.
    const auto c = configFromParameters (defaultValues(), false);
    const Config d;
    EXPECT_EQ (c.resolution, 1);
    EXPECT_EQ (c.soloBand, -1);
    EXPECT_TRUE (c.isValid (2));
    EXPECT_TRUE (c.isValid (1));
    for (size_t b = 0; b < bandCount; ++b)
    {
        // This is a copy on purpose: fields are overwritten below, and c must stay as converted
        // for the checks after the loop.
        auto band = c.bands[b];
        // Log rows and the dynamics' threshold and range pass through floats: compare those closely, the rest exactly.
        expectNearRelative (band.frequencyHz, d.bands[b].frequencyHz);
        expectNearRelative (band.q, d.bands[b].q);
        expectNearRelative (band.thresholdDb, d.bands[b].thresholdDb);
        expectNearRelative (band.rangeDb, d.bands[b].rangeDb);
        expectNearRelative (band.sidechainLowHz, d.bands[b].sidechainLowHz);
        expectNearRelative (band.sidechainHighHz, d.bands[b].sidechainHighHz);
        // The six fields just compared closely are replaced by the reference values. sameBand
        // compares exactly, so a rounding error left in one of them would fail it; after the
        // replacement it judges only the remaining fields, which have to match without tolerance.
        band.frequencyHz = d.bands[b].frequencyHz;
        band.q = d.bands[b].q;
        band.thresholdDb = d.bands[b].thresholdDb;
        band.rangeDb = d.bands[b].rangeDb;
        band.sidechainLowHz = d.bands[b].sidechainLowHz;
        band.sidechainHighHz = d.bands[b].sidechainHighHz;
        EXPECT_TRUE (sameBand (band, d.bands[b])) << "band " << b;
    }
    expectNearRelative (c.dynamicsAttackMs, d.dynamicsAttackMs);
    expectNearRelative (c.dynamicsReleaseMs, d.dynamicsReleaseMs);
    // The same replacement for the whole configuration: bands and dynamics times were already
    // checked, so what is left for sameConfig to find is a difference in the global settings.
    auto rest = c;
    rest.bands = d.bands;
    rest.dynamicsAttackMs = d.dynamicsAttackMs;
    rest.dynamicsReleaseMs = d.dynamicsReleaseMs;
    EXPECT_TRUE (sameConfig (rest, d));
}

// A table of single edits to the default values, each with a predicate on the converted result.
// The rows sit on boundaries: thresholds at exactly 0.5, both ends of a range, halves that must
// round up, and non-finite or out-of-range floats that must produce an invalid configuration
// instead of a plausible one.
TEST (LancetConfig, ValuesMapOntoTheConfigurationAtTheirEdges)
{
    struct Case
    {
        const char* what;
        std::function<void (std::vector<float>&)> set;
        std::function<bool (const Config&)> holds;
    };
    // The lambdas capture this index by reference, so it has to outlive the table. It is also the
    // band that the audition row selects: 3/24 over 24 steps is choice 3, and as choice 0 means
    // none, choice 3 is index 2.
    const size_t b = 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Slope maps as 6 + 90 x value, so 9/90 gives 15. An input meant as 17.9995 has to land on
    // exactly 18, while 17.99 must survive as a fraction. Shape spans 0 to 8, so 7/8 selects 7,
    // and flat tilt turns that into 9 but leaves a bell alone. Solo counts from none: 0 gives -1
    // and 1 gives 24 - 1 = 23. For phase mode, 0.75 x 2 = 1.5 rounds up to 2.
    const std::vector<Case> cases {
        { "slope a hair below 18 snaps to 18", [&] (auto& v) { v[position (b, FilterField::slope)] = (float) ((17.9995 - 6.0) / 90.0); },
          [&] (const Config& c) { return c.bands[b].slopeDbPerOct == 18.0; } },
        { "slope 17.99 stays fractional", [&] (auto& v) { v[position (b, FilterField::slope)] = (float) ((17.99 - 6.0) / 90.0); },
          [&] (const Config& c) { return std::fabs (c.bands[b].slopeDbPerOct - 17.99) < 1.0e-4; } },
        { "slope 15 stays 15", [&] (auto& v) { v[position (b, FilterField::slope)] = (float) (9.0 / 90.0); },
          [&] (const Config& c) { return std::fabs (c.bands[b].slopeDbPerOct - 15.0) < 1.0e-4; } },
        { "enabled at exactly 0.5 is off", [&] (auto& v) { v[position (b, FilterField::enabled)] = 0.5f; },
          [&] (const Config& c) { return ! c.bands[b].enabled; } },
        { "enabled is on", [&] (auto& v) { v[position (b, FilterField::enabled)] = 1.0f; },
          [&] (const Config& c) { return c.bands[b].enabled; } },
        { "bypass at exactly 0.5 switches the band off", [&] (auto& v) { v[position (b, FilterField::enabled)] = 1.0f; v[position (b, BypassField::bypass)] = 0.5f; },
          [&] (const Config& c) { return ! c.bands[b].enabled; } },
        { "flat tilt on a bell changes nothing", [&] (auto& v) { v[position (b, SpectralField::flatTilt)] = 1.0f; },
          [&] (const Config& c) { return c.bands[b].shape == Shape::bell; } },
        { "flat tilt on a tilt shelf makes shape 9", [&] (auto& v) { v[position (b, FilterField::shape)] = 7.0f / 8.0f; v[position (b, SpectralField::flatTilt)] = 1.0f; },
          [&] (const Config& c) { return c.bands[b].shape == Shape::flatTilt; } },
        { "audition 0 audits no band", [&] (auto& v) { v[position (AuditionSetting::audition)] = 0.0f; },
          [&] (const Config& c) { for (auto& x : c.bands) if (x.auditioned) return false; return true; } },
        { "audition 3/24 audits band index 2", [&] (auto& v) { v[position (AuditionSetting::audition)] = 3.0f / 24.0f; },
          [&] (const Config& c) { return c.bands[2].auditioned && ! c.bands[1].auditioned && ! c.bands[3].auditioned; } },
        { "solo 0 is none", [&] (auto& v) { v[position (OutputSetting::solo)] = 0.0f; }, [&] (const Config& c) { return c.soloBand == -1; } },
        { "solo 1 is band index 23", [&] (auto& v) { v[position (OutputSetting::solo)] = 1.0f; }, [&] (const Config& c) { return c.soloBand == 23; } },
        { "frequency 0 is exactly 10 Hz", [&] (auto& v) { v[position (b, FilterField::frequency)] = 0.0f; }, [&] (const Config& c) { return c.bands[b].frequencyHz == 10.0; } },
        { "frequency 1 is exactly 30 kHz", [&] (auto& v) { v[position (b, FilterField::frequency)] = 1.0f; }, [&] (const Config& c) { return c.bands[b].frequencyHz == 30000.0; } },
        { "curve model reaches every band", [&] (auto& v) { v[position (CurveSetting::curveModel)] = 1.0f; },
          [&] (const Config& c) { for (auto& x : c.bands) if (! x.rackCurve) return false; return true; } },
        { "resolution and phase mode round on the float product", [&] (auto& v) { v[position (PhaseSetting::phaseResolution)] = 0.625f; v[position (PhaseSetting::phaseMode)] = 0.75f; },
          [&] (const Config& c) { return c.resolution == 3 && c.phaseMode == 2; } },
        { "a NaN shape is refused, not used as a selector", [&] (auto& v) { v[position (b, FilterField::shape)] = nan; },
          [&] (const Config& c) { return ! c.isValid (2); } },
        { "a huge phase mode value is refused", [&] (auto& v) { v[position (PhaseSetting::phaseMode)] = 3.0e38f; },
          [&] (const Config& c) { return ! c.isValid (2); } },
        { "a negative character is refused", [&] (auto& v) { v[position (OutputSetting::character)] = -0.5f; },
          [&] (const Config& c) { return c.character < 0 && ! c.isValid (2); } },
        { "an infinite solo is refused", [&] (auto& v) { v[position (OutputSetting::solo)] = std::numeric_limits<float>::infinity(); },
          [&] (const Config& c) { return ! c.isValid (2); } },
        { "a NaN gain is refused", [&] (auto& v) { v[position (b, FilterField::gain)] = nan; },
          [&] (const Config& c) { return ! c.isValid (2); } },
    };
    for (const auto& c : cases)
    {
        // Fresh defaults for each row keep one edit from leaking into the next. The conversion
        // runs with bypass on throughout, and the predicates must hold regardless.
        auto v = defaultValues();
        c.set (v);
        EXPECT_TRUE (c.holds (configFromParameters (v, true))) << c.what;
    }
    EXPECT_TRUE (configFromParameters (defaultValues(), true).bypassed);
}

// Each row changes one default Config and states the verdict for two channels and for one. The two
// verdicts differ only for an enabled band with a Mid placement, which one channel cannot carry;
// the other refusals do not depend on the channel count.
TEST (LancetConfig, ValidityChecksEveryRangeAndTheMonoRule)
{
    struct Case
    {
        const char* what;
        std::function<void (Config&)> change;
        bool validStereo;
        bool validMono;
    };
    // Ranges are checked even on bands that are switched off, as the +1 threshold row shows,
    // whereas the placement rule looks at enabled bands only. Limits are probed from both sides
    // where it matters: shape 9 is valid and 10 is not. The two side chain edges may be given in
    // either order, yet each must stay in range by itself.
    const std::vector<Case> cases {
        { "default", [] (Config&) {}, true, true },
        { "enabled Mid band", [] (Config& c) { c.bands[4].enabled = true; c.bands[4].placement = Placement::mid; }, true, false },
        { "disabled Mid band", [] (Config& c) { c.bands[4].placement = Placement::mid; }, true, true },
        { "threshold +1 on a disabled band", [] (Config& c) { c.bands[7].thresholdDb = 1.0; }, false, false },
        { "negative shape", [] (Config& c) { c.bands[0].shape = -1; }, false, false },
        { "shape 9", [] (Config& c) { c.bands[0].shape = 9; }, true, true },
        { "shape 10", [] (Config& c) { c.bands[0].shape = 10; }, false, false },
        { "negative phase mode", [] (Config& c) { c.phaseMode = -1; }, false, false },
        { "phase mode 3", [] (Config& c) { c.phaseMode = 3; }, false, false },
        { "negative character", [] (Config& c) { c.character = -2; }, false, false },
        { "solo -2", [] (Config& c) { c.soloBand = -2; }, false, false },
        { "solo 24", [] (Config& c) { c.soloBand = 24; }, false, false },
        { "resolution 5", [] (Config& c) { c.resolution = 5; }, false, false },
        { "side chain edges in either order", [] (Config& c) { c.bands[3].sidechainLowHz = 20000.0; c.bands[3].sidechainHighHz = 10.0; }, true, true },
        { "side chain low below 10 Hz", [] (Config& c) { c.bands[3].sidechainLowHz = 9.0; }, false, false },
        { "NaN output level", [] (Config& c) { c.outputLevelDb = std::numeric_limits<double>::quiet_NaN(); }, false, false },
        { "output level 36", [] (Config& c) { c.outputLevelDb = -36.0; }, true, true },
        { "pan 101", [] (Config& c) { c.outputPanPercent = 101.0; }, false, false },
        { "attack 0.4 ms", [] (Config& c) { c.dynamicsAttackMs = 0.4; }, false, false },
        { "q below 0.05", [] (Config& c) { c.bands[1].q = 0.04; }, false, false },
        { "slope 97", [] (Config& c) { c.bands[1].slopeDbPerOct = 97.0; }, false, false },
        { "infinite frequency", [] (Config& c) { c.bands[1].frequencyHz = std::numeric_limits<double>::infinity(); }, false, false },
    };
    for (const auto& c : cases)
    {
        Config config;
        c.change (config);
        EXPECT_EQ (config.isValid (2), c.validStereo) << c.what;
        EXPECT_EQ (config.isValid (1), c.validMono) << c.what;
    }
}

// The same mono rule seen through acceptsConfiguration, which takes raw parameter values.
// Placement alone is harmless while the band is off; enabling it makes one channel refuse the
// values and two channels accept them.
TEST (LancetConfig, TraitsRefuseEnabledMonoBandsOffStereo)
{
    auto v = defaultValues();
    EXPECT_TRUE (acceptsConfiguration (v, 1));
    v[position (5, FilterField::placement)] = 0.75f; // Mid
    EXPECT_TRUE (acceptsConfiguration (v, 1));
    v[position (5, FilterField::enabled)] = 1.0f;
    EXPECT_FALSE (acceptsConfiguration (v, 1));
    EXPECT_TRUE (acceptsConfiguration (v, 2));
    // The same values were accepted for two channels just above, so the length of the span is what
    // causes this refusal.
    EXPECT_FALSE (acceptsConfiguration (std::span<const float> (v).first (541), 2));
}

// Callers that use equality to detect changes get no tolerance: a difference of 1e-12 counts. NaN
// compares unequal to itself, so a record holding one is reported as different even from an
// identical copy.
TEST (LancetConfig, EqualityIsExactAndNaNEqualsNothing)
{
    Config a, b;
    EXPECT_TRUE (sameConfig (a, b));
    b.bands[9].gainDb = std::numeric_limits<double>::quiet_NaN();
    a.bands[9].gainDb = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (sameBand (a.bands[9], b.bands[9]));
    EXPECT_FALSE (sameConfig (a, b));

    Config c, d;
    d.outputPanPercent = 1.0e-12;
    EXPECT_FALSE (sameOutput (c, d));
    d = c;
    d.soloBand = 3; // not an output field, but part of the configuration
    EXPECT_TRUE (sameOutput (c, d));
    EXPECT_FALSE (sameConfig (c, d));
}

// Walks one band through the conditions one at a time, so the order of the assignments matters:
// each check relies on the settings left by the lines before it.
TEST (LancetConfig, SpectralBandsFollowShapeDynamicsResolutionAndPhaseMode)
{
    Config c;
    auto& band = c.bands[0];
    band.enabled = true;
    band.dynamic = true;
    // A dynamic bell is not enough by itself; it becomes spectral once the phase mode is linear.
    EXPECT_FALSE (runsSpectral (band, c));
    c.phaseMode = PhaseMode::linearPhase;
    EXPECT_TRUE (runsSpectral (band, c));
    // Still dynamic and linear phase, but resolution 3 turns the answer to false, and going back
    // to 2 leaves the shape as the only reason for the next refusal.
    c.resolution = 3;
    EXPECT_FALSE (runsSpectral (band, c));
    c.resolution = 2;
    band.shape = Shape::lowCut;
    EXPECT_FALSE (runsSpectral (band, c));
    // Outside linear phase the band's own spectral flag is what makes it run spectrally, here with
    // a shape whose gain can be scaled.
    c.phaseMode = PhaseMode::zeroLatency;
    band.shape = Shape::flatTilt;
    band.spectral = true;
    EXPECT_TRUE (runsSpectral (band, c));
    for (int shape = 0; shape <= 9; ++shape)
        EXPECT_EQ (isGainScaledShape (shape), shape == 0 || shape == 1 || shape == 2 || shape == 7 || shape == 9) << shape;
}

namespace
{
/** Every field equal bit for bit (sameConfig's == would let a sign of zero through). */
bool sameRecord (const Band& a, const Band& b)
{
    // As integers, 0.0 and -0.0 differ although == calls them equal. The reverse holds for NaN,
    // where equal bits would match, so sameBand is still asked first and rejects it.
    auto bits = [] (double x) { return std::bit_cast<std::uint64_t> (x); };
    return sameBand (a, b) && bits (a.frequencyHz) == bits (b.frequencyHz) && bits (a.gainDb) == bits (b.gainDb)
           && bits (a.q) == bits (b.q) && bits (a.slopeDbPerOct) == bits (b.slopeDbPerOct)
           && bits (a.thresholdDb) == bits (b.thresholdDb) && bits (a.rangeDb) == bits (b.rangeDb);
}

// Compares the cache with a whole conversion of the same values, and the reported set with what
// really moved since the previous step. The second check runs one way: a changed band must be in
// the set, but an unchanged band may be in it too.
void expectSameConfiguration (const Config& cached, const Config& full, BandSet touched, const Config& before, int step)
{
    EXPECT_TRUE (sameConfig (cached, full)) << "step " << step;
    EXPECT_EQ (cached.bypassed, full.bypassed) << "step " << step;
    for (size_t b = 0; b < bandCount; ++b)
    {
        EXPECT_TRUE (sameRecord (cached.bands[b], full.bands[b])) << "step " << step << ", band " << b;
        if (! sameBand (before.bands[b], full.bands[b]))
        {
            EXPECT_TRUE (inSet (touched, b)) << "a band whose record changed is reported, step " << step << ", band " << b;
        }
    }
}
} // namespace

// The cache converts only the values that changed since the last ones it took: through single changes,
// several at once, the audition and curve choices every band's record holds and the rack's bypass, it
// holds what a whole conversion gives, reports every band whose record changed and answers validity
// as the whole configuration does, mono placements included.
TEST (LancetConfig, CacheHoldsTheWholeConversionThroughChanges)
{
    // The generator has a fixed seed, so a failing step number can be reproduced. It is created
    // outside the channel loop, which means the mono pass continues the sequence and sees
    // different edits from the stereo pass.
    const auto& specs = buildParameterSpecs();
    std::mt19937 random (3);
    for (const int channels : { 2, 1 })
    {
        auto values = defaultValues();
        ConfigCache cache;
        cache.reset (values, false, channels);
        // The previous state is held as an independent whole conversion and not read back from the
        // cache, so a cache that goes wrong cannot hide a missing band in the reported set.
        Config before = configFromParameters (values, false);
        for (int step = 0; step < 600; ++step)
        {
            // Most steps edit one to three values, which exercises the narrow update; every
            // seventh edits 40 at once. The same index may be drawn twice in a step, and then the
            // later value stands.
            const int count = step % 7 == 0 ? 40 : 1 + (int) (random() % 3);
            for (int k = 0; k < count; ++k)
            {
                size_t i = random() % parameterCount;
                // On these steps even k hits the audition and odd k the curve model, the two
                // settings that reach into the band records from outside them.
                if (step % 11 == 0)
                    i = k % 2 == 0 ? position (AuditionSetting::audition) : position (CurveSetting::curveModel);
                const auto& spec = specs[i];
                float v = (float) (random() % 1001) / 1000.0f;
                // Stepped parameters are moved to one of their own positions. With 3 steps, 0.4 x
                // 2 = 0.8 rounds to 1, and 1 / 2 stores 0.5.
                if (spec.steps >= 2)
                    v = std::round (v * (float) (spec.steps - 1)) / (float) (spec.steps - 1);
                values[i] = v;
            }
            // Bypass flips on and off between steps without any parameter behind it, so the cache
            // has to take it from the argument.
            const bool bypassed = step % 13 == 0;
            BandSet touched = 0;
            ASSERT_TRUE (cache.take (values, bypassed, touched));
            const auto full = configFromParameters (values, bypassed);
            expectSameConfiguration (cache.configuration(), full, touched, before, step);
            EXPECT_EQ (cache.isValid(), full.isValid (channels)) << "step " << step;
            before = full;
        }

        // A value outside 0..1 is refused and nothing is taken: the cache holds the last values it took.
        auto wrong = values;
        // One entry is above the range and another is NaN. The refusal must come before anything
        // is stored, so the reported set stays empty and the configuration still equals the last
        // accepted one.
        wrong[position (3, FilterField::gain)] = 1.5f;
        wrong[position (OutputSetting::outputLevel)] = std::numeric_limits<float>::quiet_NaN();
        BandSet touched = 0;
        EXPECT_FALSE (cache.take (wrong, false, touched));
        EXPECT_EQ (touched, 0u);
        EXPECT_TRUE (sameConfig (cache.configuration(), before));
        // Passing the last bypass state along with the last values makes this a true repeat. It
        // also shows that the refused call left nothing half taken that would now appear as a
        // change.
        ASSERT_TRUE (cache.take (values, before.bypassed, touched));
        EXPECT_EQ (touched, 0u) << "the same values again change nothing";
    }
}
