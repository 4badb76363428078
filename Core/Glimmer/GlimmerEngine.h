#pragma once

#include "Core/Glimmer/GlimmerParameters.h"
#include "Shared/DisplayTrace.h"
#include "Shared/EngineFrame.h"
#include "Shared/OnePole.h"
#include "Shared/RampedBiquad.h"
#include "Shared/ReverbNetwork.h"
#include "framework/TempoDivisions.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantor::glimmer
{
enum Resolution
{
    eco,
    basic,
    high,
    pristine
};

/** The notices for synced times this module has to clamp (empty unless the vector fits the layout). */
std::vector<TempoTiming> tempoTimings (std::span<const float> normalised, double bpm);

/** Plays a stereo signal backwards in overlapping segments: two grains half a segment apart, each
    reading backwards through the recorded signal for one segment under a sine-squared window.

    A grain reads up to two segments back, so the rings hold twice the longest segment. */
class ReverseGrains
{
public:
    static constexpr double longestSegmentSeconds = 1.99;
    static constexpr double shortestSegmentSeconds = 0.05;
    static constexpr int guardSamples = 4;

    /** Allocates both rings: 2 x the longest segment plus the guard (message thread). */
    void prepare (double sampleRate);
    void reset() noexcept;

    /** Segment length in samples; the caller clamps it to the shortest .. longest segment. */
    void setSegment (double samples) noexcept { segment = samples; }
    double getSegment() const noexcept { return segment; }
    size_t ringLength() const noexcept { return rings[0].size(); }

    /** Records the pair and returns it played backwards; the grain clock moves on by one sample. */
    std::pair<float, float> reverse (float left, float right) noexcept;
    /** Records the pair only, so the grains start from recent signal when reverse comes in. */
    void record (float left, float right) noexcept;
    /** The write position moves on, after either call. */
    void advance() noexcept;

    /** Samples of silence that are not run: recorded as zeros, the grain clock and the write position
        moved on as running them would. */
    void recordSilence (int numSamples) noexcept;
    /** After a block of exactly silent input: what the block recorded, set to exactly 0 below the rest
        level; counts how long only zeros were recorded. */
    void settleSilentBlock (int numSamples, float restLevel) noexcept;
    void noteSoundingBlock() noexcept { quietSamples = 0; }
    /** Only zeros recorded for a whole ring: the grains read silence. */
    bool holdsSilence() const noexcept { return quietSamples >= length; }

private:
    std::array<std::vector<float>, 2> rings;
    int64_t length = 0;
    int64_t write = 0;
    uint64_t counter = 0;
    int64_t quietSamples = 0;
    double segment = shortestSegmentSeconds * 48000.0;
};

/** Shimmer reverb set by a start (pre-delay) and an end time (tail length) rather than a decay:
    transient shaper, one network (two cross-coupled in "Pristine"), colour filters, width and tone,
    reverse grains, gate and ducker on the input or a key, tempo-synced start and end. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = false, .keyInput = true, .mixAfterCore = false, .mixMilliseconds = 30 }>
{
public:
    static constexpr double longestStartMs = 1000.0;
    // The start plus the size's own pre-delay (15 x 5^size ms, at most 75 ms).
    static constexpr double longestPredelayMs = longestStartMs + 75.0;

    Engine();


    /** Before every apply: the coefficient update needs to know whether this one snaps. */
    void beginApply (bool snap) noexcept { snapping = snap; }

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    /** Mixes too, with the frame's mix ramp: the frame runs no mix of its own for this engine. */
    void processCore (float& left, float& right);
    /** Clears the second network ahead while it is silent. */
    void finishBlock() noexcept;

    void setTempo (double bpm, bool resync) noexcept;
    double tailSeconds() const noexcept { return tail.load (std::memory_order_relaxed); }
    juce::var handleRequest (const juce::var& query) const;

    /** Silent in gives silent out: no key, the networks at rest (the second cleared when it does not
        play), the grains reading silence or off, the envelopes and filters settled, nothing glides. */
    bool atRest() const noexcept;
    /** The networks' modulation and the grains run freely: a stretch the rack skips moves them as
        running it would. */
    void advanceModulation (int numSamples) noexcept;

    double startMs (const Settings& s) const noexcept;
    double endMs (const Settings& s) const noexcept;
    /** network is 1 or 2. */
    shared::ReverbNetworkSettings networkSettings (const Settings& s, int network) const noexcept;

    const shared::ReverbNetwork& network (int index) const noexcept { return networks[(size_t) index]; }
    const ReverseGrains& reverseGrains() const noexcept { return grains; }

private:
    void configureNetworks (const Settings& s) noexcept;
    void designColour (const Settings& s, int glideSamples) noexcept;
    // processCore's stages.
    void shapeTransients (double& l, double& r);
    void reverberate (double l, double r, double& wetLeft, double& wetRight);
    void colourWet (double& wetLeft, double& wetRight);
    std::pair<float, float> widenAndTilt (double wetLeft, double wetRight);
    void blendReverse (float& outLeft, float& outRight);
    float gateAndDuck (float inLeft, float inRight);
    void settleSilentBlock() noexcept;
    bool secondPlays() const noexcept;
    int blockSamples = 0; // core calls in the block so far

    dsp::DisplayTrace display;
    std::atomic<double> tail { 0.0 };

    std::array<shared::ReverbNetwork, 2> networks;
    bool secondCleared = true; // the second network has been cleared since it last played
    ReverseGrains grains;

    dsp::OnePole sidesHighPass;
    std::array<dsp::OnePole, 2> toneLowPass;
    std::array<std::array<dsp::RampedBiquad, 5>, 2> colour; // [channel][stage]

    dsp::LinearRamp widthRamp, toneRamp, reverseRamp, outputGainRamp, pristineRamp, crossMixRamp;
    float toneDbNow = 0.0f, toneUp = 1.0f, toneDown = 1.0f;

    double tempo = 140.0;
    bool snapping = true;

    double detector = 0.0, gateGain = 1.0, duckGain = 1.0;
    double detectorAttack = 0.0, detectorRelease = 0.0, gateOpen = 0.0, gateClose = 0.0;
    double duckAttack = 0.0, duckRelease = 0.0, fastCoeff = 0.0, slowCoeff = 0.0;
    double gateThresholdGain = 0.0;
    bool gateAlwaysOpen = true;
    double fastPower = 0.0, slowPower = 0.0;
};
} // namespace vantor::glimmer
