#pragma once

#include "Core/Throngel/ThrongelParameters.h"
#include "Shared/PsolaEngineFrame.h"
#include "Shared/Xorshift32.h"

#include <array>
#include <cstdint>
#include <span>

namespace vantor::voices
{
/** Layered voice ensemble: up to four re-pitched copies of a monophonic voice, spread, detuned and
    staggered symmetrically, with slow humanising drift of pitch and timing, added on top of the dry. */
class Engine : public shared::PsolaEngineFrame<Engine, Settings>
{
public:

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    void writeVoices() noexcept
    {
        stepDrifts();
        // Once every ramp has settled the records hold what another pass would write again.
        if (! recordsSettled)
            writeRecords();
    }
    void finishVoices() noexcept
    {
        if (voices.anyPlacesGrain())
            finishRecords();
    }
    void finishBlock() {}
    bool voicesAtRest() const noexcept { return recordsSettled; }
    void advanceResting (int numSamples) noexcept;

private:
    void stepDrifts() noexcept
    {
        // The generators start together and step together, so they share one phase: the first pitch
        // generator's. The others only draw their next points when it wraps.
        const double before = pitchDrifts[0].phase;
        pitchDrifts[0].advance (driftStep);
        if (pitchDrifts[0].phase < before)
            advanceOtherDrifts (before);
    }
    double glideAt (double phase) noexcept;
    void advanceOtherDrifts (double before) noexcept;
    void writeRecords() noexcept;
    void finishRecords() noexcept;
    bool rampsSettled() const noexcept;

    std::array<dsp::RandomDrift, 4> pitchDrifts, timingDrifts;
    double glidePhase = -1.0, glideValue = 0.0; // the generators advance in step: one cosine serves all
    std::array<dsp::LinearRamp, 4> gainRamps, panRamps, timingRamps, pitchRamps, formantRamps; // cents, semitones
    dsp::LinearRamp humanisationRamp;
    std::array<float, 4> formantStInUse {};
    std::array<double, 4> formantRatios { 1.0, 1.0, 1.0, 1.0 };
    std::array<bool, 4> placing {};
    std::array<double, 4> pitchCents {}, timingMs {}; // this sample's ramp steps
    double humanisation = 0.0;                       // this sample's humanisation step
    double driftStep = 0.0;
    bool recordsSettled = false; // every ramp at its target and the records written from them
};
} // namespace vantor::voices
