// Instruction cost of one engine under callgrind: 48 kHz stereo, 128-sample host blocks (two 64-sample
// chunks, as the rack runs them), uniform noise peaking at -6 dBFS. Half a second warms up uncounted,
// then every chunk is counted and dumped on its own, so scripts/engine-cost.sh can report the mean per
// stereo frame and the worst chunk.
//   vantor_engine_cost <type> [loud-then-silence] [parameter-id=plain-value ...]
// With loud-then-silence the counted second is silence after the loud warm-up: decaying state must not
// cost more than audio. VANTOR_COST_RATE sets another host rate (44100 .. 192000 Hz). Outside valgrind
// the client requests do nothing. VANTOR_COST_FLIP=<id>:<seconds>[,<id>:<seconds> ...] flips each parameter's
// normalised value v to 1 - v every so many seconds, for engines whose model changes cost something of their own.
// VANTOR_COST_OUTPUT=<file> writes the counted output (raw floats, left then right per block) to compare
// two builds' sound.
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <type> [loud-then-silence] [id=value ...]\n", argv[0]);
        return 2;
    }
    const std::string type = argv[1];
    auto engine = vantor::createDefaultModuleEngine (type);
    if (engine == nullptr)
    {
        std::fprintf (stderr, "no engine for %s\n", type.c_str());
        return 2;
    }

    // For a profile by function (callgrind_annotate) one dump at exit is what is wanted.
    const bool dumpEachChunk = std::getenv ("VANTOR_COST_SINGLE_DUMP") == nullptr;
    bool silenceAfter = false;
    auto values = vantor::defaultParameters (type);
    const auto specs = vantor::paramSpecs (type);
    for (int a = 2; a < argc; ++a)
    {
        const std::string arg = argv[a];
        if (arg == "loud-then-silence")
        {
            silenceAfter = true;
            continue;
        }
        const auto equals = arg.find ('=');
        const int index = equals == std::string::npos ? -1 : vantor::paramIndex (type, arg.substr (0, equals));
        if (index < 0)
        {
            std::fprintf (stderr, "no parameter in %s\n", arg.c_str());
            return 2;
        }
        const auto& spec = specs[(size_t) index];
        const double plain = std::atof (arg.c_str() + equals + 1);
        values[(size_t) index] = spec.steps >= 2 && spec.choices.size() > 0 ? (float) (plain / (spec.steps - 1)) : spec.normalise (plain);
    }

    const char* rateText = std::getenv ("VANTOR_COST_RATE");
    const double rate = rateText != nullptr ? std::atof (rateText) : 48000.0;
    constexpr int hostBlock = 128, chunk = 64;
    if (! engine->prepare (rate, chunk, 2, values, false).wasOk())
    {
        std::fprintf (stderr, "prepare refused\n");
        return 1;
    }

    struct Flip
    {
        int index, everyBlocks;
    };
    std::vector<Flip> flips;
    if (const char* flip = std::getenv ("VANTOR_COST_FLIP"))
    {
        // One or more id:seconds, separated by commas.
        std::string text = flip;
        while (! text.empty())
        {
            const auto comma = text.find (',');
            const std::string item = text.substr (0, comma);
            text = comma == std::string::npos ? std::string() : text.substr (comma + 1);
            const auto colon = item.find (':');
            const int index = colon == std::string::npos ? -1 : vantor::paramIndex (type, item.substr (0, colon));
            if (index < 0)
            {
                std::fprintf (stderr, "no parameter in VANTOR_COST_FLIP=%s\n", flip);
                return 2;
            }
            flips.push_back ({ index, std::max (1, (int) (std::atof (item.c_str() + colon + 1) * rate) / hostBlock) });
        }
    }
    int blocksRun = 0;

    std::vector<float> left (hostBlock), right (hostBlock);
    std::FILE* output = nullptr;
    if (const char* outputPath = std::getenv ("VANTOR_COST_OUTPUT"))
        output = std::fopen (outputPath, "wb");
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    auto runBlock = [&] (bool loud, bool counted) {
        for (const auto& f : flips)
            if (blocksRun % f.everyBlocks == 0)
                values[(size_t) f.index] = 1.0f - values[(size_t) f.index];
        ++blocksRun;
        for (int i = 0; i < hostBlock; ++i)
        {
            left[(size_t) i] = loud ? uniform (random) : 0.0f;
            right[(size_t) i] = loud ? uniform (random) : 0.0f;
        }
        for (int offset = 0; offset < hostBlock; offset += chunk)
        {
            float* channels[2] = { left.data() + offset, right.data() + offset };
            if (counted)
                CALLGRIND_TOGGLE_COLLECT;
            engine->process (channels, 2, chunk, values, false);
            (void) engine->meters();
            if (counted)
            {
                CALLGRIND_TOGGLE_COLLECT;
                if (dumpEachChunk)
                    CALLGRIND_DUMP_STATS;
            }
        }
        if (counted && output != nullptr)
        {
            std::fwrite (left.data(), sizeof (float), left.size(), output);
            std::fwrite (right.data(), sizeof (float), right.size(), output);
        }
    };

    const int blocksPerSecond = (int) rate / hostBlock;
    for (int b = 0; b < blocksPerSecond / 2; ++b)
        runBlock (true, false);
    for (int b = 0; b < blocksPerSecond; ++b)
        runBlock (! silenceAfter, true);
    if (output != nullptr)
        std::fclose (output);
    std::printf ("%s: latency %d samples\n", type.c_str(), engine->latencySamples());
    return 0;
}
