#pragma once

#include "Core/Plexhall/PlexhallParameters.h"
#include "Shared/DisplayTrace.h"
#include "Shared/EngineFrame.h"
#include "Shared/ReverbNetwork.h"
#include "Shared/Svf.h"
#include "framework/TempoDivisions.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::plexhall
{

/** The notices for synced times this module has to clamp (empty unless the vector fits the layout). */
std::vector<TempoTiming> tempoTimings (std::span<const float> normalised, double bpm);

/** Per program: base size, size sensitivity, diffusion scale, modulation offset, tap level, early level,
    diffuse level, late level, high decay factor, decay factor, pre-delay offset (ms). */
inline constexpr int numPrograms = 9;
inline constexpr std::array<std::array<double, 11>, numPrograms> programTable { {
    { 1.0, 0.6, 1.0, 0.0, 0.6, 0.441, 0.0, 0.2791, 0.5, 1.0, 8.0 },     // Small Hall B
    { 0.55, 0.4, 1.2, 0.0, 0.8, 0.0, 0.3086, 0.4377, 0.5, 1.0, 2.0 },   // Vocal Plate
    { 1.6, 0.8, 0.9, 0.0, 0.6, 0.4605, 0.0, 0.2908, 0.5, 1.0, 8.0 },    // Large Hall B
    { 0.8, 0.5, 1.0, 0.0, 0.4, 0.144, 0.0, 0.3885, 0.5, 1.0, 10.0 },    // Chamber
    { 0.5, 0.4, 1.25, 0.0, 0.8, 0.0, 0.2228, 0.4227, 0.5, 1.0, 2.0 },   // Percussion Plate
    { 1.0, 0.6, 1.0, 0.0, 0.6, 0.4871, 0.0, 0.3015, 0.5, 1.0, 8.0 },    // Small Hall A
    { 0.45, 0.35, 0.9, 0.0, 0.7, 0.4659, 0.0, 0.3003, 0.5, 1.0, 8.0 },  // Room A
    { 0.6, 0.4, 1.2, 0.0, 0.8, 0.0, 0.2856, 0.5013, 0.5, 1.0, 12.0 },   // Constant Plate
    { 0.5, 0.4, 1.0, 1.0, 0.9, 0.0, 0.168, 0.56, 0.5, 0.045, 2.0 },     // Chorus
} };

/** Nine-program algorithmic reverb. Each program maps the user's controls onto the shared network;
    a second network lets a program change fade in from silence while the old program's tail plays out. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = false, .keyInput = false, .mixAfterCore = false, .mixMilliseconds = 30 }>
{
public:

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    /** Mixes too, with the frame's mix ramp: the frame runs no mix of its own for this engine. */
    void processCore (float& left, float& right);
    /** The tail measurement of the block the frame has just processed. */
    void finishBlock() noexcept;

    void setTempo (double bpm, bool resync) noexcept;
    double tailSeconds() const noexcept { return tail.load (std::memory_order_relaxed); }

    /** Silent in gives silent out: the playing network is at rest, the previous one faded and cleared,
        the wet filters settled and nothing glides. */
    bool atRest() const noexcept;
    /** The network's modulation runs freely: a stretch the rack skips moves it as running it would. */
    void advanceModulation (int numSamples) noexcept;
    juce::var handleRequest (const juce::var& query) const;

    shared::ReverbNetworkSettings networkSettings (const Settings& s) const noexcept;
    double effectiveDecaySeconds (const Settings& s) const noexcept;

    const shared::ReverbNetwork& network (int index) const noexcept { return networks[(size_t) index]; }
    int activeNetwork() const noexcept { return active; }

private:
    void updateTail (const Settings& s) noexcept;
    void publishMeasuredTail() noexcept;

    dsp::DisplayTrace display;

    // Audible tail: how long the wet stays above -80 dB once the input has gone quiet.
    bool tailActive = false;
    uint64_t samplesSinceInput = 0;
    uint64_t lastAudible = 0;
    std::atomic<float> measuredTail { -1.0f };
    std::atomic<float> effectiveDecay { 0.0f };
    std::atomic<double> tail { 0.0 };

    std::array<shared::ReverbNetwork, 2> networks;
    int active = 0;
    bool idleCleared = true; // the network not playing has been cleared since it last played

    dsp::LinearRamp programFade;
    std::array<dsp::Svf, 2> lowCuts, highCuts;
    bool lowCutOn = false, highCutOn = false;
    double tempo = 140.0;
};
} // namespace vantor::plexhall
