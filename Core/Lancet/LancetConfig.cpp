// The equaliser's engine-side configuration: conversion from the rack's values, validity and equality.
#include "Core/Lancet/LancetConfig.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <emmintrin.h>

namespace vantor::eq
{
namespace
{
// NaN and infinities fail, and both ends of the range count as inside.
bool inside (double x, double lo, double hi) noexcept { return std::isfinite (x) && x >= lo && x <= hi; }
// The integer overload serves the choice indices: invalidChoice (-1048576) lies far below the
// lowest bounds used here (0 and -1), so a refused choice fails here without a test of its own.
bool inside (std::int32_t x, std::int32_t lo, std::int32_t hi) noexcept { return x >= lo && x <= hi; }

// Checks the number fields even of a disabled band, so one bad value in an unused band still makes
// the whole configuration invalid. The switches need no check. Shape runs up to flatTilt, which no
// choice value gives directly but convertBandValue can store.
bool bandIsValid (const Band& b) noexcept
{
    return inside (b.thresholdDb, -60.0, 0.0) && inside (b.rangeDb, -30.0, 30.0)
           && inside (b.densityPercent, 0.0, 100.0) && inside (b.attackPercent, 0.0, 100.0)
           && inside (b.releasePercent, 0.0, 100.0) && inside (b.sidechainLowHz, 10.0, 20000.0)
           && inside (b.sidechainHighHz, 10.0, 20000.0) && inside (b.shape, 0, Shape::flatTilt)
           && inside (b.placement, 0, Placement::side) && inside (b.frequencyHz, 10.0, 30000.0)
           && inside (b.gainDb, -30.0, 30.0) && inside (b.q, 0.05, 40.0) && inside (b.slopeDbPerOct, 6.0, 96.0);
}

// Exactly 0.5 counts as off, and so does NaN.
bool on (float v) noexcept { return v > 0.5f; }

// On one channel an enabled band must be Stereo; a disabled band may keep another placement,
// because it does not process anything.
bool bandFits (const Band& band, int numChannels) noexcept
{
    return bandIsValid (band) && ! (numChannels == 1 && band.enabled && band.placement != Placement::stereo);
}
} // namespace

// With span 8, a value of 0.875 gives 7 (tiltShelf), and 0.3125 gives 2.5, which rounds away from
// zero to 3.
std::int32_t choiceIndex (float normalised, int span) noexcept
{
    const float product = (float) span * normalised;
    // This test must come before the cast, since converting NaN or a float beyond the integer's
    // range is undefined. The limit of one million also keeps real results apart from
    // invalidChoice, which lies outside it.
    if (! std::isfinite (product) || std::fabs (product) > 1.0e6f)
        return invalidChoice;
    return (std::int32_t) std::round (product);
}

bool Config::isValid (int numChannels) const noexcept
{
    return isValid (numChannels, allBands);
}

// The global fields are checked whatever the set holds, so an empty set checks them alone;
// ConfigCache::isValid uses that and adds its own count of invalid bands.
bool Config::isValid (int numChannels, BandSet set) const noexcept
{
    if (! (inside (dynamicsAttackMs, 0.5, 500.0) && inside (dynamicsReleaseMs, 5.0, 5000.0)
           && inside (phaseMode, 0, PhaseMode::linearPhase) && inside (resolution, 0, 4)
           && inside (soloBand, -1, kBandCount - 1) && inside (gainScalePercent, 0.0, 200.0)
           && inside (character, 0, Character::warm) && inside (outputLevelDb, -36.0, 36.0)
           && inside (outputPanPercent, -100.0, 100.0)))
        return false;
    // Each pass clears the lowest set bit, and countr_zero names that bit's band: the set 1010 in
    // binary visits band 1, then band 3, then ends.
    for (BandSet rest = set; rest != 0; rest &= rest - 1)
        if (! bandFits (bands[(size_t) std::countr_zero (rest)], numChannels))
            return false;
    return true;
}

namespace
{
/** A band's values in one list: each group's fields in row order, the groups in list order. */
enum class BandValue : std::uint8_t
{
    // The order matters: valueOwners adds a field's offset within its group to the group's first
    // entry, so these must follow the field order of the parameter groups. convertBand also counts
    // from enabled up to bypass, which must therefore stay last.
    enabled, shape, placement, frequency, gain, q, slope,
    dynamic, threshold, range,
    spectral, density, brickwall, flatTilt,
    attack, release, autoThreshold, sidechain, sidechainFilter, sidechainLow, sidechainHigh,
    bypass
};

// The index is the position in the whole vector and picks both the spec and the value, so the two
// cannot get out of step.
double plainValue (std::span<const float> v, size_t i) noexcept { return buildParameterSpecs()[i].denormalise (v[i]); }

/** The record's field that one of band b's values sets (a field two values set takes both). */
void convertBandValue (std::span<const float> v, size_t b, BandValue value, Band& band) noexcept
{
    // Turns a field of this band into its place in the vector and converts the value there to
    // plain units.
    auto plain = [&] (auto field) { return plainValue (v, position (b, field)); };
    // The cases read v and not the record being written. A field set by two values therefore comes
    // out the same whichever of the two changed, and converting a band twice does no harm.
    switch (value)
    {
        case BandValue::enabled:
        case BandValue::bypass:
            // The two tests meet 0.5 from opposite sides: an enabled value of exactly 0.5 is off,
            // and a bypass value of exactly 0.5 already bypasses, so either one leaves the band
            // disabled.
            band.enabled = on (v[position (b, FilterField::enabled)]) && v[position (b, BypassField::bypass)] < 0.5f;
            break;
        case BandValue::shape:
        case BandValue::flatTilt:
            // The span ends at allPass (8), so values within 0..1 cannot pick flatTilt (9)
            // directly. It arises only from a Tilt Shelf with the switch on; with other shapes the
            // switch has no effect.
            band.shape = choiceIndex (v[position (b, FilterField::shape)], Shape::allPass);
            if (on (v[position (b, SpectralField::flatTilt)]) && band.shape == Shape::tiltShelf)
                band.shape = Shape::flatTilt;
            break;
        case BandValue::placement: band.placement = choiceIndex (v[position (b, FilterField::placement)], Placement::side); break;
        case BandValue::frequency: band.frequencyHz = plain (FilterField::frequency); break;
        case BandValue::gain: band.gainDb = plain (FilterField::gain); break;
        case BandValue::q: band.q = plain (FilterField::q); break;
        case BandValue::slope:
        {
            band.slopeDbPerOct = plain (FilterField::slope);
            // Slopes a hair off a 6 dB step (float round trips) land on the step; real fractions stay.
            const double snapped = std::round (band.slopeDbPerOct / 6.0) * 6.0;
            // A slope of 12.0004 rounds to 2 steps, is 0.0004 off 12 and becomes 12. A slope of
            // 13.5 also rounds to 2 steps but is 1.5 away, so it stays 13.5.
            if (std::fabs (band.slopeDbPerOct - snapped) < 0.001)
                band.slopeDbPerOct = snapped;
            break;
        }
        case BandValue::dynamic: band.dynamic = on (v[position (b, DynamicField::dynamic)]); break;
        case BandValue::threshold: band.thresholdDb = plain (DynamicField::threshold); break;
        case BandValue::range: band.rangeDb = plain (DynamicField::range); break;
        case BandValue::spectral: band.spectral = on (v[position (b, SpectralField::spectral)]); break;
        case BandValue::density: band.densityPercent = plain (SpectralField::density); break;
        case BandValue::brickwall: band.brickwall = on (v[position (b, SpectralField::brickwall)]); break;
        case BandValue::attack: band.attackPercent = plain (DetectorField::attack); break;
        case BandValue::release: band.releasePercent = plain (DetectorField::release); break;
        case BandValue::autoThreshold: band.autoThreshold = on (v[position (b, DetectorField::autoThreshold)]); break;
        case BandValue::sidechain: band.externalSidechain = on (v[position (b, DetectorField::sidechain)]); break;
        case BandValue::sidechainFilter: band.freeSidechainFilter = on (v[position (b, DetectorField::sidechainFilter)]); break;
        case BandValue::sidechainLow: band.sidechainLowHz = plain (DetectorField::sidechainLow); break;
        case BandValue::sidechainHigh: band.sidechainHighHz = plain (DetectorField::sidechainHigh); break;
    }
}

/** One band's record from its values; audition and the curve model are the global choices it reads. */
void convertBand (std::span<const float> v, size_t b, int audition, bool rackCurve, Band& band) noexcept
{
    // Each field once: the bypass and Flat Tilt values convert with the fields they share.
    for (int value = (int) BandValue::enabled; value < (int) BandValue::bypass; ++value)
        if (value != (int) BandValue::flatTilt)
            convertBandValue (v, b, (BandValue) value, band);
    // The audition choice counts bands from 1, with 0 for none: a choice of 3 marks band 2. An
    // invalid choice is negative and marks no band.
    band.auditioned = audition == (int) b + 1;
    band.rackCurve = rackCurve;
}

int auditionOf (std::span<const float> v) noexcept { return choiceIndex (v[position (AuditionSetting::audition)], kBandCount); }
bool rackCurveOf (std::span<const float> v) noexcept { return on (v[position (CurveSetting::curveModel)]); }

/** The field a global value sets (audition and the curve model live in the bands' records). */
void convertGlobalValue (std::span<const float> v, size_t i, Config& c) noexcept
{
    // Used both for a full conversion and for single changed values, so an index without a case
    // here falls through to default and leaves the configuration as it was.
    switch (i)
    {
        case position (DynamicsTime::dynamicsAttack): c.dynamicsAttackMs = plainValue (v, i); break;
        case position (DynamicsTime::dynamicsRelease): c.dynamicsReleaseMs = plainValue (v, i); break;
        case position (OutputSetting::character): c.character = choiceIndex (v[i], Character::warm); break;
        case position (OutputSetting::gainScale): c.gainScalePercent = plainValue (v, i); break;
        case position (OutputSetting::outputLevel): c.outputLevelDb = plainValue (v, i); break;
        case position (OutputSetting::outputPan): c.outputPanPercent = plainValue (v, i); break;
        case position (OutputSetting::outputPanMode): c.midSidePan = on (v[i]); break;
        case position (OutputSetting::outputInvert): c.invert = on (v[i]); break;
        case position (OutputSetting::autoGain): c.autoGain = on (v[i]); break;
        case position (OutputSetting::solo):
        {
            const auto solo = choiceIndex (v[i], kBandCount);
            // The choice counts bands from 1 and 0 means no solo, so 0 becomes -1 and 5 becomes
            // band 4. The invalid marker is passed on unshifted for isValid to refuse.
            c.soloBand = solo == invalidChoice ? invalidChoice : solo - 1;
            break;
        }
        case position (PhaseSetting::phaseMode): c.phaseMode = choiceIndex (v[i], PhaseMode::linearPhase); break;
        case position (PhaseSetting::phaseResolution): c.resolution = choiceIndex (v[i], 4); break;
        default: break;
    }
}

// The indices a full conversion walks. A new global field needs an entry here as well as a case in
// convertGlobalValue: with the case alone, configFromParameters would leave the field at its
// default, while ConfigCache::take would still update it.
constexpr size_t globalValues[] { position (DynamicsTime::dynamicsAttack), position (DynamicsTime::dynamicsRelease),
                                  position (OutputSetting::character), position (OutputSetting::gainScale),
                                  position (OutputSetting::outputLevel), position (OutputSetting::outputPan),
                                  position (OutputSetting::outputPanMode), position (OutputSetting::outputInvert),
                                  position (OutputSetting::autoGain), position (OutputSetting::solo),
                                  position (PhaseSetting::phaseMode), position (PhaseSetting::phaseResolution) };
} // namespace

// Nothing is checked here, neither the count nor the ranges. The result may be invalid and is
// meant to be tested with Config::isValid, as valuesFormValidConfig does. The audition and curve
// choices are read once and handed to each band.
Config configFromParameters (std::span<const float> v, bool bypassed)
{
    Config c;
    c.bypassed = bypassed;
    const bool rackCurve = rackCurveOf (v);
    const int audition = auditionOf (v);
    for (size_t b = 0; b < bandCount; ++b)
        convertBand (v, b, audition, rackCurve, c.bands[b]);
    for (const size_t i : globalValues)
        convertGlobalValue (v, i, c);
    return c;
}

// Compares every field of Band. A field added there must be added here too, or a change to it
// alone would pass for no change and Engine::applyInPlace would return without applying it.
bool sameBand (const Band& a, const Band& b) noexcept
{
    return a.enabled == b.enabled && a.shape == b.shape && a.placement == b.placement && a.frequencyHz == b.frequencyHz
           && a.gainDb == b.gainDb && a.q == b.q && a.slopeDbPerOct == b.slopeDbPerOct && a.brickwall == b.brickwall
           && a.dynamic == b.dynamic && a.thresholdDb == b.thresholdDb && a.rangeDb == b.rangeDb
           && a.spectral == b.spectral && a.densityPercent == b.densityPercent && a.attackPercent == b.attackPercent
           && a.releasePercent == b.releasePercent && a.autoThreshold == b.autoThreshold
           && a.externalSidechain == b.externalSidechain && a.freeSidechainFilter == b.freeSidechainFilter
           && a.auditioned == b.auditioned && a.sidechainLowHz == b.sidechainLowHz
           && a.sidechainHighHz == b.sidechainHighHz && a.rackCurve == b.rackCurve;
}

// The gain scale is left out, because it acts on the bands' gains; Engine::reconfigure compares it
// separately.
bool sameOutput (const Config& a, const Config& b) noexcept
{
    return a.character == b.character && a.autoGain == b.autoGain && a.midSidePan == b.midSidePan
           && a.invert == b.invert && a.outputLevelDb == b.outputLevelDb && a.outputPanPercent == b.outputPanPercent;
}

bool sameConfig (const Config& a, const Config& b) noexcept
{
    return sameConfig (a, b, allBands);
}

// Bands outside the set are not looked at, so the caller must know that they are equal. The global
// fields, including the rack's bypass, are compared for any set.
bool sameConfig (const Config& a, const Config& b, BandSet set) noexcept
{
    for (BandSet rest = set; rest != 0; rest &= rest - 1)
    {
        const auto i = (size_t) std::countr_zero (rest);
        if (! sameBand (a.bands[i], b.bands[i]))
            return false;
    }
    return a.dynamicsAttackMs == b.dynamicsAttackMs && a.dynamicsReleaseMs == b.dynamicsReleaseMs
           && a.bypassed == b.bypassed && a.phaseMode == b.phaseMode && a.resolution == b.resolution
           && a.gainScalePercent == b.gainScalePercent && a.soloBand == b.soloBand && sameOutput (a, b);
}

// Cuts, notch, band-pass and all-pass are excluded, so neither the gain scale nor runsSpectral
// applies to them.
bool isGainScaledShape (int shape) noexcept
{
    return shape == Shape::bell || shape == Shape::lowShelf || shape == Shape::highShelf
           || shape == Shape::tiltShelf || shape == Shape::flatTilt;
}

// The band's own spectral switch counts only outside linear phase: a dynamic bell with the switch
// off qualifies in linear phase but not in the other modes. Resolutions 3 and 4 rule it out in
// every mode.
bool runsSpectral (const Band& band, const Config& config) noexcept
{
    return band.enabled && band.dynamic && isGainScaledShape (band.shape) && config.resolution <= 2
           && (config.phaseMode == PhaseMode::linearPhase || band.spectral);
}

bool valuesFormValidConfig (std::span<const float> values, int numChannels)
{
    // Must come first, since the conversion indexes the span without checking its length.
    if (values.size() != parameterCount)
        return false;
    // The bypass passed here does not matter, because isValid does not read it.
    return configFromParameters (values, false).isValid (numChannels);
}

namespace
{
/** Per value: the band it belongs to (-1 for a global value) and which of the band's values it is. */
struct ValueOwner
{
    std::int8_t band = -1;
    // Has meaning only when band is not negative.
    BandValue value = BandValue::enabled;
};

constexpr std::array<ValueOwner, parameterCount> valueOwners = [] {
    // Entries that no group below fills keep band -1, which is how global values are recognised.
    std::array<ValueOwner, parameterCount> table {};
    // Each group is laid out band after band. With three fields to a band, i = 7 is band 7 / 3 = 2
    // and field 7 % 3 = 1, the second of the group.
    auto group = [&] (size_t start, size_t fields, BandValue first) {
        for (size_t i = 0; i < bandCount * fields; ++i)
            table[start + i] = { (std::int8_t) (i / fields), (BandValue) ((size_t) first + i % fields) };
    };
    group (block::filter, paramCount<FilterField>, BandValue::enabled);
    group (block::dynamic, paramCount<DynamicField>, BandValue::dynamic);
    group (block::spectral, paramCount<SpectralField>, BandValue::spectral);
    group (block::detector, paramCount<DetectorField>, BandValue::attack);
    group (block::bypass, paramCount<BypassField>, BandValue::bypass);
    return table;
}();
// Spot checks at compile time that the table agrees with position(): a group's last field, a late
// band and a global value. A shifted layout or a reordered BandValue would most likely stop the
// build here.
static_assert (valueOwners[position (3, DetectorField::sidechainHigh)].band == 3
               && valueOwners[position (3, DetectorField::sidechainHigh)].value == BandValue::sidechainHigh
               && valueOwners[position (23, BypassField::bypass)].value == BandValue::bypass
               && valueOwners[position (OutputSetting::solo)].band == -1);

// A multiple of eight, so only the last block can end in a step of fewer than eight values. With
// 542 values that block holds 30: three full steps and six values compared one by one.
constexpr size_t valueBlock = 64;
} // namespace

void ConfigCache::reset (std::span<const float> values, bool bypassed, int numChannels)
{
    std::copy (values.begin(), values.end(), held.begin());
    config = configFromParameters (values, bypassed);
    channels = numChannels;
    // invalidBands equals the number of false entries in bandValid. take keeps this true by
    // adjusting only the bands it touched, which is why the verdicts are stored per band.
    invalidBands = 0;
    for (size_t b = 0; b < bandCount; ++b)
    {
        bandValid[b] = bandFits (config.bands[b], channels);
        invalidBands += bandValid[b] ? 0 : 1;
    }
}

bool ConfigCache::findChanges (std::span<const float> v) noexcept
{
    // Starting over each time lets a call that ended early leave a partial list behind without
    // harm.
    changedCount = 0;
    // Blocks of values equal bit for bit are passed over whole; in the others, eight values a step.
    for (size_t start = 0; start < parameterCount; start += valueBlock)
    {
        const size_t end = std::min (parameterCount, start + valueBlock);
        // Bits are compared, not numbers: 0.0 and -0.0 count as different, and a NaN equals an
        // identical NaN.
        if (std::memcmp (v.data() + start, held.data() + start, (end - start) * sizeof (float)) == 0)
            continue;
        for (size_t i = start; i < end; i += 8)
        {
            // A short last step skips the vector loads, which would read beyond the values, and
            // goes straight to the loop below.
            if (i + 8 <= end)
            {
                const auto* a = reinterpret_cast<const __m128i*> (v.data() + i);
                const auto* b = reinterpret_cast<const __m128i*> (held.data() + i);
                // Integer comparison keeps the bitwise meaning of the memcmp above. Each lane
                // joins the results of two values four apart, so a mismatch shows only that
                // something in the eight differs; the loop below finds which.
                const __m128i same = _mm_and_si128 (_mm_cmpeq_epi32 (_mm_loadu_si128 (a), _mm_loadu_si128 (b)),
                                                    _mm_cmpeq_epi32 (_mm_loadu_si128 (a + 1), _mm_loadu_si128 (b + 1)));
                if (_mm_movemask_epi8 (same) == 0xffff)
                    continue;
            }
            for (size_t k = i; k < std::min (end, i + 8); ++k)
            {
                if (std::bit_cast<std::uint32_t> (v[k]) == std::bit_cast<std::uint32_t> (held[k]))
                    continue;
                // Written as a negation so that NaN is refused too.
                if (! (v[k] >= 0.0f && v[k] <= 1.0f))
                    return false;
                changed[changedCount++] = (std::uint16_t) k;
            }
        }
    }
    return true;
}

bool ConfigCache::take (std::span<const float> v, bool bypassed, BandSet& touched) noexcept
{
    // All changes are checked before anything is written, so a refusal leaves the configuration
    // and the held values untouched.
    if (! findChanges (v))
        return false;
    config.bypassed = bypassed;
    BandSet bands = 0;
    bool bandChoices = false;
    for (int k = 0; k < changedCount; ++k)
    {
        const size_t i = changed[(size_t) k];
        const auto owner = valueOwners[i];
        if (owner.band >= 0)
        {
            // Converts from the new vector, not from held, because a shared field also needs the
            // new state of its partner value.
            convertBandValue (v, (size_t) owner.band, owner.value, config.bands[(size_t) owner.band]);
            bands |= BandSet (1) << owner.band;
        }
        else if (i == position (AuditionSetting::audition) || i == position (CurveSetting::curveModel))
            bandChoices = true;
        else
            convertGlobalValue (v, i, config);
    }
    // Done once after the loop, so the bands are walked a single time even when both choices
    // changed.
    if (bandChoices)
        bands |= takeBandChoices (v);
    for (BandSet rest = bands; rest != 0; rest &= rest - 1)
    {
        const auto b = (size_t) std::countr_zero (rest);
        // Takes the old verdict out of the count before the new one goes in: a band turning valid
        // moves the count from 1 to 0, and one that stays invalid leaves it at 1.
        invalidBands -= bandValid[b] ? 0 : 1;
        bandValid[b] = bandFits (config.bands[b], channels);
        invalidBands += bandValid[b] ? 0 : 1;
    }
    // Only now do the new values become the reference for the next call.
    for (int k = 0; k < changedCount; ++k)
        held[changed[(size_t) k]] = v[changed[(size_t) k]];
    // Bits are added and not replaced, so a caller can gather the touched bands of several calls.
    touched |= bands;
    return true;
}

// The audition and curve choices are held in every band's record: the bands whose record they change.
BandSet ConfigCache::takeBandChoices (std::span<const float> v) noexcept
{
    const int audition = auditionOf (v);
    const bool rackCurve = rackCurveOf (v);
    BandSet bands = 0;
    for (size_t b = 0; b < bandCount; ++b)
    {
        auto& band = config.bands[b];
        const bool auditioned = audition == (int) b + 1;
        // Moving the audition choice from 2 to 5 changes only bands 1 and 4, while flipping the
        // curve model changes all of them.
        if (band.auditioned == auditioned && band.rackCurve == rackCurve)
            continue;
        band.auditioned = auditioned;
        band.rackCurve = rackCurve;
        bands |= BandSet (1) << b;
    }
    return bands;
}
} // namespace vantor::eq
