#pragma once

#include "Core/Deskstrip/DeskstripEqualiser.h"
#include "Core/Deskstrip/DeskstripParameters.h"
#include "Shared/EngineFrame.h"

#include <array>
#include <span>

namespace vantor::deskstrip
{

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

    void beginApply (bool snap) noexcept { snapping = snap; }
    void prepareState();
    void updateCoefficients (const Settings& next) noexcept;
    void snapSmoothing() noexcept;
    void resetState() noexcept;

    void scaleHostInput (std::array<float, 2>& wet) noexcept;
    /** The frame's process, compiled beside the core so the core inlines into its loop. */
    bool process (float* const* channels, int channelCount, int numSamples);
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
