// Runs one engine the way the rack does (48 kHz by default, 128-sample host blocks in 64-sample chunks,
// -6 dBFS noise) so an instruction counter can measure it:
//   valgrind --tool=callgrind --collect-atstart=no build/benchmarks/vantor_engine_cost wobbler
// Only the engine's process calls are collected. --silence S appends S seconds of silence (loud then
// silence: decaying state must not slow down); --dump-chunks writes one callgrind dump per 64-sample chunk,
// for the worst chunk; --set id=value sets a parameter by plain value (a choice by its index).
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s type [--rate hz] [--seconds s] [--silence s] [--dump-chunks] [--set id=value]...\n", argv[0]);
        return 2;
    }
    const std::string type = argv[1];
    double rate = 48000.0, seconds = 1.0, silence = 0.0;
    bool dumpChunks = false;
    auto values = vantor::defaultParameters (type);
    const auto specs = vantor::paramSpecs (type);

    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::atof (argv[++i]) : 0.0; };
        if (arg == "--rate")
            rate = next();
        else if (arg == "--seconds")
            seconds = next();
        else if (arg == "--silence")
            silence = next();
        else if (arg == "--dump-chunks")
            dumpChunks = true;
        else if (arg == "--set" && i + 1 < argc)
        {
            const std::string setting = argv[++i];
            const auto equals = setting.find ('=');
            const int index = vantor::paramIndex (type, setting.substr (0, equals));
            if (index < 0 || equals == std::string::npos)
            {
                std::fprintf (stderr, "unknown parameter %s\n", setting.c_str());
                return 2;
            }
            const auto& spec = specs[(size_t) index];
            const double plain = std::atof (setting.c_str() + equals + 1);
            values[(size_t) index] = spec.steps >= 2 && spec.choices.size() > 0 ? (float) (plain / (spec.steps - 1)) : spec.normalise (plain);
        }
    }

    auto engine = vantor::createModuleEngine (type);
    constexpr int block = 128, chunk = 64;
    if (engine == nullptr || ! engine->prepare (rate, block, 2, values, false).wasOk())
    {
        std::fprintf (stderr, "no engine for %s at %g Hz\n", type.c_str(), rate);
        return 1;
    }

    std::vector<float> left (block), right (block);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f); // -6 dBFS peak
    const long loudBlocks = (long) (seconds * rate / block), quietBlocks = (long) (silence * rate / block);
    for (long b = 0; b < loudBlocks + quietBlocks; ++b)
    {
        const bool loud = b < loudBlocks;
        for (int n = 0; n < block; ++n)
        {
            left[(size_t) n] = loud ? noise (random) : 0.0f;
            right[(size_t) n] = loud ? noise (random) : 0.0f;
        }
        for (int offset = 0; offset < block; offset += chunk)
        {
            float* channels[2] = { left.data() + offset, right.data() + offset };
            CALLGRIND_TOGGLE_COLLECT;
            engine->process (channels, 2, chunk, values, false);
            CALLGRIND_TOGGLE_COLLECT;
            if (dumpChunks)
                CALLGRIND_DUMP_STATS;
        }
    }
    std::printf ("%s: %ld frames at %g Hz (%ld loud)\n", type.c_str(), (loudBlocks + quietBlocks) * block, rate, loudBlocks * block);
    return 0;
}
