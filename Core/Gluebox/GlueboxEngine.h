#pragma once

#include "Core/Gluebox/GlueboxParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/Svf.h"

#include <array>
#include <span>

namespace vantor::buscomp
{
struct Settings
{
    float thresholdDb = 20.0f;
    float makeupDb = 0.0f;
    int attack = 4;  // 0..6
    int release = 6; // 0..6, 6 = AUTO
    int ratio = 1;   // 0..6, 6 = "X"
    float sidechainHpHz = 20.0f;
    float mix = 1.0f; // fraction
    bool in = true;
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** Feedback bus compressor: the detector hears the compressed signal, and the gain computer's implicit
    equation is solved at four sub-steps per core sample so fast attacks stay stable. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = true, .mixAfterCore = true }>
{
public:
    static constexpr double maxReductionDb = 28.334;

    static Settings defaultSettings() { return {}; }
    bool settingsInRange (const Settings& s) const;

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    void processCore (float& left, float& right);

private:
    double staticTarget (double trialReduction, double level, bool keyed) const;
    double solveAttack (double level, double f0, bool keyed) const;

    dsp::LinearRamp scale, offset, makeupGain, highPassBlend;
    double attackCoeff = 0.0, releaseCoeff = 0.0, slowCoeff = 0.0;
    double wFast = 1.0, wSlow = 0.0;
    bool autoRelease = true;
    std::array<dsp::Svf, 2> detectorFilters;

    // Feedback state, in dB of reduction.
    double gr = 0.0;
    double slow = 0.0;
    double average = 0.0;
    double previousLevel = 0.0;
};
} // namespace vantor::buscomp
