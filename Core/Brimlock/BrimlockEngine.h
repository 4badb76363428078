#pragma once

#include "Core/Brimlock/BrimlockParameters.h"
#include "Shared/DryDelayLine.h"
#include "Shared/EngineFrameBase.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::limiter
{

/** Eight interpolation kernels of 32 taps: phase p estimates the signal 16 - p / 8 samples back in a
    history whose entry 0 is the newest; phase 0 is entry 16 itself. Stored tap-major (taps[k][p]) so one
    pass over the history yields all eight phases. */
struct PhaseTable
{
    static constexpr int phases = 8;
    static constexpr int taps = 32;
    alignas (16) std::array<std::array<double, phases>, taps> kernel {};
    alignas (16) std::array<std::array<float, phases>, taps> meterKernel {}; // the same in float, for the meter
    double largestGain = 1.0; // the largest sum of |taps| of a phase: no phase exceeds it times the largest input

    void build();
    /** The largest |phase p| for p = 1..7 of the history h (h[0] newest, 32 entries). */
    double largestInterSample (const double* h) const noexcept;
    /** The same in single precision: for the output meter, which only reports. */
    float largestInterSample (const float* h) const noexcept;
};

/** (count - back) mod size for a ring position count samples in, without unsigned wrap: back may exceed
    count (the ring's older entries), it must not exceed size. */
constexpr uint64_t ringPositionBack (uint64_t count, uint64_t back, uint64_t size) noexcept
{
    return (count % size + size - back) % size;
}

/** Look-ahead peak limiter: drives the input by the distance between ceiling and threshold, turns each
    (optionally inter-sample) peak into the gain that keeps it under the ceiling, takes the window minimum
    of that need, releases, smooths with two moving averages that complete inside the window and applies
    the gain to the delayed signal. Its latency is the capacity plus 15, whatever the lookahead. */
class Engine : public dsp::EngineFrameBase<Engine, Settings>
{
public:

    bool prepare (double sampleRate, int numChannels, bool allowOversampling);
    bool process (float* const* channels, int numChannels, int numSamples);

    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();

    void setLowLatency (bool enabled) noexcept { lowLatency = enabled; }
    int latencySamples() const noexcept { return capacity + 15; }
    ModuleMeters meters() const noexcept;
    /** Unity gain throughout the window and both averages, nothing releasing: silence in gives silence out. */
    bool atRest() const noexcept;

    int lookaheadSamples() const noexcept { return lookahead; }
    int firstAverageLength() const noexcept { return firstLength; }
    int secondAverageLength() const noexcept { return secondLength; }

private:
    struct QueueEntry
    {
        uint64_t index;
        double value;
    };

    /** A history ring, mirrored so the newest 32 entries are contiguous. */
    template <typename Sample>
    struct History
    {
        std::array<Sample, 2 * PhaseTable::taps> ring {};
        int newest = 0;

        void push (Sample x) noexcept
        {
            newest = newest == 0 ? PhaseTable::taps - 1 : newest - 1;
            ring[(size_t) newest] = ring[(size_t) newest + PhaseTable::taps] = x;
        }
        const Sample* view() const noexcept { return ring.data() + newest; }
        void clear() noexcept
        {
            ring.fill (Sample {});
            newest = 0;
        }
    };

    struct Channel
    {
        dsp::DryDelayLine driveDelay, dryDelay;
        History<double> input; // detection runs in double
        History<float> output; // what the meter reads
        double previousInterSample = 0.0;
        std::vector<double> need, firstAverage, secondAverage;
        std::vector<double> overDb; // beside each need, the dB over the ceiling it was made from
        std::vector<QueueEntry> queue;
        uint64_t queueHead = 0, queueSize = 0;
        double releaseDb = 0.0, slowDb = 0.0;
        double firstSum = 0.0, secondSum = 0.0;
    };

    // The stages of process(): the output history's check, the detector, the gains and the outputs.
    void readOutputHistory() noexcept;
    std::array<double, 2> detectorPeaks (const std::array<double, 2>& x, double drive, double ceiling) noexcept;
    std::array<double, 2> linkedGains (const std::array<double, 2>& peaks, double ceiling, uint64_t slot) noexcept;
    void writeOutputs (float* const* channels, int n, const std::array<double, 2>& x, double drive,
                       const std::array<double, 2>& gain, double link, float bypass, double& smallestGain) noexcept;
    void relinkGainStates() noexcept;
    void rebuildWindow (bool clamp);
    void recomputeAverages();
    void pushWindow (Channel& ch, uint64_t index, double value) noexcept;
    /** The gain for a detector sample over the ceiling by overDb, whose need (10^(-overDb / 20), 1 when
        not over) the caller gives. */
    double gainFor (Channel& ch, double overDb, double need, uint64_t slot) noexcept;
    /** The second channel takes what gainFor just wrote into the first at slot. */
    void mirrorGainState (uint64_t slot) noexcept;
    /** Whether both channels' gain states (rings, window, envelopes, sums) are equal. */
    bool gainStatesEqual() const noexcept;
    void settleDecayedState() noexcept;

    bool lowLatency = false;
    int capacity = 240;
    uint64_t ringSize = 4 * 240 + 8;
    int lookahead = 48;
    int windowDelay = 192;
    int firstLength = 24;
    int secondLength = 25;
    uint64_t writeCount = 0;
    bool truePeakOn = true, autoReleaseOn = true;

    std::array<Channel, 2> channelState;
    PhaseTable phaseTable;

    dsp::LinearRamp driveGain, ceilingGain, gainLinkGain;
    double driveTarget = 1.0, ceilingTarget = 1.0, gainLinkTarget = 1.0;
    double releaseCoefficient = 0.0, slowReleaseCoefficient = 0.0, slowAttackCoefficient = 0.0;
    double stereoLink = 1.0;
    // Fully linked, both channels reach the same over and so the same need, window, envelopes and
    // averages: while their gain states are equal (from a reset, or found equal again at a block's end)
    // the first channel's gain is computed once and the second takes a copy of its state.
    bool gainStatesTwin = true;

    // Samples (detector count) before which the inter-sample estimate must run: a history that can
    // reach the ceiling (input) or the block's true peak so far (output) lies inside the kernel.
    uint64_t inputLoudUntil = 0, outputLoudUntil = 0;

    float truePeakMeter = 0.0f;
    float gainReductionDb = 0.0f;
};
} // namespace vantor::limiter
