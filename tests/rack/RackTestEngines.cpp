/*
 * Engines that carry out a script and record what the rack hands them. ScriptedFactory's seam
 * makes one EngineScript per scripted engine, lets the test configure it and keeps a shared
 * pointer, so the records outlive the engine. prepare has to run before process, because it sizes
 * the delay lines that process indexes. setSidechain leaves a key pointer in the script, and later
 * process calls add that key to their output.
 */
#include "rack/RackTestEngines.h"

#include "framework/CoreEngines.h"

#include <algorithm>
#include <thread>

namespace vantor::test
{
std::vector<int> EngineScript::chunkSizesSeen() const
{
    // processCalls goes on counting past the array, so the count is capped. A call refused through
    // refuseChunk is counted without a size, so its entry stays 0.
    const int n = std::min (processCalls.load(), maxRecords);
    return { chunkSizes.begin(), chunkSizes.begin() + n };
}

juce::Result ScriptedEngine::prepare (double sampleRate, int maxBlockSize, int numChannels, std::span<const float> values, bool bypassed)
{
    // Recorded before either refusal below, so a test can also inspect a prepare that failed.
    script->preparedRate = sampleRate;
    script->preparedBlockSize = maxBlockSize;
    script->preparedChannels = numChannels;
    script->preparedBypass = bypassed;
    script->preparedValues.assign (values.begin(), values.end());
    if (script->prepareRefusal.isNotEmpty())
        return juce::Result::fail (script->prepareRefusal);
    if (script->expectedParameterCount != 0 && values.size() != script->expectedParameterCount)
        return juce::Result::fail ("Scripted engine: wrong parameter count");
    // One slot more than the latency: with latency 2 the line has 3 slots, and with latency 0 it
    // has 1, which keeps the modulo in process valid.
    for (auto& line : delayLines)
        line.assign ((size_t) std::max (1, script->latency + 1), 0.0f);
    delayWrite = 0;
    return juce::Result::ok();
}

bool ScriptedEngine::process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed)
{
    auto& s = *script;
    // insideProcess tells the test that the audio thread is caught in here; only then does a wait
    // on that thread prove anything.
    if (s.hold.load())
    {
        s.insideProcess.store (true);
        while (s.hold.load())
            std::this_thread::yield();
        s.insideProcess.store (false);
    }

    const int call = s.processCalls.load (std::memory_order_relaxed);
    if (call == s.refuseChunk)
    {
        s.processCalls.store (call + 1);
        return false;
    }
    if (s.expectedParameterCount != 0 && values.size() != s.expectedParameterCount)
        return false;

    if (call < EngineScript::maxRecords)
        s.chunkSizes[(size_t) call] = numSamples;
    // Values beyond the 640 that lastValues holds are dropped, because growing the record would
    // allocate.
    s.lastValueCount = std::min (values.size(), s.lastValues.size());
    std::copy_n (values.begin(), s.lastValueCount, s.lastValues.begin());
    s.lastBypass = bypassed;

    const int length = (int) delayLines[0].size();
    for (int i = 0; i < numSamples; ++i)
    {
        // The slot after the write position is the oldest. With latency 2, a sample written to
        // slot 0 is read when delayWrite is 2, two samples later. With latency 0 both are slot 0,
        // so the write must come before the read.
        const int read = (delayWrite + 1) % length;
        for (int c = 0; c < numChannels && c < 2; ++c)
        {
            auto& line = delayLines[(size_t) c];
            line[(size_t) delayWrite] = channels[c][i];
            float out = s.constantOutput ? s.constantValue : line[(size_t) read] * s.outputGain;
            // The key is added undelayed and without outputGain. A mono key feeds both channels
            // through the min.
            if (s.keyed && s.currentKey != nullptr)
                out += s.currentKey[std::min (c, s.lastKeyChannels - 1)][i];
            channels[c][i] = out;
        }
        delayWrite = read;
    }
    // Stored after the size is written, so a thread that reads the count finds that entry filled
    // in.
    s.processCalls.store (call + 1);
    return true;
}

void ScriptedEngine::setSidechain (const float* const* keyChannels, int numChannels, bool active)
{
    auto& s = *script;
    if (keyChannels == nullptr)
    {
        ++s.sidechainClears;
        s.currentKey = nullptr;
        return;
    }
    ++s.sidechainCalls;
    s.lastKeyActive = active;
    s.lastKeyChannels = numChannels;
    // Only the pointer is kept, so the key buffers must stay valid until process has read them.
    // Zero channels count as a call but leave no key, which keeps lastKeyChannels - 1 from going
    // negative in process.
    s.currentKey = numChannels > 0 ? keyChannels : nullptr;
    for (int c = 0; c < 2 && c < numChannels; ++c)
        s.firstKeySample[(size_t) c] = keyChannels[c][0];
}

void ScriptedEngine::setTempo (double bpm, bool resync)
{
    ++script->tempoCalls;
    script->lastTempo = bpm;
    if (resync)
        ++script->resyncCalls;
}

void ScriptedEngine::setLowLatency (bool lowLatency)
{
    ++script->lowLatencyCalls;
    script->lowLatencySeen = lowLatency;
}

juce::var ScriptedEngine::analysis (bool restart)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("restart", restart);
    return juce::var (object);
}

juce::var ScriptedEngine::handleRequest (const juce::var& query, std::span<const float> values)
{
    juce::Array<juce::var> echoed;
    for (const float v : values)
        echoed.add (v);
    auto* object = new juce::DynamicObject();
    object->setProperty ("op", query.getProperty ("op", {}));
    object->setProperty ("values", echoed);
    return juce::var (object);
}

ScriptedFactory::ScriptedFactory (Configure configureToUse, std::vector<std::string> realTypes, std::vector<std::string> missingTypes)
    : configure (std::move (configureToUse)),
      real (std::move (realTypes)),
      missing (std::move (missingTypes)),
      seam ([this] (std::string_view typeId, const juce::XmlElement*) -> std::unique_ptr<ModuleEngine> {
          // missing is searched before real, so a type in both lists gets no engine.
          const std::string type (typeId);
          if (std::find (missing.begin(), missing.end(), type) != missing.end())
              return nullptr;
          if (std::find (real.begin(), real.end(), type) != real.end())
              return createCoreEngine (typeId);
          auto script = std::make_shared<EngineScript>();
          script->typeId = type;
          // The index is taken before the push, so the first scripted engine gets 0. Real and
          // missing types use up no index.
          if (configure)
              configure (*script, type, (int) scripts.size());
          scripts.push_back (script);
          return std::make_unique<ScriptedEngine> (script);
      })
{
}
} // namespace vantor::test
