// Cost of whole racks at 48 kHz stereo in host blocks of 256: a serial chain of eight gluebox modules,
// the same eight modules in the largest graph (16 buses, 128 sends, ducking, external key), and that
// graph without modules, which is the routing's own cost.
// Run: build/benchmarks/vantor_benchmarks --benchmark_filter=rack
#include "framework/ParamSpec.h"
#include "rack/RackRuntime.h"
#include "tests/rack/RackScenarios.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Runs one rack setup per benchmark through a shared routine: fill a model, prepare it, then
// process blocks of fresh noise with an external key. The three wrappers at the end choose between
// the serial chain, the full graph, and the graph without modules. The difference between the last
// two shows what the modules add to the routing.
constexpr double sampleRate = 48000.0;
constexpr int blockLength = 256;

std::vector<vantor::graph::ModuleRef> glueboxChain()
{
    std::vector<vantor::graph::ModuleRef> modules;
    for (int k = 0; k < 8; ++k)
    {
        vantor::graph::ModuleRef module;
        module.typeId = "gluebox";
        module.values = vantor::defaultParameters ("gluebox");
        modules.push_back (std::move (module));
    }
    return modules;
}

// withModules counts only together with withGraph, as the serial chain always holds its eight
// modules.
void runRack (benchmark::State& state, bool withGraph, bool withModules = true)
{
    vantor::RackRuntime rack;
    if (withGraph)
    {
        auto scenario = vantor::test::fullGraphScenario (withModules ? glueboxChain() : std::vector<vantor::graph::ModuleRef> {});
        rack.replaceModel (std::move (scenario.modules), std::move (scenario.graph), nullptr, false);
    }
    else
        rack.replaceModel (glueboxChain(), {}, nullptr, false);

    // The model has to be in place first, so that prepare covers the modules and graph that will
    // run.
    const auto prepared = rack.prepare (sampleRate, 2);
    if (prepared.failed())
    {
        state.SkipWithError (prepared.getErrorMessage().toRawUTF8());
        return;
    }

    std::vector<float> left (blockLength), right (blockLength), key (blockLength);
    float* channels[2] = { left.data(), right.data() };
    // Both key channels read the same buffer, which makes the key mono.
    const float* keys[2] = { key.data(), key.data() };
    std::mt19937 random (11);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

    for (auto _ : state)
    {
        // Refilled for each block because the rack works in these same buffers. The cost falls
        // inside the timed loop and is equal for the three setups.
        for (int i = 0; i < blockLength; ++i)
        {
            left[(size_t) i] = uniform (random);
            right[(size_t) i] = uniform (random);
            key[(size_t) i] = uniform (random);
        }
        benchmark::DoNotOptimize (rack.process (channels, 2, blockLength, keys, 2));
        benchmark::ClobberMemory();
    }

    const double samples = (double) state.iterations() * blockLength;
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio per second of processing: 1000 iterations are 256000 samples, about 5.33 s
    // of audio.
    state.counters["realtime_x"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}

void rackSerialEightGluebox (benchmark::State& state) { runRack (state, false); }
void rackGraphEightGluebox (benchmark::State& state) { runRack (state, true); }
void rackGraphRoutingOnly (benchmark::State& state) { runRack (state, true, false); }
} // namespace

BENCHMARK (rackSerialEightGluebox)->Name ("rack/serial-8-gluebox");
BENCHMARK (rackGraphEightGluebox)->Name ("rack/graph-16-buses-128-sends-8-gluebox");
BENCHMARK (rackGraphRoutingOnly)->Name ("rack/graph-16-buses-128-sends-no-modules");
