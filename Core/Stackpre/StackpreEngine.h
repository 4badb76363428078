#pragma once

#include "Core/Stackpre/StackpreParameters.h"
#include "Shared/AvxClone.h"
#include "Shared/EngineFrame.h"
#include "Shared/StereoLanes.h"

#include <array>
#include <cmath>
#include <span>

namespace vantor::brickwell
{
enum Input : int
{
    line,
    mic
};

/** Not in the layout's order (the impedance switch sits with the input here): the mapper reads by name. */

/** The input stage's gain: the step clamped to the input's range (LINE -10..+20 dB, MIC +20..+80 dB),
    less the MIC pad, times the low-impedance loading. */
double inputGain (const Settings& s) noexcept;

/** Above 2.4 the amplifier bends smoothly towards 4. */
double softClip (double x) noexcept;

/** The switched choices one coefficient set is designed for. */
struct Configuration
{
    int input = line;
    int midFrequency = 3;
    int lowFrequency = 3;
    int highPass = 0;
    bool eq = true;

    bool operator== (const Configuration&) const = default;
};

/** One stage's biquads (transposed direct form II, a0 = 1, coefficients gliding linearly to a new design)
    for both coefficient sets and both channels, lane by lane: set 0 left and right, then set 1 left and
    right. Lane-major, so a crossfade runs all four at once and one set's two channels run as a pair. */
struct StageLanes
{
    using Lanes = double __attribute__ ((vector_size (32)));

    Lanes b0 { 1.0, 1.0, 1.0, 1.0 }; // pass-through until designed
    Lanes b1 {}, b2 {}, a1 {}, a2 {};
    Lanes s1 {}, s2 {};
    Lanes stepB0 {}, stepB1 {}, stepB2 {}, stepA1 {}, stepA2 {};
    Lanes rampCount {}; // samples left to glide, as doubles: compared lane by lane in one instruction
};

/** The switched choices and the low band's mix gain of one coefficient set (its stages' lanes are in the
    engine's StageLanes). */
struct CoefficientSet
{
    enum Stage : size_t
    {
        inputCoupling,
        ultrasonicLowPass,
        highPassFilter,
        highPassShelf,
        lowNetwork,
        lowPathLowPass,
        midBell,
        midNetwork,
        highShelf,
        outputLowPass,
        outputShelf,
        stageCount
    };

    Configuration configuration;
    double mixGain = 0.0;
    double mixStep = 0.0;
    int mixCount = 0;
};

/** Stepped preamplifier with a fitted three-band equaliser: input coupling, a clipping amplifier, high-pass,
    low, mid and high bands, output network, a second clip and an output transformer. Switched choices are
    designed into the idle one of two coefficient sets and crossfaded; band gains glide at a control rate of
    one update per 16 internal samples. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = false, .mixAfterCore = false }>
{
public:

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    /** The frame's process, compiled beside the core (and once more for AVX) so the core inlines into its loop. */
    bool process (float* const* channels, int channelCount, int numSamples);
    __attribute__ ((always_inline)) void processCore (float& left, float& right) { processFrame (left, right); }
    /** The ultrasonic and output low-passes put an impulse's peak about 10 us late: one sample at 96 kHz,
        two at 192 kHz. The dry path and the reported latency count it, so hosts align the output. */
    int coreDelayAtRate() const noexcept { return (int) std::lround (coreRate / 96000.0); }

    void processFrame (float& left, float& right) noexcept;
    void finishBlock() noexcept;
    /** The stages that run, the transformer and every glide at rest: silence in gives silence out. */
    bool atRest() const noexcept;

    /** The set the audio runs through and whether a crossfade to the other is under way. */
    int activeSet() const noexcept { return active; }
    bool isSwitching() const noexcept { return switching; }
    const CoefficientSet& coefficientSet (int index) const noexcept { return sets[(size_t) index]; }

private:
    /** The frame's process with everything it calls inlined; also built for AVX, whose three-operand forms
        spare the register copies of SSE2. Called from this engine's own file only. */
    VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN bool processBody (float* const* channels, int channelCount, int numSamples);

    struct BandGain
    {
        double target = 0.0, intermediate = 0.0, current = 0.0;

        /** Two cascaded smoothers; true while it moved. */
        bool follow (double coefficient) noexcept;
        void snap() noexcept { intermediate = current = target; }
    };

    struct Transformer
    {
        double lowPass = 0.0;
        double previousLoss = 0.0;
    };

    void controlUpdate() noexcept;
    void clearStates (size_t set) noexcept;
    void designFixedStages (size_t set, const Configuration& configuration) noexcept;
    void designGainStages (size_t set, bool glide) noexcept;
    /** Both channels of one set through its stages (lanes 2 set and 2 set + 1), or (Lanes of four) both
        sets at once when their configurations run the same stages. */
    template <typename Lanes>
    void strip (size_t firstLane, const Configuration& shape, const Lanes& mix, Lanes& x) noexcept;
    /** Both channels through the active set, crossfaded to the other's while switching. */
    dsp::DoubleLanes strips (dsp::DoubleLanes u, double xf) noexcept;

    std::array<CoefficientSet, 2> sets;
    std::array<StageLanes, CoefficientSet::stageCount> stages;
    int active = 0;
    bool switching = false;
    Configuration targetConfiguration;
    dsp::LinearRamp inputGainRamp, outputGain, headroom, phase, crossfade;
    BandGain high, mid, low;
    double controlCoefficient = 0.0;
    double transformerCoefficient = 0.0, transformerCoupling = 0.0;
    int controlCounter = 0; // runs on across preparations
    std::array<Transformer, 2> transformers;
};
} // namespace vantor::brickwell
