#pragma once

#include "Shared/AvxClone.h"
#include "Shared/EngineFrameBase.h"
#include "Shared/OnePole.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace vantor::tapeecho
{
struct Settings
{
    int mode = 3; // index into headMasks / reverbModes
    float repeatRate = 0.5f; // tape speed control, fraction
    float intensity = 0.35f; // feedback control, fraction
    float echoLevel = 0.4f;
    float reverbLevel = 0.15f;
    float bassDb = 0.0f;
    float trebleDb = 0.0f;
    float inputDb = 0.0f;
    float outputDb = 0.0f;
    float tapeMovement = 0.1f; // wow, flutter and drift
    float tapeAge = 0.5f;      // wear
    float springTone = 0.5f;
    float springPredelayMs = 0.0f; // when not synced
    float echoPan = 0.0f;   // -1 left .. 1 right
    float reverbPan = 0.0f;
    bool inputSend = true;  // the input reaches the tape
    bool wetSolo = false;   // the dry is muted
    float mix = 1.0f;
    bool sync = false;      // tape speed follows the tempo
    int syncDivision = 10;
    bool springSync = false; // spring predelay follows the tempo
    int springDivision = 4;
    bool bypass = false;

    bool operator== (const Settings&) const = default;
};

inline constexpr int numModes = 12;
inline constexpr int numHeads = 3;
/** Per mode, the playback heads that play: bit 0 head 1, bit 1 head 2, bit 2 head 3. */
inline constexpr std::array<int, numModes> headMasks { 1, 2, 4, 6, 1, 2, 4, 3, 6, 5, 7, 0 };
/** Per mode, whether the spring reverb sounds. */
inline constexpr std::array<bool, numModes> reverbModes { false, false, false, false, true, true, true, true, true, true, true, true };
/** Head distances from the record head at speed factor 1. */
inline constexpr std::array<double, numHeads> headTimesMs { 177.0, 337.0, 489.0 };
inline constexpr std::array<double, 3> springDelaysMs { 33.7, 41.3, 47.9 };
/** The three-head unit's "tape-age" choices, NEW / USED / OLD, as wear and as tape movement. */
inline constexpr std::array<float, 3> tapeAgeWear { 0.0f, 0.5f, 1.0f };
inline constexpr std::array<float, 3> tapeAgeMovement { 0.05f, 0.15f, 0.4f };
/** The fastest tape: all heads at 23 / 59 of their distance. */
inline constexpr double fastestSpeed = 59.0 / 23.0;
inline constexpr double maxSpringPredelayMs = 250.0;

inline bool modeAllowsEchoSync (int mode) noexcept { return (unsigned) mode < (unsigned) numModes && headMasks[(size_t) mode] != 0; }
inline bool modeUsesSpring (int mode) noexcept { return (unsigned) mode < (unsigned) numModes && reverbModes[(size_t) mode]; }

/** A tempo-synced echo: the head the division is measured on, the division's length, the echo that head
    plays once the speed ratio is clamped to the tape's range, and that ratio. */
struct SyncedEcho
{
    int head = 0; // 0..2
    double divisionMs = 0.0;
    double echoMs = 0.0;
    double ratio = 1.0;
};

/** sin and cos of one angle. */
struct Quadrature
{
    double sine = 0.0, cosine = 1.0;
};

/** The tape loop and the spring tank, per sample: the heads read the ring at their distance over the
    modulated speed, the playback chain filters and saturates their sum, and the record head writes the
    input with the fed-back playback. */
class TapeMachine
{
public:
    /** Allocates the rings. */
    void prepare (double sampleRate);
    /** Silence everywhere and the noise back at its seed; speed and predelay keep their values. */
    void reset() noexcept;
    void configure (const Settings& s, bool snap) noexcept;
    void setTempo (double bpm, bool resync) noexcept;
    double tempo() const noexcept { return bpm; }

    /** One sample of the mono input: the playback (0 when no head plays) and the spring's output (0 when the
        mode has none); returns what the record head writes before its soft limit and the splice dip. */
    double tick (double monoInput, double& echoOut, double& springOut) noexcept;
    double springTick (double input) noexcept;
    double springPredelaySamples() const noexcept;

    /** At each block start: the wow and flutter sines taken exactly from their phases, from which the
        samples of the block rotate on (one sine per block instead of two per sample). */
    void beginBlock() noexcept;

    /** A 12 ms dip written onto the tape from the next sample on (a running one restarts). */
    void startSplice() noexcept;

    double tapeSpeed() const noexcept { return speed; }
    double speedTarget() const noexcept { return targetSpeed; }

    /** After a block of exactly silent input: what the block wrote onto the tape and into the spring,
        and the filters, set to exactly 0 where they have decayed below the rest level. */
    void settleSilentBlock (int numSamples) noexcept;
    /** After a block with sound in it: the tape and the spring are written again. */
    void markSounding() noexcept { quietTape = quietSpring = 0; }
    /** The tape, the spring and their filters hold only zeros: silent in gives silent out. */
    bool atRest() const noexcept;
    /** One block of silence that is not run: the speed, wow, flutter, drift, splice and write positions
        move sample by sample as running it would move them. */
    void advanceThroughSilence (int numSamples) noexcept;

private:
    void stepMotion() noexcept;

    Settings settings;
    double feedbackGain = 0.0, inputGain = 1.0, bassGainMinusOne = 0.0, trebleGainMinusOne = 0.0;
    std::vector<float> tape, predelayRing;
    std::array<std::vector<float>, 3> springLines;
    std::array<std::array<double, 24>, 3> allpassStates {};
    std::array<uint64_t, 3> springWrite {};
    dsp::OnePole playbackLowCut, ageLowPass, bassBand, trebleSplit, springToneLowPass, springLowCut;
    uint64_t tapeWrite = 0, predelayWrite = 0;
    int spliceCountdown = 0, spliceLength = 0;
    uint32_t noise = 12345;
    double rate = 48000.0;
    double speed = 1.0, targetSpeed = 1.0, speedCoefficient = 0.0;
    double wowPhase = 0.0, flutterPhase = 0.0, drift = 0.0;
    double wowDepth = 0.0, twiceWowDepth = 0.0, flutterDepth = 0.0; // from the tape age and movement in force
    // from the rate and the ring: the phases' steps, 0.001 x rate, the longest head delay
    double wowIncrement = 0.0, flutterIncrement = 0.0, samplesPerMsAtSpeed1 = 48.0, longestHeadDelay = 0.0;
    Quadrature wow, flutter, wowStep, flutterStep; // sin and cos of 2 pi x each phase, and of one sample's step
    double predelay = 0.0, predelayTarget = 0.0, predelayCoefficient = 1.0;
    double bpm = 140.0;
    // Samples since something other than 0 was written onto the tape / into the spring (counted per block).
    std::int64_t quietTape = 0, quietSpring = 0;
};

/** The tape echo unit of both tape echo modules: the tape machine between the frame's sanitising,
    level, pan, mix and bypass stages, with its own tail, tempo hook, record meters and queries. */
class Unit : public dsp::EngineFrameBase<Unit, Settings>
{
public:
    static Settings defaultSettings() { return {}; }
    bool settingsInRange (const Settings& s) const;
    bool isValid (const Settings& s) const { return settingsInRange (s); }

    /** allowOversampling is ignored. Allocates. */
    bool prepare (double newSampleRate, int newNumChannels, bool allowOversampling);
    bool process (float* const* channels, int channelCount, int numSamples);

    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();

    int latencySamples() const noexcept { return 0; }
    double tailSeconds() const noexcept { return tail.load (std::memory_order_relaxed); }
    void setTempo (double bpm, bool resync) noexcept { machine.setTempo (bpm, resync); }
    /** The record head's peak over the last block and its RMS over about 50 ms. */
    float recordHeadPeak() const noexcept { return recordPeak; }
    float recordHeadRms() const noexcept;

    /** Silent in gives silent out: the machine is clear, its meter has fallen to 0 and nothing glides. */
    bool atRest() const noexcept;
    /** The tape's motion runs freely: a stretch the rack skips moves it as running it would. */
    void advanceModulation (int numSamples) noexcept;

    /** "splice" asks for a dip at the next block; "display" gives the three heads' echo times. Message thread. */
    juce::var handleRequest (const juce::var& query);

    static SyncedEcho syncedEcho (int mode, int division, double bpm) noexcept;

    const TapeMachine& tapeMachine() const noexcept { return machine; }

private:
    void updateTargets (const Settings& s) noexcept;
    void showHeads() noexcept;
    /** process with the tape machine's sample inlined; also built for AVX, whose three-operand forms spare
        the register copies of SSE2. Called from this file only. */
    VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN bool processBody (float* const* channels, int channelCount, int numSamples);

    std::atomic<bool> spliceRequested { false };
    std::array<std::atomic<float>, numHeads> displayedHeadsMs {};
    TapeMachine machine;
    std::atomic<double> tail { 0.0 };
    dsp::LinearRamp echoLevelRamp, reverbLevelRamp, dryGainRamp, outputGainRamp, echoPanRamp, reverbPanRamp;
    float recordPeak = 0.0f;
    double recordMeanSquare = 0.0, recordCoefficient = 0.0;
};
} // namespace vantor::tapeecho
