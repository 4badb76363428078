#pragma once

// Engines of the tests' own, put into the rack through the engine factory's test seam: settable
// latency and parameter count, pass-through (delayed by the latency) or constant output, a chunk to
// refuse, a latch to hold process on, and records of chunk sizes, tempo, key and parameter calls.
// Recording allocates nothing, so the engines can run under the real-time probe.

#include "framework/ModuleEngine.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor::test
{
/** What one scripted engine does, and what happened to it. The test configures the first group before
    the rack prepares; the engine writes the second while it runs. */
struct EngineScript
{
    // Behaviour.
    int latency = 0;
    size_t expectedParameterCount = 0;   // 0: any count
    bool constantOutput = false;         // false: pass-through delayed by latency
    float constantValue = 0.0f;
    float outputGain = 1.0f;             // applied to the pass-through
    int refuseChunk = -1;                // index of the process call to refuse (buffers untouched)
    juce::String prepareRefusal;         // non-empty: prepare fails with this text
    bool keyed = false;                  // acceptsSidechain; a keyed engine adds its key into the output
    double tail = 0.25;
    ModuleMeters meters;

    /** While set, process waits inside (spinning, for concurrency tests only) until it is cleared. */
    std::atomic<bool> hold { false };
    std::atomic<bool> insideProcess { false };

    // Records.
    static constexpr int maxRecords = 8192;
    std::string typeId;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    int preparedChannels = 0;
    bool preparedBypass = false;
    std::vector<float> preparedValues;
    bool lowLatencySeen = false;
    int lowLatencyCalls = 0;

    std::atomic<int> processCalls { 0 };
    std::array<int, maxRecords> chunkSizes {};
    std::array<float, 640> lastValues {};
    size_t lastValueCount = 0;
    bool lastBypass = false;

    int tempoCalls = 0;
    double lastTempo = 0.0;
    int resyncCalls = 0;

    int sidechainCalls = 0;          // calls with buffers
    int sidechainClears = 0;         // calls without buffers
    bool lastKeyActive = false;
    int lastKeyChannels = 0;
    std::array<float, 2> firstKeySample {};  // key channel 0 and 1 at index 0 of the last key
    const float* const* currentKey = nullptr;

    std::vector<int> chunkSizesSeen() const;
};

class ScriptedEngine final : public ModuleEngine
{
public:
    explicit ScriptedEngine (std::shared_ptr<EngineScript> scriptToUse) : script (std::move (scriptToUse)) {}

    juce::Result prepare (double sampleRate, int maxBlockSize, int numChannels, std::span<const float> values, bool bypassed) override;
    bool process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed) override;
    int latencySamples() const override { return script->latency; }
    ModuleMeters meters() const override { return script->meters; }
    double tailSeconds() const override { return script->tail; }
    void setSidechain (const float* const* keyChannels, int numChannels, bool active) override;
    bool acceptsSidechain() const override { return script->keyed; }
    void setTempo (double bpm, bool resync) override;
    void setLowLatency (bool lowLatency) override;
    juce::var analysis (bool restart) override;
    juce::var handleRequest (const juce::var& query, std::span<const float> values) override;

private:
    std::shared_ptr<EngineScript> script;
    std::array<std::vector<float>, 2> delayLines;
    int delayWrite = 0;
};

/** Installs a factory for the lifetime of the object: every engine the rack asks for is scripted,
    configured by configure (type id, creation index) before the rack prepares it. Types listed in
    realTypes get the registered engine instead; types in missingTypes get none. */
class ScriptedFactory
{
public:
    using Configure = std::function<void (EngineScript&, const std::string& typeId, int creationIndex)>;

    explicit ScriptedFactory (Configure configureToUse = {}, std::vector<std::string> realTypes = {},
                              std::vector<std::string> missingTypes = {});

    /** Engines created so far, in creation order (a rack's modules in rack order after one prepare). */
    const std::vector<std::shared_ptr<EngineScript>>& created() const { return scripts; }
    EngineScript& engine (size_t index) { return *scripts.at (index); }
    /** The scripts of the last n engines created (the last preparation of an n-module rack). */
    EngineScript& last (size_t fromEnd = 0) { return *scripts.at (scripts.size() - 1 - fromEnd); }

private:
    Configure configure;
    std::vector<std::string> real, missing;
    std::vector<std::shared_ptr<EngineScript>> scripts;
    ScopedEngineFactory seam;
};
} // namespace vantor::test
