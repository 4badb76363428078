// Cost of every registered engine on 64-sample stereo chunks at 48 kHz, as the rack runs them.
// Run: build/benchmarks/vantor_benchmarks [--benchmark_filter=gluebox]
#include "CostProbe.h"
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int chunk = 64;

/** Audio first: half a second of noise; tail: the same, then silence, so denormal slowdowns in decaying
    state show up in the measured part. */
/** A parameter of a non-default run: its id and normalised value. */
struct Setting
{
    const char* id;
    float normalised;
};

void runEngine (benchmark::State& state, std::string typeId, bool silenceTail, double sampleRate = 48000.0,
                std::vector<Setting> settings = {})
{
    auto engine = vantor::createModuleEngine (typeId);
    auto values = vantor::defaultParameters (typeId);
    for (const auto& setting : settings)
        values[(size_t) vantor::paramIndex (typeId, setting.id)] = setting.normalised;
    if (! engine->prepare (sampleRate, chunk, 2, values, false).wasOk())
    {
        state.SkipWithError ("prepare refused");
        return;
    }

    std::vector<float> left (chunk), right (chunk);
    float* channels[2] = { left.data(), right.data() };
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    auto fillNoise = [&] {
        for (int i = 0; i < chunk; ++i)
        {
            left[(size_t) i] = uniform (random);
            right[(size_t) i] = uniform (random);
        }
    };

    if (silenceTail)
    {
        for (int i = 0; i < (int) (sampleRate / 2) / chunk; ++i)
        {
            fillNoise();
            engine->process (channels, 2, chunk, values, false);
        }
    }

    for (auto _ : state)
    {
        if (silenceTail)
        {
            std::fill (left.begin(), left.end(), 0.0f);
            std::fill (right.begin(), right.end(), 0.0f);
        }
        else
            fillNoise();
        benchmark::DoNotOptimize (engine->process (channels, 2, chunk, values, false));
        benchmark::ClobberMemory();
    }

    const double samples = (double) state.iterations() * chunk;
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "--cost")
        return vantorCostProbe (argc, argv);
    for (const auto& row : vantor::moduleCatalogue)
    {
        const std::string type (row.typeId);
        if (vantor::createModuleEngine (type) == nullptr)
            continue;
        for (bool tail : { false, true })
            benchmark::RegisterBenchmark ((type + (tail ? "/silence-tail" : "/audio")).c_str(),
                                          [type, tail] (benchmark::State& state) { runEngine (state, type, tail); });
    }
    // The tape echo's dearest case: every head and the spring tank ("11: H1+2+3 +REV") at 192 kHz.
    if (vantor::createModuleEngine ("bandecho") != nullptr)
        for (bool tail : { false, true })
            benchmark::RegisterBenchmark (tail ? "bandecho/spring-192k/silence-tail" : "bandecho/spring-192k/audio",
                                          [tail] (benchmark::State& state) { runEngine (state, "bandecho", tail, 192000.0, { { "mode", 10.0f / 11.0f } }); });
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
