#pragma once

#include "Core/Leveler/LevelerParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/LowFrequencySaturator.h"
#include "Shared/OnePole.h"

#include <array>
#include <cstdint>
#include <span>

namespace vantor::opto
{
struct Settings
{
    float peakReduction = 35.0f; // position 0..100
    float gain = 21.1f;          // position 0..100; prepare starts from the voicing's unity position
    bool limit = false;
    float hf = 0.0f;    // fraction
    bool linked = true;
    float mix = 1.0f;   // fraction
    float inputTrimDb = 0.0f;
    float outputTrimDb = 0.0f;
    float calibrationDb = 0.0f; // valve layout only
    float headroomDb = 0.0f;    // valve layout only
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings valveSettingsFromParameters (std::span<const float> normalised, bool bypassed);
Settings solidStateSettingsFromParameters (std::span<const float> normalised, bool bypassed);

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
    program-dependent release of the second stage and a long memory. Runs in double precision. */
struct OpticalCell
{
    std::array<double, 3> weights {};
    std::array<double, 3> attack {}, release {};
    std::array<double, 3> stageLevels {};
    double shortRelease = 0.0, mediumRelease = 0.0;
    double fastTrackAttack = 0.0, fastTrackRelease = 0.0;
    double slowTrackAttack = 0.0;
    double fastTrack = 0.0, slowTrack = 0.0;
    double memoryWeight = 0.0, memoryAttack = 0.0, memoryRelease = 0.0;
    double memory = 0.0;

    void load (const Voicing& voicing, double coreRate);
    void reset();
    float step (float input);

    /** Levels below cellRestLevel go to exactly 0: a difference that small in where the next attack
        starts moves the gain by about as much, under -140 dB. */
    static constexpr double cellRestLevel = 1.0e-8;
    void settle() noexcept;
    bool atRest() const noexcept;
};

/** Feedback optical leveller: the detector listens after the gain cell (or to a key scaled the same way),
    the optical cell turns its level into a cell level and the gain is 1 / (1 + level^5). */
class Leveler : public dsp::EngineFrame<Leveler, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = true, .mixAfterCore = true }>
{
public:
    explicit Leveler (const Voicing& voicingToUse) : voicing (voicingToUse) {}

    /** After the frame's preparation: the voicing's own defaults (its unity gain position) are put in force. */
    bool finishPrepare();

    static Settings defaultSettings() { return {}; }
    bool settingsInRange (const Settings& s) const;

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    void processCore (float& left, float& right) { processFrame (left, right); }

    void processFrame (float& left, float& right);

    /** Decayed state goes to exactly 0 (Shared/Rest.h), so silence brings the engine to rest. */
    void finishBlock() noexcept;
    bool atRest() const noexcept;

    void finishMeters (ModuleMeters& m) const noexcept
    {
        // The frame clears gainReductionMax each block; it holds 1 - (smallest cell gain) here.
        m.gainReductionDb = (float) -(20.0 * std::log10 (std::max (1.0 - (double) gainReductionMax, 1.0e-12)));
    }

private:
    struct Channel
    {
        dsp::LowFrequencySaturator inputLow, outputLow;
        dsp::OnePole detectorLow;   // 3800 Hz: the band the HF emphasis takes out
        dsp::OnePole detectorHfCut; // 5000 Hz
        dsp::OnePole cellSmoothing; // 1500 Hz
        dsp::OnePole valveDcBlock, finalDcBlock; // 2.5 Hz
        OpticalCell cell;
        float previousDetector = 0.0f;
        float gain = 1.0f; // the cell gain of the last frame
    };

    float detect (Channel& ch, float s);
    float outputStage (Channel& ch, float y) const;

    Voicing voicing;
    std::array<Channel, 2> channels;
    dsp::LinearRamp inputGain, makeupGain, outputGain, limitFeedForward, link;
    float detectorDrive = 1.0f;
    float hfAmount = 0.0f;
    float valveBias = 0.0001f, valveTanhBias = 0.0f, valveNormaliser = 1.0f;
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
