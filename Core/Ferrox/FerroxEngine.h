#pragma once

#include "Core/Ferrox/FerroxNoise.h"
#include "Core/Ferrox/FerroxParameters.h"
#include "Core/Ferrox/FerroxSettings.h"
#include "Core/Ferrox/FerroxTapeModel.h"
#include "Shared/EngineFrame.h"

#include <array>
#include <cstdint>

namespace vantor::tape
{
/** Multitrack tape recorder: input electronics, or record, tape and reproduce through the tape model, with
    hiss and hum. A change of the model's settings designs a second coefficient set on the audio thread and
    crossfades to it over 30 ms; levels, noise and bypass glide. The THRU path fades to the dry signal like
    the bypass. */
class Engine : public dsp::EngineFrame<Engine, Settings,
                                       dsp::FrameOptions { .sharedOversampler = true, .keyInput = false, .mixAfterCore = false, .coreDelay = modelDelay }>
{
public:

    void beginApply (bool snap) noexcept { applyingWithSnap = snap; }
    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    /** The frame's process, compiled beside the core so the core inlines into its loop. */
    bool process (float* const* channels, int channelCount, int numSamples);
    void processCore (float& left, float& right) noexcept;

    /** After a block of exactly silent input with the noise off (the noise never rests, and the sound stays
        unchanged) the running design's states settle to 0. */
    void finishBlock() noexcept
    {
        if (blockInputPeak() != 0.0f || noiseOn.value != 0.0f || noiseOn.remaining != 0)
        {
            modelRests = false;
            quietSamples = 0;
            return;
        }
        settleInSilence();
    }
    /** Silent in gives silent out: the noise is off, the running design has settled and its zeros have
        filled the 2x pair's decimator, nothing glides and no design waits. */
    bool atRest() const noexcept;
    /** The hiss generators and their pink filters, and the hum's phase, run on while the noise is off: a
        stretch the rack skips moves them as running it would. */
    void advanceModulation (int numSamples) noexcept;

    double getWorkingRate() const noexcept { return coreRate; }
    /** A model design waits for the running crossfade to end. */
    bool hasPendingDesign() const noexcept { return pendingDesign; }
    bool isCrossfading() const noexcept { return crossfade.value < 1.0f; }

private:
    void updateControls (const Settings& s);
    void startPendingDesign() noexcept;
    void settleInSilence() noexcept;
    Stereo crossfadeSample (Stereo x, Stereo noise, float fade) noexcept;
    /** At a crossfade's first sample: pairs the sets, or leaves them apart where they cannot pair. */
    [[gnu::noinline]] void choosePairing() noexcept;
    /** Hands the paired states back to the sets, before anything but the crossfade reads or changes them. */
    [[gnu::noinline]] void leavePair() noexcept;

    std::array<CoefficientSet, 2> sets;
    int activeSet = 0;
    /** Through a crossfade the two sets run side by side in pair when they can (off until its first sample,
        apart when they cannot). */
    enum class Pairing { off, paired, apart };
    ModelPair pair;
    Pairing pairing = Pairing::off;
    Settings pendingSettings;
    bool pendingDesign = false;
    bool applyingWithSnap = true;
    int blockSamples = 0;          // of the block in progress
    bool modelRests = false;       // the running design's states were all 0 after the last block
    std::int64_t quietSamples = 0; // host samples since, through which the model gave exact zeros

    HissSource hiss;
    HumSource hum;
    dsp::LinearRamp inputGain, outputGain, humGain, tapePath, noiseOn, crossfade;
};
} // namespace vantor::tape
