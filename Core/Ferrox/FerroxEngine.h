#pragma once

#include "Core/Ferrox/FerroxNoise.h"
#include "Core/Ferrox/FerroxParameters.h"
#include "Core/Ferrox/FerroxSettings.h"
#include "Core/Ferrox/FerroxTapeModel.h"
#include "Shared/EngineFrame.h"

#include <array>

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

    double getWorkingRate() const noexcept { return coreRate; }
    /** A model design waits for the running crossfade to end. */
    bool hasPendingDesign() const noexcept { return pendingDesign; }
    bool isCrossfading() const noexcept { return crossfade.value < 1.0f; }

private:
    void updateControls (const Settings& s);
    void startPendingDesign() noexcept;

    std::array<CoefficientSet, 2> sets;
    int activeSet = 0;
    Settings pendingSettings;
    bool pendingDesign = false;
    bool applyingWithSnap = true;

    HissSource hiss;
    HumSource hum;
    dsp::LinearRamp inputGain, outputGain, humGain, tapePath, noiseOn, crossfade;
};
} // namespace vantor::tape
