#pragma once

#include "Core/Lancet/LancetBandBank.h"
#include "Core/Lancet/LancetLatencyPlan.h"
#include "Core/Lancet/LancetLatentStages.h"
#include "Core/Lancet/LancetOutputStage.h"

#include <array>
#include <memory>
#include <vector>

namespace vantor::eq
{
class EnginePair;

/** One complete equaliser signal path: band stage, latent stages, dry delay, listen filter and output. */
class Engine
{
public:
    static constexpr int chunkSize = 256;

    bool prepare (double rate, int channels, const Config& config);
    /** Takes `config` without a second engine where it can. mayDiffer: the bands that can differ from the
        running configuration (the caller vouches for the others), so that a change costs what it touches. */
    bool applyInPlace (const Config& config, bool force, BandSet mayDiffer = allBands) noexcept;
    bool primeForCrossfade (const Config& config, int listenBand, int spectralHopCounter) noexcept;
    void updateListenBand (const Config& config, bool force) noexcept;
    /** Takes a band-listen request (-1..23) when it differs from the current one. */
    void requestListenBand (int band) noexcept;
    bool process (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept;

    /** Whether taking `next` over `previous` needs a crossfade to the pair's second engine. */
    static bool needsCrossfade (const EnginePair& pair, const Config& previous, const Config& next) noexcept;

    double gainReductionDb() const noexcept;
    bool isTransitionPending() const noexcept;
    int latencySamples() const noexcept { return plan.totalLatency; }
    const LatencyPlan& latencyPlan() const noexcept { return plan; }
    const Config& configuration() const noexcept { return config; }
    bool isPrepared() const noexcept { return prepared; }
    int listenBandIndex() const noexcept { return listenBand; }
    double currentListenMix() const noexcept { return listenMix; }
    double currentBypassMix() const noexcept { return bypassMix; }
    const BandStage& bands() const noexcept { return bandStage; }
    const OutputStage& output() const noexcept { return outputStage; }
    const LatentStages& latent() const noexcept { return latentStages; }

private:
    bool reconfigure (const Config& config, bool force, BandSet mayDiffer = allBands) noexcept;
    void refreshShare (const Config& next, BandSet bands) noexcept;
    void takeConfiguration (const Config& next, BandSet mayDiffer) noexcept;
    void clearDryDelay() noexcept;
    void clearListenFilter() noexcept;
    double runListen (int channel, double x) noexcept;
    /** process with latency or a listened band: chunk by chunk, the dry delay and the mixes around the stages. */
    bool processChunks (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept;
    // The stages of a chunk around the band, latent and output stages.
    void delayDry (float* const* chunk, int channelCount, int count, int ringLength) noexcept;
    void mixListen (float* const* chunk, int channelCount, int count, double step) noexcept;
    void mixBypass (float* const* chunk, int channelCount, int count, double step) noexcept;

    BandStage bandStage;
    LatentStages latentStages;
    OutputStage outputStage;

    BandFilter listenFilter;
    std::array<std::array<std::array<double, 4>, maxSections>, 2> listenStates {};
    Band listenBandRecord {};
    bool listenActive = false;
    double listenMix = 0.0;
    int listenBand = -1;

    Config config {};
    // config with the gain scale applied, the band stage's share of it and the bands the spectral stage
    // runs, kept band by band (all again once a reconfiguration was refused).
    Config scaledConfig {}, bandShare {};
    std::array<bool, bandCount> spectralBands {};
    bool shareStale = true;
    LatencyPlan plan {};
    std::array<std::vector<float>, 2> dryDelay;
    int dryWrite = 0;
    std::array<std::array<float, chunkSize>, 2> dryChunk {};

    double sampleRate = 48000.0;
    int numChannels = 2;
    double bypassMix = 0.0;
    int smoothingLength = 960;
    bool prepared = false;
};

/** The level change auto gain compensates: the bands' combined analog response for a centred input, averaged
    over 64 log-spaced frequencies (about 42 Hz to 15 kHz), as a gain in dB. */
double measureAutoGainDb (const Config& gainScaled, double sampleRate, int numChannels) noexcept;

/** Two engines: the active one runs; a change that needs it primes the other and crossfades to it. */
class EnginePair
{
public:
    Engine engineA;

    Engine& active() noexcept { return bIsActive && engineB ? *engineB : engineA; }
    const Engine& active() const noexcept { return bIsActive && engineB ? *engineB : engineA; }
    Engine* idle() noexcept { return engineB == nullptr ? nullptr : (bIsActive ? &engineA : engineB.get()); }
    bool hasSecond() const noexcept { return engineB != nullptr; }
    bool isCrossfading() const noexcept { return crossfadePosition >= 0; }

    /** Message thread, while not processing: the second engine (or none), the first active again. */
    void resetSecond (std::unique_ptr<Engine> second) noexcept;
    void reset (double rate) noexcept;
    void startCrossfade() noexcept { crossfadePosition = 0; }

    bool process (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept;

    int listenRequest = -1;

private:
    std::unique_ptr<Engine> engineB;
    std::array<std::array<float, Engine::chunkSize>, 2> scratch {};
    bool bIsActive = false;
    int crossfadePosition = -1;
    int crossfadeLength = 1;
};
} // namespace vantor::eq
