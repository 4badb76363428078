// What the editor reads of a rack while the audio thread writes it: bus peaks and ducking, per-module
// meter snapshots, captures of a module's input and output, and the pass-through of module queries.
// The renderer answers by module and bus index; the rack finds the index of a uuid or bus id.
#include "rack/RackRuntime.h"

#include "framework/ParamSpec.h"

#include <algorithm>

namespace vantor
{
namespace
{
// Callers of captureScope must size both vectors to this many frames, since it writes them by
// index without checking.
constexpr int scopeFrames = 4096;

int busSlotOf (const graph::Graph& graph, const juce::String& busId)
{
    // The main bus has the fixed slot 0 and is matched by name; other ids are looked up in the
    // graph.
    return busId == "main" ? 0 : graph.busIndex (busId);
}
} // namespace

std::pair<float, float> RackRenderer::takeBusPeaks (int index)
{
    // A bus index that was not found arrives here as out of range and reads as silence.
    if (index < 0 || index >= maxBuses)
        return { 0.0f, 0.0f };
    auto& peaks = busPeaks[(size_t) index];
    return { takeAtomic (peaks[0]), takeAtomic (peaks[1]) };
}

float RackRenderer::busMeter (int index) const
{
    if (index < 0 || index >= maxBuses)
        return 0.0f;
    return duckingReduction[(size_t) index].load (std::memory_order_relaxed);
}

ModuleMeterSnapshot RackRenderer::moduleMeters (int index)
{
    ModuleMeterSnapshot snapshot;
    if (index < 0 || (size_t) index >= engines.size() || engines[(size_t) index] == nullptr)
        return snapshot;

    auto& slot = *engines[(size_t) index];
    slot.readMeters (snapshot);
    // For example, 480 samples at 48000 Hz give 10 ms. Without a sample rate the field keeps its
    // default, which also avoids a division by zero.
    if (sampleRate > 0.0 && slot.engine != nullptr)
        snapshot.latencyMs = slot.engine->latencySamples() * 1000.0 / sampleRate;
    // Only slots with a loudness meter fill these two fields.
    if (slot.loudness != nullptr)
    {
        snapshot.integratedLufs = slot.loudness->integratedLufs();
        snapshot.shortTermLufs = slot.loudness->shortTermLufs();
    }
    return snapshot;
}

juce::var RackRenderer::moduleStatus (int index, bool restart)
{
    if (index < 0 || (size_t) index >= engines.size() || engines[(size_t) index] == nullptr
        || engines[(size_t) index]->engine == nullptr)
        return {};
    return engines[(size_t) index]->engine->analysis (restart);
}

juce::var RackRenderer::moduleRequest (int index, const graph::ModuleRef& module, const juce::var& request,
                                       std::span<const std::pair<int, float>> overrides)
{
    if (index < 0 || (size_t) index >= engines.size() || engines[(size_t) index] == nullptr
        || engines[(size_t) index]->engine == nullptr)
        return {};

    auto& slot = *engines[(size_t) index];

    // An empty name means that the type has no reload operation, and its requests go straight to
    // the engine further down.
    const auto reloadOp = slot.traits->resourceReloadOp;
    if (! reloadOp.empty() && toView (request.getProperty ("op", {}).toString()) == reloadOp)
    {
        // Rebuilt beside the running engine; the rack pauses only for the pointer exchange.
        auto* reply = new juce::DynamicObject();
        juce::var replyVar (reply);

        auto fresh = createModuleEngine (toView (module.typeId), module.payload.get());
        if (fresh == nullptr)
        {
            reply->setProperty ("error", "Registry has no matching engine factory");
            return replyVar;
        }
        // Tempo and the low-latency setting are handed over before prepare, so the new engine
        // starts from the running rack's conditions.
        fresh->setTempo (tempoBpm.load (std::memory_order_relaxed), true);
        fresh->setLowLatency (lowLatency);
        // Rate, block size, channel count and bypass match the running engine, so the new one can
        // take over its place directly.
        const auto ready = fresh->prepare (sampleRate, blockSize, numChannels, module.values,
                                           slot.bypassed.load (std::memory_order_relaxed));
        if (ready.failed())
            reply->setProperty ("error", ready.getErrorMessage());
        else if (fresh->latencySamples() == slot.engine->latencySamples())
        {
            // Reached only when both engines report the same latency, so the rack's delay
            // compensation stays valid without a rebuild. The tail is recomputed before processing
            // resumes, because the new engine may ring for a different time.
            pause();
            std::swap (slot.engine, fresh);
            updateTail();
            if (prepared)
                gate.resume();
        }
        else
            reply->setProperty ("error", "The synced IR length changed. Update RISE to rebuild the delay compensation.");

        fresh.reset(); // the engine left over (the old one after a swap) ends here, on this thread
        return replyVar;
    }

    // Values are layered: the model's first, then those the slot has published, then the request's
    // overrides. With 10 model values and 8 published ones, the first 8 are replaced and the last
    // 2 stay.
    std::vector<float> values = module.values;
    std::vector<float> current (slot.count);
    slot.copyPublished (current.data());
    std::copy_n (current.begin(), std::min (current.size(), values.size()), values.begin());
    // Overrides with an index outside the value list are ignored.
    for (const auto& [parameter, value] : overrides)
        if (parameter >= 0 && (size_t) parameter < values.size())
            values[(size_t) parameter] = value;
    return slot.engine->handleRequest (request, values);
}

bool RackRenderer::captureScope (int index, std::vector<StereoFrame>& input, std::vector<StereoFrame>& output) const
{
    if (index < 0 || (size_t) index >= engines.size() || engines[(size_t) index] == nullptr)
        return false;
    const auto& slot = *engines[(size_t) index];
    const int write = slot.waveWrite.load (std::memory_order_relaxed);
    for (int i = 0; i < scopeFrames; ++i)
    {
        // The frames run from oldest to newest. The remainder of a negative number is negative in
        // C++, so the ring length is added before the second remainder. With a write position of
        // 100, the first frame is at -3996, which in a ring of 8192 frames would become 4196.
        const auto position = (size_t) (((write - scopeFrames + i) % EngineSlot::waveFrames + EngineSlot::waveFrames)
                                        % EngineSlot::waveFrames);
        for (size_t c = 0; c < 2; ++c)
        {
            input[(size_t) i][c] = slot.waveIn[position].channel (c);
            output[(size_t) i][c] = slot.waveOut[position].channel (c);
        }
    }
    return true;
}

//==============================================================================
std::pair<float, float> RackRuntime::takeBusPeaks (const juce::String& busId)
{
    // The lock spans both the index lookup and the read, so the index still fits the rack when the
    // renderer uses it. The other queries here follow the same pattern.
    const std::scoped_lock lock (mutex);
    return renderer.takeBusPeaks (busSlotOf (model.routing(), busId));
}

float RackRuntime::busMeter (const juce::String& busId) const
{
    const std::scoped_lock lock (mutex);
    return renderer.busMeter (model.routing().busIndex (busId));
}

ModuleMeterSnapshot RackRuntime::moduleMeters (const juce::String& uuid)
{
    const std::scoped_lock lock (mutex);
    return renderer.moduleMeters (model.moduleIndex (uuid));
}

juce::var RackRuntime::moduleStatus (const juce::String& uuid, bool restart)
{
    const std::scoped_lock lock (mutex);
    return renderer.moduleStatus (model.moduleIndex (uuid), restart);
}

juce::var RackRuntime::moduleRequest (const juce::String& uuid, const juce::var& request,
                                      std::span<const std::pair<int, float>> overrides)
{
    const std::scoped_lock lock (mutex);
    const int index = model.moduleIndex (uuid);
    // Tested before moduleRefs is indexed, because an unknown uuid gives an index that must not be
    // used there.
    if (renderer.slot (index) == nullptr)
        return {};
    return renderer.moduleRequest (index, model.moduleRefs()[(size_t) index], request, overrides);
}

juce::var RackRuntime::moduleScope (const juce::String& uuid, double rate)
{
    // The buffers are allocated before the lock is taken, and the inner scope ends it before the
    // spectra are computed. The mutex is thus held only for the copy.
    std::vector<StereoFrame> input ((size_t) scopeFrames), output ((size_t) scopeFrames);
    {
        const std::scoped_lock lock (mutex);
        if (! renderer.captureScope (model.moduleIndex (uuid), input, output))
            return {};
    }

    // A rate of zero or below falls back to 48000 Hz, so the spectra always have a usable
    // frequency scale.
    const double scopeRate = rate > 0.0 ? rate : 48000.0;
    auto* object = new juce::DynamicObject();
    object->setProperty ("rate", scopeRate);
    object->setProperty ("pre", bandSpectrum (input, scopeRate));
    object->setProperty ("post", bandSpectrum (output, scopeRate));
    object->setProperty ("waveIn", waveOverview (input));
    object->setProperty ("waveOut", waveOverview (output));
    return juce::var (object);
}
} // namespace vantor
