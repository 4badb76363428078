#pragma once

#include "Core/Lancet/LancetBandDesign.h"

#include <array>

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

/** The detector, envelope and gain computer of one dynamic band. */
struct BandDynamics
{
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    std::array<Coefficients, 2> detectorSections {};
    int detectorSectionCount = 1;
    std::array<std::array<std::array<double, 4>, 2>, 2> detectorStates {}; // channel, section, {x1, x2, y1, y2}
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
    int tickCountdown = 0;
    bool active = false;
    bool autoLevelValid = false;

    double runDetector (int channel, double x, int& nonFinite) noexcept;
};

/** One configuration of the zero-latency bands: designs, filter states and dynamics, a flat value. */
struct BandBank
{
    using FilterState = std::array<std::array<std::array<double, 4>, maxSections>, 2>; // channel, section, {x1, x2, y1, y2}

    Config config {};
    std::array<BandFilter, bandCount> activeFilters {};
    std::array<BandFilter, bandCount> staticFilters {};
    std::array<BandDynamics, bandCount> dynamics {};
    int auditionBand = -1;
    std::array<FilterState, bandCount> filterStates {};
    double sampleRate = 48000.0;
    int numChannels = 2;
    int nonFiniteCount = 0;

    /** Designs every band and resets all state. Bands equal to `designedFrom`'s (same rate) take its static
        designs instead of designing again: a design depends only on the band and the rate. */
    void build (const Config& newConfig, double rate, int channels, const BandBank* designedFrom = nullptr) noexcept;
    void processSample (double& left, double& right, const KeyFrame& key) noexcept;
    double runFilter (int band, int channel, double x) noexcept;
    void updateDynamics (int band, double left, double right, const KeyFrame& key) noexcept;

    /** The band's current dynamic gain in dB when it reduces, else 0. */
    double largestReductionDb() const noexcept;
};

/** The per-sample stage: two band banks and a crossfade between them when the configuration changes. */
class BandStage
{
public:
    void prepare (double rate, int channels) noexcept;
    void reset() noexcept;
    /** False for an invalid configuration or, unless forced, while a bank crossfade runs. */
    bool reconfigure (const Config& config, bool force) noexcept;
    bool process (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept;

    bool isCrossfading() const noexcept { return crossfading; }
    const Config& configuration() const noexcept { return config; }
    const BandBank& active() const noexcept { return banks[(size_t) activeBank]; }
    int crossfadeSamples() const noexcept { return crossfadeLength; }
    int nonFiniteValues() const noexcept { return banks[0].nonFiniteCount + banks[1].nonFiniteCount; }

private:
    Config config {};
    std::array<BandBank, 2> banks {};
    double sampleRate = 48000.0;
    int numChannels = 2;
    int activeBank = 0;
    int crossfadeLength = 960;
    int crossfadePosition = 0;
    bool prepared = false;
    bool crossfading = false;
};
} // namespace vantor::eq
