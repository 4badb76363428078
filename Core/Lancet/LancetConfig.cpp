// The equaliser's engine-side configuration: conversion from the rack's values, validity and equality.
#include "Core/Lancet/LancetConfig.h"

#include <cmath>

namespace vantor::eq
{
namespace
{
bool inside (double x, double lo, double hi) noexcept { return std::isfinite (x) && x >= lo && x <= hi; }
bool inside (std::int32_t x, std::int32_t lo, std::int32_t hi) noexcept { return x >= lo && x <= hi; }

bool bandIsValid (const Band& b) noexcept
{
    return inside (b.thresholdDb, -60.0, 0.0) && inside (b.rangeDb, -30.0, 30.0)
           && inside (b.densityPercent, 0.0, 100.0) && inside (b.attackPercent, 0.0, 100.0)
           && inside (b.releasePercent, 0.0, 100.0) && inside (b.sidechainLowHz, 10.0, 20000.0)
           && inside (b.sidechainHighHz, 10.0, 20000.0) && inside (b.shape, 0, Shape::flatTilt)
           && inside (b.placement, 0, Placement::side) && inside (b.frequencyHz, 10.0, 30000.0)
           && inside (b.gainDb, -30.0, 30.0) && inside (b.q, 0.05, 40.0) && inside (b.slopeDbPerOct, 6.0, 96.0);
}

bool on (float v) noexcept { return v > 0.5f; }
} // namespace

std::int32_t choiceIndex (float normalised, int span) noexcept
{
    const float product = (float) span * normalised;
    if (! std::isfinite (product) || std::fabs (product) > 1.0e6f)
        return invalidChoice;
    return (std::int32_t) std::round (product);
}

bool Config::isValid (int numChannels) const noexcept
{
    if (! (inside (dynamicsAttackMs, 0.5, 500.0) && inside (dynamicsReleaseMs, 5.0, 5000.0)
           && inside (phaseMode, 0, PhaseMode::linearPhase) && inside (resolution, 0, 4)
           && inside (soloBand, -1, kBandCount - 1) && inside (gainScalePercent, 0.0, 200.0)
           && inside (character, 0, Character::warm) && inside (outputLevelDb, -36.0, 36.0)
           && inside (outputPanPercent, -100.0, 100.0)))
        return false;
    for (const auto& band : bands)
    {
        if (! bandIsValid (band))
            return false;
        if (numChannels == 1 && band.enabled && band.placement != Placement::stereo)
            return false;
    }
    return true;
}

Config configFromParameters (std::span<const float> v, bool bypassed)
{
    const auto& specs = buildParameterSpecs();
    auto plain = [&] (size_t i) { return specs[i].denormalise (v[i]); };

    Config c;
    c.bypassed = bypassed;
    const bool rackCurve = on (v[position (CurveSetting::curveModel)]);
    const int audition = choiceIndex (v[position (AuditionSetting::audition)], kBandCount);

    for (size_t b = 0; b < bandCount; ++b)
    {
        auto& band = c.bands[b];
        band.enabled = on (v[position (b, FilterField::enabled)]) && v[position (b, BypassField::bypass)] < 0.5f;
        band.shape = choiceIndex (v[position (b, FilterField::shape)], Shape::allPass);
        band.placement = choiceIndex (v[position (b, FilterField::placement)], Placement::side);
        band.frequencyHz = plain (position (b, FilterField::frequency));
        band.gainDb = plain (position (b, FilterField::gain));
        band.q = plain (position (b, FilterField::q));
        band.slopeDbPerOct = plain (position (b, FilterField::slope));
        // Slopes a hair off a 6 dB step (float round trips) land on the step; real fractions stay.
        const double snapped = std::round (band.slopeDbPerOct / 6.0) * 6.0;
        if (std::fabs (band.slopeDbPerOct - snapped) < 0.001)
            band.slopeDbPerOct = snapped;

        band.dynamic = on (v[position (b, DynamicField::dynamic)]);
        band.thresholdDb = plain (position (b, DynamicField::threshold));
        band.rangeDb = plain (position (b, DynamicField::range));

        band.spectral = on (v[position (b, SpectralField::spectral)]);
        band.densityPercent = plain (position (b, SpectralField::density));
        band.brickwall = on (v[position (b, SpectralField::brickwall)]);
        if (on (v[position (b, SpectralField::flatTilt)]) && band.shape == Shape::tiltShelf)
            band.shape = Shape::flatTilt;

        band.attackPercent = plain (position (b, DetectorField::attack));
        band.releasePercent = plain (position (b, DetectorField::release));
        band.autoThreshold = on (v[position (b, DetectorField::autoThreshold)]);
        band.externalSidechain = on (v[position (b, DetectorField::sidechain)]);
        band.freeSidechainFilter = on (v[position (b, DetectorField::sidechainFilter)]);
        band.sidechainLowHz = plain (position (b, DetectorField::sidechainLow));
        band.sidechainHighHz = plain (position (b, DetectorField::sidechainHigh));
        band.auditioned = audition == (int) b + 1;
        band.rackCurve = rackCurve;
    }

    c.dynamicsAttackMs = plain (position (DynamicsTime::dynamicsAttack));
    c.dynamicsReleaseMs = plain (position (DynamicsTime::dynamicsRelease));
    c.character = choiceIndex (v[position (OutputSetting::character)], Character::warm);
    c.gainScalePercent = plain (position (OutputSetting::gainScale));
    c.outputLevelDb = plain (position (OutputSetting::outputLevel));
    c.outputPanPercent = plain (position (OutputSetting::outputPan));
    c.midSidePan = on (v[position (OutputSetting::outputPanMode)]);
    c.invert = on (v[position (OutputSetting::outputInvert)]);
    c.autoGain = on (v[position (OutputSetting::autoGain)]);
    const auto solo = choiceIndex (v[position (OutputSetting::solo)], kBandCount);
    c.soloBand = solo == invalidChoice ? invalidChoice : solo - 1;
    c.phaseMode = choiceIndex (v[position (PhaseSetting::phaseMode)], PhaseMode::linearPhase);
    c.resolution = choiceIndex (v[position (PhaseSetting::phaseResolution)], 4);
    return c;
}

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

bool sameOutput (const Config& a, const Config& b) noexcept
{
    return a.character == b.character && a.autoGain == b.autoGain && a.midSidePan == b.midSidePan
           && a.invert == b.invert && a.outputLevelDb == b.outputLevelDb && a.outputPanPercent == b.outputPanPercent;
}

bool sameConfig (const Config& a, const Config& b) noexcept
{
    for (size_t i = 0; i < bandCount; ++i)
        if (! sameBand (a.bands[i], b.bands[i]))
            return false;
    return a.dynamicsAttackMs == b.dynamicsAttackMs && a.dynamicsReleaseMs == b.dynamicsReleaseMs
           && a.bypassed == b.bypassed && a.phaseMode == b.phaseMode && a.resolution == b.resolution
           && a.gainScalePercent == b.gainScalePercent && a.soloBand == b.soloBand && sameOutput (a, b);
}

bool isGainScaledShape (int shape) noexcept
{
    return shape == Shape::bell || shape == Shape::lowShelf || shape == Shape::highShelf
           || shape == Shape::tiltShelf || shape == Shape::flatTilt;
}

bool runsSpectral (const Band& band, const Config& config) noexcept
{
    return band.enabled && band.dynamic && isGainScaledShape (band.shape) && config.resolution <= 2
           && (config.phaseMode == PhaseMode::linearPhase || band.spectral);
}

bool valuesFormValidConfig (std::span<const float> values, int numChannels)
{
    if (values.size() != parameterCount)
        return false;
    return configFromParameters (values, false).isValid (numChannels);
}
} // namespace vantor::eq
