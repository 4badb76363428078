#pragma once

#include "Core/Lancet/LancetBandDesign.h"

#include <array>
#include <cstdint>

namespace vantor::eq
{
/** The external key's sample pair for one sample, and whether a key is there at all. */
struct KeyFrame
{
    double left = 0.0;
    double right = 0.0;
    bool present = false;
};

/** A band's attack and release in seconds, from its percentages of the module's times. */
double bandAttackSeconds (double attackPercent, double moduleAttackMs) noexcept;
double bandReleaseSeconds (double releasePercent, double moduleReleaseMs) noexcept;

/** A section's digital coefficients, each held for both lanes (lane 0 left, lane 1 right). */
struct alignas (16) LaneCoefficients
{
    double b0[2] { 1.0, 1.0 }, b1[2] {}, b2[2] {}, a1[2] {}, a2[2] {};
};

/** A section's direct-form-I states per lane. */
struct alignas (16) LaneState
{
    double x1[2] {}, x2[2] {}, y1[2] {}, y2[2] {};
};

/** The detector, envelope and gain computer of one dynamic band. */
struct BandDynamics
{
    std::array<LaneCoefficients, 2> detectorSections {}; // side-chain filter; identity at first
    int detectorSectionCount = 1;
    std::array<LaneState, 2> detectorStates {};          // per section; lane = channel (one-lane bands use lane 0, Right lane 1)
    double envelope = 0.0;
    double smoothedGainDb = 0.0;
    double appliedGainDb = 0.0; // the gain the active filter was designed with
    double autoLevelDb = -60.0;
    double auditionLeft = 0.0, auditionRight = 0.0;
    double envelopeAttackCoef = 1.0;
    double envelopeReleaseCoef = 0.0;
    double gainAttackCoef = 0.0;
    double gainReleaseCoef = 0.0;
    double autoLevelCoef = 0.0;
    /** Below this, envelope + 1e-12 is a level far enough under the knee that the gain computer's target is
        0 whatever the last digits of its logarithm (0 with an auto threshold, which always takes the log). */
    double quietEnvelope = 0.0;
    /** Above this, the level is so far over the threshold that the target is the whole range whatever the
        last digits of its logarithm (infinite for the rack curve, which never reaches it, and an auto
        threshold). */
    double fullRangeEnvelope = 0.0;
    int tickCountdown = 0;
    bool active = false;
    bool autoLevelValid = false;
};

/** One configuration of the zero-latency bands: designs, filter states and dynamics, a flat value. Both
    channels run through each band together (lane 0 left, lane 1 right); a one-channel band uses lane 0,
    or lane 1 for a Right band. */
struct BandBank
{
    using RunSection = LaneCoefficients;
    using SectionState = LaneState;
    using FilterState = std::array<SectionState, maxSections>;

    Config config {};
    std::array<BandFilter, bandCount> activeFilters {};
    std::array<BandFilter, bandCount> staticFilters {};
    std::array<BandDynamics, bandCount> dynamics {};
    int auditionBand = -1;
    std::array<FilterState, bandCount> filterStates {};
    /** Per band, the sections whose states may be other than 0 (those past it are at rest). */
    std::array<std::uint8_t, bandCount> stateExtent {};
    std::array<std::array<RunSection, maxSections>, bandCount> runSections {};
    std::array<int, bandCount> runSectionCount {};  // sections in runSections (the design the chain runs now)
    std::array<std::uint8_t, bandCount> runList {}; // bands with sections or dynamics, in order
    int runCount = 0;
    /** Static stereo bands next to each other in the run list run as one cascade of sections: the run
        list positions [first, end) and their sections' flat indices (band * maxSections + section) in
        cascadeSections [sectionsFirst, sectionsEnd). Other positions run one band at a time. */
    struct Cascade
    {
        std::uint8_t first = 0, end = 0;
        std::uint16_t sectionsFirst = 0, sectionsEnd = 0;
    };
    std::array<Cascade, bandCount> cascades {};
    int cascadeCount = 0;
    std::array<std::uint16_t, bandCount * maxSections> cascadeSections {};
    std::array<SectionState, bandCount * maxSections> cascadeBackup {}; // a cascade's states before a block
    double sampleRate = 48000.0;
    int numChannels = 2;
    int nonFiniteCount = 0;

    /** Designs every band and resets all state. Bands equal to `designedFrom`'s (same rate) take its static
        designs instead of designing again: a design depends only on the band and the rate. With
        `unchanged` (which bands equal designedFrom's, worked out by the caller), those bands' filter states
        are left for the caller, who carries them over. */
    void build (const Config& newConfig, double rate, int channels, const BandBank* designedFrom = nullptr,
                const std::array<bool, bandCount>* unchanged = nullptr) noexcept;
    /** Makes this bank, the one not running, the next configuration after `from` (the running bank) for a
        crossfade, touching only what differs: the `changed` bands are designed again from rest; unchanged
        bands that run carry from's filter states and, with the same times, its dynamics and running
        design. An unchanged band that runs in neither bank is already as from has it, but for the bands
        in `stale` (where this bank may still hold an older design). Only the bands in `copied` take their
        record from newConfig: every other band's equals it already. */
    void follow (const Config& newConfig, const BandBank& from, BandSet changed, BandSet stale, BandSet copied) noexcept;
    static constexpr int maxBlock = 256;
    /** Runs up to 256 stereo samples (interleaved left, right) through the bands in place; keys holds one
        frame per sample or is null. Band by band and section by section over the block, which gives the
        same result as sample by sample: every band sees the outputs of the bands before it. */
    void processBlock (double* interleaved, int numSamples, const KeyFrame* keys) noexcept;
    void processSample (double& left, double& right, const KeyFrame& key) noexcept;
    /** The gain computer's control tick (every 16th sample), given the detector's output pair for the
        tick's last sample; true when it replaced the band's design. */
    bool controlTick (int band, double detectedLeft, double detectedRight) noexcept;
    /** Copies a band's active design into the runner's coefficients (after a build or a redesign). */
    void refreshRunSections (int band) noexcept;
    void refreshRunList() noexcept;

    /** The band's current dynamic gain in dB when it reduces, else 0. */
    double largestReductionDb() const noexcept;

private:
    // The stages of processBlock.
    struct BlockWork;
    struct DynamicRun;
    void filterStretch (BlockWork& w, int band, int from, int to) noexcept;
    void dropIfRunAway (BlockWork& w, int band, int from, int to) noexcept;
    void filterCascade (BlockWork& w, const Cascade& c) noexcept;
    void runDynamicBand (BlockWork& w, int band) noexcept;
    bool runPairedStretches (BlockWork& w, const DynamicRun& run, int& from, int& n) noexcept;
    void runTicks (BlockWork& w, const DynamicRun& run, int& from, int n) noexcept;
    void detect (BlockWork& w, const DynamicRun& run, int start) noexcept;
    void auditionFrom (BlockWork& w, const DynamicRun& run, int start, int end) noexcept;
    // The band stages of follow.
    void startBand (size_t band) noexcept;
    void carryBand (const BandBank& from, size_t band, bool sameTimes) noexcept;
};

/** The per-sample stage: two band banks and a crossfade between them when the configuration changes. */
class BandStage
{
public:
    void prepare (double rate, int channels) noexcept;
    void reset() noexcept;
    /** False for an invalid configuration or, unless forced, while a bank crossfade runs. mayDiffer: the
        bands that can differ from the configuration the stage runs (the caller vouches for the others). */
    bool reconfigure (const Config& config, bool force, BandSet mayDiffer = allBands) noexcept;
    bool process (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept;

    bool isCrossfading() const noexcept { return crossfading; }
    const Config& configuration() const noexcept { return config; }
    const BandBank& active() const noexcept { return banks[(size_t) activeBank]; }
    int crossfadeSamples() const noexcept { return crossfadeLength; }
    int nonFiniteValues() const noexcept { return banks[0].nonFiniteCount + banks[1].nonFiniteCount; }

private:
    // The banks' stage of process: the active bank and, while a change crossfades, the next one.
    void runBanks (double* lr, double* incoming, int count, const KeyFrame* keys) noexcept;

    Config config {};
    std::array<BandBank, 2> banks {};
    double sampleRate = 48000.0;
    int numChannels = 2;
    int activeBank = 0;
    BandSet standbyStale = 0; // the bands whose design or record the standby bank may hold from before
    int crossfadeLength = 960;
    int crossfadePosition = 0;
    bool prepared = false;
    bool crossfading = false;
};
} // namespace vantor::eq
