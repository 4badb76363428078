// Cost of the equaliser's phase and spectral stages on 64-sample stereo chunks, as the engine runs
// them: mean per chunk and the worst chunk (the one that completes a block or a frame).
// Run: build/benchmarks/vantor_benchmarks --benchmark_filter=Lancet (instruction counts per chunk, the
// stable figure on a loaded machine: scripts/lancet-spectral-cost.sh)
#include "Core/Lancet/LancetEngine.h"
#include "Core/Lancet/LancetKernelBands.h"
#include "Core/Lancet/LancetLinearPhase.h"
#include "Core/Lancet/LancetNaturalPhase.h"
#include "Core/Lancet/LancetSpectralStage.h"
#include "LancetSpectralLoads.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Times the linear-phase, natural-phase and spectral stages alone, then whole engines in the same
// modes, and last a pair of engines that keeps crossfading. Each benchmark configures and prepares
// its object, gives up with an error if prepare refuses, and passes a lambda to timeChunks, which
// runs it once per iteration and keeps a time for each chunk. The lambda refills the noise before
// processing, so that small cost is part of each figure. Where a second argument exists, it
// switches on rebuilding or priming during the run.
constexpr int chunk = 64;
/** The thread's own CPU time, so that a chunk's figure leaves out the time the scheduler gave to
    other processes on a shared machine. */
double threadMicroseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds both become microseconds: 2 s and 500 ns give 2000000.5.
    return (double) now.tv_sec * 1.0e6 + (double) now.tv_nsec * 1.0e-3;
}
using namespace vantor::eq;

// A low cut at 40 Hz and seven bells, with gains alternating between 4 and -5 dB.
Config eightBands (int placementOfFirst = Placement::stereo)
{
    Config config;
    const double frequencies[8] { 40.0, 120.0, 400.0, 900.0, 2500.0, 5000.0, 9000.0, 15000.0 };
    for (int b = 0; b < 8; ++b)
    {
        auto& band = config.bands[(size_t) b];
        band.enabled = true;
        band.shape = b == 0 ? Shape::lowCut : Shape::bell;
        band.frequencyHz = frequencies[b];
        band.gainDb = (b % 2 == 0 ? 4.0 : -5.0);
        band.q = 1.2;
        band.slopeDbPerOct = 24.0;
    }
    // The placement goes to index 1, the lowest bell, as index 0 is the low cut.
    config.bands[1].placement = placementOfFirst;
    return config;
}

// One chunk of stereo noise from a fixed seed. The channels array points into the object's own
// vectors, so it must be declared after them, and a copy of the struct would still point at the
// buffers of the original.
struct Noise
{
    std::vector<float> left = std::vector<float> (chunk), right = std::vector<float> (chunk);
    std::mt19937 random { 7 };
    std::uniform_real_distribution<float> uniform { -0.5f, 0.5f };
    float* channels[2] { left.data(), right.data() };
    void fill()
    {
        for (int i = 0; i < chunk; ++i)
        {
            left[(size_t) i] = uniform (random);
            right[(size_t) i] = uniform (random);
        }
    }
};

/** Times each chunk; reports the mean, the 99th percentile and the worst in microseconds of
    thread CPU time. */
template <typename Work>
void timeChunks (benchmark::State& state, Work&& work)
{
    std::vector<double> times;
    // Room for 1048576 times up front. Together with the size check in the loop this keeps
    // push_back from ever reallocating, and chunks past that number run without being recorded.
    times.reserve (1 << 20);
    for (auto _ : state)
    {
        const double start = threadMicroseconds();
        work();
        if (times.size() < times.capacity())
            times.push_back (threadMicroseconds() - start);
        benchmark::ClobberMemory();
    }
    // An empty list would make size() - 1 wrap round and back() invalid.
    if (times.empty())
        return;
    double total = 0.0;
    for (double t : times)
        total += t;
    // Both figures below read positions in the sorted list: with 1000 times the 99th percentile is
    // index 989, as 999 * 0.99 is cut to a whole number.
    std::sort (times.begin(), times.end());
    state.counters["mean_us"] = total / (double) times.size();
    // The chunk that completes a block or a frame comes once per 16 to 64 chunks: the 99th
    // percentile is that chunk's typical cost, the maximum adds the machine's own hiccups.
    state.counters["p99_us"] = times[(size_t) ((double) (times.size() - 1) * 0.99)];
    state.counters["worst_us"] = times.back();
}

void linearMaximum (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const bool rebuilding = state.range (1) != 0;
    // Doubles both lengths given to prepare above 50 kHz, so they span the same time: 131072
    // samples at 48 kHz and 262144 at 96 kHz are each about 2.73 s.
    const int factor = rate > 50000.0 ? 2 : 1;
    auto stage = std::make_unique<LinearPhaseStage>();
    if (! stage->prepare (rate, 2, 131072 * factor, 1024 * factor))
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    std::array<bool, kBandCount> include {};
    include.fill (true);
    DesignedBands bands[2];
    bands[0].designAnalog (eightBands(), include, rate);
    auto changed = eightBands (Placement::mid);
    // The second design differs in the placement of band 1 and the gain of band 4, so alternating
    // between the two always gives the rebuild a changed curve.
    changed.bands[4].gainDb = 2.0;
    bands[1].designAnalog (changed, include, rate);
    stage->startRebuild (bands[0]);
    // Finishes the first rebuild before timing starts, so the runs without rebuilding measure
    // processing alone.
    stage->completeRebuildNow();

    Noise noise;
    int which = 0;
    timeChunks (state, [&] {
        noise.fill();
        stage->process (noise.channels, chunk);
        if (rebuilding)
        {
            // A new rebuild starts only once the last has ended. The first timed chunk therefore
            // starts bands[1], and the chunks after it carry the rebuild on in steps until the
            // stage is free again.
            if (! stage->isBusy())
            {
                which = 1 - which;
                stage->startRebuild (bands[which]);
            }
            stage->continueRebuild (chunk);
        }
    });
}

void naturalWithMidBand (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto stage = std::make_unique<NaturalPhaseStage>();
    if (! stage->prepare (rate, 2))
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    DesignedBands bands;
    // The kernel is built from the designed chain, so the design has to come first. This happens
    // once, outside the timing.
    bands.designChain (eightBands (Placement::mid), rate);
    stage->buildKernel (bands, true);
    Noise noise;
    timeChunks (state, [&] {
        noise.fill();
        stage->process (noise.channels, chunk);
    });
}

using loads::spectralBands;

void spectralDynamics (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    // Scales the 4096 passed to prepare with the rate: 8192 at 96 kHz and 16384 at 192 kHz.
    const int factor = rate > 100000.0 ? 4 : rate > 50000.0 ? 2 : 1;
    const bool priming = state.range (1) != 0;
    auto stage = std::make_unique<SpectralStage>();
    if (! stage->prepare (rate, 2, 4096 * factor, 0))
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    const auto config = spectralBands();
    std::array<bool, kBandCount> flags {};
    flags.fill (true);
    // A working copy for priming, which changes only its gains. They flip between 1.5 and -1.5 dB,
    // so each configureBands call in the loop gets values unlike those of the call before.
    auto other = config;
    stage->configureBands (config.bands, config.dynamicsAttackMs, config.dynamicsReleaseMs, flags, true);
    Noise noise;
    bool flip = false;
    timeChunks (state, [&] {
        noise.fill();
        if (priming)
        {
            // What priming a crossfade adds to its block: every changed band's tables at once.
            flip = ! flip;
            for (auto& band : other.bands)
                band.gainDb = flip ? 1.5 : -1.5;
            stage->configureBands (other.bands, config.dynamicsAttackMs, config.dynamicsReleaseMs, flags, true);
            stage->primeAt (0);
        }
        stage->process (noise.channels, chunk, nullptr, 0);
    });
}

// ---- Whole engines, as the adapter runs them --------------------------------------------------

void engineLinearMaximum (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const bool rebuilding = state.range (1) != 0;
    auto config = eightBands();
    config.phaseMode = PhaseMode::linearPhase;
    config.resolution = 4;
    auto engine = std::make_unique<Engine>();
    if (! engine->prepare (rate, 2, config))
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    state.counters["latency"] = engine->latencySamples();
    Noise noise;
    bool flip = false;
    timeChunks (state, [&] {
        noise.fill();
        // While a transition is pending the chunk is only processed, so changes follow one another
        // as fast as the engine takes them up. Each change starts from the original config and
        // moves band 3 alone.
        if (rebuilding && ! engine->isTransitionPending())
        {
            flip = ! flip;
            auto next = config;
            next.bands[3].gainDb = flip ? 2.0 : -2.0;
            engine->applyInPlace (next, false);
        }
        engine->process (noise.channels, 2, chunk, nullptr, 0);
    });
}

void engineNaturalMid (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto config = eightBands (Placement::mid);
    config.phaseMode = PhaseMode::naturalPhase;
    auto engine = std::make_unique<Engine>();
    if (! engine->prepare (rate, 2, config))
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    state.counters["latency"] = engine->latencySamples();
    Noise noise;
    timeChunks (state, [&] {
        noise.fill();
        engine->process (noise.channels, 2, chunk, nullptr, 0);
    });
}

void engineSpectral24 (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto config = spectralBands();
    // Set before prepare, which receives the whole config, so the latency reported below belongs
    // to this resolution.
    config.resolution = 1;
    auto engine = std::make_unique<Engine>();
    if (! engine->prepare (rate, 2, config))
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    state.counters["latency"] = engine->latencySamples();
    Noise noise;
    timeChunks (state, [&] {
        noise.fill();
        engine->process (noise.channels, 2, chunk, nullptr, 0);
    });
}

/** A pair that crossfades to a new setting (every band changed) as soon as the previous crossfade
    has ended: the worst chunk is the one that primes the idle engine, designing all its bands and
    building every spectral table at once, while the running engine processes the same chunk. */
void enginePrimingBlock (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    auto config = spectralBands();
    config.resolution = 1;
    EnginePair pair;
    pair.reset (rate);
    auto second = std::make_unique<Engine>();
    // Both engines get the same rate and config before they are joined. engineA is a member of the
    // pair, while the second is allocated separately and handed over by the move below, after
    // which the local pointer is empty.
    if (! pair.engineA.prepare (rate, 2, config) || ! second->prepare (rate, 2, config))
    {
        state.SkipWithError ("prepare refused");
        return;
    }
    pair.resetSecond (std::move (second));
    // Repeated now that the second engine is in place, so the pair starts the run from its reset
    // state with both engines present.
    pair.reset (rate);
    Noise noise;
    bool flip = false;
    int primes = 0;
    timeChunks (state, [&] {
        noise.fill();
        if (! pair.isCrossfading())
        {
            flip = ! flip;
            auto next = config;
            for (auto& band : next.bands)
                band.gainDb = flip ? 1.5 : -1.5;
            const auto& running = pair.active().latent();
            // At least 1, as the hop is the divisor of the remainder below.
            const int hop = std::max (1, running.spectralHop());
            // The last argument is half a hop away from the running engine's counter, wrapped into
            // one hop. With a hop of 1024 and a counter of 700 it is (512 + 700) % 1024 = 188,
            // which is 512 behind.
            if (pair.idle()->primeForCrossfade (next, -1, (hop / 2 + running.spectralHopCounter()) % hop))
            {
                // Reached only if priming succeeded. After a refusal the pair processes this chunk
                // as before and the next chunk tries again with the opposite gain.
                pair.startCrossfade();
                ++primes;
            }
        }
        pair.process (noise.channels, 2, chunk, nullptr, 0);
    });
    // Tells how many of the timed chunks carried a priming, which is needed to judge whether the
    // 99th percentile or only the worst chunk shows its cost.
    state.counters["primes"] = primes;
}
} // namespace

BENCHMARK (linearMaximum)->Name ("Lancet/LinearMaximum")->Args ({ 48000, 0 })->Args ({ 96000, 0 })->Args ({ 48000, 1 })->Args ({ 96000, 1 })->Unit (benchmark::kMicrosecond);
BENCHMARK (naturalWithMidBand)->Name ("Lancet/NaturalMidBand")->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (spectralDynamics)->Name ("Lancet/Spectral24")->Args ({ 48000, 0 })->Args ({ 192000, 0 })->Unit (benchmark::kMicrosecond);
// Each iteration primes, so a fixed 20 are enough. With 20 times the 99th percentile is index 18,
// the second slowest chunk.
BENCHMARK (spectralDynamics)->Name ("Lancet/Spectral24Priming")->Args ({ 48000, 1 })->Args ({ 192000, 1 })->Iterations (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (engineLinearMaximum)->Name ("LancetEngine/LinearMaximum")->Args ({ 48000, 0 })->Args ({ 96000, 0 })->Args ({ 48000, 1 })->Args ({ 96000, 1 })->Unit (benchmark::kMicrosecond);
BENCHMARK (engineNaturalMid)->Name ("LancetEngine/NaturalMidBand")->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (engineSpectral24)->Name ("LancetEngine/Spectral24")->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
BENCHMARK (enginePrimingBlock)->Name ("LancetEngine/PrimingSpectral24")->Arg (48000)->Arg (192000)->Unit (benchmark::kMicrosecond);
