#pragma once

#include "Core/Duosum/DuosumControls.h"
#include "Core/Duosum/DuosumModel.h"
#include "Shared/LinearRamp.h"

#include <array>
#include <vector>

namespace vantor::twobus
{
/** Stereo two-bus processor: input and drive gain, the tape model blended in, a texture model of two
    voicings and eleven steps, a mid/side stage with width and a 3D side enhancement fed by a filtered,
    delayed mid, and output gain, at 1x to 16x internal oversampling. Every control arrives quantised
    (see quantise), so no control value can reach past a table. */
class Engine
{
public:
    static constexpr int stageCount = 5; // factors 1, 2, 4, 8, 16
    static constexpr int dryRingSize = 256;
    static constexpr int midRingSize = 66;
    static constexpr int sideRingSize = 64;
    static constexpr int midSideDelay = 33; // the 3D filter's centre: mid and side wait for it
    static constexpr int oversamplingLatency = 64;
    static constexpr double gainSmoothing = 0.9992700243548398;

    Engine();

    void prepare (double sampleRate);
    /** In place; one or two channels. The control block is read, never kept. */
    void process (float* const* channels, int numChannels, int numSamples, const ControlBlock& controls) noexcept;

    int latencySamples() const noexcept { return latency; }
    /** Silence in would give exactly silence out and leave every state as it is: the models and rings
        hold only zeros, no glide or crossfade is running and the gains sit on their targets. Only at 1x,
        whose rings are all counted; an oversampled stage never reports rest. */
    bool atRest() const noexcept;
    float decayingInputPeak() const noexcept { return meterInput; }
    float decayingProcessedPeak() const noexcept { return meterProcessed; }
    float blockInputPeak() const noexcept { return blockInput; }
    float blockProcessedPeak() const noexcept { return blockProcessed; }
    /** "Tape Ena" as the last block set it. */
    bool tapeIsOn() const noexcept { return tapeOn; }

    // Read-outs for tests.
    int activeStage() const noexcept { return stageIndex; }
    int textureConfiguration() const noexcept { return configuration; }
    int crossfadeRemaining() const noexcept { return fadeRemaining; }
    int crossfadeLength() const noexcept { return fadeLength; }
    const StageRecord& stageRecord (int stage, int configurationIndex, int record) const noexcept
    {
        return stages[(size_t) stage].records[(size_t) configurationIndex][(size_t) record];
    }
    static int stageFactor (int stage) noexcept { return 1 << stage; }
    /** The reference rate whose records a stage rate uses. */
    static double referenceRateFor (double stageRate) noexcept;
    /** Texture configuration for quantised "Texture" and "Mode" values: 0 off, 1.. "B", 12.. "A". */
    static int configurationFor (float textureValue, float modeValue) noexcept;

private:
    struct Stage
    {
        int factor = 1;
        double rate = 48000.0;
        std::array<std::array<StageRecord, 3>, data::configurationCount> records;
        std::array<ModelSetup, data::configurationCount> setups;
        // Interpolation phases (each tap times the factor) and the decimation filter, both reversed
        // so they meet the oldest-first histories.
        std::vector<double> phaseTaps; // factor x tapsPerPhase
        std::vector<double> decimationTaps;
        int tapsPerPhase = 0;
        struct Channel
        {
            Model tape, texture, previousTexture;
            std::vector<double> inputHistory;  // doubled ring: tapsPerPhase x 2
            std::vector<double> outputHistory; // doubled ring: (decimation taps + factor - 1) x 2
            int inputAt = 0, outputAt = 0;
        };
        std::array<Channel, 2> channels;
    };

    void prepareStage (Stage& stage, int factor);
    void clearStates() noexcept;
    double modelSample (Stage& stage, int channel, double x, double tapeAmount) noexcept;
    void interpolate (Stage& stage, int channel, double x, double* out) noexcept;
    double decimate (Stage& stage, int channel, const double* in) noexcept;

    /** The stereo widening's switches and this sample's ramped amounts. */
    struct Widening
    {
        bool widthOn = false, threeDOn = false;
        double widthNow = 0.0, threeDNow = 0.0, delayNow = 0.0;
    };

    // The stages of a block.
    ControlBlock followControls (const ControlBlock& raw) noexcept; // quantised; the ramps follow them
    void chooseTexture (int wanted, int factor) noexcept;            // a change fades from the old one
    void modelFrame (Stage& stage, int numChannels, const double (&x)[2], double (&y)[2], double tapeAmount) noexcept;
    void widen (double (&y)[2], const Widening& w) noexcept;
    void endBlock (Stage& stage, int numChannels, int numSamples, double inputPeak, double processedPeak) noexcept;

    double rate = 48000.0;
    std::array<dsp::LinearRamp, controlCount> ramps;
    double inGainState = 1.0, outGainState = 1.0;
    double inGainTarget = 1.0, outGainTarget = 1.0;
    // Samples in whole blocks whose input and processed signal were exactly 0, so the rings behind
    // them hold only zeros once it passes their length; saturates.
    int quietSamples = 0;
    std::vector<Stage> stages;
    int stageIndex = 0;
    int latency = 0;
    int configuration = 0;
    int fadeRemaining = 0, fadeLength = 1;

    std::array<std::array<float, dryRingSize>, 2> dryRing {};
    int dryAt = 0;
    std::array<double, 2 * midRingSize> midRing {}; // doubled, so the filter reads one stretch
    int midAt = 0;
    std::vector<double> midDelayRing;
    int midDelayAt = 0;
    std::array<double, sideRingSize> delayedMid {}, delayedSide {};
    int sideAt = 0;

    float meterInput = 0.0f, meterProcessed = 0.0f, blockInput = 0.0f, blockProcessed = 0.0f;
    bool tapeOn = true;
    bool firstCall = true;
};
} // namespace vantor::twobus
