// Cost of the shared FFT at the sizes the equaliser's stages use (2B blocks and the long kernels).
// Run: build/benchmarks/vantor_benchmarks --benchmark_filter=Fft
#include "Shared/Fft.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

namespace
{
void transform (benchmark::State& state)
{
    vantor::Fft fft;
    if (! fft.setOrder ((int) state.range (0)))
    {
        state.SkipWithError ("order refused");
        return;
    }
    std::vector<std::complex<double>> data ((size_t) fft.getSize());
    std::mt19937 random (3);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    for (auto& v : data)
        v = { uniform (random), uniform (random) };

    bool inverse = false;
    for (auto _ : state)
    {
        fft.perform (data.data(), inverse);
        inverse = ! inverse;
        benchmark::ClobberMemory();
    }
    state.counters["points"] = (double) fft.getSize();
}
} // namespace

BENCHMARK (transform)->Name ("Fft")->Arg (11)->Arg (12)->Arg (13)->Arg (17)->Arg (18)->Unit (benchmark::kMicrosecond);
