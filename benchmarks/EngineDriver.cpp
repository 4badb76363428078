// A plain run of one engine for instruction counting under callgrind (scripts/engine-cost.sh): 48 kHz,
// host blocks of 128 samples handed over as two 64-sample chunks, -6 dBFS stereo noise, then, with
// "loud-then-silence", the same noise for half a second followed by silence. Each chunk goes through
// runChunk, which the script asks callgrind to dump after, so every dump is one chunk's cost.
// Run: build/benchmarks/vantor_engine_driver emberly [audio|loud-then-silence] [seconds]
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 128;
constexpr int chunk = 64;

/** One chunk; kept out of line so callgrind can dump after each call. */
[[gnu::noinline]] bool runChunk (vantor::ModuleEngine& engine, float* const* channels, const std::vector<float>& values)
{
    return engine.process (channels, 2, chunk, values, false);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <type id> [audio|loud-then-silence] [seconds]\n", argv[0]);
        return 2;
    }
    const std::string type = argv[1];
    const bool silenceTail = argc > 2 && std::string (argv[2]) == "loud-then-silence";
    const double seconds = argc > 3 ? std::atof (argv[3]) : 2.0;

    auto engine = vantor::createModuleEngine (type);
    if (engine == nullptr)
    {
        std::fprintf (stderr, "%s has no engine\n", type.c_str());
        return 1;
    }
    const auto values = vantor::defaultParameters (type);
    if (! engine->prepare (sampleRate, hostBlock, 2, values, false).wasOk())
    {
        std::fprintf (stderr, "%s refused to prepare\n", type.c_str());
        return 1;
    }

    std::vector<float> left ((size_t) hostBlock), right ((size_t) hostBlock);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f); // -6 dBFS peak
    const int blocks = (int) (seconds * sampleRate) / hostBlock;
    const int loudBlocks = silenceTail ? (int) (0.5 * sampleRate) / hostBlock : blocks;
    int refused = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < hostBlock; ++i)
        {
            left[(size_t) i] = b < loudBlocks ? noise (random) : 0.0f;
            right[(size_t) i] = b < loudBlocks ? noise (random) : 0.0f;
        }
        for (int offset = 0; offset < hostBlock; offset += chunk)
        {
            float* channels[2] = { left.data() + offset, right.data() + offset };
            refused += runChunk (*engine, channels, values) ? 0 : 1;
        }
    }
    std::printf ("%s: %d chunks, %d refused, last sample %g\n", type.c_str(), blocks * hostBlock / chunk, refused, (double) left.back());
    return refused == 0 ? 0 : 1;
}
