// Audio-thread cost of the equaliser on 64-sample stereo chunks, through its rack adapter.
// Run: build/benchmarks/vantor_benchmarks --benchmark_filter=lancet-engine/
#include "Core/Lancet/LancetAdapter.h"
#include "Core/Lancet/LancetParameters.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using namespace vantor::eq;
constexpr int chunk = 64;

// Rebuilds the whole spec table on each call, so keep it to setup and out of timed code.
void setPlain (std::vector<float>& v, size_t index, double plain) { v[index] = buildParameterSpecs()[index].normalise (plain); }

/** The four loads: 24 one-section bells, 24 bands of 16 sections (fractional 93 dB/oct shelves), 24
    dynamic bells whose gains keep moving, and the same 24 bells with one band changing every block. */
enum Load : int { staticBells, sixteenSections, dynamicBells, oneBandChanging };

// Begins with the defaults in spec order, which lets position() index the result. oneBandChanging
// gets the same values as staticBells; runLoad makes its change.
std::vector<float> valuesFor (Load load)
{
    std::vector<float> v;
    for (const auto& spec : buildParameterSpecs())
        v.push_back (spec.defaultNormalised);
    for (size_t b = 0; b < bandCount; ++b)
    {
        v[position (b, FilterField::enabled)] = 1.0f;
        // Spreads the bands evenly in pitch: 30 at band 0, about 691 at band 11 and about 21200 at
        // band 23.
        setPlain (v, position (b, FilterField::frequency), 30.0 * std::pow (1.33, (double) b));
        setPlain (v, position (b, FilterField::gain), b % 2 == 0 ? 3.0 : -3.0);
        if (load == sixteenSections)
        {
            // Written already normalised, as a choice index over 8: 0.125 for even bands, 0.25 for
            // odd ones.
            v[position (b, FilterField::shape)] = (b % 2 == 0 ? 1.0f : 2.0f) / 8.0f;
            setPlain (v, position (b, FilterField::slope), 93.0);
        }
        if (load == dynamicBells)
        {
            v[position (b, DynamicField::dynamic)] = 1.0f;
            setPlain (v, position (b, DynamicField::threshold), -45.0);
            // The range has the opposite sign to the band's static gain: -9 against +3, or +6
            // against -3.
            setPlain (v, position (b, DynamicField::range), b % 2 == 0 ? -9.0 : 6.0);
        }
    }
    return v;
}

void runLoad (benchmark::State& state, Load load, double sampleRate)
{
    vantor::LancetEngineAdapter adapter;
    auto values = valuesFor (load);
    if (! adapter.prepare (sampleRate, chunk, 2, values, false).wasOk())
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    std::vector<float> left (chunk), right (chunk);
    float* channels[2] = { left.data(), right.data() };
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    // Noise whose level swings every 50 ms, so dynamic bands keep redesigning.
    int block = 0;
    auto fill = [&] {
        // At 48 kHz the divisor is 37.5 cut to 37, so blocks 0 to 36 are quiet and 37 to 73 loud.
        // The count runs on from warm-up into the measured loop.
        const float level = (block++ / (int) (0.05 * sampleRate / chunk)) % 2 ? 1.0f : 0.1f;
        for (int i = 0; i < chunk; ++i)
        {
            left[(size_t) i] = level * uniform (random);
            right[(size_t) i] = level * uniform (random);
        }
    };
    // Half a second of untimed warm-up, 375 blocks at 48 kHz, so start-up work stays out of the
    // figures.
    for (int i = 0; i < (int) (sampleRate / 2) / chunk; ++i)
    {
        fill();
        adapter.process (channels, 2, chunk, values, false);
    }

    const size_t changing = position (11, FilterField::gain);
    // 20 ms is 15 blocks at 48 kHz and 60 at 192 kHz; the extra block makes sure the fade has
    // ended before the next change.
    const int crossfadeBlocks = (int) std::ceil (0.02 * sampleRate / chunk) + 1;
    for (auto _ : state)
    {
        if (load == oneBandChanging)
        {
            // Time only the block that takes the change; the crossfade it starts runs out untimed.
            values[changing] = values[changing] > 0.5f ? 0.45f : 0.55f;
            fill();
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (adapter.process (channels, 2, chunk, values, false));
            // Replaces the library's own clock for this iteration, so neither the noise generation
            // nor the fade blocks count.
            state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
            for (int i = 0; i < crossfadeBlocks; ++i)
            {
                fill();
                adapter.process (channels, 2, chunk, values, false);
            }
            continue;
        }
        // For the other three loads the noise generation falls inside the timed region.
        fill();
        benchmark::DoNotOptimize (adapter.process (channels, 2, chunk, values, false));
        benchmark::ClobberMemory();
    }
    const double samples = (double) state.iterations() * chunk;
    // The inverted rate gives time per frame: 1000 iterations in 10 ms are 64000 frames, so 156.25
    // ns each. At 48 kHz the same run gives a realtime_x of about 133.
    state.counters["ns_per_frame"] = benchmark::Counter (samples * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}

void registerLoads()
{
    struct Row
    {
        const char* name;
        Load load;
    };
    static const Row rows[] = {
        { "static-bells-24", staticBells },
        { "bands-24x16-sections", sixteenSections },
        { "dynamic-bells-24", dynamicBells },
        { "one-band-change-block", oneBandChanging },
    };
    for (const auto& row : rows)
        for (const double rate : { 48000.0, 192000.0 })
        {
            const std::string name = std::string ("lancet-engine/") + row.name + (rate > 100000.0 ? "/192k" : "/48k");
            // The lambda copies row and rate because it runs long after this loop has ended.
            auto* b = benchmark::RegisterBenchmark (name.c_str(), [row, rate] (benchmark::State& s) { runLoad (s, row.load, rate); });
            // Only this load calls SetIterationTime; under manual timing the others would report
            // no time.
            if (row.load == oneBandChanging)
                b->UseManualTime();
        }
}

// Initialising this constant registers the loads before main runs the benchmarks.
const bool registered = (registerLoads(), true);
} // namespace
