// The audio side of a rack under the real-time probe: serial and full-graph racks, mono and stereo, odd
// block lengths, a key present or not, and parameter changes every block, refused ones included.
#include "rack/RackScenarios.h"
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"
#include "realtime/RealtimeProbe.h"

#include "framework/ParamSpec.h"

#include <cmath>

using namespace vantor;
using namespace vantor::test;

namespace
{
std::vector<graph::ModuleRef> mixedModules()
{
    // Real gluebox engines, and scripted sibilex ones whose parameter 1 moves the latency (refused).
    std::vector<graph::ModuleRef> modules;
    for (int k = 0; k < 8; ++k)
    {
        // Modules 3 and 7 become sibilex and the other six gluebox. The parameter calls in the
        // test below rely on module 3 being a sibilex.
        const char* type = k % 4 == 3 ? "sibilex" : "gluebox";
        modules.push_back (moduleOf (type, defaultParameters (type)));
    }
    return modules;
}

struct Outcomes
{
    int refusedBlocks = 0;
    // One counter per answer of setParameterRealtime, indexed by the answer itself, so the codes
    // have to stay within 0 to 2.
    std::array<int, 3> answers {};
};
} // namespace

TEST (RackRealtime, ProcessAndRealtimeSettersNeitherAllocateNorLock)
{
    // The second argument lists the types that get their real engine, so actual signal processing
    // runs under the probe too.
    ScriptedFactory factory ({}, { "gluebox" });
    // Lengths on both sides of the 64-sample chunk, and ones that end in a partial chunk: 127 is
    // 64 + 63, and 333 is five chunks and 13 samples.
    const int blockLengths[] = { 1, 17, 63, 64, 65, 127, 333 };

    for (const bool withGraph : { false, true })
        for (const int channels : { 1, 2 })
            for (const int blockLength : blockLengths)
            {
                RackRuntime rack;
                if (withGraph)
                {
                    auto scenario = fullGraphScenario (mixedModules());
                    rack.replaceModel (std::move (scenario.modules), std::move (scenario.graph), nullptr, false);
                }
                else
                    rack.replaceModel (mixedModules(), {}, nullptr, false);
                const auto prepared = rack.prepare (48000.0, channels);
                ASSERT_TRUE (prepared.wasOk()) << prepared.getErrorMessage();

                // The buffers are allocated before the probe starts. Inside it they would count as
                // violations.
                AudioBlock audio (channels, blockLength);
                AudioBlock key (2, blockLength);
                // Takes the running sample index, so the signal continues smoothly from one block
                // to the next. The channel number only shifts the phase, and the level stays
                // within 0.4.
                const auto noise = [] (int i, int c) { return 0.4f * (float) std::sin (0.37 * i + c) * (float) std::cos (0.011 * i); };
                Outcomes outcomes;

                // Inside the probe, results are only counted. The assertions and their texts come
                // after it, since building a message may allocate.
                const auto report = countRealtimeViolations ([&] {
                    for (int block = 0; block < 48; ++block)
                    {
                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < blockLength; ++i)
                                audio.data[(size_t) c][(size_t) i] = noise (block * blockLength + i, c);
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < blockLength; ++i)
                                key.data[(size_t) c][(size_t) i] = noise (block * blockLength + i, c + 5) * 2.0f;

                        // Every block: one applied change, one unchanged, and the refused kinds.
                        const int module = block % 8;
                        // A braced list is evaluated from left to right, so the second call really
                        // repeats the first. In block 13, for example, module 5 gets 0.3 twice.
                        // Then come a value above 1, NaN, an unknown parameter and an unknown
                        // module, and last the latency parameter of module 3, flipped between its
                        // two ends.
                        const int results[] = {
                            rack.setParameterRealtime (module, 0, (float) (block % 10) / 10.0f),
                            rack.setParameterRealtime (module, 0, (float) (block % 10) / 10.0f),
                            rack.setParameterRealtime (module, 0, 1.5f),
                            rack.setParameterRealtime (module, 0, std::numeric_limits<float>::quiet_NaN()),
                            rack.setParameterRealtime (module, 99, 0.5f),
                            rack.setParameterRealtime (-1, 0, 0.5f),
                            rack.setParameterRealtime (3, 1, block % 2 == 0 ? 0.0f : 1.0f),
                        };
                        for (const int r : results)
                            ++outcomes.answers[(size_t) r];

                        rack.setBusGain (block % 16, -3.0f * (float) (block % 5));
                        // Bypass is on for the last four blocks of every 16, so it is switched
                        // both ways while audio runs.
                        rack.setBypassed (block % 16 >= 12);
                        rack.setTempo (block < 24 ? 120.0 : 97.5);

                        // Every third block has no key. Of the others, blocks 1, 7, 13 and so on
                        // pass one key channel and the rest two.
                        const float* const* keys = block % 3 == 0 ? nullptr : key.getConst();
                        if (! rack.process (audio.get(), channels, blockLength, keys, block % 6 == 1 ? 1 : 2))
                            ++outcomes.refusedBlocks;
                    }
                });

                const auto where = std::string (withGraph ? "graph" : "serial") + ", " + std::to_string (channels)
                                   + " channels, blocks of " + std::to_string (blockLength);
                EXPECT_TRUE (report.clean()) << where << ": " << report.description;
                EXPECT_EQ (outcomes.refusedBlocks, 0) << where;
                EXPECT_EQ (outcomes.answers[RackRuntime::busyRetry], 0) << where;
                // The first call of each block can give at most 48 applied answers, so some of the
                // other calls must answer applied as well.
                EXPECT_GT (outcomes.answers[RackRuntime::applied], 48) << where;
                // Four calls in each block are invalid whatever came before them, which makes at
                // least 192 refusals.
                EXPECT_GE (outcomes.answers[RackRuntime::refused], 48 * 4) << where;
                EXPECT_LT (rack.getOutputPeak(), 8.0f) << where;
            }
}

TEST (RackRealtime, RefusalsAndPausedAnswersStayRealtimeSafe)
{
    ScriptedFactory factory;
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("gluebox").wasOk());
    AudioBlock audio (2, 64);

    // Paused (never prepared): every call answers at once.
    EXPECT_REALTIME_SAFE ({
        (void) rack.process (audio.get(), 2, 64, nullptr, 0);
        (void) rack.setParameterRealtime (0, 0, 0.5f);
    });

    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    // In turn: the wrong channel count, a negative length, no buffers and an empty block. The
    // answers are dropped because only allocation and locking are judged here.
    EXPECT_REALTIME_SAFE ({
        (void) rack.process (audio.get(), 1, 64, nullptr, 0);
        (void) rack.process (audio.get(), 2, -3, nullptr, 0);
        (void) rack.process (nullptr, 2, 64, nullptr, 0);
        (void) rack.process (audio.get(), 2, 0, nullptr, 0);
    });
}
