// The rack object, its preparation, the parameter publication and the real-time setters. Model edits
// are in RackModelEdits.cpp, rendering in RackRendering.cpp, meters and analysis in RackAnalysis.cpp.
#include "rack/RackRuntime.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"

#include <algorithm>
#include <cmath>

namespace vantor
{
RackRuntime::RackRuntime() = default;

RackRuntime::~RackRuntime()
{
    quiesce();
}

void RackRuntime::quiesce()
{
    const std::scoped_lock lock (mutex);
    gate.pause();
}

void RackRuntime::syncModelFromEngines()
{
    const std::scoped_lock lock (mutex);
    for (size_t i = 0; i < engines.size() && i < (size_t) model.moduleCount(); ++i)
    {
        const auto* slot = engines[i].get();
        if (slot == nullptr)
            continue;
        std::vector<float> values (slot->count);
        slot->copyPublished (values.data());
        model.takeValues ((int) i, std::move (values));
        model.takeBypass ((int) i, slot->bypassed.load (std::memory_order_relaxed));
    }
}

void RackRuntime::dropSlots()
{
    // Engines are destroyed here, on the message thread, while the audio side is out.
    engines.clear();
    prepared = false;
}

double RackRuntime::sumOfEngineTails() const noexcept
{
    double sum = 0.0;
    for (const auto& slot : engines)
        if (slot != nullptr && slot->engine != nullptr)
            sum += slot->engine->tailSeconds();
    return sum;
}

void RackRuntime::updateTail()
{
    const std::scoped_lock lock (mutex);
    tailSeconds.store (sumOfEngineTails(), std::memory_order_relaxed);
}

std::vector<graph::ModuleRef> RackRuntime::moduleRefs() const
{
    const std::scoped_lock lock (mutex);
    return model.moduleRefs();
}

graph::Graph RackRuntime::graphCopy() const
{
    const std::scoped_lock lock (mutex);
    return model.routing();
}

int RackRuntime::latencySamples() const
{
    const std::scoped_lock lock (mutex);
    return latency;
}

int RackRuntime::moduleIndex (const juce::String& uuid) const
{
    const std::scoped_lock lock (mutex);
    return model.moduleIndex (uuid);
}

int RackRuntime::moduleCount() const
{
    const std::scoped_lock lock (mutex);
    return model.moduleCount();
}

void RackRuntime::setLowLatency (bool shouldUseLowLatency)
{
    const std::scoped_lock lock (mutex);
    lowLatency = shouldUseLowLatency;
}

bool RackRuntime::isLowLatency() const
{
    const std::scoped_lock lock (mutex);
    return lowLatency;
}

bool RackRuntime::isPrepared() const
{
    const std::scoped_lock lock (mutex);
    return prepared;
}

double RackRuntime::getSampleRate() const
{
    const std::scoped_lock lock (mutex);
    return sampleRate;
}

int RackRuntime::getNumChannels() const
{
    const std::scoped_lock lock (mutex);
    return numChannels;
}

//==============================================================================
juce::Result RackRuntime::prepare (double newSampleRate, int newNumChannels)
{
    const std::scoped_lock lock (mutex);

    if (! finiteInRange (newSampleRate, 44100.0, 192000.0) || (newNumChannels != 1 && newNumChannels != 2))
        return juce::Result::fail (juce::CharPointer_UTF8 ("Supported preparation: mono/stereo 44.1\xe2\x80\x93" "192kHz"));

    quiesce();
    syncModelFromEngines();
    dropSlots();
    sampleRate = newSampleRate;
    numChannels = newNumChannels;
    latency = 0;
    tailSeconds.store (0.0, std::memory_order_relaxed);

    const auto tempo = tempoBpm.load (std::memory_order_relaxed);
    long long totalLatency = 0;
    const auto& modules = model.moduleRefs();
    const auto& routing = model.routing();
    std::vector<int> latencies;
    latencies.reserve (modules.size());

    for (const auto& module : modules)
    {
        const auto type = toView (module.typeId);
        if (! hasIntegratedEngine (type))
        {
            engines.push_back (nullptr);
            latencies.push_back (0);
            continue;
        }

        if (module.values.empty() || module.values.size() > EngineSlot::maxParameters)
            return juce::Result::fail ("Invalid prepared parameter capacity");

        auto engine = createModuleEngine (type, module.payload.get());
        if (engine == nullptr)
            return juce::Result::fail ("Registry has no matching engine factory");

        const auto* traits = findTraits (type);
        if (traits == nullptr)
            return juce::Result::fail ("Registry has no matching engine factory");
        auto slot = std::make_unique<EngineSlot> (*traits, module.values, module.bypass, std::move (engine));
        if (traits->loudnessMeter)
            slot->loudness = std::make_unique<LoudnessMeter> (sampleRate);

        const auto valid = validateParameters (type, module.values, numChannels);
        if (valid.failed())
            return valid;

        auto& moduleEngine = *slot->engine;
        moduleEngine.setTempo (tempo, true);
        moduleEngine.setLowLatency (lowLatency);
        const auto engineReady = moduleEngine.prepare (sampleRate, blockSize, numChannels, module.values, module.bypass);
        if (engineReady.failed())
            return engineReady;

        const int engineLatency = moduleEngine.latencySamples();
        if (engineLatency < 0 || (long long) engineLatency > (long long) latencyGuard - totalLatency)
            return juce::Result::fail ("Aggregate engine latency exceeds development guard");

        totalLatency += engineLatency;
        latencies.push_back (engineLatency);
        engines.push_back (std::move (slot));
    }

    const auto bindings = graph::bindingsOf (modules);
    const auto compiledOk = graph::compile (routing, bindings, latencies, numChannels, blockSize, latencyGuard, compiled, sampleRate);
    if (compiledOk.failed())
        return compiledOk;

    const int rampSamples = (int) std::floor (sampleRate * 0.012);
    for (auto& gain : busGains)
        gain.store (0.0f, std::memory_order_relaxed);
    for (size_t i = 0; i < routing.buses.size() && i < (size_t) maxBuses; ++i)
    {
        const float gain = graph::gainFromDb (routing.buses[i].gainDb);
        busGains[i].store (gain, std::memory_order_relaxed);
        busGainSmoothers[i].reset (rampSamples);
        busGainSmoothers[i].setCurrentAndTargetValue (gain);
    }

    latency = compiled.latency;
    graphHasBuses = ! routing.buses.empty();
    tailSeconds.store (sumOfEngineTails(), std::memory_order_relaxed);
    for (auto& bus : busPeaks)
        for (auto& peak : bus)
            peak.store (0.0f, std::memory_order_relaxed);
    for (auto& reduction : duckingReduction)
        reduction.store (0.0f, std::memory_order_relaxed);
    busBuffers.assign (compiled.buses.size(), Chunk {});
    for (auto& ring : dryRings)
        ring.assign ((size_t) latency + 1, 0.0f);
    dryWrite = 0;

    bypassSmoother.reset (rampSamples);
    bypassSmoother.setCurrentAndTargetValue (bypassed.load (std::memory_order_relaxed) ? 1.0f : 0.0f);
    chainMayHold = std::none_of (engines.begin(), engines.end(),
                                 [] (const auto& slot) { return slot != nullptr && slot->traits->runsWhileBypassed; });
    chainHeld = false;
    bypassWarmup = 0;

    inputPeak.exchange (0.0f, std::memory_order_relaxed);
    outputPeak.exchange (0.0f, std::memory_order_relaxed);
    prepared = true;
    tempoSent = false;
    gate.resume();
    return juce::Result::ok();
}

//==============================================================================
int RackRuntime::setParameterRealtime (int moduleIndexToSet, int parameterIndex, float value)
{
    if (! enterAudio())
        return busyRetry;

    // Every exit from here on leaves the gate as it found it.
    int answer = refused;
    EngineSlot* slot = (moduleIndexToSet >= 0 && (size_t) moduleIndexToSet < engines.size())
                           ? engines[(size_t) moduleIndexToSet].get()
                           : nullptr;

    if (slot != nullptr && parameterIndex >= 0 && (size_t) parameterIndex < slot->count && std::isfinite (value))
    {
        if (! writer.tryAcquire())
        {
            answer = busyRetry;
        }
        else
        {
            const auto index = (size_t) parameterIndex;
            if (slot->published[index].load (std::memory_order_relaxed) == value)
            {
                answer = applied;
            }
            else
            {
                std::array<float, EngineSlot::maxParameters> current, candidate;
                slot->copyPublished (current.data());
                candidate = current;
                candidate[index] = value;
                const std::span<const float> before (current.data(), slot->count), after (candidate.data(), slot->count);

                if (! isValidParameterSet (slot->typeId, after, numChannels))
                    answer = refused;
                else if (hasParameterDependentLatency (slot->typeId) && ! sameLatency (slot->typeId, before, after))
                    answer = refused;
                else
                {
                    slot->publish (index, value);
                    answer = applied;
                }
            }
            releaseWriterFlag();
        }
    }

    leaveAudio();
    return answer;
}

void RackRuntime::setBusGain (int busIndex, float db) noexcept
{
    if (busIndex < 0 || busIndex >= maxBuses || std::isnan (db))
        return;
    busGains[(size_t) busIndex].store (graph::gainFromDb (juce::jlimit (-60.0f, 6.0f, db)), std::memory_order_relaxed);
}
} // namespace vantor
