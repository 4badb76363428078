#pragma once

#include "Core/Shuntcomp/ShuntcompModel.h"
#include "Core/Shuntcomp/ShuntcompOversampler.h"
#include "Core/Shuntcomp/ShuntcompParameters.h"
#include "Shared/AvxClone.h"
#include "Shared/EngineFrameBase.h"
#include "Shared/OnePole.h"
#include "Shared/StereoLanes.h"
#include "Shared/Svf.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::shuntcomp
{
/** What the display query takes out of the accumulators: per channel (left, right) the largest gain
    reduction in dB, the RMS of the compressor's output and the input and output peaks since the last query. */
struct DisplayHeads
{
    std::array<float, 2> reductionMaxDb {};
    std::array<float, 2> rms {};
    std::array<float, 2> inputPeak {};
    std::array<float, 2> outputPeak {};
    std::array<int64_t, 2> samples {}; // host-rate samples the RMS covers
};

/** Values the audio thread adds to and a query empties. Every value is taken by one exchange against 0,
    so a contribution landing at the same moment goes to this reply or the next, never to both or none. */
class DisplayAccumulators
{
public:
    /** Audio thread: one block's values for channel c. */
    void add (int c, float reductionDb, float inputPeak, float outputPeak, double sumOfSquares, int64_t count) noexcept;
    /** Any thread: takes everything gathered so far. */
    DisplayHeads take() noexcept;

private:
    static void raise (std::atomic<float>& value, float candidate) noexcept;

    std::array<std::atomic<float>, 2> reductionMaxDb {};
    std::array<std::atomic<float>, 2> inputPeak {};
    std::array<std::atomic<float>, 2> outputPeak {};
    std::array<std::atomic<double>, 2> sumOfSquares {};
    std::array<std::atomic<int64_t>, 2> count {};
};

/** Valve compressor in feedback form: the detector hears its own gain-reduced signal, through an input
    stage that adds the unit's low-order colour; the gain computer blends three fitted knee curves, with
    program-dependent and two-speed release. It runs at 1x to 8x through its own oversampler, between
    switchable host-rate input and output filters, trims, an "In" switch, the mix and the bypass. Its latency
    is the requested factor's (0, 49, 60 or 62) at every rate. */
class Engine : public dsp::EngineFrameBase<Engine, Settings>
{
public:
    static constexpr double lowestRate = 22050.0;

    Engine() : model (referenceModel) {}

    bool admitSettings (const Settings& next, bool snap);

    bool prepare (double sampleRate, int numChannels, bool allowOversampling);
    bool process (float* const* channels, int numChannels, int numSamples);
    /** process's work with every stage of this file flattened into it, also built for AVX (the same
        operations in the same order, so the same output). */
    VANTOR_WITH_FLATTENED_AVX_CLONE bool processBody (float* const* channels, int numChannels, int numSamples);

    void setOversampling (int requestedIndex);
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void reset();
    void resetState() { reset(); }

    int latencySamples() const noexcept { return std::max (0, oversampler.latencySamples()); }
    ModuleMeters meters() const noexcept;
    /** Every filter and envelope at exactly 0, no reduction held: silence in gives silence out. */
    bool atRest() const noexcept;

    /** {"op": "display"}: {"heads": [reduction max L, R (dB), RMS L, R, input peak L, R, output peak L, R]};
        any other op has no reply. Message thread. */
    juce::var handleDisplayQuery (const juce::var& query);
    juce::var handleRequest (const juce::var& query) { return handleDisplayQuery (query); }
    DisplayHeads takeDisplayHeads() noexcept { return display.take(); }

    int requestedFactorIndex() const noexcept { return requestedIndex; }
    int effectiveFactorIndexInUse() const noexcept { return effectiveIndex; }
    double oversampledRate() const noexcept { return overRate; }

private:
    /** A channel's glides at the oversampled rate (its filters and envelopes sit in CoreLanes and HostLanes,
        beside the other channel's). */
    struct Channel
    {
        dsp::LinearRamp sideGainRamp, thresholdRamp, kneeRamp, activeRamp;
    };

    using Lanes = dsp::FloatLanes; // left in lane 0, right in lane 1
    using LaneMask = int __attribute__ ((vector_size (16)));
    using DoubleLanes = dsp::DoubleLanes;
    /** The compressor's state at the oversampled rate, both channels side by side. */
    struct CoreLanes
    {
        dsp::OnePolePair dcHighPass, subsonicHighPass, lowShelf, highShelf, slowLowPass, squareLowPass, linkHighPass,
            rectifiedSplit, rectifiedSmoothFirst, rectifiedSmoothSecond, evenLowPass;
        Lanes asymmetry {};
        Lanes reduction {}; // of the last frame, 0..1
        Lanes feedbackGain = Lanes {} + 1.0f;
        DoubleLanes envelope1 {}, envelope2 {}, envelope3 {};
        DoubleLanes attackCoefficient {}, releaseCoefficient {}, fastReleaseCoefficient = DoubleLanes {} + 1.0,
                                                                 programCoefficient = DoubleLanes {} + 1.0;
    };
    /** The filters around the compressor at the host rate, both channels side by side. */
    struct HostLanes
    {
        dsp::OnePolePair inHighPass, outHighPass;
        dsp::SvfOf<Lanes> inHighSvf, inLowSvf, outHighSvf, outLowSvf;
    };
    /** One gain-computer row per channel, as its terms of the controls alone: the slopes, the threshold
        scaled for the first branch, the offsets (the second's with the threshold) and the ceiling minus 1. */
    struct RowTerms
    {
        DoubleLanes slopeA, slopeB, scaledThreshold, offsetA, offsetBAndThreshold, ceilingMinusOne;
    };
    /** What the frames take from the glides at the oversampled rate (threshold, In, knee, side gain), worked
        out again only while one glides. */
    struct FrameControls
    {
        std::array<double, 2> threshold {}, on {}, fraction {};
        std::array<int, 2> row {};
        DoubleLanes weight {};
        // The asymmetry's rows: their weights times their amounts, where weighted, and their exponents (the
        // lower row's in lanes 0 and 1, the rectified term's in 2 and 3).
        Lanes lowerScale {}, upperScale {}, exponents {}, upperExponents {};
        LaneMask lowerOn {}, upperOn {};
        bool anyUpper = false;
        Lanes sideGain {};
        // The gain computer's rows: the one each channel's knee sits on (where both do, singleRows), the
        // two it sits between; the In amounts.
        bool singleRows = false;
        RowTerms used {}, lower {}, upper {};
        DoubleLanes onLanes {};
    };

    /** The model's constants the single-precision stages read, converted once. */
    struct FloatConstants
    {
        float driveKneeLevel, driveKneeExponent, evenDrive, squareDrive, oddDrive, negativeDetectorGain;
        float rectifiedExponent, rectifiedGain, rectifiedSoftness, lowShelfLift, highShelfLift;
        std::array<float, 3> asymmetryAmount, asymmetryExponent;
    };

    /** The host-rate ramps' values for one sample. */
    struct HostGains
    {
        float input, output, mix, compressorIn, bypass, inFilter, outFilter;
    };
    /** A frame's drive lows: the slow and the square low-passes, the slow one's ratio to the knee, the knee's power. */
    struct DriveLows
    {
        Lanes s, q, ratio, kneePower;
    };
    /** A frame after its drive stage: the driven signal and the detector's input. */
    struct FrameDrive
    {
        Lanes driven, detector;
    };
    /** A frame after its gain computer: the reduction g and the reduced signal y. */
    struct FrameGain
    {
        Lanes g, y;
    };

    /** What a block gathers for the meters and the display: per channel the input and output peaks, the
        largest reduction (a gain fraction) and the sum of squares of the compressor's output. */
    struct BlockTallies
    {
        Lanes inputPeak {};
        std::array<float, 2> outputPeak {};
        Lanes largestReduction {}, sumOfSquares {};
    };
    /** A host sample after its input stage: the dry and filtered delays' outputs and the compressor's input. */
    struct HostInput
    {
        Lanes dry, filtered, core;
    };
    /** What a host sample's core changes that a reset leaves: the glides at the oversampled rate, the tallies. */
    struct CoreMarks
    {
        std::array<std::array<dsp::LinearRamp, 4>, 2> ramps; // side gain, threshold, knee, active; only while gliding
        Lanes largestReduction, sumOfSquares;
        bool gliding;
    };

    // processBody's stages, always inlined into it.
    /** The seven host-rate ramps, advanced where any glides. */
    HostGains nextHostGains() noexcept;
    /** Host sample n's input stage. */
    HostInput inputStage (const float* const* channels, int channelCount, int n, const HostGains& gains, BlockTallies& tallies) noexcept;
    /** The compressor on each of the factor oversampled frames, in place. */
    void coreFrames (StereoOversampler::Frames& frames, int factor, BlockTallies& tallies) noexcept;
    /** The output stage after the In switch: the output filters, the mix, the trim and the bypass. */
    Lanes outputMix (Lanes wet, Lanes dry, const HostGains& gains) noexcept;
    /** Host sample n's output stage, from the compressor's output; false where a non-finite output reset the state. */
    bool outputStage (float* const* channels, int channelCount, int n, const HostInput& in, const std::array<float, 2>& compressed,
                      const HostGains& gains, BlockTallies& tallies) noexcept;
    /** Host sample n, all of it. */
    void hostSample (float* const* channels, int channelCount, int n, int factor, const HostGains& gains, BlockTallies& tallies) noexcept;
    /** Host samples n .. n + K - 1, as hostSample K times, the oversampler's outer stages taking all at once. */
    /** The cores of hostGroup's K samples, in place, each sample's marks saved before its core. */
    template <int K>
    void coreGroup (std::array<StereoOversampler::Frames, K>& frames, std::array<CoreMarks, K>& marks, int factor,
                    BlockTallies& tallies) noexcept;
    template <int K>
    void hostGroup (float* const* channels, int channelCount, int n, int factor, BlockTallies& tallies) noexcept;
    void saveCoreMarks (CoreMarks& marks, const BlockTallies& tallies) const noexcept;
    void restoreCoreMarks (const CoreMarks& marks, BlockTallies& tallies) noexcept;
    /** One oversampled frame of both channels, in place; raises each channel's largest reduction and adds
        to its sum of squares. */
    void processFrame (std::array<float, 2>& io, BlockTallies& tallies) noexcept;
    /** Two oversampled frames in turn, io0 the earlier, as processFrame twice. */
    void processFramePair (std::array<float, 2>& io0, std::array<float, 2>& io1, BlockTallies& tallies) noexcept;
    // processFrame's stages.
    /** The drive stage's low-passes of the input and its ratio to the knee, then the knee's power. */
    DriveLows driveLows (Lanes io) noexcept;
    void drivePowers (DriveLows& lows) noexcept;
    /** drivePowers of two frames in one pass. */
    void drivePowersPair (DriveLows& first, DriveLows& second) noexcept;
    /** The frame's stages after its drive lows. */
    Lanes frameAfterLows (Lanes io, const DriveLows& lows, BlockTallies& tallies) noexcept;
    /** The input stage's colour and the detector's input, linked across the channels as set. */
    FrameDrive driveStage (Lanes io, const DriveLows& lows) noexcept;
    /** The envelopes, the gain computer and the reduction held; raises each channel's largest reduction. */
    FrameGain gainStage (const FrameDrive& drive, BlockTallies& tallies) noexcept;
    /** The side output gain and the asymmetry the reduction feeds back; returns the rectified term's power. */
    Lanes asymmetryStage (FrameGain& gain) noexcept;
    /** The rectified term added, the DC and subsonic high-passes and the shelves; adds to the sums of squares. */
    Lanes outputColour (Lanes y, Lanes rectified, BlockTallies& tallies) noexcept;
    /** controls from the glides' values, each advanced first where advance is set. */
    void updateControls (bool advance) noexcept;

    void updateSide (size_t c, const SideControls& side) noexcept;
    void setOversampledFilters();
    void settleDecayedState() noexcept;
    /** The gain computer's reduction of both channels as a gain fraction, 1 - exp (-nepers), for their
        second envelopes and the controls. */
    DoubleLanes reductionFractions (DoubleLanes envelope2, const FrameControls& frame) const noexcept;
    static DoubleLanes excess (DoubleLanes level, const RowTerms& terms, DoubleLanes on) noexcept;
    /** RowTerms of each channel's row, for the threshold t in nepers. */
    RowTerms rowTerms (const std::array<int, 2>& row, DoubleLanes t) const noexcept;

    /** Per curve row: its ceiling on the reduction as a gain, minus 1. */
    struct RowConstants
    {
        std::array<double, 3> ceilingMinusOne;
    };
    static RowConstants rowConstants (const FittedModel& m) noexcept;

    const FittedModel model;
    const FloatConstants constants = floatConstants (model);
    const RowConstants rows = rowConstants (model);
    static FloatConstants floatConstants (const FittedModel& m) noexcept;

    std::array<Channel, 2> channelState;
    CoreLanes core;
    HostLanes host;
    FrameControls controls;
    bool coreGliding = false; // whether a glide at the oversampled rate runs in this block
    bool hostGliding = false; // whether a glide at the host rate does
    /** The dry and the filtered delays of both channels (lanes 0, 1 and 2, 3), latency samples long. */
    struct DelayLanes
    {
        std::vector<Lanes> buffer;
        int delay = 0;
        int index = 0;
    } delays;
    std::array<dsp::OnePolePair*, 11> corePoles() noexcept
    {
        auto& c = core;
        return { &c.dcHighPass, &c.subsonicHighPass, &c.lowShelf, &c.highShelf, &c.slowLowPass, &c.squareLowPass, &c.linkHighPass,
                 &c.rectifiedSplit, &c.rectifiedSmoothFirst, &c.rectifiedSmoothSecond, &c.evenLowPass };
    }
    std::array<const dsp::OnePolePair*, 11> corePoles() const noexcept
    {
        const auto& c = core;
        return { &c.dcHighPass, &c.subsonicHighPass, &c.lowShelf, &c.highShelf, &c.slowLowPass, &c.squareLowPass, &c.linkHighPass,
                 &c.rectifiedSplit, &c.rectifiedSmoothFirst, &c.rectifiedSmoothSecond, &c.evenLowPass };
    }
    StereoOversampler oversampler; // both channels' chains side by side
    dsp::LinearRamp inputGainRamp, outputGainRamp, compressorInRamp, inFilterRamp, outFilterRamp; // with the frame's mix and bypass
    int linkMode = 1;
    double overRate = 96000.0;
    int requestedIndex = 1;
    int effectiveIndex = 1;

    float gainReductionDb = 0.0f;
    DisplayAccumulators display;
};
} // namespace vantor::shuntcomp
