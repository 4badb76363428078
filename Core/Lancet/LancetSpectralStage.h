#pragma once

#include "Core/Lancet/LancetConfig.h"
#include "Shared/AvxClone.h"
#include "Shared/Fft.h"

#include <array>
#include <complex>
#include <span>
#include <vector>

namespace vantor::eq
{
/** Designs a band's analog reference response and evaluates its magnitude at the given
    frequencies (one design per call). Real-time safe. */
class SpectralDesigner
{
public:
    virtual ~SpectralDesigner() = default;
    virtual void magnitudes (const Band& band, double extraGainDb, double sampleRate, std::span<const double> hz,
                             std::span<double> magnitude) const noexcept = 0;
};

/** Short-time Fourier stage that applies each band's static response and its dynamic gain bin by
    bin (square-root Hann analysis and synthesis, hop a quarter frame). Latency frame + extraDelay. */
class SpectralStage
{
public:
    static constexpr int bandCount = 24;

    /** Allocates. frameSize a power of two; extraDelay 0 .. frameSize. */
    bool prepare (double sampleRate, int numChannels, int frameSize, int extraDelay);
    /** Replaces the bands' own analog designs (none: the equaliser's band designs). */
    void setDesigner (const SpectralDesigner* newDesigner) noexcept { designer = newDesigner; }

    /** Takes the (gain-scaled) bands; flags mark the bands that run here. Forced: pending tables are
        built at once, releasing bands drop out and the responses jump to their targets. */
    void configureBands (const std::array<Band, bandCount>& bands, double dynamicsAttackMs, double dynamicsReleaseMs,
                         const std::array<bool, bandCount>& flags, bool force) noexcept;
    /** The next forced configureBands leaves its pending tables to be built in slices by the calls
        before the next frame (each then takes its target response), for a second engine primed on the
        audio thread; anything that reads the tables first builds the rest. */
    void sliceNextForcedBuilds (bool slice) noexcept { sliceForcedBuilds = slice; }
    void process (float* const* channels, int numSamples, const float* const* key, int numKeyChannels) noexcept;
    void reset() noexcept;

    /** For a primed second engine: frames fall at this phase of the hop, gains and levels restart
        and every active band's response stands at its target. */
    void primeAt (int hopCounterValue) noexcept;

    int latencySamples() const noexcept { return frameSize + extraDelay; }
    int hopSize() const noexcept { return hop; }
    int hopPosition() const noexcept { return hopCounter; }
    double frameReductionDb() const noexcept { return reductionDb; }
    double attackCoefficient (int band) const noexcept { return records[(size_t) band].attackCoeff; }
    double releaseCoefficient (int band) const noexcept { return records[(size_t) band].releaseCoeff; }
    /** 0 idle, 1 active, 2 releasing. */
    int recordState (int band) const noexcept { return records[(size_t) band].state; }

    /** Attack and release time constants (ms) of a band from its percentages and the module times. */
    static double attackMs (double percent, double dynamicsAttackMs) noexcept;
    static double releaseMs (double percent, double dynamicsReleaseMs) noexcept;

private:
    struct Record
    {
        int state = 0;
        Band band;
        bool redesignPending = false, detecting = false, perBin = false;
        bool sliced = false;           // a forced build left to the calls before the next frame
        bool gainsClearedAfter = false; // primed meanwhile: the per-bin gains restart once it is built
        int firstBin = -1, lastBin = -1;
        double attackCoeff = 1.0, releaseCoeff = 1.0;
        double levelDb = -60.0;
        bool levelPrimed = false;
        double bandGainDb = 0.0;
        std::vector<float> staticDb, responseDb, sensitivity, detectorWeight, binGainDb;
    };

    void buildBandTables (int index) noexcept;
    /** One sliced forced build and what the forced configuration and priming did after it. */
    void buildSliced (int index) noexcept;
    /** The sliced builds due in this call of numSamples (all of them when a frame falls in it). */
    void continueSlicedBuilds (int numSamples) noexcept;
    void finishSlicedBuilds() noexcept;
    /** The band's squared analog magnitude at every bin. */
    void designMagnitudes (const Band& band, double extraGainDb, std::vector<double>& into) const noexcept;
    void binPowers (const Record& r, bool keyed, int from, int to) noexcept;
    double bandLevel (const Record& r) const noexcept;
    /** Per-bin law of one band over its bin range: smooths D, runs the per-bin or band-wide gain and
        leaves each bin's linear factor in factorScratch; returns whether D has settled. */
    bool binFactors (Record& r, bool active, double level, double threshold, double binScale, int from, int to) noexcept;
    void applyFactors (const Record& r, int from, int to) noexcept;

    // A frame in steps: its windowed input taken when the hop completes, then the transforms in, each
    // band that is not idle in band order, and the transform out into the output rings. In Linear Phase
    // its output is first read extraDelay samples later, so the steps spread over that time; elsewhere
    // they all run at once.
    static constexpr int stepAnalyse = -1, stepAnalyseKey = -2, stepPack = -3, stepSynthesise = -4, stepOverlapAdd = -5,
                         stepWindow = -6, stepWindowKey = -7, stepPackHigh = -8, stepOverlapAddHigh = -9, stepSplit = -10,
                         stepSplitHigh = -11, stepSplitKey = -12, stepSplitKeyHigh = -13;
    void beginFrame() noexcept;
    void runStep() noexcept;
    void finishFrame() noexcept;
    bool framePending() const noexcept { return nextStep < stepCount; }
    int frameWindow() const noexcept;
    /** A band's detection (tables, powers, level, threshold, band-wide gain), then its law and gains. */
    void detectBand (int band) noexcept;
    void applyBand (int band, int part) noexcept;
    // Their per-bin work, also built for AVX.
    VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN void detectBandBody (int band) noexcept;
    VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN void applyBandBody (int band, int part) noexcept;
    double stepWork (int step) const noexcept;
    void auditionFrom (const Record& r, const std::vector<std::complex<double>>& sl,
                       const std::vector<std::complex<double>>& sr) noexcept;
    /** Bins from .. to - 1 of the output spectra into the transform buffer. */
    void pack (int from, int to) noexcept;
    void synthesise (bool last) noexcept;
    /** Samples from .. to - 1 of the transform into the output rings; the last one publishes the frame's
        reduction. */
    void overlapAdd (int from, int to) noexcept;
    /** Bins from .. to - 1 of the two channel spectra from a transform of both. */
    void splitSpectra (const std::vector<std::complex<double>>& buffer, std::vector<std::complex<double>>& left,
                       std::vector<std::complex<double>>& right, int from, int to) noexcept;
    /** The spread frame's steps of the whole buffer or spectrum, each in two halves. */
    void runHalfStep (int step) noexcept;
    int sliceBudget() const noexcept;
    /** One slice (the rest when last) of a transform in place; true once it is complete. */
    bool transform (std::vector<std::complex<double>>& buffer, bool inverse, Fft::Slice& slice, bool last) noexcept;
    void windowInto (const std::vector<float>* rings, int ringCount, std::vector<std::complex<double>>& buffer) noexcept;
    void copyFrameInput (const std::vector<float>* rings, std::vector<float>* into) noexcept;
    void windowCopy (const std::vector<float>* frames, int channels, std::vector<std::complex<double>>& buffer) noexcept;
    void transformInto (std::vector<std::complex<double>>& buffer, std::vector<std::complex<double>>& left,
                        std::vector<std::complex<double>>& right, Fft::Slice& slice, bool last) noexcept;

    const SpectralDesigner* designer = nullptr;
    Fft fft;
    double rate = 48000.0;
    int channelCount = 2, frameSize = 4096, hop = 1024, bins = 2049, extraDelay = 0, ringMask = 4095;
    std::vector<float> window;
    double windowSum = 0.0, windowEnergy = 0.0;
    std::vector<float> input[2], keyRing[2], output[2];
    std::vector<float> frameInput[2], frameKey[2]; // a spread frame's input and key, oldest first
    int writePosition = 0, readPosition = 0, hopCounter = 0, framesSeen = 0, keyHold = 0;
    std::vector<std::complex<double>> mainLeft, mainRight, keyLeft, keyRight, auditionLeft, auditionRight;
    std::vector<std::complex<double>> mainBuffer, keyBuffer;
    std::vector<double> binHz, magnitudeScratch, fullScratch, powerScratch;
    std::vector<float> factorScratch;
    std::array<Record, bandCount> records;
    int auditionBand = -1;
    double reductionDb = 0.0;      // the last finished frame's
    double workingReduction = 0.0; // the frame being worked on
    std::array<int, 3 * bandCount + 256> steps {};
    bool bandSettled = true;
    bool bandActive = false;
    double bandLevelDb = 0.0, bandThresholdDb = 0.0; // between a band's detection and its law
    Fft::Slice mainSlice, keySlice, outSlice;
    bool slicing = false;
    int stepCount = 0, nextStep = 0;
    int frameRead = 0;         // readPosition when the frame's input was complete
    int samplesSinceFrame = 0; // samples read since then
    int builds = 0;            // band tables built in this frame
    bool keyPresent = false;
    bool sliceForcedBuilds = false;
    int slicedBuilds = 0; // forced builds still to run
    double binSmoothing = 0.0, levelSmoothing = 0.0;
};
} // namespace vantor::eq
