#pragma once

#include "Core/Nether/NetherParameters.h"
#include "Shared/AvxClone.h"
#include "Shared/EngineFrameBase.h"
#include "Shared/PitchTracker.h"
#include "Shared/ReverbNetwork.h"
#include "Shared/Svf.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace vantor::underhall
{

struct PresetRow
{
    const char* id;
    const char* name;
    double pitchSt, modulation, echoMs, feedback, reverb, howl, trimDb;
};

inline constexpr int numPresets = 36;
extern const std::array<PresetRow, numPresets> presetTable;

struct PresetValues
{
    double pitchSt, modulation, echoMs, feedback, reverb, howl, trimDb;
};

/** A preset's values with modulation, feedback, reverb and howl morphed by the amount: nothing at 0, the
    preset at 0.5, its largest sensible value at 1. */
PresetValues presetValues (int preset, double amount) noexcept;
/** The tempo division nearest an echo time (by ratio) among those 69 .. 1333 ms long. */
double tempoSnapEchoMs (double ms, double bpm) noexcept;
shared::ReverbNetworkSettings reverbNetworkSettings (double reverbAmount) noexcept;
double reverbWetGain (double reverbAmount) noexcept;
/** Decay time in seconds of the reverb amount. */
double reverbDecaySeconds (double reverbAmount) noexcept;

/** Two overlapping sin^2 grains read from a ring at ratio times the input speed. Each new grain starts
    at the delay whose stretch best matches the running grain (normalised correlation over a search
    range), so the overlap does not comb. */
class GrainShifter
{
public:
    struct Slot
    {
        double delay = 0.0; // samples behind the write position
        int32_t windowIndex = 0;
        bool active = false;
    };

    /** Allocates. */
    void prepare (double sampleRate);
    void reset() noexcept;
    double process (double input, double ratio) noexcept;
    /** process, inlined into the engine's sample loop. */
    [[gnu::always_inline]] double step (double input, double ratio) noexcept;

    /** The delay a grain started now would take: the search result when the other slot plays, else the
        plain start delay. Reads the ring as it stands. */
    double chooseStartDelay (double ratio) noexcept;

    /** Calls to process up to and including the one that starts the next grain. */
    int32_t callsToGrainStart() const noexcept { return hopCount == 0 ? 1 : hopLength - hopCount + 1; }
    /** True on the one call of each hop after which the owner should foresee the next start, and on the
        one at the retry lead while that start is not foreseen yet. */
    bool wantsForecast() const noexcept
    {
        const int32_t calls = callsToGrainStart();
        return ! foreseen.pending && (calls == forecastLead || calls == retryLead);
    }
    /** Gathers the next grain's alignment search ahead of its start and spreads its sums over the calls
        until then. ratios[k] is the ratio the owner expects to pass on the k-th next call (one per call up
        to the start). The start takes the result only when its ratio and the running grain are what was
        foreseen; otherwise it searches there in full. */
    void foresee (std::span<const double> ratios) noexcept;
    bool forecastPending() const noexcept { return foreseen.pending; }
    /** For a shifter not being called, or one whose owner shares out its sums: up to `count` more slices
        of the foreseen search's sums. */
    void sumSlicesAhead (int count) noexcept;
    /** Leaves the foreseen search's sums to the owner (sumSlicesAhead between blocks) instead of spreading
        them over the calls; what is not summed by the start is summed there. */
    void setSlicedByOwner (bool byOwner) noexcept { slicedByOwner = byOwner; }
    /** Slices of the foreseen search's sums still to do (none while nothing is foreseen). */
    int slicesLeft() const noexcept;
    /** The search work done inside the calls since last asked (gathers, and sums left to a start), in
        slices' worth. */
    int takeWorkInCalls() noexcept { return std::exchange (workInCalls, 0); }
    /** How many calls before a start the owner foresees it (three fifths of a hop after prepare: early enough
        to spread the sums thin, late enough that at any ratio the search reads only samples written by then). */
    int32_t forecastCalls() const noexcept { return forecastLead; }
    void setForecastCalls (int32_t calls) noexcept { forecastLead = std::clamp (calls, 1, hopLength); }
    /** A second lead (the first one after prepare): a start whose forecast found its search reaching
        samples not written by then is foreseen again there. */
    void setRetryCalls (int32_t calls) noexcept { retryLead = std::clamp (calls, 1, hopLength); }

    /** One call of exact silence on a ring that holds only zeros (see silentCallsToRest): the counters and
        the grains move as step would move them; a grain starts at the plain start delay, where a search
        over zeros puts it. Any search foreseen is dropped, so the next start searches in full. */
    [[gnu::always_inline]] void stepSilence (double ratio) noexcept
    {
        foreseen.pending = false;
        if (hopCount == 0)
            grains[(size_t) slotToStart()] = { plainStartDelay (ratio), 0, true };
        hopCount = (hopCount + 1) % hopLength;
        for (auto& grain : grains)
        {
            if (! grain.active)
                continue;
            grain.delay = std::max (2.0, grain.delay + 1.0 - ratio);
            if (++grain.windowIndex >= length)
                grain.active = false;
        }
        write = (write + 1) % ringLength;
    }
    /** Calls of exact silence after which the ring and any search foreseen from it hold only zeros. */
    int64_t silentCallsToRest() const noexcept { return (int64_t) (ringLength + mirroredSamples) + hopLength; }

    std::span<const float> ring() const noexcept { return { input.data(), ringLength }; }
    uint64_t writePosition() const noexcept { return write; }
    const std::array<Slot, 2>& slots() const noexcept { return grains; }
    int32_t hopCounter() const noexcept { return hopCount; }
    int32_t grainLength() const noexcept { return length; }
    int32_t hop() const noexcept { return hopLength; }
    int32_t searchLength() const noexcept { return searchSpan; }
    int32_t searchRange() const noexcept { return searchRangeSamples; }
    double baseDelay() const noexcept { return base; }
    /** Which slot the next grain takes: with both playing the older, else slot 0 when it is free. */
    int slotToStart() const noexcept;
    /** The start delay before any alignment: the grain must outrun the write position when ratio > 1. */
    double plainStartDelay (double ratio) const noexcept;

private:
    /** The nearest and farthest samples back a search reads. */
    struct SearchReach
    {
        int64_t nearest, farthest;
    };
    /** A search gathered ahead of its start: what it assumed, and how far its sums have got. */
    struct Forecast
    {
        bool pending = false;
        int slot = 0;
        double refDelay = 0.0, ratio = 1.0;
        int32_t callsAhead = 0, callsLeft = 0;
        int slicesDone = 0;
        int32_t nextSliceCall = 0; // calls since the forecast at which the next slice falls due
    };

    static int slotToStart (const std::array<Slot, 2>& slots) noexcept;
    void startGrain (double ratio) noexcept;
    /** step's reads for both slots playing: their sum, the slots moved on. */
    [[gnu::always_inline]] double readBothGrains (double ratio) noexcept;
    /** Reads what a search against a reference grain at refDelay needs, with the write position at writeAt. */
    SearchReach gatherSearch (double refDelay, double ratio, uint64_t writeAt) noexcept;
    /** gatherSearch's body, also built for AVX (the same operations, so the same gather). */
    VANTOR_WITH_FLATTENED_AVX_CLONE SearchReach gatherSearchAnyIsa (double refDelay, double ratio, uint64_t writeAt) noexcept;
    void sumSearch (int firstCandidate, int endCandidate) noexcept;
    /** Scores the candidates from the last scored up to end, keeping the best so far. */
    void scoreUpTo (int end) noexcept;
    double bestCandidate() noexcept;
    /** The slices of the foreseen search due by the calls made since it was gathered. */
    void sumForeseenSlice() noexcept;
    /** The first count of calls since the forecast at which sumForeseenSlice has a slice more to sum. */
    int32_t firstCallPastSlices() const noexcept;

    // The input ring, with copies of its first samples past its end so that a read needs no wrap after
    // its first point.
    static constexpr size_t mirroredSamples = 2;
    std::vector<float> input, window;
    size_t ringLength = 0;
    std::array<Slot, 2> grains {};
    uint64_t write = 0;
    int32_t length = 1056, hopLength = 528, searchSpan = 240, searchRangeSamples = 480;
    int32_t hopCount = 0;
    double base = 604.0;
    int32_t forecastLead = 316, retryLead = 316;
    bool slicedByOwner = false;
    int workInCalls = 0;
    Forecast foreseen;

    // Search scratch, sized in prepare.
    std::vector<double> straight, squares;        // ring from the write position backwards, widened
    std::vector<double> correlation, candidateEnergy; // per candidate
    std::vector<double> reference;                // per search point
    std::vector<int32_t> offset;                  // per search point: candidate 0's index into straight
    std::vector<uint8_t> nearHalf;                // per search point: its rounding needs every candidate's own
    std::vector<int32_t> roundedPoints;           // the points with nearHalf set, in order
    int roundedCount = 0;
    double searchRatio = 1.0, searchStart = 0.0, searchEnergy = 0.0;
    int scoredUpTo = 0;
    double bestScore = -2.0, bestDelay = 0.0;
    int64_t searchNearest = 1;
};

/** Pitch-synchronous grains on analysis marks: two voices lay two-period Hann grains around the last
    mark every period / ratio samples, which moves the pitch and keeps the spectral envelope. */
class MarkedVoices
{
public:
    /** Allocates. */
    void prepare (double sampleRate);
    void reset() noexcept;
    /** process, inlined into the engine's sample loop. */
    [[gnu::always_inline]] std::pair<float, float> step (float left, float right, double lowerRatio, double upperRatio, double lowerGain,
                                                         double upperGain) noexcept;
    std::pair<float, float> process (float left, float right, double lowerRatio, double upperRatio, double lowerGain,
                                     double upperGain) noexcept;

    const shared::PitchTracker& tracker() const noexcept { return pitchTracker; }
    /** Calls of exact silence after which the rings hold only zeros and the tracker has had a ring of it. */
    int64_t silentCallsToRest() const noexcept;
    /** After a block of exact silence: the tracker's decayed filter states set to 0. */
    void settle() noexcept { pitchTracker.settle(); }
    /** Where numSamples calls of exact silence leave voices at rest (silentCallsToRest and the tracker at
        rest): the counters and the tracker's move, every analysis unvoiced. */
    void advanceResting (int numSamples) noexcept;
    bool markValid() const noexcept { return hasMark; }
    int64_t lastMark() const noexcept { return mark; }

private:
    void addGrain (double period, double fraction, float gain) noexcept;

    shared::PitchTracker pitchTracker;
    std::vector<std::array<float, 2>> input, output;
    std::array<float, 1025> hann {};
    std::array<double, 2> nextSynthesis {};
    double sampleRate = 48000.0;
    double nextAnalysis = 0.0;
    uint64_t count = 0;
    int64_t mark = 0;
    bool hasMark = false;
};

/** The nether module's engine: the preset chain (modulated grain shifter, echo, reverb network, howl)
    and the two-voice model crossfade into each other; the voices are grain shifters or marked grains. */
class Engine : public dsp::EngineFrameBase<Engine, Settings>
{
public:

    /** allowOversampling is ignored. Allocates. */
    bool prepare (double newSampleRate, int newNumChannels, bool allowOversampling);
    bool process (float* const* channels, int channelCount, int numSamples);

    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();

    void setTempo (double bpm, bool resync);
    int latencySamples() const noexcept { return 0; }
    double tailSeconds() const noexcept { return tail; }

    PresetValues resolvedPreset (const Settings& s) const noexcept;

    /** Silent in gives silent out and the next sound comes out as if the silence had been run: nothing
        glides, and what decays (echo line, network, howl envelope, the shifters' rings and grains' reads,
        the tracker) has settled to exactly 0 after enough silence, or decays unheard (the network with
        the reverb off, the envelope with the howl off, the echo line with the feedback off) in a way the
        skip can run on. */
    bool atRest() const noexcept;
    /** Samples of silence that are not run: the modulation, the shifters' clocks and grains, the howl's
        noise, wobble and band-pass, the network's line modulation and the counters move as running would. */
    void advanceModulation (int numSamples) noexcept;

    const GrainShifter& netherShifter() const noexcept { return nether; }
    const MarkedVoices& markedVoices() const noexcept { return marked; }

private:
    /** process's body, also built for AVX with the chain, the shifters and the voices inlined (the same
        operations, so the same output). */
    VANTOR_WITH_FLATTENED_AVX_CLONE bool processAnyIsa (float* const* channels, int channelCount, int numSamples) noexcept;
    void voiceTargets (const Settings& s, bool snap) noexcept;
    /** A block's values of the chain's and the frame's ramps, taken once when none of them moves, and of
        the voices' ramps, taken once when none of those moves. */
    struct Held
    {
        double model, feedback, reverb, howl, trim, echoDelay;
        float mix, bypass;
        double lowerRatio, upperRatio, lowerLevel, upperLevel, preserve, width;
    };
    bool rampsHeld() const noexcept;
    /** Whether the voices' ramps rest (and, for a block stepping the others, the frame's). */
    bool voiceRampsHeld() const noexcept;
    /** How a block's sample loop takes the ramps: stepping them, held, or held with the model at nether's. */
    enum class Steps
    {
        moving,
        held,
        netherAlone
    };
    template <Steps steps, bool voicesHeld>
    std::pair<bool, bool> runSamples (float* const* channels, int numSamples, Held h) noexcept;
    template <bool voicesHeld>
    bool voicesTick (float left, float right, double x, double model, double& mid, double& side, const Held& h) noexcept;
    template <bool held>
    double netherTick (double x, const Held& h) noexcept;
    // netherTick's stages.
    void workFourNetherRatiosAhead (size_t ring) noexcept;
    void takeUpNetherPhases() noexcept;
    template <bool held>
    double nextNetherRatio (size_t ring) noexcept;
    double shiftNether (double x, double ratio) noexcept;
    double echoDelay (float echoMs, double fs) const noexcept;
    template <bool held>
    double runEcho (double shifted, double fs, const Held& h) noexcept;
    template <bool held>
    double runReverb (double g, const Held& h) noexcept;
    template <bool held>
    double runHowl (double g, double fs, const Held& h) noexcept;
    double stepHowlBand (double fs) noexcept;
    /** The nether shifter's ratio on its next call, stepping the modulation state it is given. */
    [[gnu::always_inline]] std::pair<double, double> stepNetherModulation (dsp::LinearRamp& modulation, dsp::LinearRamp& pitch, double& a, double& b) const noexcept;
    [[gnu::always_inline]] double netherRatio (dsp::LinearRamp& modulation, dsp::LinearRamp& pitch, double& a, double& b) const noexcept;
    void foreseeVoices() noexcept;
    void voiceForecastLeads() noexcept;
    /** After a block: the shifters' foreseen sums shared out, earliest start first (chainLive, voicesLive:
        whether the chain's and the voices' shifters play on). */
    void paceSearches (int blockLength, bool chainLive, bool voicesLive) noexcept;
    /** After a block: ranAny, whether the voice shifters played in it, ranLast, on its last sample. */
    void warmIdleVoices (bool ranAny, bool ranLast) noexcept;
    // Coming to rest in silence (NetherRest.cpp).
    /** After every block: in exact silence the decayed state settled, and whether rest is reached. */
    void finishRestBlock (int numSamples, uint64_t chainCallsBefore) noexcept;
    void settleSilentBlock (uint64_t chainCalls) noexcept;
    bool chainRests() const noexcept;
    /** The chain through samples of silence at rest (its modulation, shifter, echo and reverb counters, the
        howl's free-running noise and band-pass, and what decays unheard), sample by sample as netherTick
        moves them. */
    void advanceChainThroughSilence (int numSamples) noexcept;
    /** The echo line through samples of silence at rest with the feedback off: their zeros written. */
    void clearEchoAhead (int numSamples) noexcept;
    void resetRest() noexcept;
    /** Whether the modulation and pitch ramps differ from the copies given. */
    bool modulationMoved (const dsp::LinearRamp& modulation, const dsp::LinearRamp& pitch) const noexcept;

    double tail = 0.25;
    double tempo = 140.0;
    MarkedVoices marked;
    dsp::LinearRamp formantRamp;
    GrainShifter nether, lowerShifter, upperShifter;
    dsp::LinearRamp modelRamp, lowerRatio, upperRatio, lowerLevel, upperLevel, widthRamp;
    // The echo ring, with copies of its first samples past its end as the shifters keep theirs.
    static constexpr size_t echoMirrored = 2;
    std::vector<float> echoLine;
    size_t echoLength = 0;
    std::vector<double> forecastRatios; // the ratios a voice shifter is foreseen to get, up to its next start
    // A voice shifter left idle: the ratio ramp its forecast was made from, and whether one was tried since.
    struct IdleForecast
    {
        dsp::LinearRamp ramp;
        bool tried = false;
    };
    std::array<IdleForecast, 2> idleForecasts {};
    int32_t lowerUsualLead = 1, upperUsualLead = 1; // the voice shifters' leads at a moving ratio
    // The nether shifter's ratios worked out ahead of its calls, four at a time, from a copy of the
    // modulation state that runs ahead of the real one (so its forecast finds them ready): a ring of what
    // lies ahead.
    std::vector<double> netherRatios;
    std::vector<double> netherForecast; // the next calls' ratios in a row, for the shifter's forecast
    std::vector<double> netherPhasesA, netherPhasesB; // beside each ratio: the phases after its step
    size_t netherRatiosRead = 0, netherRatiosAhead = 0;
    bool netherWorkCall = false; // the calls that work ratios ahead, every other one
    bool netherCatchingUp = false; // since the ratios ahead were dropped, until the next forecast has them
    int netherCaughtUp = 0; // fours of ratios caught up since the last block's search work was shared out
    bool netherPhasesBehind = false; // calls took ratios since the real phases last took theirs up
    bool netherForecastDue = true; // the nether shifter's next start is still to be foreseen
    dsp::LinearRamp aheadModulation, aheadPitch;
    double aheadA = 0.0, aheadB = 0.0;
    shared::ReverbNetwork network;
    dsp::Svf howlFilter;
    dsp::LinearRamp pitchRamp, modulationRamp, feedbackRamp, reverbRamp, howlRamp, trimRamp, echoRamp;
    uint64_t echoWrite = 0;
    uint64_t sampleCounter = 0;
    uint32_t noiseState = 2654435769u;
    double wetGain = 0.0;
    double wetGainFrom = std::numeric_limits<double>::quiet_NaN(); // the reverb amount the wet gain came from
    double phaseA = 0.0, phaseB = 0.0, wobblePhase = 0.0, envelope = 0.0;
    double attackCoefficient = 0.0, releaseCoefficient = 0.0;
    double phaseStepA = 0.0, phaseStepB = 0.0; // the modulation phases' steps per sample
    double reverbGiven = 0.0;
    // Rest: exactly silent samples in a row with no ramp moving, the echo line's samples in a row written
    // as 0 after settling, and whether the last block left the engine at rest.
    int64_t silentSamples = 0;
    uint64_t echoQuietSamples = 0;
    bool restReached = false;
};
} // namespace vantor::underhall
