// The renderer's message-thread side: building it from a model, publishing edits to its slots, and the
// real-time setters. The audio side is in RackRendering.cpp, meters and analysis in RackAnalysis.cpp.
#include "rack/RackRenderer.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"

#include <algorithm>
#include <cmath>

namespace vantor
{
// Turns a model into running engine slots and then keeps their values consistent while two sides
// edit them. prepare shuts the gate, rebuilds the slots in module order, compiles the graph from
// their latencies, sizes the buffers and reopens the gate last. After that, parameter edits from
// both threads meet at one writer flag: the message thread waits for it, the real-time setter
// tries once. Edits that would change a module's latency are refused, because the compiled graph
// and the delays were sized for the old one.
RackRenderer::RackRenderer() = default;

RackRenderer::~RackRenderer()
{
    // The audio side must be outside before the members it reads are destroyed.
    pause();
}

void RackRenderer::pause()
{
    gate.pause();
}

void RackRenderer::drop()
{
    // Engines are destroyed here, on the message thread, while the audio side is out.
    engines.clear();
    prepared = false;
}

void RackRenderer::readBack (RackModel& model) const
{
    // Bounded by both sizes, since a refused prepare can leave fewer slots than modules: failing
    // at module 2 leaves entries 0 and 1. Modules beyond that keep the model's values.
    for (size_t i = 0; i < engines.size() && i < (size_t) model.moduleCount(); ++i)
    {
        const auto* slotToRead = engines[i].get();
        if (slotToRead == nullptr)
            continue;
        std::vector<float> values (slotToRead->count);
        slotToRead->copyPublished (values.data());
        model.takeValues ((int) i, std::move (values));
        model.takeBypass ((int) i, slotToRead->bypassed.load (std::memory_order_relaxed));
    }
}

EngineSlot* RackRenderer::slot (int index) const noexcept
{
    // The sign is tested before the cast, which would turn -1 into a huge index. A null entry
    // inside the range is a module without an engine.
    return index >= 0 && (size_t) index < engines.size() ? engines[(size_t) index].get() : nullptr;
}

double RackRenderer::sumOfEngineTails() const noexcept
{
    // Tails are added whatever the routing: 1.5 s and 0.5 s give 2 s, even on parallel buses.
    double sum = 0.0;
    for (const auto& each : engines)
        if (each != nullptr && each->engine != nullptr)
            sum += each->engine->tailSeconds();
    return sum;
}

void RackRenderer::updateTail()
{
    tailSeconds.store (sumOfEngineTails(), std::memory_order_relaxed);
}

//==============================================================================
juce::Result RackRenderer::checkFormat (double newSampleRate, int newNumChannels)
{
    if (! finiteInRange (newSampleRate, 44100.0, 192000.0) || (newNumChannels != 1 && newNumChannels != 2))
        return juce::Result::fail (juce::CharPointer_UTF8 ("Supported preparation: mono/stereo 44.1\xe2\x80\x93" "192kHz"));
    return juce::Result::ok();
}

juce::Result RackRenderer::prepare (const RackModel& model, double newSampleRate, int newNumChannels)
{
    // A refused format returns before the gate is shut, so slots that are already playing carry
    // on.
    if (auto format = checkFormat (newSampleRate, newNumChannels); format.failed())
        return format;

    pause();
    drop();
    sampleRate = newSampleRate;
    numChannels = newNumChannels;
    // Cleared first, so that a refusal further down doesn't leave the previous rack's latency and
    // tail on display.
    latency = 0;
    tailSeconds.store (0.0, std::memory_order_relaxed);

    std::vector<int> latencies;
    if (auto built = buildSlots (model, latencies); built.failed())
        return built;

    const auto& routing = model.routing();
    const auto bindings = graph::bindingsOf (model.moduleRefs());
    // Needs one latency per module, in module order, which buildSlots has just filled in.
    const auto compiledOk = graph::compile (routing, bindings, latencies, numChannels, blockSize, latencyGuard, compiled, sampleRate);
    if (compiledOk.failed())
        return compiledOk;

    resetBuffersAndMeters (routing);
    prepared = true;
    tempoSent = false;
    // Must come last: once the gate opens, the audio side may read everything written above.
    gate.resume();
    return juce::Result::ok();
}

juce::Result RackRenderer::buildSlots (const RackModel& model, std::vector<int>& latencies)
{
    const auto tempo = tempoBpm.load (std::memory_order_relaxed);
    const auto& modules = model.moduleRefs();
    long long totalLatency = 0;
    latencies.reserve (modules.size());

    for (const auto& module : modules)
    {
        const auto type = toView (module.typeId);
        if (! hasIntegratedEngine (type))
        {
            // A module without an engine still takes a place in both lists, so that indices match
            // the model's. With only the middle of three modules lacking one, the latencies might
            // be {64, 0, 32}.
            engines.push_back (nullptr);
            latencies.push_back (0);
            continue;
        }

        // The upper bound also protects setParameterRealtime, which copies a slot's values into
        // arrays of this fixed size.
        if (module.values.empty() || module.values.size() > EngineSlot::maxParameters)
            return juce::Result::fail ("Invalid prepared parameter capacity");

        auto engine = createModuleEngine (type, module.payload.get());
        if (engine == nullptr)
            return juce::Result::fail ("Registry has no matching engine factory");

        const auto* traits = findTraits (type);
        if (traits == nullptr)
            return juce::Result::fail ("Registry has no matching engine factory");
        auto made = std::make_unique<EngineSlot> (*traits, module.values, module.bypass, std::move (engine));
        if (traits->loudnessMeter)
            made->loudness = std::make_unique<LoudnessMeter> (sampleRate);

        // Checked again here because the model may have accepted the values before the channel
        // count was known.
        const auto valid = validateParameters (type, module.values, numChannels);
        if (valid.failed())
            return valid;

        auto& moduleEngine = *made->engine;
        // Tempo and the low-latency choice are set before the engine prepares, and its latency is
        // read only afterwards.
        moduleEngine.setTempo (tempo, true);
        moduleEngine.setLowLatency (lowLatency);
        const auto engineReady = moduleEngine.prepare (sampleRate, blockSize, numChannels, module.values, module.bypass);
        if (engineReady.failed())
            return engineReady;

        const int engineLatency = moduleEngine.latencySamples();
        // Comparing with what is left of the guard avoids overflowing a sum. With 262000 samples
        // already used, 144 more are accepted and 145 refused. The total counts every engine,
        // including those on parallel buses.
        if (engineLatency < 0 || (long long) engineLatency > (long long) latencyGuard - totalLatency)
            return juce::Result::fail ("Aggregate engine latency exceeds development guard");

        totalLatency += engineLatency;
        latencies.push_back (engineLatency);
        // Holding needs a positive settle time and a module that needn't run while bypassed. The
        // hold below is prepared with the engine's own latency.
        made->mayHoldBypassed = traits->heldBypassSettleSeconds > 0.0 && ! traits->runsWhileBypassed;
        made->bypassHold.prepare (engineLatency, numChannels);
        engines.push_back (std::move (made));
    }
    return juce::Result::ok();
}

void RackRenderer::resetBuffersAndMeters (const graph::Graph& routing)
{
    // A 12 ms ramp, rounded down to whole samples (529 at 44.1 kHz), shared by the bus gains and
    // the rack bypass fade.
    const int rampSamples = (int) std::floor (sampleRate * 0.012);
    for (auto& gain : busGains)
        gain.store (0.0f, std::memory_order_relaxed);
    for (size_t i = 0; i < routing.buses.size() && i < (size_t) maxBuses; ++i)
    {
        const float gain = graph::gainFromDb (routing.buses[i].gainDb);
        busGains[i].store (gain, std::memory_order_relaxed);
        busGainSmoothers[i].reset (rampSamples);
        // Current and target are set together, so playback starts at the bus level instead of
        // ramping up to it.
        busGainSmoothers[i].setCurrentAndTargetValue (gain);
    }

    // The compiled graph's latency is the rack's, not the sum checked in buildSlots. It must be
    // set before the dry rings are sized from it.
    latency = compiled.latency;
    graphHasBuses = ! routing.buses.empty();
    tailSeconds.store (sumOfEngineTails(), std::memory_order_relaxed);
    for (auto& bus : busPeaks)
        for (auto& peak : bus)
            peak.store (0.0f, std::memory_order_relaxed);
    for (auto& reduction : duckingReduction)
        reduction.store (0.0f, std::memory_order_relaxed);
    busBuffers.assign (compiled.buses.size(), Chunk {});
    // One more than the latency, so a ring holds both the newest sample and the one a full latency
    // older: 65 entries for 64 samples. At zero latency one entry remains.
    for (auto& ring : dryRings)
        ring.assign ((size_t) latency + 1, 0.0f);
    dryWrite = 0;

    bypassSmoother.reset (rampSamples);
    // 1 means fully bypassed. Starting at the current state avoids a fade right after a prepare.
    bypassSmoother.setCurrentAndTargetValue (bypassed.load (std::memory_order_relaxed) ? 1.0f : 0.0f);
    // One module that must run while bypassed keeps the whole chain running. A rack with no
    // engines may be held.
    chainMayHold = std::none_of (engines.begin(), engines.end(),
                                 [] (const auto& each) { return each != nullptr && each->traits->runsWhileBypassed; });
    chainHeld = false;
    bypassWarmup = 0;

    inputPeak.exchange (0.0f, std::memory_order_relaxed);
    outputPeak.exchange (0.0f, std::memory_order_relaxed);
}

//==============================================================================
namespace
{
juce::Result latencyRefusal (std::string_view typeId)
{
    // A string_view need not end in a null, so its length is passed along.
    return juce::Result::fail (juce::String (typeId.data(), typeId.size())
                               + ": this change alters the module latency; apply it with a re-prepare");
}
} // namespace

juce::Result RackRenderer::publishParameters (int index, std::span<const float> values, bool checkOnly)
{
    auto* target = slot (index);
    // Without a slot there is nothing to publish and no latency to protect. publishParameter fails
    // instead, as it has no played values to build its candidate from.
    if (target == nullptr)
        return juce::Result::ok();

    // Held from the read to the publish, so that a real-time edit can't slip in between the
    // latency comparison and the store. Each return below must release it first.
    writer.acquireYielding();
    std::vector<float> current (target->count);
    target->copyPublished (current.data());
    if (! sameLatency (target->typeId, current, values))
    {
        writer.release();
        return latencyRefusal (target->typeId);
    }
    // A check-only call has still been through the latency comparison.
    if (! checkOnly)
        target->publishAll (values);
    writer.release();
    return juce::Result::ok();
}

juce::Result RackRenderer::publishParameter (int index, int parameterIndex, float value, std::vector<float>& candidate)
{
    auto* target = slot (index);
    if (target == nullptr)
        return juce::Result::fail ("Module UUID not found");

    writer.acquireYielding();
    std::vector<float> current (target->count);
    target->copyPublished (current.data());
    candidate = current;
    if (parameterIndex < 0 || (size_t) parameterIndex >= candidate.size())
    {
        writer.release();
        return juce::Result::fail ("Unknown, out-of-range or unsnapped parameter");
    }
    candidate[(size_t) parameterIndex] = value;

    // The complete set is validated, not just the new value, since one change can make a
    // combination invalid. Slots left by a refused prepare are checked with channel count 0.
    if (auto valid = validateParameters (target->typeId, candidate, prepared ? numChannels : 0); valid.failed())
    {
        writer.release();
        return valid;
    }
    if (! sameLatency (target->typeId, current, candidate))
    {
        writer.release();
        return latencyRefusal (target->typeId);
    }
    target->publish ((size_t) parameterIndex, value);
    writer.release();
    return juce::Result::ok();
}

void RackRenderer::setModuleBypass (int index, bool bypass) noexcept
{
    // The flag is independent of the parameter values, so it needs neither the writer flag nor the
    // gate.
    if (auto* target = slot (index))
        target->bypassed.store (bypass, std::memory_order_relaxed);
}

//==============================================================================
int RackRenderer::setParameterRealtime (int moduleIndexToSet, int parameterIndex, float value)
{
    // Being inside the gate keeps the slots from being destroyed during the call, because pause
    // waits for the audio side to leave.
    if (! enterAudio())
        return busyRetry;

    // Every exit from here on leaves the gate as it found it.
    int answer = refused;
    EngineSlot* target = (moduleIndexToSet >= 0 && (size_t) moduleIndexToSet < engines.size())
                             ? engines[(size_t) moduleIndexToSet].get()
                             : nullptr;

    if (target != nullptr && parameterIndex >= 0 && (size_t) parameterIndex < target->count && std::isfinite (value))
    {
        // Another publisher holds the flag. Waiting could stall the audio thread, so the caller is
        // told to try again.
        if (! writer.tryAcquire())
        {
            answer = busyRetry;
        }
        else
        {
            const auto index = (size_t) parameterIndex;
            // An unchanged value counts as applied without a publish or any validation.
            if (target->published[index].load (std::memory_order_relaxed) == value)
            {
                answer = applied;
            }
            else
            {
                // Fixed arrays on the stack avoid allocation. Only the first count entries are
                // filled, so the spans below stop there.
                std::array<float, EngineSlot::maxParameters> current, candidate;
                target->copyPublished (current.data());
                candidate = current;
                candidate[index] = value;
                const std::span<const float> before (current.data(), target->count), after (candidate.data(), target->count);

                if (! isValidParameterSet (target->typeId, after, numChannels))
                    answer = refused;
                else if (hasParameterDependentLatency (target->typeId) && ! sameLatency (target->typeId, before, after))
                    answer = refused;
                else
                {
                    target->publish (index, value);
                    answer = applied;
                }
            }
            // Released only in the branch that acquired it; the busy branch never owned it.
            writer.release();
        }
    }

    leaveAudio();
    return answer;
}

void RackRenderer::setBusGain (int busIndex, float db) noexcept
{
    // NaN is turned away here because the clamp below would let it through, while infinities are
    // clamped to the nearest limit.
    if (busIndex < 0 || busIndex >= maxBuses || std::isnan (db))
        return;
    // busGains is a fixed array of atomics that outlives any prepare, so no gate is needed.
    busGains[(size_t) busIndex].store (graph::gainFromDb (juce::jlimit (-60.0f, 6.0f, db)), std::memory_order_relaxed);
}
} // namespace vantor
