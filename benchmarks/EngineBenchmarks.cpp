// Cost of every registered engine on 64-sample stereo chunks at 48 kHz, as the rack runs them.
// Run: build/benchmarks/vantor_benchmarks [--benchmark_filter=gluebox]
#include "CostProbe.h"
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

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
    auto engine = vantor::createDefaultModuleEngine (typeId);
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
/** A 128-sample host block at a time, the worst one kept: the toggled parameters flip (v to 1 - v) every
    flipSeconds, 20 ms by default so a model crossfade (every path running) is always under way. */
void runHostBlocks (benchmark::State& state, std::string typeId, double sampleRate, std::vector<Setting> settings,
                    std::vector<const char*> toggles, double flipSeconds = 0.02)
{
    auto engine = vantor::createDefaultModuleEngine (typeId);
    auto values = vantor::defaultParameters (typeId);
    for (const auto& setting : settings)
        values[(size_t) vantor::paramIndex (typeId, setting.id)] = setting.normalised;
    if (! engine->prepare (sampleRate, chunk, 2, values, false).wasOk())
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    constexpr int hostBlock = 128;
    std::vector<float> left (hostBlock), right (hostBlock);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    const int flipEvery = std::max (1, (int) (flipSeconds * sampleRate) / hostBlock);
    std::vector<int> toggleIndices;
    for (const char* toggle : toggles)
        toggleIndices.push_back (vantor::paramIndex (typeId, toggle));
    double worst = 0.0;
    int blocks = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < hostBlock; ++i)
        {
            left[(size_t) i] = uniform (random);
            right[(size_t) i] = uniform (random);
        }
        if (blocks % flipEvery == 0)
            for (int index : toggleIndices)
                values[(size_t) index] = 1.0f - values[(size_t) index];
        ++blocks;
        const auto start = std::chrono::steady_clock::now();
        for (int offset = 0; offset < hostBlock; offset += chunk)
        {
            float* channels[2] = { left.data() + offset, right.data() + offset };
            benchmark::DoNotOptimize (engine->process (channels, 2, chunk, values, false));
        }
        worst = std::max (worst, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        benchmark::ClobberMemory();
    }
    state.counters["worst_block_of_period"] = worst / (hostBlock / sampleRate);
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * hostBlock / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "--cost")
        return vantorCostProbe (argc, argv);
    for (const auto& row : vantor::moduleCatalogue)
    {
        const std::string type (row.typeId);
        if (vantor::createDefaultModuleEngine (type) == nullptr)
            continue;
        for (bool tail : { false, true })
            benchmark::RegisterBenchmark ((type + (tail ? "/silence-tail" : "/audio")).c_str(),
                                          [type, tail] (benchmark::State& state) { runEngine (state, type, tail); });
    }
    // The tape echo's dearest case: every head and the spring tank ("11: H1+2+3 +REV") at 192 kHz.
    if (vantor::createDefaultModuleEngine ("bandecho") != nullptr)
        for (bool tail : { false, true })
            benchmark::RegisterBenchmark (tail ? "bandecho/spring-192k/silence-tail" : "bandecho/spring-192k/audio",
                                          [tail] (benchmark::State& state) { runEngine (state, "bandecho", tail, 192000.0, { { "mode", 10.0f / 11.0f } }); });
    // The channel strip's dearest case: every filter and band engaged, both dynamics stages, the filters in the key path.
    if (vantor::createDefaultModuleEngine ("deskstrip") != nullptr)
        for (bool tail : { false, true })
            benchmark::RegisterBenchmark (tail ? "deskstrip/heavy/silence-tail" : "deskstrip/heavy/audio", [tail] (benchmark::State& state) {
                runEngine (state, "deskstrip", tail, 48000.0,
                           { { "high-pass", 0.6f }, { "low-pass", 0.5f }, { "hf-gain", 0.8f }, { "hf-bell", 1.0f }, { "hmf-gain", 0.3f },
                             { "lmf-gain", 0.7f }, { "lf-gain", 0.9f }, { "lf-bell", 1.0f }, { "comp-enable", 1.0f },
                             { "comp-threshold", 0.3f }, { "gate-enable", 1.0f }, { "routing", 1.0f }, { "sidechain-filters", 1.0f } });
            });
    // The grain shifter's dearest cases at 192 kHz: both voices shifting (their alignment searches fall on
    // the same sample), and the model crossfading so the preset chain runs beside them.
    if (vantor::createDefaultModuleEngine ("nether") != nullptr)
    {
        benchmark::RegisterBenchmark ("nether/voices-192k/host-blocks", [] (benchmark::State& state) {
            runHostBlocks (state, "nether", 192000.0, { { "demon-mode", 1.0f }, { "lower-pitch", 0.9f }, { "upper-pitch", 1.0f } }, {});
        });
        benchmark::RegisterBenchmark ("nether/model-crossfade-192k/host-blocks", [] (benchmark::State& state) {
            runHostBlocks (state, "nether", 192000.0, { { "preset", 12.0f / 35.0f }, { "lower-pitch", 0.9f }, { "upper-pitch", 1.0f } }, { "demon-mode" });
        });
        // The heaviest case: the model and the formants crossfading at once, so the preset chain, both
        // shifted voices and the marked voices with their tracker all run.
        benchmark::RegisterBenchmark ("nether/model-and-formant-crossfade-192k/host-blocks", [] (benchmark::State& state) {
            runHostBlocks (state, "nether", 192000.0, { { "preset", 12.0f / 35.0f }, { "lower-pitch", 0.9f }, { "upper-pitch", 1.0f } },
                           { "demon-mode", "preserve-formants" });
        });
    }
    // The clipper's dearest case: driven into the knee with the drive flipping every 20 ms, so its ramps
    // (and their gain updates at the oversampled rate) are nearly always moving.
    if (vantor::createDefaultModuleEngine ("edgecut") != nullptr)
        benchmark::RegisterBenchmark ("edgecut/drive-gliding/host-blocks", [] (benchmark::State& state) {
            runHostBlocks (state, "edgecut", 48000.0, { { "drive", 1.0f }, { "ceiling", 0.5f }, { "shape", 1.0f } }, { "drive" });
        });
    // The tape recorder with its bias model running beside the tape curve, and with its path switching
    // between the input electronics and the sync head every 100 ms (a design and a crossfade each time).
    if (vantor::createModuleEngine ("ferrox") != nullptr)
    {
        for (bool tail : { false, true })
            benchmark::RegisterBenchmark (tail ? "ferrox/bias-active/silence-tail" : "ferrox/bias-active/audio", [tail] (benchmark::State& state) {
                runEngine (state, "ferrox", tail, 48000.0, { { "auto-cal-enable", 0.0f }, { "bias", 8.0f / 15.5f } });
            });
        benchmark::RegisterBenchmark ("ferrox/path-switch-100ms/host-blocks", [] (benchmark::State& state) {
            runHostBlocks (state, "ferrox", 48000.0, { { "path", 1.0f / 3.0f } }, { "path" }, 0.1);
        });
    }
    // The two-bus module's dearest case: every stage on (tape fully blended, width and 3D with its delay)
    // and the voicing flipping every 20 ms, so a texture crossfade runs both texture models beside the tape's.
    if (vantor::createModuleEngine ("duosum") != nullptr)
        benchmark::RegisterBenchmark ("duosum/voicing-crossfading/host-blocks", [] (benchmark::State& state) {
            runHostBlocks (state, "duosum", 48000.0,
                           { { "3", 1.0f }, { "5", 0.0f }, { "6", 1.0f }, { "7", 0.3f }, { "8", 1.0f }, { "9", 0.5f }, { "10", 0.5f } }, { "5" });
        });
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
