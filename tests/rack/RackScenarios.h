#pragma once

// The largest graph a rack takes, for the real-time matrix, the concurrency runs and the benchmark:
// 16 buses, 128 sends of every source kind and port, ducking by the external key, by a bus and by a
// module, and modules keyed from the external sidechain. No gtest here: the benchmark includes it too.

#include "rack/graph/Graph.h"

#include <string>
#include <vector>

namespace vantor::test
{
struct RackScenario
{
    std::vector<graph::ModuleRef> modules;
    graph::Graph graph;
};

/** Places the modules on buses 0, 2, 4, ... (wrapping at 16), keys every third one externally, and
    builds the full graph around them. Every send and ducking key goes from a lower bus to a higher one
    (or to the output), so the graph validates. */
inline RackScenario fullGraphScenario (std::vector<graph::ModuleRef> modules)
{
    RackScenario scenario;
    auto& g = scenario.graph;
    for (int i = 0; i < 16; ++i)
    {
        graph::Bus bus;
        bus.id = i == 0 ? juce::String ("main") : "b" + juce::String (i);
        bus.gainDb = i == 0 ? 0.0f : -3.0f * (float) (i % 4);
        bus.balance = (float) ((i % 5) - 2) * 0.25f;
        bus.mute = i == 14;
        bus.solo = false;
        g.buses.push_back (bus);
    }

    std::vector<int> moduleBus;
    for (size_t k = 0; k < modules.size(); ++k)
    {
        const int b = (int) ((2 * k) % 16);
        modules[k].bus = g.buses[(size_t) b].id;
        modules[k].externalKey = k % 3 == 1;
        moduleBus.push_back (b);
    }

    int next = 0;
    auto add = [&] (graph::SourceKind kind, const juce::String& sourceId, graph::Port port, const juce::String& destination) {
        if (g.routes.size() >= 128)
            return;
        graph::Route r;
        r.id = "s" + juce::String (next++);
        r.source = kind;
        r.sourceId = sourceId;
        r.port = port;
        r.destination = destination;
        r.gainDb = -6.0f - (float) (next % 7);
        r.balance = (float) ((next % 3) - 1) * 0.3f;
        r.muted = next % 17 == 0;
        r.enabled = next % 19 != 0;
        g.routes.push_back (r);
    };

    for (int d = 1; d < 16; ++d)
        add (graph::SourceKind::input, {}, graph::Port::mainInput, g.buses[(size_t) d].id);
    for (const int d : { 2, 5, 9, 13 })
        add (graph::SourceKind::external, {}, graph::Port::mainInput, g.buses[(size_t) d].id);
    add (graph::SourceKind::external, {}, graph::Port::mainInput, "output");
    for (size_t k = 0; k < modules.size(); ++k)
    {
        const int s = moduleBus[k];
        const juce::String destination = s < 15 ? g.buses[(size_t) s + 1].id : juce::String ("output");
        add (graph::SourceKind::module, modules[k].uuid, graph::Port::preModule, destination);
        add (graph::SourceKind::module, modules[k].uuid, graph::Port::postModule, "output");
    }
    const graph::Port busPorts[] = { graph::Port::busInput, graph::Port::preLevel, graph::Port::postLevel };
    for (int s = 0; s < 15 && g.routes.size() < 128; ++s)
        for (int d = s + 1; d < 16 && g.routes.size() < 128; ++d)
            add (graph::SourceKind::bus, g.buses[(size_t) s].id, busPorts[(size_t) (s + d) % 3], g.buses[(size_t) d].id);

    auto duck = [&] (int bus, graph::SourceKind kind, const juce::String& sourceId, graph::Port port) {
        auto& d = g.buses[(size_t) bus].ducking;
        d.enabled = true;
        d.source = kind;
        d.sourceId = sourceId;
        d.port = port;
        d.depthDb = 6.0f;
        d.thresholdDb = -40.0f;
        d.attackMs = 2.0f;
        d.releaseMs = 80.0f;
    };
    duck (3, graph::SourceKind::external, {}, graph::Port::mainInput);
    duck (6, graph::SourceKind::bus, g.buses[1].id, graph::Port::preLevel);
    if (! modules.empty())
        duck (10, graph::SourceKind::module, modules[0].uuid, graph::Port::postModule);

    g.inputGainDb = -1.5f;
    g.outputGainDb = -3.0f;
    g.outputMix = 0.8f;
    g.outputPan = 0.2f;
    scenario.modules = std::move (modules);
    return scenario;
}
} // namespace vantor::test
