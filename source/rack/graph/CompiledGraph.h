#pragma once

#include "rack/graph/Graph.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor::graph
{
/** Destinations of a record besides a bus index. */
inline constexpr int toOutput = -1;
inline constexpr int toModuleKey = -2;
inline constexpr int toDuckingKey = -3;

/** Whole-graph ceiling on delay-line memory, in samples. */
inline constexpr std::int64_t delayMemoryBudget = 4194304; // 0x400000, 16 MiB of floats

/** One signal path with its compensating delay line, one ring per channel. */
struct RouteRecord
{
    SourceKind kind = SourceKind::input;
    Port port = Port::mainInput;
    int sourceBus = -1;      // bus of the tap point (the module's bus for a module source)
    int module = -1;         // module index for a module source or a module key
    int destination = -1;    // bus index; toOutput, toModuleKey or toDuckingKey
    bool busOutput = false;  // the implicit bus-to-output record (its reader meters the bus)
    int duckedBus = -1;      // the bus a ducking key record ducks
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    int channels = 2;
    int delay = 0;           // compensating delay in samples
    int length = 0;          // block size + delay: ring length of each line
    int write = 0;           // ring write index; only the reader moves it
    std::array<std::vector<float>, 2> lines;
};

/** One bus: its modules, the records it reads and writes, its level and its ducking detector. */
struct BusRecord
{
    std::vector<int> modules;        // module indices in rack order
    std::vector<int> incoming;       // records read into the bus input
    std::vector<int> busInputTaps;
    std::vector<int> preLevelTaps;
    std::vector<int> postLevelTaps;
    float balanceLeft = 1.0f;        // 0 when muted or bypassed
    float balanceRight = 1.0f;
    float levelLeft = 1.0f;          // level x balance, 0 when muted or bypassed
    float levelRight = 1.0f;
    int duckingRecord = -1;
    float depthDb = 0.0f;
    float thresholdDb = 0.0f;
    double attackCoeff = 0.0;
    double releaseCoeff = 0.0;
    double envelope = 0.0;           // detector state, kept by the renderer
};

/** The flat form of a graph that the audio thread renders. Every ring is allocated by compile; the
    renderer only indexes them. */
struct CompiledGraph
{
    bool serial = true;       // default graph: the modules run in series
    int latency = 0;          // rack latency in samples at the run rate
    float inputGain = 1.0f;
    float outputGain = 1.0f;
    float mix = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;
    bool outputStage = false; // mix != 1, or a stereo rack with pan != 0
    std::vector<RouteRecord> records;
    std::vector<BusRecord> buses;
    std::vector<int> order;          // bus processing order
    std::vector<int> inputTaps;      // written from the gained rack input
    std::vector<int> externalTaps;   // written from the external key in rack layout
    std::vector<int> keyRecords;     // written from the two-channel external key
    std::vector<int> moduleKeyRecord; // per module, -1 when it has no external key
    bool externalKeyUsed = false;
    int duckingLateness = 0;         // largest lateness of a ducking key behind its ducking point
    std::vector<int> outputRecords;
    std::vector<std::vector<int>> preModuleTaps;   // per module
    std::vector<std::vector<int>> postModuleTaps;  // per module

    /** Samples held by all rings: the sum over records of channels x length. */
    std::int64_t delayMemorySamples() const noexcept;
};

/** 0 at or below -60 dB, else 10^(dB/20). */
float gainFromDb (float db) noexcept;

/** Left and right balance gains: (1 - b, 1) for b > 0, (1, 1 + b) for b < 0, (1, 1) at the centre. */
std::array<float, 2> balanceGains (float balance) noexcept;

/** Compiles graph, bindings and per-module latencies (missing entries count as 0) into out, which
    is reset first. Allocates every delay ring; a refusal leaves out unusable. */
juce::Result compile (const Graph& graph, std::span<const ModuleBinding> bindings,
                      std::span<const int> latencies, int numChannels, int blockSize, int latencyGuard,
                      CompiledGraph& out, double sampleRate);

/** Real-time: stores gain x source into the record's rings for n <= block size samples, without
    moving its write index. source holds one pointer per record channel. */
void writeRecord (RouteRecord& record, const float* const* source, int n) noexcept;

/** Real-time: adds the delayed samples into destination (one pointer per record channel) and then
    moves the write index on by n. */
void readRecord (RouteRecord& record, float* const* destination, int n) noexcept;
} // namespace vantor::graph
