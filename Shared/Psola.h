#pragma once

#include "Shared/PitchTracker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor::shared
{
/** One voice's parameters, written by the owner before each PsolaVoices::process call. */
struct PsolaVoice
{
    double pitchRatio = 1.0;   // output pitch / input pitch: grains are re-spaced by the period / ratio
    double formantRatio = 1.0; // each grain is resampled by this (1 keeps the spectral envelope)
    double delaySamples = 0.0; // how far back the voice takes its grains; moves in whole analysis periods
    double gain = 1.0;
    double leftGain = 1.0;
    double rightGain = 1.0;
    bool enabled = false;
};

/** An analysis mark: where a pitch period starts in the input and how long it is. */
struct PsolaMark
{
    double position = 0.0;
    double period = 0.0;
    bool voiced = false;
};

/** Pitch-synchronous overlap-add resynthesis of a mono input into up to four voices.

    The input is marked at its pitch periods (with the tracker's help, or every 5 ms while unvoiced);
    each voice sums Hann grains two analysis periods wide, re-spaced to its pitch ratio and resampled
    by its formant ratio, so pitch and formants move independently. Unvoiced stretches are copied
    unchanged. The output lags the input by windowSamples (50 ms, or 20 ms in low-latency mode). */
class PsolaVoices
{
public:
    static constexpr int numVoices = 4;
    static constexpr size_t markCapacity = 1024;

    /** Sizes and clears every buffer for the rate (allocates: message thread only). */
    bool prepare (double newSampleRate, bool lowLatencyFlag);

    /** Clears the signal state; the voice records and levels stay. */
    void reset() noexcept;

    /** One input sample (finite, within +-64); the enabled voices' current samples summed into left and
        right with their stereo gains. Grains already placed keep playing after a voice is disabled. */
    void process (double x, double& left, double& right) noexcept
    {
        take (x);
        render (left, right);
    }

    /** process in two halves: take stores the input sample and places the analysis marks; render places
        the grains due and sums the voices. Between them an owner may ask which voices place a grain in
        this sample, and so read more of their records than the stereo gains. */
    void take (double x) noexcept;
    void render (double& left, double& right) noexcept;
    /** After take: whether voice v's render places (or passes over) a grain in this sample. The answer
        reads the voice's formant ratio in low-latency mode. */
    bool placesGrain (size_t v) const noexcept
    {
        const auto outputTime = (int64_t) sampleCounter - window;
        return outputTime >= 0 && placesGrainAt (v, outputTime);
    }
    /** After take: false when no voice's render places a grain in this sample (true may still mean none). */
    bool anyPlacesGrain() const noexcept
    {
        const auto outputTime = (int64_t) sampleCounter - window;
        return outputTime >= 0 && (lowLatencyMode || outputTime >= earliestPlacement);
    }

    /** Samples of exact silence after which nothing the voices hold still comes from sound: the history,
        the grains reading it, the accumulators they wrote and the tracker's ring and verdict. */
    int64_t restSamples() const noexcept
    {
        return (int64_t) historySize + (int64_t) accumulatorLength()
               + (int64_t) (PitchTracker::ringSize + 2 * PitchTracker::hopSize) * pitchTracker.decimation();
    }
    /** After restSamples of silence: whether the tracker has come to rest too, so that advanceResting may
        stand in for running more silence. */
    bool atRest() const noexcept { return pitchTracker.atRest(); }
    /** After a block of exact silence: the tracker's decayed filter states set to 0. */
    void settle() noexcept { pitchTracker.settle(); }
    /** Where numSamples more samples of exact silence would leave voices at rest: the counters, the
        tracker's, the unvoiced marks and each voice's synthesis time move; the grains placed in the
        silence, which add only zeros, are dropped. The voice records must hold still meanwhile. */
    void advanceResting (int64_t numSamples) noexcept;

    int windowSamples() const noexcept { return window; }
    double sampleRate() const noexcept { return rate; }
    double maxPeriod() const noexcept { return longestPeriod; }
    size_t historyLength() const noexcept { return historySize; }
    size_t accumulatorLength() const noexcept { return accumulators[0].size(); }
    bool lowLatency() const noexcept { return lowLatencyMode; }
    const PitchTracker& tracker() const noexcept { return pitchTracker; }

    /** Per voice, the largest absolute output sample since the owner last cleared them. */
    std::array<float, numVoices> levels {};
    std::array<PsolaVoice, numVoices> voices {};

private:
    bool placesGrainAt (size_t v, int64_t outputTime) const noexcept
    {
        // Outside low-latency mode the look-ahead is fixed, so the first output time that places is known
        // from the last placement: synthesisTime - lookAhead <= t exactly when its ceiling is.
        if (! lowLatencyMode)
            return outputTime >= nextPlacement[v];
        return synthesisTimes[v] - lookAheadOf (voices[v]) <= (double) outputTime;
    }
    void noteNextPlacement (size_t v) noexcept
    {
        nextPlacement[v] = (int64_t) std::ceil (synthesisTimes[v] - 2.0 * longestPeriod);
        earliestPlacement = *std::min_element (nextPlacement.begin(), nextPlacement.end());
    }
    double lookAheadOf (const PsolaVoice& voice) const noexcept
    {
        const double lookAhead = 2.0 * longestPeriod;
        // In low-latency mode only as far ahead as the newest marks allow within the short lag.
        return lowLatencyMode ? std::min (lookAhead, 1.25 * analysisHop / std::clamp (voice.formantRatio, 0.5, 1.0) + 2.0) : lookAhead;
    }
    /** A placed grain not yet written out. Grains are written into the accumulators a span of
        spanLength output times at a time, in the order they were placed, so no sample carries a whole
        grain; the values are those of writing it all at once. */
    struct PendingGrain
    {
        double synthesisTime = 0.0, position = 0.0, readScale = 0.0, amplitude = 0.0;
        double cosine = 1.0, sine = 0.0, cosStep = 1.0, sinStep = 0.0;
        int64_t next = 0, last = -1; // the next output time it adds to, and its last
        int64_t baseWhole = -1;      // history slots by offset from the first whole read position
        size_t baseSlot = 0;
    };
    static constexpr int64_t spanLength = 32;
    // Grains of one voice alive at once: placed up to the look-ahead ahead, as long as two of the longest
    // periods at the lowest formant, as close as the shortest period at twice the pitch: under 160.
    static constexpr size_t pendingCapacity = 256;

    void addMarks (double spacing) noexcept;
    void writePendingSpans (size_t v, int64_t outputTime, size_t readSlot) noexcept;
    void placeDueGrains (size_t v, int64_t outputTime) noexcept;
    /** Adds the grain's samples for output times next .. upTo (not beyond its last) to the accumulator,
        the first at slot. */
    void writeGrain (PendingGrain& grain, int64_t upTo, std::vector<float>& accumulator, size_t slot) const noexcept;
    const PsolaMark* nearestMark (double target) const noexcept;
    void placeGrain (size_t voiceIndex, double synthesisTime, const PsolaMark& mark, double pitch, double formant) noexcept;

    PitchTracker pitchTracker;
    std::array<double, numVoices> synthesisTimes {};
    std::array<int64_t, numVoices> nextPlacement {}; // outside low-latency mode: the first output time that places
    int64_t earliestPlacement = 0;                    // the least of them
    // The input ring, then a copy of its first historyMirror slots, so a grain's reads run on past its end
    // without wrapping.
    std::vector<float> history { 0.0f };
    size_t historySize = 1, historyMirror = 0;
    std::array<std::vector<float>, numVoices> accumulators { { { 0.0f }, { 0.0f }, { 0.0f }, { 0.0f } } };
    std::array<PsolaMark, markCapacity> marks {};
    std::array<std::vector<PendingGrain>, numVoices> pending; // per voice, in the order placed
    std::array<size_t, numVoices> pendingCount {};
    size_t markWriteIndex = 0;
    size_t markCount = 0;
    uint64_t sampleCounter = 0;
    size_t historyIndex = 0;    // sampleCounter mod historyLength
    size_t accumulatorIndex = 0; // sampleCounter mod accumulatorLength: the slot read now
    double nextMarkPosition = 0.0;
    double analysisHop = 0.0; // this sample's analysis hop, set by take
    double rate = 48000.0;
    double longestPeriod = 48000.0 / 65.0;
    int32_t window = 2400;
    bool lowLatencyMode = false;
};
} // namespace vantor::shared
