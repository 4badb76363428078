// The whole plug-in: processBlock of the open rack with eight modules, as a host calls it.

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
/** Eight modules: the registered engines in catalogue order, repeated when there are fewer. */
std::vector<std::string> eightEngineTypes()
{
    // Catalogue rows for which no engine can be created are left out. The engines made here serve
    // only as that test and are dropped at once.
    std::vector<std::string> types;
    for (const auto& row : vantor::moduleCatalogue)
        if (vantor::createModuleEngine (row.typeId) != nullptr)
            types.emplace_back (row.typeId);
    std::vector<std::string> eight;
    // The index wraps round the list: three types a, b, c give a b c a b c a b. The check for an
    // empty list avoids a remainder by zero and leaves the result empty.
    for (size_t i = 0; ! types.empty() && eight.size() < 8; ++i)
        eight.push_back (types[i % types.size()]);
    return eight;
}

void processOpenRack (benchmark::State& state)
{
    const int quality = (int) state.range (0);
    constexpr double rate = 48000.0;
    const int block = state.range (1) > 0 ? (int) state.range (1) : 512;
    const auto& open = vantor::productIdentities.back();
    vantor::PluginProcessor processor ({}, {}, open.panelAspect, vantor::fourCharCode (open.pluginCode));
    processor.prepareToPlay (rate, block);

    // This rack only serves to write a preset. The processor then gets its modules through
    // loadPreset, with the quality added as text such as "2x".
    vantor::RackRuntime scratch;
    for (const auto& type : eightEngineTypes())
        (void) scratch.addModule (type);
    auto preset = scratch.toPresetXml();
    preset->setAttribute ("quality", juce::String (quality) + "x");
    if (processor.loadPreset (*preset).failed())
    {
        state.SkipWithError (processor.getStatusText().toRawUTF8());
        return;
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;
    double worstSeconds = 0.0, totalSeconds = 0.0;
    std::vector<double> blockSeconds;
    blockSeconds.reserve (1 << 16);
    for (auto _ : state)
    {
        // The phase carries on from block to block, so the 220 Hz sine has no jump at block edges.
        // The buffer is refilled each time because processBlock writes its output over the input.
        for (int i = 0; i < block; ++i, phase += 2.0 * 3.141592653589793 * 220.0 / rate)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.3f * (float) std::sin (phase));
        // The clock covers processBlock alone. The counters from these times leave out the sine,
        // while per_sample and realtime_x use the library's own loop time and include it.
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        worstSeconds = std::max (worstSeconds, seconds);
        totalSeconds += seconds;
        blockSeconds.push_back (seconds);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double samples = (double) state.iterations() * block;
    // Share of one core the rack takes in real time, and its 99th-percentile and slowest blocks as shares of
    // the block's period.
    state.counters["core_pct"] = 100.0 * totalSeconds / (samples / rate);
    // A block of 512 at 48 kHz lasts about 10.67 ms, so a slowest block of 1.067 ms reads as 10
    // percent.
    state.counters["worst_block_pct"] = 100.0 * worstSeconds / (block / rate);
    if (! blockSeconds.empty())
    {
        const auto p99 = blockSeconds.begin() + (std::ptrdiff_t) ((blockSeconds.size() - 1) * 99 / 100);
        // Puts the wanted value at its sorted place without sorting the rest: for 1000 blocks that
        // is index 999 * 99 / 100 = 989.
        std::nth_element (blockSeconds.begin(), p99, blockSeconds.end());
        state.counters["p99_block_pct"] = 100.0 * *p99 / (block / rate);
    }
    // The inverted rate gives time per sample.
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (samples / rate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (processOpenRack)->Name ("plugin/open-rack-8-modules")->Args ({ 1, 512 })->Args ({ 2, 512 })->Args ({ 4, 512 })
    ->Args ({ 4, 128 })->ArgNames ({ "quality", "block" })->Unit (benchmark::kMicrosecond);
