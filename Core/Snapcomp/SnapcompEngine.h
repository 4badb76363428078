#pragma once

#include "Core/Snapcomp/SnapcompParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/StereoLanes.h"
#include "Shared/Svf.h"

#include <array>
#include <span>

namespace vantor::fet
{

/** Release or attack time at a knob position 1..7 from the five times at positions 1, 2.5, 4, 5.5 and 7,
    interpolated geometrically. */
double knobPositionTime (std::span<const float, 5> times, double position);

/** Implicit step of the feedback gain computer: g solves g = g0 + c ((R - 1) K (x - g) - g), by four Newton
    steps from g0, K being the soft knee of width kneeWidth. A large c lands on the static curve. */
double solveFeedbackReduction (double g0, double c, double levelDb, double ratioMinusOne, double kneeWidth);

/** FET limiting amplifier in two revisions. Each revision is a complete model (gain staging, detector,
    gain computer, FET element, output stage) with its own coefficient set; switching revision runs both
    models for 30 ms and crosses their outputs. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = true, .mixAfterCore = true }>
{
public:

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    /** The frame's process, compiled beside the core so the core inlines into its loop. */
    VANTOR_FRAME_PROCESS_DECLARATIONS;
    __attribute__ ((always_inline)) void processCore (float& left, float& right) { processFrame (left, right); }

    /** Both core samples of a host sample through the 2x pair, their logarithms and exps side by side. */
    __attribute__ ((always_inline)) void processCorePair (float& left0, float& right0, float& left1, float& right1)
    {
        processFramePair (left0, right0, left1, right1);
    }

    void processFrame (float& left, float& right);
    void processFramePair (float& left0, float& right0, float& left1, float& right1);
    template <size_t running>
    void runningPair (float& left0, float& right0, float& left1, float& right1);
    template <size_t running>
    void switchingPair (float& left0, float& right0, float& left1, float& right1);

    /** Decayed state goes to exactly 0 (Shared/Rest.h), so silence brings the engine to rest. */
    void finishBlock() noexcept;
    bool atRest() const noexcept;

private:
    struct Coefficients
    {
        float inputGain = 1.0f, outputGain = 1.0f;
        double threshold = 0.0, ratio = 1.0, knee = 0.0; // dB, effective ratio, knee width (dB)
        double ratioMinusOne = 0.0, feedbackKnee = 0.0; // R - 1; the knee the feedback loop sees, knee / R
        double attack = 0.0, release = 0.0, hundredMs = 0.0, memory = 0.0;
        double memoryRatio = 0.0, releaseOffset = 0.0;
        // Per-sample terms of the feedback step worked out once: 1 - memory, the knee's half width (-inf
        // for a hard knee, so everything lies above it) and twice its width, and the release check's margin.
        double memoryKeep = 1.0, halfFeedbackKnee = 0.0, twiceFeedbackKnee = 0.0, staticMargin = 0.0;
        float distortionScale = 0.0f, distortionExponent = 1.0f, cubicFloor = 0.0f;
        float drive = 1.0f, bias = 0.0f, normaliser = 1.0f, tanhBias = 0.0f;
        float positiveClip = 0.0f, negativeClip = 0.0f;
        bool clipping = false; // a clip stage (positiveClip > 0)
        // The output stage's coefficients in every lane; the clip's knee and width for either sign.
        __m128 driveLanes {}, biasLanes {}, tanhBiasLanes {}, normaliserLanes {};
        __m128 distortionScaleLanes {}, cubicFloorLanes {};
        __m128 positiveKnee {}, negativeKnee {}, positiveWidth {}, negativeWidth {};
        __m128 lowerKnee {}; // the lower of the two knees
    };

    /** Everything a revision switch hands over to the incoming model. The signal path holds both channels
        side by side (on a mono bus the second lane repeats the first). */
    struct ModelState
    {
        dsp::LowFrequencySaturatorPair inputLow; // 20 Hz, amount 0.3
        std::array<dsp::Svf, 2> detectorHighPass;
        dsp::OnePolePair firstDcBlock, secondDcBlock; // 2.5 Hz
        dsp::LowFrequencySaturatorPair outputLow;     // 20 Hz, amount 0.5
        double reduction = 0.0; // g, dB
        double memory = 0.0;    // m, dB
    };

    struct Model
    {
        Coefficients k;
        ModelState state;
        dsp::LinearRamp inputGain, outputGain;
    };

    /** The input stage's results of one core sample: the signal into the element, the detector's level and
        the output gain's step. */
    struct Front
    {
        __m128 u;
        double level;
        float b;
    };

    void startSwitch() noexcept;
    void readKeyPair (std::array<float, 2>& key0, std::array<float, 2>& key1) noexcept;
    void writePair (__m128 out, float& left0, float& right0, float& left1, float& right1) const noexcept;
    template <size_t index>
    __m128 modelPair (bool isCurrent, __m128 in, const std::array<float, 2>* key0, const std::array<float, 2>* key1);
    Front modelFront (Model& model, __m128 in, const std::array<float, 2>* keyIn);
    double reductionStep (Model& model, bool isCurrent, double x, bool keyed);
    static double feedbackStep (const Coefficients& k, double x, double g, double& m);
    static double keyedStep (const Coefficients& k, double x, double g, double& m);
    __m128 finishModel (Model& model, const Front& front, __m128d gains) const;
    void idleGainsWait() noexcept;
    __m128 runModel (Model& model, bool isCurrent, __m128 in, const std::array<float, 2>* keyIn);
    __m128 outputStage (Model& model, __m128 u, float gain, float a, float b) const;
    __m128 elementPair (const Coefficients& k, __m128 u, __m128 gains) const;
    template <bool twoSamples>
    __m128 finalSaturator (__m128 y) const;
    __m128d plainLevels (__m128 u) const;
    __m128d levelsOf (ModelState& st, __m128 u, __m128 a, const std::array<float, 2>* key0, const std::array<float, 2>* key1);
    double detectorLevel (ModelState& st, __m128 u, float a, const std::array<float, 2>* keyIn);

    std::array<Model, 2> models;
    int current = 0;
    int crossfadeTarget = -1; // -1: none
    int crossfadeCounter = 0;
    int crossfadeLength = 1;
    bool idleGainsAtTarget = false; // the idle model's gain ramps snapped since anything retargeted them
    float headroomGain = 1.0f;
    __m128 headroomLanes = _mm_set1_ps (1.0f);
    bool sidechainFilterOn = false;
    bool attackOn = true;
};
} // namespace vantor::fet
