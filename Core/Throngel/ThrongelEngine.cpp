#include "Core/Throngel/ThrongelEngine.h"

#include "Shared/FastExpLog.h"

#include <cmath>
#include <numbers>

namespace vantor::voices
{
namespace
{
constexpr std::array<uint32_t, 4> pitchSeeds { 0x2545f498u, 0x4a8be929u, 0x6fd1ddbau, 0x9517d24bu };
constexpr std::array<uint32_t, 4> timingSeeds { 0xdaa66d36u, 0x78dde6efu, 0x171560a8u, 0xb54cda61u };
constexpr double driftRateHz = 0.3;
constexpr double driftCents = 12.0; // pitch wander at full humanisation
constexpr double driftMs = 8.0;     // timing wander: 0..16 ms at full humanisation

} // namespace

double Engine::glideAt (double phase) noexcept
{
    if (phase != glidePhase)
    {
        glidePhase = phase;
        glideValue = dsp::RandomDrift::glide (phase);
    }
    return glideValue;
}

void Engine::prepareState()
{
    const int length = (int) roundHalfAway (0.03 * sampleRate);
    for (auto* ramps : { &gainRamps, &panRamps, &timingRamps, &pitchRamps, &formantRamps })
        for (auto& ramp : *ramps)
            ramp.setLength (length);
    humanisationRamp.setLength (length);
    driftStep = driftRateHz / sampleRate;
}

void Engine::updateCoefficients (const Settings& next)
{
    const int n = next.voiceCount;
    for (size_t i = 0; i < 4; ++i)
    {
        // Position across the ensemble: 0 .. 1 and -1 .. +1 from the first voice to the last.
        const double p = n < 2 ? 0.0 : (double) i / (n - 1);
        const double e = n < 2 ? 0.0 : 2.0 * p - 1.0;
        const auto& voice = next.voices[i];
        gainRamps[i].retarget ((float) (std::pow (10.0, voice.levelDb / 20.0) / std::sqrt ((double) n)));
        panRamps[i].retarget ((float) std::clamp (next.spread * e + voice.pan, -1.0, 1.0));
        timingRamps[i].retarget ((float) (next.timingMs * p + voice.timingMs));
        pitchRamps[i].retarget ((float) (100.0 * voice.pitchSt + next.detuneCents * e));
        formantRamps[i].retarget (voice.formantSt);
        placing[i] = (int) i < n && voice.enabled;
    }
    humanisationRamp.retarget (next.humanization);
    recordsSettled = false;
    retargetMix (next.mix);
    retargetBypass (next.bypass);
}

void Engine::snapSmoothing()
{
    for (auto* ramps : { &gainRamps, &panRamps, &timingRamps, &pitchRamps, &formantRamps })
        for (auto& ramp : *ramps)
            ramp.snap();
    humanisationRamp.snap();
    recordsSettled = false;
}

void Engine::resetState()
{
    for (size_t i = 0; i < 4; ++i)
    {
        pitchDrifts[i].start (pitchSeeds[i]);
        timingDrifts[i].start (timingSeeds[i]);
    }
    recordsSettled = false;
}

void Engine::advanceOtherDrifts (double before) noexcept
{
    for (size_t i = 0; i < 4; ++i)
        for (auto* drift : { &pitchDrifts[i], &timingDrifts[i] })
            if (drift != &pitchDrifts[0])
            {
                drift->phase = before; // where it would stand, stepping alongside
                drift->advance (driftStep);
            }
}

void Engine::advanceResting (int numSamples) noexcept
{
    // The drifts run on through a skipped silence, sample by sample as writeVoices steps them.
    for (int n = 0; n < numSamples; ++n)
        stepDrifts();
}

bool Engine::rampsSettled() const noexcept
{
    if (humanisationRamp.remaining != 0)
        return false;
    for (const auto* ramps : { &gainRamps, &panRamps, &timingRamps, &pitchRamps, &formantRamps })
        for (const auto& ramp : *ramps)
            if (ramp.remaining != 0)
                return false;
    return true;
}

void Engine::writeRecords() noexcept
{
    humanisation = humanisationRamp.advance();
    for (size_t i = 0; i < 4; ++i)
    {
        // The ramps step once per sample; the pitch and timing they give are only turned into the
        // record's ratio and delay when the voice places a grain (finishVoices), the only time the
        // voices read them.
        pitchCents[i] = pitchRamps[i].advance();
        const float formantSt = formantRamps[i].advance();
        timingMs[i] = timingRamps[i].advance();
        auto& record = voices.voices[i];
        if (formantSt != formantStInUse[i]) // settles on a set value, unlike the drifting pitch
        {
            formantStInUse[i] = formantSt;
            formantRatios[i] = std::exp2 (formantSt / 12.0);
        }
        record.formantRatio = formantRatios[i];
        record.gain = gainRamps[i].advance();
        const double pan = panRamps[i].advance();
        record.leftGain = std::min (1.0 - pan, 1.0);
        record.rightGain = std::min (1.0 + pan, 1.0);
        record.enabled = placing[i];
    }
    recordsSettled = rampsSettled();
}

void Engine::finishRecords() noexcept
{
    const double h = humanisation;
    const double ms = 0.001 * sampleRate;
    for (size_t i = 0; i < 4; ++i)
    {
        if (! voices.placesGrain (i))
            continue;
        // Without humanisation the drift adds nothing, so its cosines are skipped.
        const double glide = h != 0.0 ? glideAt (pitchDrifts[0].phase) : 0.0;
        const double pitchWander = h != 0.0 ? driftCents * h * pitchDrifts[i].value (glide) : 0.0;
        const double timingWander = h != 0.0 ? driftMs * h * (timingDrifts[i].value (glide) + 1.0) : 0.0;
        auto& record = voices.voices[i];
        record.pitchRatio = dsp::expAccurate ((pitchCents[i] + pitchWander) / 1200.0 * std::numbers::ln2);
        record.delaySamples = std::max (0.0, (timingMs[i] + timingWander) * ms);
    }
}
} // namespace vantor::voices
