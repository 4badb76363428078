#pragma once

#include "Core/Leveler/LevelerParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/StereoLanes.h"

#include <array>
#include <cstdint>
#include <span>

namespace vantor::opto
{
/** One follower of the optical cell: its share of the cell level and its time constants. */
struct CellStage
{
    float weight;
    double attackSeconds;
    double releaseSeconds;
};

/** A calibrated knob: position -> dB at the first count points (positions ascending). */
struct KnobCurve
{
    std::array<float, 10> positions;
    std::array<float, 10> levelsDb;
    int32_t count;
};

/** What tells the two levellers apart: the cell's stages, the knob calibration and the output amplifier. */
struct Voicing
{
    std::array<CellStage, 3> cellStages;
    CellStage memoryStage; // weight 0: none
    float limitFeedForward;
    KnobCurve peakReductionCurve;
    KnobCurve gainCurve;
    float detectorHfCut;
    int32_t outputStageKind; // 0 valve stage, 1 solid-state stage
    float outputDrive;
    float outputBias;
    float outputCeiling; // 0: none
    float inputLowCornerHz;
    float inputLowAmount;
    float outputLowCornerHz;
    float outputLowAmount;
    float defaultGain; // the gain position of about 0 dB
};

extern const Voicing valveVoicing;
extern const Voicing solidStateVoicing;

/** Linear gain of a knob curve at a position; below the first point it fades linearly to silence at 0. */
float curveGain (const KnobCurve& curve, float position);

/** The light-dependent resistor model: parallel followers of the detector level, with an optional
    program-dependent release of the second stage and a long memory. Runs in double precision, both
    channels' cells side by side in the two lanes of each state. */
struct OpticalCellLanes
{
    __m128d weights[3] {};
    __m128d attack[3] {}, release[3] {};
    __m128d stageLevels[3] {};
    __m128d shortRelease {}, mediumRelease {};
    __m128d fastTrackAttack {}, fastTrackRelease {};
    __m128d slowTrackAttack {};
    __m128d fastTrack {}, slowTrack {};
    __m128d memoryWeight {}, memoryAttack {}, memoryRelease {};
    __m128d memory {};
    bool hasThirdStage = false, hasMemory = false;

    void load (const Voicing& voicing, double coreRate);
    void reset();
    /** One step for the input levels in lanes 0 and 1; the cell levels come back in lanes 0 and 1. */
    __m128 step (__m128 input);

    /** Levels below cellRestLevel go to exactly 0: a difference that small in where the next attack
        starts moves the gain by about as much, under -140 dB. */
    static constexpr double cellRestLevel = 1.0e-8;
    void settle() noexcept;
    bool atRest (int lanes) const noexcept;
};

/** Feedback optical leveller: the detector listens after the gain cell (or to a key scaled the same way),
    the optical cell turns its level into a cell level and the gain is 1 / (1 + level^5). */
class Leveler : public dsp::EngineFrame<Leveler, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = true, .mixAfterCore = true }>
{
public:
    explicit Leveler (const Voicing& voicingToUse) : voicing (voicingToUse) {}

    /** After the frame's preparation: the voicing's own defaults (its unity gain position) are put in force. */
    bool finishPrepare();


    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    __attribute__ ((always_inline)) void processCore (float& left, float& right) { processFrame (left, right); }

    void processFrame (float& left, float& right);

    /** The frame's process, compiled beside the core (LevelerEngine.cpp) so the core inlines into its loop. */
    VANTOR_FRAME_PROCESS_DECLARATIONS;

    /** Decayed state goes to exactly 0 (Shared/Rest.h), so silence brings the engine to rest. */
    void finishBlock() noexcept;
    bool atRest() const noexcept;

    void finishMeters (ModuleMeters& m) const noexcept
    {
        // The frame clears gainReductionMax each block; it holds 1 - (smallest cell gain) here.
        m.gainReductionDb = (float) -(20.0 * std::log10 (std::max (1.0 - (double) gainReductionMax, 1.0e-12)));
    }

private:
    /** Each field holds the left channel in lane 0 and the right in lane 1. */
    struct ChannelLanes
    {
        dsp::LowFrequencySaturatorPair inputLow, outputLow;
        dsp::OnePolePair detectorLow;    // 3800 Hz: the band the HF emphasis takes out
        dsp::OnePolePair detectorHfCut;  // 5000 Hz
        dsp::OnePolePair cellSmoothing;  // 1500 Hz
        dsp::OnePolePair valveDcBlock, finalDcBlock; // 2.5 Hz
        OpticalCellLanes cell;
        __m128 previousDetector = _mm_setzero_ps();
        __m128 gain = _mm_set1_ps (1.0f); // the cell gain of the last frame
    };

    __m128 detect (__m128 s);
    __m128 outputStage (__m128 y);

    Voicing voicing;
    ChannelLanes lanes;
    dsp::LinearRamp inputGain, makeupGain, outputGain, limitFeedForward, link;
    float detectorDrive = 1.0f;
    float hfAmount = 0.0f;
    float valveBias = 0.0001f, valveTanhBias = 0.0f, valveNormaliser = 1.0f;

    /** The core's constants, each in every lane, set where the values above are: read as operands, not
        broadcast again at every core sample. */
    struct Broadcasts
    {
        __m128 detectorDrive, hfAmount, detectorHfCut, outputDrive, valveBias, valveTanhBias, valveNormaliser;
    };
    Broadcasts broadcasts {};
    void broadcastConstants() noexcept;
};

class ValveLeveler : public Leveler
{
public:
    ValveLeveler() : Leveler (valveVoicing) {}
};

class SolidStateLeveler : public Leveler
{
public:
    SolidStateLeveler() : Leveler (solidStateVoicing) {}
};
} // namespace vantor::opto
