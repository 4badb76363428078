#pragma once

#include "Core/Deskstrip/DeskstripEqualiser.h"
#include "Core/Deskstrip/DeskstripParameters.h"
#include "Shared/EngineFrame.h"

#include <array>
#include <span>

namespace vantor::deskstrip
{
struct Settings
{
    float inputDb = 0.0f;
    int revision = 0; // 0 BROWN, 1 BLACK
    bool filterIn = true;
    float highPassHz = 16.0f;
    float lowPassHz = 22000.0f;
    bool eqIn = true;
    float hfGainDb = 0.0f;
    float hfFrequencyHz = 8000.0f;
    bool hfBell = false;
    float hmfGainDb = 0.0f;
    float hmfFrequencyHz = 3000.0f;
    float hmfQ = 1.5f;
    float lmfGainDb = 0.0f;
    float lmfFrequencyHz = 1000.0f;
    float lmfQ = 1.5f;
    float lfGainDb = 0.0f;
    float lfFrequencyHz = 200.0f;
    bool lfBell = false;
    bool compEnable = false;
    float compThresholdDb = 0.0f;
    float compRatio = 4.0f;
    float compReleaseSeconds = 0.4f;
    bool fastAttack = false;
    bool gateEnable = false;
    float gateThresholdDb = -30.0f;
    float gateRangeDb = 40.0f;
    float gateReleaseSeconds = 0.4f;
    int gateMode = 0; // 0 EXPAND, 1 GATE 1, 2 GATE 2
    int routing = 0;  // 0 DYN > FILTERS > EQ, 1 FILTERS > DYN > EQ, 2 EQ > DYN > FILTERS, 3 FILTERS > EQ > DYN
    bool sidechainFilters = false;
    float outputDb = 0.0f;
    bool bypass = false;

    bool operator== (const Settings&) const = default;
    bool isValid() const noexcept;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** The input transformer: a touch of second harmonic, then soft limits near +1.52 and -1.46. */
double inputStage (double x) noexcept;

/** The compressor's static curve for a ratio and threshold. */
struct CompressorCurve
{
    double thresholdOffsetDb = 0.0, kneeWidthDb = 20.0, slope = 0.0, makeUpDb = 0.0;
};
CompressorCurve compressorCurve (double ratio, double thresholdDb) noexcept;

/** Console channel strip: input stage, high- and low-pass, a four-band equaliser in two revisions, a
    compressor and an expander/gate on one detector (optionally keyed), in four orders. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = true, .mixAfterCore = false }>
{
public:
    static Settings defaultSettings() { return {}; }
    bool settingsInRange (const Settings& s) const noexcept { return s.isValid(); }

    void beginApply (bool snap) noexcept { snapping = snap; }
    void prepareState();
    void updateCoefficients (const Settings& next) noexcept;
    void snapSmoothing() noexcept;
    void resetState() noexcept;

    void scaleHostInput (std::array<float, 2>& wet) noexcept;
    void processCore (float& left, float& right) noexcept;
    void finishHostSample (std::array<float, 2>& wet) noexcept;
    void finishBlock() noexcept;
    void finishMeters (ModuleMeters& m) const noexcept;
    /** Filters and the running parts of the dynamics at exactly 0: silence in gives silence out. */
    bool atRest() const noexcept;

    /** The gain (linear) of the dynamics for a detector level, advancing their envelopes one sample. */
    double dynamicsGain (double level) noexcept;

private:
    void design (const Settings& s, int rampSamples) noexcept;
    void runFilters (FilterBank& bank, double& x) const noexcept;
    void runEqualiser (FilterBank& bank, double& x) const noexcept;

    bool snapping = false;
    std::array<FilterBank, 2> banks;
    dsp::LinearRamp inputGain, outputGain;
    CompressorCurve curve;

    double peak = 0.0, smoothedTarget = 0.0, fastEnvelope = 0.0, slowEnvelope = 0.0, gateAttenuation = 0.0;
    double compressorReduction = 0.0, gateReduction = 0.0;
    double compressorReductionMax = 0.0, gateReductionMax = 0.0;
    float reportedCompressorDb = 0.0f, reportedGateDb = 0.0f;

    double peakDecay = 0.0, cTarget = 0.0, cFastAttack = 0.0, cFastRelease = 0.0, cSlowAttack = 0.0, cSlowRelease = 0.0;
    double cGateOpen = 0.0, cGateClose = 0.0, gateFloorDb = 0.0;
};
} // namespace vantor::deskstrip
