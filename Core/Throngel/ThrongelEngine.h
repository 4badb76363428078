#pragma once

#include "Core/Throngel/ThrongelParameters.h"
#include "Shared/PsolaEngineFrame.h"

#include <array>
#include <cstdint>
#include <span>

namespace vantor::voices
{
struct VoiceSettings
{
    bool enabled = true;
    float pitchSt = 0.0f;
    float formantSt = 0.0f;
    float timingMs = 0.0f;
    float levelDb = 0.0f;
    float pan = 0.0f; // -1..1

    bool operator== (const VoiceSettings&) const = default;
};

struct Settings
{
    int voiceCount = 4;
    float spread = 0.75f;
    float detuneCents = 8.0f;
    float timingMs = 20.0f;
    float mix = 0.4f; // amount of ensemble added to the dry signal
    float humanization = 0.15f;
    std::array<VoiceSettings, 4> voices {};
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

Settings settingsFromParameters (std::span<const float> normalised, bool bypassed);

/** A slow random wander in -1..1: raised-cosine glides between random points once per 1 / rate
    seconds of phase. Fixed seeds make every preparation drift the same way. */
struct Drift
{
    uint32_t state = 0;
    uint32_t seed = 0;
    double previous = 0.0;
    double target = 0.0;
    double phase = 1.0;

    /** Back to the seed; the first glide starts at 0. */
    void start (uint32_t newSeed) noexcept;
    /** Advances the phase by step and moves to the next segment when it wraps. */
    void advance (double step) noexcept;
    /** The raised-cosine progress 0..1 through a segment at a phase. */
    static double glide (double phase) noexcept;
    /** The wander, given glide (phase) of this generator's phase. */
    double value (double glideNow) const noexcept { return previous + (target - previous) * glideNow; }
};

/** Layered voice ensemble: up to four re-pitched copies of a monophonic voice, spread, detuned and
    staggered symmetrically, with slow humanising drift of pitch and timing, added on top of the dry. */
class Engine : public shared::PsolaEngineFrame<Engine, Settings>
{
public:
    static Settings defaultSettings() { return {}; }
    bool settingsInRange (const Settings& s) const;

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    void writeVoices();
    void finishBlock() {}

private:
    double glideAt (double phase) noexcept;

    std::array<Drift, 4> pitchDrifts, timingDrifts;
    double glidePhase = -1.0, glideValue = 0.0; // the generators advance in step: one cosine serves all
    std::array<dsp::LinearRamp, 4> gainRamps, panRamps, timingRamps, pitchRamps, formantRamps; // cents, semitones
    dsp::LinearRamp humanisationRamp;
    std::array<float, 4> formantStInUse {};
    std::array<double, 4> formantRatios { 1.0, 1.0, 1.0, 1.0 };
    std::array<bool, 4> placing {};
    double driftStep = 0.0;
};
} // namespace vantor::voices
