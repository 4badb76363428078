#pragma once

#include "Core/Azurelev/AzurelevParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/OnePole.h"
#include "Shared/Svf.h"

#include <array>
#include <cstdint>
#include <span>

namespace vantor::azurelev
{
/** A power law through three points (x0, y0), (x1, y1), (x2, y2), one segment either side of x1. */
double warpTime (double x, double x0, double x1, double x2, double y0, double y1, double y2);

/** The clean model's final low-pass at host rates below 88.2 kHz: 192 minimum-phase taps. Each input is
    written twice, 192 apart, so the last 192 inputs always lie in one contiguous run. */
struct MinimumPhaseFir
{
    static constexpr int numTaps = 192;

    bool enabled = false;
    int64_t writeIndex = 0;
    std::array<float, numTaps> taps {};
    std::array<std::array<float, 2 * numTaps>, 2> history {};

    void clear() noexcept;
    float process (int channel, float x) noexcept;
};

/** Flat to 19.32 kHz, then 44.5 dB per kHz and a further 11 dB per kHz above 21.1 kHz, floored at -128 dB;
    made minimum phase through the real cepstrum (allocates: prepare only). */
void designMinimumPhaseFir (MinimumPhaseFir& fir, double hostRate);

/** The four gain-reduction followers (dB): FIXED left and right, then MANUAL left and right, with
    their steps and the gain computer's targets twice over; they stay in lanes between samples. */
struct FollowerLanes
{
    alignas (32) std::array<double, 4> followers {};
    alignas (32) std::array<double, 4> attack {}, release {}; // per lane; releases negative
    alignas (32) std::array<double, 4> previous {}, target {};
    alignas (32) std::array<double, 4> weights {}; // wFixed twice, wManual twice
    double wFixMan = 0.0;
    alignas (32) std::array<double, 4> sums {}; // each channel's weighted sum in lanes 0 and 1
};

/** The timing mixture in force: a settled choice weighs one follower by 1 and the others by 0. */
enum class Weighting
{
    fixed,
    manual,
    fixMan,
    blended
};

/** Both channels side by side: left in lane 0, right in lane 1, lanes 2 and 3 held at 0. A mono
    engine runs its one channel in both lanes. */
using ChannelLanes = float __attribute__ ((vector_size (16)));

/** The core's state and coefficients, both channels in lanes. */
struct CoreLanes
{
    dsp::OnePoleT<ChannelLanes> inputLow, outputLow; // the low-frequency saturators' low-passes
    dsp::OnePoleT<ChannelLanes> firstDcBlock, secondDcBlock, lowCut;
    dsp::SvfOf<ChannelLanes> lowPass; // 25 kHz
    FollowerLanes followers;
    Weighting weighting = Weighting::blended;
    double weightDivisor = 8.0; // sub-steps times the weights' sum
    double slope = 0.655, kneeThresholdDb = -19.5;
};

/** What one core sample takes besides the state: the ramps' values and the choices in force. */
struct CoreSample
{
    float inputGain, volume, trim, link, modern;
    bool lowCutOn, stereo;
    const std::array<float, 2>* keyLevels; // the key's levels when a key is present
};

/** Optical-style feed-forward compressor with three timing systems (a fixed fast pair, the knobs, and the
    larger reduction of the two) and two sound models: "Hardware" colours the path, "Modern" is a clean gain
    through a minimum-phase low-pass. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = true, .mixAfterCore = true }>
{
public:

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    void beginHostSample() noexcept { soundModel = soundModelRamp.advance(); }
    /** The frame's process, compiled beside the core so the core inlines into its loop. */
    VANTOR_FRAME_PROCESS_DECLARATIONS;
    __attribute__ ((always_inline)) void processCore (float& left, float& right) { processFrame (left, right, soundModel); }
    /** Both core samples of a host sample through the 2x pair. While the core ramps hold and no key is
        present both take the same inputs, so they run side by side where that is cheaper. */
    __attribute__ ((always_inline)) void processCorePair (float& left0, float& right0, float& left1, float& right1)
    {
        if (coreRampsMoving || hasKey())
        {
            processFrame (left0, right0, soundModel);
            processFrame (left1, right1, soundModel);
            return;
        }
        std::array<float, 4> io { left0, right0, left1, right1 };
        processFramePair (io, soundModel);
        left0 = io[0];
        right0 = io[1];
        left1 = io[2];
        right1 = io[3];
    }
    void finishHostSample (std::array<float, 2>& wet) noexcept;
    /** "Hardware" settled (or no filter at this rate): the output filter's blend passes the wet as it is. */
    bool hostOutputIdle() const noexcept { return outputModelRamp.remaining == 0 && (! fir.enabled || outputModelRamp.value == 0.0f); }

    void processFrame (float& left, float& right, float modernAmount);
    void processFramePair (std::array<float, 4>& io, float modernAmount);

    /** Decayed state goes to exactly 0 (Shared/Rest.h), so silence brings the engine to rest. */
    void finishBlock() noexcept;
    bool atRest() const noexcept;

    const MinimumPhaseFir& getFir() const noexcept { return fir; }

private:
    bool stereo() const noexcept { return numChannels == 2; }
    /** One step of the seven core-rate ramps, and the follower weights they give. */
    void advanceCoreRamps() noexcept;

    CoreLanes core;
    std::array<dsp::OnePole, 2> keyLowCuts;

    MinimumPhaseFir fir;
    dsp::LinearRamp inputTrim, outputVolume, outputTrim, link, fixedWeight, manualWeight, fixManWeight;
    bool coreRampsMoving = true; // false once all seven hold their targets
    dsp::LinearRamp soundModelRamp; // host rate: 0 "Hardware", 1 "Modern"
    // The same glide for the output filter's blend: the frame runs that stage after the core over runs of
    // samples, so it advances a twin of its own, retargeted and snapped with the first.
    dsp::LinearRamp outputModelRamp;
    float soundModel = 0.0f;
};
} // namespace vantor::azurelev
