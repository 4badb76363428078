#pragma once

#include "Core/Tonara/TonaraParameters.h"
#include "framework/ModuleEngine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace vantor::tune
{
/** What the corrector needs to pick and reach a note. */
struct NoteChoice
{
    int32_t key = 0;
    int32_t noteOverride = -1;
    int32_t leanSign = 0;   // -1, 0 or +1
    int32_t scaleIndex = 0; // into scaleMasks
    int32_t customMask = 0;
    double hardNatural = 50.0;
    double amount = 1.0;
    double voiceTuningCents = 0.0;
    int32_t mode = studio;
    bool bypass = false;

    bool isValid() const noexcept;
};

/** Scale note masks by internal index (bit k = k semitones above the key): chromatic first, then the
    layout's scales. The harmoniser's three scales are entries 1, 2 and 0. */
inline constexpr std::array<int32_t, 9> scaleMasks { 0xfff, 0xab5, 0x5ad, 0x9ad, 0xaad, 0x9b5, 0x295, 0x4a9, 0x4e9 };

/** The internal scale index of each layout position ("Major", "Minor", "Chromatic", ...). */
inline constexpr std::array<int32_t, 9> scaleIndexOfLayout { 1, 2, 0, 3, 4, 5, 6, 7, 8 };

NoteChoice noteChoiceFromSettings (const RackSettings& s) noexcept;

/** The MIDI note a detected pitch is pulled to, or -1 for none. */
int chooseNote (double midi, const NoteChoice& c) noexcept;

/** One detector verdict, for the input sample at `time`. */
struct PitchResult
{
    int64_t time = 0;
    bool voiced = false;
    double frequencyHz = 0.0;
    double midi = 0.0;
    double confidence = 0.0;
};

/** Transposed direct form II section in double; clears itself on a non-finite output. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    void designLowPass (double cutoffHz, double q, double sampleRate) noexcept;
    double process (double x) noexcept;
};

/** How fast the correction reaches its target, from the hard/natural amount. */
struct RetuneLaw
{
    double baseCoefficient = 1.0;
    double onsetCoefficient = 1.0; // the first 0.1 s after an onset
    double fastCoefficient = 1.0;  // the hold after a note change
    int64_t holdSamples = 0;
    double periodCoefficient = 0.0;
    double wetStep = 1.0;

    static RetuneLaw forAmount (double hardNatural, double sampleRate) noexcept;
};

/** Monophonic pitch correction: a YIN detector on a low-passed, decimated copy of the louder channel, a
    note choice with a glide by the retune law, and a pitch-synchronous two-tap delay-line shifter reading
    the latency-delayed input. In the studio mode verdicts wait in a time-stamped queue until the audio
    they describe comes out of the latency, and are stabilised over onsets and note changes first.
    About 270 KB: hold it on the heap. No allocation. */
class Corrector
{
public:
    static constexpr int ringSize = 32768;
    static constexpr int decimatedSize = 512;
    static constexpr int yinWindow = 256;
    static constexpr int queueSize = 64;
    static constexpr int hopSize = 64; // the studio hop

    struct Current
    {
        bool voiced = false;
        double frequencyHz = 0.0;
        double midi = 0.0;
        double confidence = 0.0;
        double correction = 0.0; // semitones, smoothed
        double correctedHz = 0.0;
        int32_t note = -1;
    };

    /** The analysis accumulators; the audio thread adds, the message thread reads or exchanges. */
    struct Accumulators
    {
        std::array<std::atomic<float>, 12> pitchClasses {};
        std::atomic<float> driftSum { 0.0f }, weight { 0.0f }, voicedSeconds { 0.0f };
    };

    bool prepare (double sampleRate, int channels) noexcept;
    bool applySettings (const NoteChoice& c) noexcept;
    bool process (float* const* channels, int numChannels, int numSamples) noexcept;
    void reset() noexcept;

    static int latencyFor (int mode, double sampleRate) noexcept;

    /** Given an input ring that holds nothing but 0: silent input gives silent output and moves nothing
        but the glides and the clocks (detector, rings, wet amount and verdicts all at 0 or unvoiced). */
    bool atRest() const noexcept;
    /** What processing that many samples of silence would do from rest: the glides (sample by sample,
        until they stand still), the decimation, hop and sample clocks, and the unvoiced verdicts. */
    void advanceThroughRest (int numSamples) noexcept;

    int latencySamples() const noexcept { return latency; }
    const Current& currentVerdict() const noexcept { return current; }
    const NoteChoice& choice() const noexcept { return noteChoice; }
    const RetuneLaw& retuneLaw() const noexcept { return law; }
    bool isPrepared() const noexcept { return prepared; }
    uint64_t nonFiniteSamples() const noexcept { return nonFiniteCounter; }
    int decimation() const noexcept { return decimationFactor; }
    int minLag() const noexcept { return shortestLag; }
    int maxLag() const noexcept { return longestLag; }

    Accumulators accumulators;

private:
    /** The shifter's grain for a block: its length in periods, its bounds in samples, and where its taps
        sit against the latency (in grains). */
    struct GrainShape
    {
        double periods, shortest, longest, tapOrigin;
    };

    int hopOfMode() const noexcept { return noteChoice.mode == studio ? 64 : 32; }
    GrainShape grainShape() const noexcept;
    void advanceGlidesThroughRest (int n) noexcept;
    void advanceClocksThroughRest (int n) noexcept;
    void advanceStudioStepsThroughRest (int decimatedCount) noexcept;
    void consumeUpTo (int64_t due) noexcept;
    // The sample loop's stages.
    double __attribute__ ((vector_size (16))) takeInput (float* const* io, int n) noexcept;
    void decimate (const std::array<double, 2>& detector, bool isStudio, int hop) noexcept;
    void consumeDue() noexcept;
    void glideCorrection (double onsetSamples) noexcept;
    double followGrain (const GrainShape& shape) noexcept;
    void writeOutput (float* const* io, int n, double ratio, double grain, double tapOrigin) noexcept;
    void analyse() noexcept;
    void analyseYin (int channel) noexcept;
    void analyseLive (int channel) noexcept;
    void advanceStudioSums (int step, int oldest) noexcept;
    void sumStudioSlices (int channel, int upTo, int oldest) noexcept;
    /** Cumulative mean normalised difference, first lag under threshold, descent and parabola; false when
        no lag is found. */
    bool pickLag (double threshold, int& tau, double& offset) noexcept;
    void acceptResult (PitchResult r) noexcept;
    // acceptResult's stages.
    void overwriteQueuedFrom (int64_t from, const PitchResult& with) noexcept;
    void carryAccepted (PitchResult& into) const noexcept;
    void claimOnset (PitchResult& r, int64_t ringSpan) noexcept;
    void stabilise (PitchResult& r) noexcept;
    void enqueue (const PitchResult& r) noexcept;
    void consume (const PitchResult& r) noexcept;
    void accumulate (const PitchResult& r) noexcept;
    void noteChanged (int32_t note) noexcept;
    PitchResult unvoicedAt (int64_t time) const noexcept { return { time, false, 0.0, 0.0, 0.0 }; }

    NoteChoice noteChoice;
    Current current;
    std::array<std::array<float, ringSize>, 2> input {};
    std::array<std::array<double, decimatedSize>, 2> decimated {};
    std::array<std::array<Biquad, 2>, 2> detectorFilters {};
    std::array<double, 257> difference {}, normalised {};
    // The studio analysis' difference sums, built over the hop before it for both channels: per channel
    // and lag the four partial sums, and how many 16-sample slices of the window are in. A slice over
    // values that are all 0 adds nothing, and while the channels agree the second's sums are the first's.
    std::array<std::array<double, 4 * 255>, 2> partialSums {};
    std::array<int32_t, 2> slicesSummed {};
    std::array<std::array<double, 2 * decimatedSize>, 2> decimatedStraight {}; // slot i + 512 mirrors slot i
    // How many of the newest decimated values are 0, per channel, and alike in both (up to the ring's size).
    std::array<int32_t, 2> zeroRun {};
    int32_t sameRun = 0;
    bool secondSumsAreFirst = false;
    bool studioSumsStarted = false;
    bool sumsCleared = true; // no slice added since the sums were last set to 0
    double sampleRate = 48000.0, decimatedRate = 12000.0;
    double phase = 0.5;
    double smoothedPeriod = 48000.0 / 220.0, period = 48000.0 / 220.0;
    double smoothedCorrection = 0.0;
    double wet = 0.0;
    RetuneLaw law;
    bool transition = false;
    bool pending = false;
    int32_t pendingCount = 0;
    int64_t pendingStart = 0;
    PitchResult accepted, candidate;
    int32_t channels = 2, latency = 0, decimationFactor = 4, shortestLag = 10, longestLag = 185;
    int32_t writePosition = 0, decimatedIndex = 0, decimationCounter = 0, hopCounter = 0, filled = 0;
    uint64_t retuneCounter = 0, nonFiniteCounter = 0;
    std::array<PitchResult, queueSize> queue {};
    int32_t queueRead = 0, queueCount = 0;
    int64_t sampleCounter = 0;
    bool previousVoiced = false, onsetSettled = true;
    int32_t lastLag = 0;
    std::array<double, 3> recentMidi {};
    uint64_t recentCount = 0;
    double previousGrainPeriod = 0.0;
    int64_t onsetTime = 0;
    bool prepared = false;
};

/** The tonara module's engine: the corrector, its settings, block peaks, the low-latency flag and what the
    analysis request reads. About 270 KB: created on the heap by the factory. */
class RackEngine
{
public:
    RackEngine() = default;

    /** allowOversampling is ignored. The adapter then calls prepareBeforeSettings before the first settings. */
    bool prepare (double sampleRate, int channels, bool allowOversampling) noexcept;
    /** The corrector takes the note choice of the settings in force (studio as live in low-latency mode),
        so a preparation starts in the mode those settings ask for. */
    bool prepareBeforeSettings() noexcept;
    /** snap is not used: nothing glides from the settings themselves. */
    bool applySettings (const RackSettings& s, bool snap) noexcept;
    bool process (float* const* channels, int numChannels, int numSamples) noexcept;

    int latencySamples() const noexcept { return corrector.latencySamples(); }
    ModuleMeters meters() const noexcept;
    void setLowLatency (bool on) noexcept { lowLatency = on; }

    /** Silent in gives silent out and only the glides and clocks move, once the input ring holds
        nothing but silence and the detector, its rings, the wet amount and the verdicts are at 0. */
    bool atRest() const noexcept;
    /** A skipped chunk of silence: the corrector and the publication moved as processing it would. */
    void advanceModulation (int numSamples) noexcept;

    /** {"pitchClasses", "driftCents", "weight", "voicedSeconds", "voiced", "inputMidi", "correctedMidi"};
        restart empties the accumulators. Message thread. */
    juce::var analysis (bool restart);

    const RackSettings& currentSettings() const noexcept { return settings; }
    const Corrector& getCorrector() const noexcept { return corrector; }

private:
    NoteChoice choiceInForce (const RackSettings& s) const noexcept;
    void publish() noexcept;

    std::atomic<int32_t> blockSequence { 0 };
    int32_t lastSequenceSeen = 0;
    std::atomic<bool> publishedVoiced { false };
    std::atomic<float> publishedInputMidi { 0.0f }, publishedCorrectedMidi { 0.0f };
    Corrector corrector;
    RackSettings settings;
    int32_t channels = 2;
    float inputPeak = 0.0f, outputPeak = 0.0f;
    int64_t silentSamples = 0; // since the last block with sound in it
    bool lowLatency = false;
};
} // namespace vantor::tune
