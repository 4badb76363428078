// The IR reverb's convolution: prepare time for a 4 s stereo IR at 48 and 192 kHz, and the mean and worst
// 64-sample block at 48 kHz for a 2 s and a 4 s IR with the pitch layer on, with the memory one instance holds,
// on the processor's widest convolution loops (wide 1) and on the SSE2 ones (wide 0).
// Run: build/benchmarks/vantor_benchmarks --benchmark_filter=wraith/
#include "Core/Wraith/WraithEngine.h"
#include "Shared/PartitionedConvolver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace
{
constexpr double irRate = 48000.0;

/** A stereo IR as a stereo file loads: decaying noise in LL and RR, silent cross paths. */
juce::AudioBuffer<float> stereoIr (double seconds)
{
    const int frames = (int) (seconds * irRate);
    juce::AudioBuffer<float> ir (4, frames);
    ir.clear();
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int c : { 0, 3 })
        for (int n = 0; n < frames; ++n)
            ir.setSample (c, n, 0.5f * uniform (random) * std::exp (-3.0f * (float) n / (float) frames));
    return ir;
}

std::unique_ptr<vantor::irverb::Engine> engineWith (double seconds, bool layer)
{
    auto engine = std::make_unique<vantor::irverb::Engine>();
    if (engine->installImpulse (stereoIr (seconds), irRate, "bench", "").failed())
        return nullptr;
    vantor::irverb::RuntimeParameters p;
    p.wraith = layer ? 0.5f : 0.0f;
    engine->setRuntime (p);
    return engine;
}

void prepareTime (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto engine = engineWith (4.0, true);
    for (auto _ : state)
        if (engine == nullptr || engine->prepare (rate, 512, 2).failed())
        {
            state.SkipWithError ("prepare refused");
            return;
        }
    state.counters["runtime_MiB"] = (double) engine->runtimeBytes() / 1048576.0;
}

/** 128-sample host blocks run as two 64-sample chunks, as the rack runs them; every chunk is timed. The
    convolution's work repeats every 256 chunks at most, so the worst chunk is taken as the dearest phase
    of that cycle, each phase at its fastest over the run: a preemption of the benchmark by another
    process on the machine does not count as the engine's cost. The raw worst is reported beside it. */
void blocks (benchmark::State& state)
{
    // The second argument 0 holds the convolver to its SSE2 loops, as on a processor without AVX.
    vantor::dsp::PartitionedConvolver::useWideVectors (state.range (1) != 0);
    const double seconds = (double) state.range (0);
    auto engine = engineWith (seconds, true);
    const bool prepared = engine != nullptr && engine->prepare (48000.0, 64, 2).wasOk();
    vantor::dsp::PartitionedConvolver::useWideVectors (true);
    if (! prepared)
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    constexpr int chunk = 64, hostBlock = 128, cycle = 256;
    std::vector<float> left (hostBlock), right (hostBlock);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<double> chunkAtPhase ((size_t) cycle, 1.0e9), blockAtPhase ((size_t) cycle / 2, 1.0e9);
    double rawWorstBlock = 0.0, total = 0.0;
    long long chunks = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < hostBlock; ++i)
        {
            left[(size_t) i] = uniform (random);
            right[(size_t) i] = uniform (random);
        }
        double block = 0.0;
        for (int offset = 0; offset < hostBlock; offset += chunk)
        {
            float* channels[2] = { left.data() + offset, right.data() + offset };
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (engine->process (channels, 2, chunk));
            const double spent = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            auto& best = chunkAtPhase[(size_t) (chunks % cycle)];
            best = std::min (best, spent);
            block += spent;
            total += spent;
            ++chunks;
        }
        auto& best = blockAtPhase[(size_t) ((chunks / 2 - 1) % (cycle / 2))];
        best = std::min (best, block);
        rawWorstBlock = std::max (rawWorstBlock, block);
        benchmark::ClobberMemory();
    }
    if (chunks < 4 * cycle)
        return;
    double phaseSum = 0.0;
    for (double best : chunkAtPhase)
        phaseSum += best;
    state.counters["mean_chunk_us"] = phaseSum / cycle * 1.0e6; // each phase at its fastest, as the worst
    state.counters["raw_mean_chunk_us"] = total / (double) chunks * 1.0e6;
    state.counters["worst_chunk_us"] = *std::max_element (chunkAtPhase.begin(), chunkAtPhase.end()) * 1.0e6;
    state.counters["worst_128_block_us"] = *std::max_element (blockAtPhase.begin(), blockAtPhase.end()) * 1.0e6;
    state.counters["raw_worst_128_block_us"] = rawWorstBlock * 1.0e6;
    state.counters["runtime_MiB"] = (double) engine->runtimeBytes() / 1048576.0;
}
} // namespace

BENCHMARK (prepareTime)->Name ("wraith/prepare-4s-stereo-ir")->Arg (48000)->Arg (192000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (blocks)
    ->Name ("wraith/blocks-48k-layer-on")
    ->ArgNames ({ "ir_seconds", "wide" })
    ->Args ({ 2, 1 })
    ->Args ({ 4, 1 })
    ->Args ({ 2, 0 })
    ->Args ({ 4, 0 })
    ->Unit (benchmark::kMicrosecond);
